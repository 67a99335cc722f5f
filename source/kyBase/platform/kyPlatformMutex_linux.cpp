/*
 * Builds pthread mutexes and condition variables inside the callers' opaque storage and puts
 * threads to sleep on lock words through futex system calls. An init call must come before any
 * other use of a storage, because native() only reinterprets its bytes. Timed waits take an
 * absolute monotonic time from kyPlatformDeadlineAfter, so a caller woken early can wait again
 * with the same deadline without stretching the total time.
 */
#include "kyPlatformMutex.h"

#include <cerrno>
#include <ctime>
#include <new>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// The opaque storage of the callers holds the pthread objects themselves:
// placement-made in init, destroyed in destroy, read through std::launder.
static_assert(sizeof(pthread_mutex_t) <= kyNativeMutex::SIZE, "kyNativeMutex is too small for pthread_mutex_t");
static_assert(alignof(pthread_mutex_t) <= kyNativeMutex::ALIGNMENT,
              "kyNativeMutex is not aligned enough for pthread_mutex_t");
static_assert(sizeof(std::atomic<unsigned int>) == sizeof(unsigned int) && std::atomic<unsigned int>::is_always_lock_free,
              "a lock word must be a plain 32-bit word for the futex calls");
static_assert(sizeof(pthread_cond_t) <= kyPlatformCondition::SIZE,
              "kyPlatformCondition is too small for pthread_cond_t");
static_assert(alignof(pthread_cond_t) <= kyPlatformCondition::ALIGNMENT,
              "kyPlatformCondition is not aligned enough for pthread_cond_t");

namespace {

inline pthread_mutex_t* native(kyNativeMutex& mutex)
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(mutex.storage));
}

inline pthread_cond_t* native(kyPlatformCondition& condition)
{
    return std::launder(reinterpret_cast<pthread_cond_t*>(condition.storage));
}

} // namespace

void kyPlatformMutexInit(kyNativeMutex& mutex)
{
    // Null attributes give the default mutex type, which keeps no recursion count.
    pthread_mutex_init(new (mutex.storage) pthread_mutex_t, nullptr);
}

void kyPlatformMutexDestroy(kyNativeMutex& mutex)
{
    pthread_mutex_destroy(native(mutex));
}

void kyPlatformMutexLock(kyNativeMutex& mutex)
{
    pthread_mutex_lock(native(mutex));
}

bool kyPlatformMutexTryLock(kyNativeMutex& mutex)
{
    return pthread_mutex_trylock(native(mutex)) == 0;
}

void kyPlatformMutexUnlock(kyNativeMutex& mutex)
{
    pthread_mutex_unlock(native(mutex));
}

// ---------------------------------------------------------------------------
// Lock words: private futexes (the words never live in shared memory).

namespace {

inline unsigned int* wordAddress(const std::atomic<unsigned int>& word)
{
    // The futex call wants a plain writable pointer. Sleepers and wakers are matched by this
    // address, so both sides must pass the same atomic object, not a copy.
    return reinterpret_cast<unsigned int*>(const_cast<std::atomic<unsigned int>*>(&word));
}

} // namespace

void kyPlatformWaitOnWord(const std::atomic<unsigned int>& word, unsigned int expected)
{
    // EAGAIN (the word changed) and EINTR both return to the caller's test.
    ::syscall(SYS_futex, wordAddress(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void kyPlatformWakeOneOnWord(const std::atomic<unsigned int>& word)
{
    ::syscall(SYS_futex, wordAddress(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool kyPlatformWaitOnWordUntil(const std::atomic<unsigned int>& word, unsigned int expected,
                               const kyPlatformDeadline* deadline)
{
    if (!deadline) {
        kyPlatformWaitOnWord(word, expected);
        return true;
    }
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, the clock
    // of kyPlatformDeadlineAfter.
    timespec until;
    until.tv_sec = static_cast<time_t>(deadline->seconds);
    until.tv_nsec = static_cast<long>(deadline->nanoseconds);
    // The mask with all bits set lets the plain FUTEX_WAKE of kyPlatformWakeOneOnWord reach this
    // sleeper too.
    const long result = ::syscall(SYS_futex, wordAddress(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &until,
                                  nullptr, FUTEX_BITSET_MATCH_ANY);
    // errno is looked at only after a failed call, so an old ETIMEDOUT can't be mistaken for a new
    // one. A changed word or a signal also counts as true.
    return result == 0 || errno != ETIMEDOUT;
}

// ---------------------------------------------------------------------------

kyPlatformDeadline kyPlatformDeadlineAfter(unsigned int milliseconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    kyPlatformDeadline deadline;
    deadline.seconds = static_cast<long long>(now.tv_sec) + milliseconds / 1000;
    // With the clock at 10 s 700000000 ns, 1500 ms gives 11 s and 1200000000 ns, which the carry
    // below turns into 12 s 200000000 ns.
    deadline.nanoseconds = static_cast<long long>(now.tv_nsec) + static_cast<long long>(milliseconds % 1000) * 1000000LL;
    // Both parts are below one second, so a single carry is enough. The waits reject a nanosecond
    // value of 1000000000 or more.
    if (deadline.nanoseconds >= 1000000000LL) {
        deadline.seconds += 1;
        deadline.nanoseconds -= 1000000000LL;
    }
    return deadline;
}

void kyPlatformConditionInit(kyPlatformCondition& condition)
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Condition variables measure on the wall clock by default; a monotonic deadline compared with
    // that would normally look long past and time out at once.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(new (condition.storage) pthread_cond_t, &attributes);
    pthread_condattr_destroy(&attributes);
}

void kyPlatformConditionDestroy(kyPlatformCondition& condition)
{
    pthread_cond_destroy(native(condition));
}

void kyPlatformConditionSignal(kyPlatformCondition& condition)
{
    // A signal is not remembered when nobody waits, so waiters must test their own state under the
    // mutex before they sleep.
    pthread_cond_signal(native(condition));
}

void kyPlatformConditionWait(kyPlatformCondition& condition, kyNativeMutex& mutex)
{
    pthread_cond_wait(native(condition), native(mutex));
}

bool kyPlatformConditionWaitUntil(kyPlatformCondition& condition, kyNativeMutex& mutex,
                                  const kyPlatformDeadline& deadline)
{
    timespec until;
    until.tv_sec = static_cast<time_t>(deadline.seconds);
    until.tv_nsec = static_cast<long>(deadline.nanoseconds);
    // The mutex is held again after a timeout as well, so the caller unlocks it in both cases.
    return pthread_cond_timedwait(native(condition), native(mutex), &until) != ETIMEDOUT;
}
