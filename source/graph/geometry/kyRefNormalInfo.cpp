#include "kyRefNormalInfo.h"

#include "kyMemOptimizer.h"
#include "kyMemory.h"

void* kyMemBaseAlloc_kyRefNormalInfo::operator new(std::size_t size)
{
    void* p = getAllocator().malloc(size);
    if (!p)
        KY_BAD_ALLOC();
    return p;
}

void kyMemBaseAlloc_kyRefNormalInfo::operator delete(void* p) noexcept
{
    if (p)
        getAllocator().free(p);
}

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
