#include "kyPlatformThreadControl.h"

#include "kyPlatformThread.h"

#include <atomic>
#include <cerrno>
#include <cxxabi.h>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

struct kyPlatformThreadHandle
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t published = PTHREAD_COND_INITIALIZER;
    std::atomic<int> references{1};
    pthread_t thread{};
    /// System identifier of the thread; 0 until it has started.
    unsigned int threadID = 0;
    /// Set (under the lock) when the thread leaves its entry function,
    /// normally or through cancellation; from then on the thread is gone.
    bool finished = false;
    kyPlatformThreadEntry entry = nullptr;
    void* argument = nullptr;
};

namespace {

/// Marks the handle finished when the thread leaves, also when it leaves by
/// cancellation (the unwinding runs this destructor), and drops the thread's
/// own reference.
struct FinishMark
{
    kyPlatformThreadHandle* handle;
    ~FinishMark()
    {
        pthread_mutex_lock(&handle->lock);
        handle->finished = true;
        pthread_mutex_unlock(&handle->lock);
        kyPlatformThreadRelease(handle);
    }
};

void* trampoline(void* raw)
{
    kyPlatformThreadHandle* handle = static_cast<kyPlatformThreadHandle*>(raw);
    FinishMark mark{handle};
    pthread_mutex_lock(&handle->lock);
    handle->threadID = kyPlatformCurrentThreadId();
    pthread_cond_broadcast(&handle->published);
    pthread_mutex_unlock(&handle->lock);
    handle->entry(handle->argument);
    return nullptr;
}

const int s_niceOfLevel[5] = {10, 5, 0, -5, -10};

} // namespace

kyPlatformThreadHandle* kyPlatformThreadStart(kyPlatformThreadEntry entry, void* argument, unsigned int& threadID,
                                              int& error)
{
    kyPlatformThreadHandle* handle = new kyPlatformThreadHandle;
    handle->entry = entry;
    handle->argument = argument;
    handle->references.store(2); // the caller's and the thread's
    pthread_t thread;
    error = pthread_create(&thread, nullptr, trampoline, handle);
    if (error != 0) {
        delete handle;
        return nullptr;
    }
    pthread_detach(thread);
    pthread_mutex_lock(&handle->lock);
    handle->thread = thread;
    while (handle->threadID == 0 && !handle->finished)
        pthread_cond_wait(&handle->published, &handle->lock);
    threadID = handle->threadID;
    pthread_mutex_unlock(&handle->lock);
    return handle;
}

void kyPlatformThreadRetain(kyPlatformThreadHandle* handle)
{
    if (handle)
        handle->references.fetch_add(1, std::memory_order_relaxed);
}

void kyPlatformThreadRelease(kyPlatformThreadHandle* handle)
{
    if (handle && handle->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pthread_mutex_destroy(&handle->lock);
        pthread_cond_destroy(&handle->published);
        delete handle;
    }
}

bool kyPlatformThreadIsActive(kyPlatformThreadHandle* handle)
{
    if (!handle)
        return false;
    pthread_mutex_lock(&handle->lock);
    const bool active = !handle->finished;
    pthread_mutex_unlock(&handle->lock);
    return active;
}

void kyPlatformThreadCancel(kyPlatformThreadHandle* handle)
{
    if (!handle)
        return;
    // Under the lock the thread cannot complete its finish mark, so it still
    // exists (detached threads vanish right after) while it is cancelled.
    pthread_mutex_lock(&handle->lock);
    if (!handle->finished)
        pthread_cancel(handle->thread);
    pthread_mutex_unlock(&handle->lock);
}

bool kyPlatformThreadSetPriority(kyPlatformThreadHandle* handle, int level)
{
    if (!handle || level < 0 || level > 4)
        return false;
    pthread_mutex_lock(&handle->lock);
    const unsigned int tid = handle->finished ? 0 : handle->threadID;
    const bool applied = tid != 0 && setpriority(PRIO_PROCESS, tid, s_niceOfLevel[level]) == 0;
    pthread_mutex_unlock(&handle->lock);
    return applied;
}

// A cancelled thread (kyThread::kill) most often leaves from this sleep.
// The address sanitizer of some toolchains misreads the stack during that
// unwinding when the frame left redzones behind, so this frame has none.
__attribute__((no_sanitize("address"))) void kyPlatformSleep(unsigned int ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Cancellation unwinds the thread with abi::__forced_unwind; swallowing it
// ends the process. The handler binds a reference to an exception without an
// object, which the undefined-behaviour sanitizer would report.
__attribute__((no_sanitize("undefined"))) void kyPlatformRethrowCancellation()
{
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}
