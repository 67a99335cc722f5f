#include "kyTriangle.h"

kyMemOptimizer& kyMemBaseAlloc_kyTriangle::getAllocator()
{
    // Never destroyed: pooled working data may release its triangles at exit.
    static kyMemOptimizer* const s_allocator_kyTriangle =
        new kyMemOptimizer(BLOCK_COUNT, sizeof(kyTriangle), "kyTriangle", true);
    return *s_allocator_kyTriangle;
}

kyTriangle::~kyTriangle() = default;
