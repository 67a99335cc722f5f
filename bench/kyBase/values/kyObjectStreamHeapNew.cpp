// The global operator new and delete of the heap floor benchmark's
// executable (see kyObjectStreamHeapHook.h).
#include "kyObjectStreamHeapHook.h"

#include <cstdlib>
#include <new>

// Each replaced operator new and delete forwards to make or release, which test the hook and the
// thread's flag afresh on every call.
kyMemoryManagerInterface* g_kyBenchNewHook = nullptr;
thread_local bool t_kyBenchInHook = false;

namespace {

void* make(std::size_t size)
{
    // malloc(0) may return null, which would be thrown below as bad_alloc; new must give a
    // non-null pointer even for zero bytes.
    if (size == 0)
        size = 1;
    void* p = g_kyBenchNewHook && !t_kyBenchInHook ? g_kyBenchNewHook->allocate(size) : std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    // The block's origin isn't remembered: one made by malloc before the hook was set reaches the
    // hook's release if deleted while it is set.
    if (g_kyBenchNewHook && !t_kyBenchInHook)
        g_kyBenchNewHook->release(p);
    else
        std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return make(size); }
void* operator new[](std::size_t size) { return make(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
