#ifndef KYPLATFORMMUTEX_H
#define KYPLATFORMMUTEX_H

#include "kyNativeMutex.h"

#include <atomic>

/// Plain mutexes and condition variables under kyEvent, and the sleep and
/// wake-up on a lock word under kyMutex (which counts the recursion and
/// records the holder itself).

/// Makes a free mutex in the storage; every other call needs one made first.
void kyPlatformMutexInit(kyNativeMutex& mutex);
/// Destroys a free mutex; the storage may then be made again or dropped.
void kyPlatformMutexDestroy(kyNativeMutex& mutex);
/// Blocks until the calling thread holds the mutex. Taking it again on the
/// holding thread never returns.
void kyPlatformMutexLock(kyNativeMutex& mutex);
/// Takes the mutex when that is possible without blocking; false when any
/// thread, the caller included, holds it.
bool kyPlatformMutexTryLock(kyNativeMutex& mutex);
/// Gives back the caller's hold.
void kyPlatformMutexUnlock(kyNativeMutex& mutex);

/// Sleeps while word holds expected: returns at once when it holds another
/// value, and may return without a wake-up (the caller tests again).
void kyPlatformWaitOnWord(const std::atomic<unsigned int>& word, unsigned int expected);
/// Wakes one thread sleeping on word, if there is one.
void kyPlatformWakeOneOnWord(const std::atomic<unsigned int>& word);

/// Room for the platform's condition variable (private to the wait records of
/// kyEvent); checked like kyNativeMutex.
struct kyPlatformCondition
{
    static constexpr unsigned int SIZE = 48;
    static constexpr unsigned int ALIGNMENT = 8;

    alignas(ALIGNMENT) unsigned char storage[SIZE];
};

/// A point in time on the clock the timed condition waits use: a monotonic
/// clock (the clock of std::chrono::steady_clock), never moved by changes of
/// the wall clock.
struct kyPlatformDeadline
{
    long long seconds;
    long long nanoseconds;
};

/// The deadline milliseconds from now.
kyPlatformDeadline kyPlatformDeadlineAfter(unsigned int milliseconds);

/// As kyPlatformWaitOnWord, but gives up at the deadline (null: none); false
/// when the deadline has passed, true on any other return (the caller tests
/// the word again).
bool kyPlatformWaitOnWordUntil(const std::atomic<unsigned int>& word, unsigned int expected,
                               const kyPlatformDeadline* deadline);

/// Makes a condition variable whose timed waits measure on the deadline clock.
void kyPlatformConditionInit(kyPlatformCondition& condition);
/// Destroys a condition variable nobody waits on any more.
void kyPlatformConditionDestroy(kyPlatformCondition& condition);
/// Wakes at least one thread waiting on the condition, if there is one.
void kyPlatformConditionSignal(kyPlatformCondition& condition);
/// With the mutex held: gives it up, sleeps until signalled (or woken
/// spuriously) and holds it again on return.
void kyPlatformConditionWait(kyPlatformCondition& condition, kyNativeMutex& mutex);
/// As kyPlatformConditionWait, but gives up at the deadline; false when the
/// deadline has passed, true on a wake-up (which may be spurious).
bool kyPlatformConditionWaitUntil(kyPlatformCondition& condition, kyNativeMutex& mutex,
                                  const kyPlatformDeadline& deadline);

#endif
