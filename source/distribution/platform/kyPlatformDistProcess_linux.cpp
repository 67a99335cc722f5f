/*
 * Reads the process identifier from the system and counts forks through a handler that runs in the
 * child.
 */
#include "platform/kyPlatformDistProcess.h"

#include <atomic>

#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<unsigned int> s_distForkGeneration{0};

void onDistForkChild()
{
    s_distForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Registered during static initialisation; without a parent handler, the parent's count stays
// unchanged.
const int s_distAtForkRegistered = ::pthread_atfork(nullptr, nullptr, onDistForkChild);

} // namespace

unsigned int kyPlatformDistProcessID()
{
    return static_cast<unsigned int>(::getpid());
}

unsigned int kyPlatformDistForkGeneration()
{
    (void)s_distAtForkRegistered;
    return s_distForkGeneration.load(std::memory_order_relaxed);
}
