#ifndef KYMEMORYTRACKING_H
#define KYMEMORYTRACKING_H

// The seam between the allocator entry points (kyMemory.cpp) and allocation
// tracking (kyMemoryControl.cpp). Private to the base library.

#include "kyMemory.h"
#include "kyMemoryControl.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace kyMemoryImplementation {

/// The state tag that marks the library's own bookkeeping allocations.
constexpr unsigned int INTERNAL_STATE = 99999;

/// Tracking on (kyMemoryControl::debugMem, or the first ky_malloc with a
/// description). The allocator tests it once per call; all other tracking
/// state lives behind the tracking lock.
extern std::atomic<bool> s_trackingOn;
/// The tracking table exists. Releases are looked up in it whether tracking
/// is on or not, so that a block freed after tracking was switched off does
/// not stay in the table as a dangling entry (reports read the blocks they
/// list). cleanAllocMem drops the table.
extern std::atomic<bool> s_tableExists;

inline bool trackingOn()
{
    return s_trackingOn.load(std::memory_order_relaxed);
}

inline bool releaseTracking()
{
    return s_tableExists.load(std::memory_order_relaxed);
}

/// Records a block that ky_malloc obtained (nothing for a null block).
void trackAllocation(void* block, unsigned long long size, const char* text);
/// Forgets a block that ky_free is about to release (when it is in the table).
void trackRelease(void* block);
/// Switches tracking on; makes sure the lost-memory report will run.
void switchTrackingOn();

/// What ky_malloc(size) does, inline for the library's own hot paths (string
/// buffers): the installed memory manager or the C runtime, then the one
/// flag test of tracking.
inline void* allocateBlock(unsigned long long size)
{
    kyMemoryManagerInterface* manager = kyMemoryControl::s_currentMemoryManager;
    void* p;
    if (manager)
        p = manager->allocate(size);
    else
        p = size > SIZE_MAX ? nullptr : std::malloc(static_cast<std::size_t>(size));
    if (trackingOn()) [[unlikely]]
        trackAllocation(p, size, nullptr);
    return p;
}

/// What ky_free(p) does, inline.
inline void releaseBlock(void* p)
{
    if (releaseTracking()) [[unlikely]]
        trackRelease(p);
    kyMemoryManagerInterface* manager = kyMemoryControl::s_currentMemoryManager;
    if (manager)
        manager->release(p);
    else
        std::free(p);
}

/// Memory from the installed memory manager, else from the C runtime:
/// never tracked, for the allocator's own pools.
void* rawAllocate(unsigned long long size);
void rawRelease(void* p);

/// Labels the calling thread's allocations as internal (state tag 99999)
/// until restore() or the end of the scope, then puts the previous tag back.
class InternalStateScope
{
public:
    InternalStateScope();
    ~InternalStateScope() { restore(); }
    void restore();

    InternalStateScope(const InternalStateScope&) = delete;
    InternalStateScope& operator=(const InternalStateScope&) = delete;

private:
    unsigned int m_previous;
    bool m_active;
};

} // namespace kyMemoryImplementation

#endif
