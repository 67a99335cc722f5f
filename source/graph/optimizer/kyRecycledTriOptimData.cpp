/*
 * Instantiates the pool holder for triangle run data and prepares its items: onNewItem sets up the
 * growing dictionary and node-recycling lists, while onInitItem empties the item, so that a run
 * begins without earlier entries.
 */
#include "kyRecycledTriOptimData.h"

template class kyRecycleData_kyBase<kyTriOptimData, KY_GEOMETRY_OPTIMIZER_CLEANUP_LEVEL>;

kyRecycledTriOptimData::~kyRecycledTriOptimData() = default;

void kyRecycledTriOptimData::onNewItem(kyTriOptimData& item)
{
    item.m_corners.clear();
    // The assignment takes the empty dictionary's table of 100 buckets.
    item.m_corners = kyRefDict<kyVec3_<float>, kyTriangle>(100, true);
    item.m_corners.setAutoGrow(true);
    item.m_corners.setRecycleEntries(true);
    item.m_corners.setBucketNodeRecycling(true);
    item.m_triangles.setNodeRecycling(true);
    item.m_strips.setNodeRecycling(true);
}

void kyRecycledTriOptimData::onInitItem(kyTriOptimData& item)
{
    item.clear();
}
