#include "kyMemBaseAlloc_kyParticleData.h"

#include "kyParticleData.h"

kyMemOptimizer& kyMemBaseAlloc_kyParticleData::getAllocator()
{
    // Never destroyed: particles held by systems that live until exit are
    // released after function-local statics are gone.
    static kyMemOptimizer* const s_allocator_kyParticleData =
        new kyMemOptimizer(BLOCK_COUNT, sizeof(kyParticleData), "kyParticleData", true);
    return *s_allocator_kyParticleData;
}
