#include "kyPlatformThread.h"

#include <atomic>

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Raised in the child after fork(): the thread that survives a fork has a new
// kernel id, so a cached id from before the fork must be read again.
std::atomic<unsigned int> s_forkGeneration{0};

void onForkChild()
{
    s_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

const int s_atForkRegistered = ::pthread_atfork(nullptr, nullptr, onForkChild);
}

unsigned int kyPlatformCurrentThreadId()
{
    thread_local unsigned int id = 0;
    thread_local unsigned int generation = ~0u;
    const unsigned int current = s_forkGeneration.load(std::memory_order_relaxed);
    if (generation != current) {
        id = static_cast<unsigned int>(::syscall(SYS_gettid));
        generation = current;
    }
    return id;
}

const char* kyPlatformSingleThreadedFlag()
{
    return &__libc_single_threaded;
}

bool kyPlatformProcessBarrierInit()
{
    const long commands = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) ||
        !(commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
        return false;
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void kyPlatformProcessBarrier()
{
    // A child made by fork may need its own registration: register again
    // (which is harmless) and repeat.
    if (::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
    ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0);
    ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}
