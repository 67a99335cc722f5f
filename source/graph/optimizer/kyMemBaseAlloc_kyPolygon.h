#ifndef KYMEMBASEALLOC_KYPOLYGON_H
#define KYMEMBASEALLOC_KYPOLYGON_H

#include "kyGraphExport.h"
#include "kyBlockPoolAlloc.h"

/// Where the polygon pass's polygons live: the block pool "kyPolygon" of
/// 50,000 blocks of BLOCK_SIZE bytes, made and enabled on first use and never
/// torn down (pooled working data may release its polygons at exit). The
/// polygon class derives from this base and must fit a block.
class KYGRAPH_EXPORT kyMemBaseAlloc_kyPolygon : public kyBlockPoolAlloc<kyMemBaseAlloc_kyPolygon>
{
public:
    static constexpr unsigned int BLOCK_COUNT = 50000;
    static constexpr unsigned int BLOCK_SIZE = 256;

    /// The pool.
    static kyMemOptimizer& getAllocator();
};

#endif
