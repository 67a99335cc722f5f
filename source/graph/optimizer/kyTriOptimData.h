#ifndef KYTRIOPTIMDATA_H
#define KYTRIOPTIMDATA_H

#include "kyGraphExport.h"
#include "kyRefDict.h"
#include "kyRefList.h"
#include "kyRefNormalDict.h"
#include "kyTriStrip.h"
#include "kyTriangle.h"
#include "kyVec.h"

#include <vector>

/// The per-run data of kyTriOptimizer: every triangle of the geometry in
/// geometry order (used ones are pruned as strips are built), the strips in
/// creation order, and the corner dictionary, a multi-map from each corner
/// position to the triangles with a corner there (10 buckets when made).
/// The triangles of a run live in one array, m_triangleStore, which holds a
/// reference to each of them and to each of their corners (the strips list
/// those corners): no allocation per triangle or strip vertex, and nothing
/// outlives the run (the lists, the strips and the
/// dictionary let go of theirs first).
class KYGRAPH_EXPORT kyTriOptimData
{
public:
    kyTriOptimData() : m_triangles(), m_strips(), m_corners(10, false), m_triangleStore() {}
    ~kyTriOptimData() { clear(); }

    /// Lets go of every corner entry, strip and triangle. The store keeps its
    /// memory, as the pooled dictionary keeps its table and entries: the next
    /// run of a pooled item builds its triangles there without asking the
    /// system for fresh pages.
    void clear()
    {
        m_corners.clear();
        m_strips.clear();
        m_triangles.clear();
        // Only the store's own reference is left on each triangle and corner.
        for (kyTriangle& triangle : m_triangleStore) {
            triangle.unrefNoDelete();
            for (kyVertex& corner : triangle.m_corners)
                corner.unrefNoDelete();
        }
        m_triangleStore.clear();
    }

    kyRefList<kyTriangle> m_triangles;
    kyRefList<kyTriStrip> m_strips;
    kyRefDict<kyVec3_<float>, kyTriangle> m_corners;
    std::vector<kyTriangle> m_triangleStore;
};

#endif
