#include "kyVertex.h"

kyMemOptimizer& kyMemBaseAlloc_kyVertex::getAllocator()
{
    // Never destroyed: pooled working data may release its vertices at exit.
    static kyMemOptimizer* const s_allocator_kyVertex =
        new kyMemOptimizer(BLOCK_COUNT, sizeof(kyVertex), "kyVertex", true);
    return *s_allocator_kyVertex;
}

kyVertex::~kyVertex() = default;
