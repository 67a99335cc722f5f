#include "kyRefNormalInfo.h"


kyMemOptimizer& kyMemBaseAlloc_kyRefNormalInfo::getAllocator()
{
    // Made on first use and never destroyed: the pooled normal dictionaries
    // hold their records until they are cleared, which may be at exit, after
    // every static object of the library has gone.
    static kyMemOptimizer* const s_allocator =
        new kyMemOptimizer(100000, sizeof(kyRefNormalInfo), "kyRefNormalInfo", true);
    return *s_allocator;
}

kyRefNormalInfo::~kyRefNormalInfo() = default;
