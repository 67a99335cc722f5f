#ifndef KYPLATFORMDISTWAKEWORD_H
#define KYPLATFORMDISTWAKEWORD_H

#include <atomic>

/// Sleeping on a 32-bit word and waking its sleepers, with no lock of its
/// own: the wake-up of a worker thread costs one system call on each side
/// and only when a thread really sleeps.

/// Nanoseconds on the monotonic clock (never moved by changes of the wall clock).
long long kyPlatformDistMonotonicNanoseconds();

/// Sleeps while word holds expected, until a wake-up or until the monotonic
/// time until (nanoseconds; negative: no limit). Returns at once when word
/// holds another value, and may return without a wake-up (the caller tests
/// again); false only when the time has passed.
bool kyPlatformDistWaitOnWord(const std::atomic<unsigned int>& word, unsigned int expected, long long until);

/// Wakes every thread sleeping on word. The word may have been freed
/// meanwhile: the wake-up only names its address and touches no memory.
void kyPlatformDistWakeAllOnWord(const std::atomic<unsigned int>& word);

/// A descriptor that becomes readable when signalled (an event counter);
/// -1 on failure. Closed with kyPlatformDistCloseWakeDescriptor.
int kyPlatformDistCreateWakeDescriptor();
void kyPlatformDistCloseWakeDescriptor(int descriptor);
/// Makes descriptor readable until it is drained.
void kyPlatformDistSignalWakeDescriptor(int descriptor);
/// Waits until wake or other (-1: none) is readable or the monotonic time
/// until (nanoseconds) has passed, then drains wake. Bit 0 of the result:
/// wake was readable; bit 1: other was readable, hung up or failed.
int kyPlatformDistWaitWakeDescriptor(int wake, int other, long long until);

#endif
