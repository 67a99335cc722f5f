/*
 * Builds the polygon pool on demand and shares it.
 */
#include "kyMemBaseAlloc_kyPolygon.h"

kyMemOptimizer& kyMemBaseAlloc_kyPolygon::getAllocator()
{
    // Concurrent first calls still construct just one pool.
    static kyMemOptimizer* const s_allocator_kyPolygon = new kyMemOptimizer(BLOCK_COUNT, BLOCK_SIZE, "kyPolygon", true);
    return *s_allocator_kyPolygon;
}
