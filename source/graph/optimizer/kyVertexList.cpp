/*
 * Prepares pooled vertex lists: node recycling is switched on for new ones, old contents are
 * cleared.
 */
#include "kyVertexList.h"

template class kyRecycleData_kyBase<kyVertexRefList, KY_GEOMETRY_OPTIMIZER_CLEANUP_LEVEL>;

kyVertexList::~kyVertexList() = default;

void kyVertexList::onNewItem(kyVertexRefList& item)
{
    item.setNodeRecycling(true);
}

void kyVertexList::onInitItem(kyVertexRefList& item)
{
    item.clear();
}
