#ifndef KYBLOCKPOOLALLOC_H
#define KYBLOCKPOOLALLOC_H

#include "kyMemOptimizer.h"
#include "kyMemory.h"

#include <cstddef>

/// Allocation base of small objects made by the hundred thousand (normal
/// records, the optimizer's triangles and vertices): new and delete go
/// through the block pool that Pool::getAllocator() answers, a kyMemOptimizer
/// whose blocks are one object large. Requests beyond the pool (or larger
/// than a block) fall back to the memory manager, as the pool does. A class
/// derives from the allocation base named after it (kyMemBaseAlloc_kyVertex,
/// ...), which derives from this with itself as Pool.
template <class Pool>
class kyBlockPoolAlloc
{
public:
    static void* operator new(std::size_t size)
    {
        void* p = Pool::getAllocator().malloc(size);
        if (!p)
            KY_BAD_ALLOC();
        return p;
    }
    static void operator delete(void* p) noexcept
    {
        if (p)
            Pool::getAllocator().free(p);
    }
    static void* operator new(std::size_t size, void* place) noexcept
    {
        (void)size;
        return place;
    }
    static void operator delete(void* p, void* place) noexcept
    {
        (void)p;
        (void)place;
    }
};

#endif
