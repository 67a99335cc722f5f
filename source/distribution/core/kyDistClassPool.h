#ifndef KYDISTCLASSPOOL_H
#define KYDISTCLASSPOOL_H

// The class pools of the distribution library's frequent records. A record
// class derives from the pool class of its own name and takes its operator
// new and delete from it:
//
//     KY_DIST_DECLARE_CLASS_POOL(kyDistThing)          // before the class
//     class kyDistThing : public kyDistThreadSafeReference, public kyMemBaseAlloc_kyDistThing
//     {
//         KY_DIST_USE_CLASS_POOL(kyDistThing)          // in its body
//     ...
//     KY_DIST_DEFINE_CLASS_POOL(kyDistThing);          // in its .cpp
//
// The pool, `kyMemBaseAlloc_kyDistThing::s_allocator_kyDistThing`, is a
// kyMemOptimizer named after the class, with blocks of the class's size and
// none reserved: until somebody gives it a block count and enables it
// (kyDistManager::enableFastMemory), and whenever it is full or a request is
// larger than a block (a subclass), it hands out ordinary memory. Its free
// takes back both kinds. A pool that was never enabled is safe to use before
// its constructor and after its destructor ran (at library load and unload).

#include "kyDistributionExport.h"
#include "kyMemOptimizer.h"
#include "kyMemory.h"

#include <cstddef>

/// The memory a pool hands out for size bytes; never null (std::bad_alloc
/// after the "Bad Alloc" report when there is none).
inline void* kyDistPoolAllocate(kyMemOptimizer& pool, std::size_t size)
{
    void* p = pool.malloc(size);
    if (!p)
        KY_BAD_ALLOC();
    return p;
}

#define KY_DIST_DECLARE_CLASS_POOL(Class)                                                              \
    class KYDISTRIBUTION_EXPORT kyMemBaseAlloc_##Class                                                 \
    {                                                                                                  \
    public:                                                                                            \
        static kyMemOptimizer s_allocator_##Class;                                                     \
        static void* operator new(std::size_t size) { return kyDistPoolAllocate(s_allocator_##Class, size); } \
        static void operator delete(void* p) noexcept { s_allocator_##Class.free(p); }                \
    };

/// Inside the class body: the pool's operators win over those of other bases
/// (kyReference's shared-memory ones).
#define KY_DIST_USE_CLASS_POOL(Class)                                                                  \
public:                                                                                                \
    using kyMemBaseAlloc_##Class::operator new;                                                        \
    using kyMemBaseAlloc_##Class::operator delete;

#define KY_DIST_DEFINE_CLASS_POOL(Class)                                                               \
    kyMemOptimizer kyMemBaseAlloc_##Class::s_allocator_##Class(0, sizeof(Class), #Class, false)

#endif
