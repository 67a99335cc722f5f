#ifndef KYTRIOPTIMDATA_H
#define KYTRIOPTIMDATA_H

#include "kyGraphExport.h"
#include "kyRefDict.h"
#include "kyRefList.h"
#include "kyRefNormalDict.h"
#include "kyTriStrip.h"
#include "kyTriangle.h"
#include "kyVec.h"

/// The per-run data of kyTriOptimizer: every triangle of the geometry in
/// geometry order (used ones are pruned as strips are built), the strips in
/// creation order, and the corner dictionary, a multi-map from each corner
/// position to the triangles with a corner there (10 buckets when made).
class KYGRAPH_EXPORT kyTriOptimData
{
public:
    kyTriOptimData() : m_triangles(), m_strips(), m_corners(10, false) {}

    kyRefList<kyTriangle> m_triangles;
    kyRefList<kyTriStrip> m_strips;
    kyRefDict<kyVec3_<float>, kyTriangle> m_corners;
};

#endif
