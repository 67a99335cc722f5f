#include "kyDistTrigger.h"

#include "kyThread.h"
#include "platform/kyPlatformDistWakeWord.h"

namespace {

const unsigned int kFiredBit = 1u;
/// A thread sleeps (or is about to) on the word itself: a fire wakes it
/// with a futex wake.
const unsigned int kWordSleeperBit = 2u;
/// A thread sleeps (or is about to) in a poll on the wake descriptor: a
/// fire signals the descriptor. Told apart from the other so that a fire
/// makes only the system call that wakes the kind of sleeper there is.
const unsigned int kDescriptorSleeperBit = 4u;
const unsigned int kSleeperBits = kWordSleeperBit | kDescriptorSleeperBit;
const unsigned int kFireStep = 8u;
const unsigned int kCountMask = ~(kFiredBit | kSleeperBits);
/// The longest a waiter watches the word before it sleeps, in nanoseconds.
const long long kWatchNanoseconds = 20000;

} // namespace

kyDistTrigger::kyDistTrigger() : m_word(0), m_watch(false), m_wakeTime(0), m_wakeDescriptor(-1), m_signalling(0)
{
}

kyDistTrigger::~kyDistTrigger()
{
    const int descriptor = m_wakeDescriptor.load(std::memory_order_acquire);
    if (descriptor < 0)
        return;
    // A fire whose change of the word a waiter has seen may still be about
    // to signal the descriptor: it is closed once that fire is done.
    while (m_signalling.load(std::memory_order_acquire) != 0)
        kyThread::kyDelayFunction(0);
    kyPlatformDistCloseWakeDescriptor(descriptor);
}

void kyDistTrigger::fire()
{
    // The producer's queuing (before this call) is ordered before the look
    // at the word, as the worker's clear is before its look at its queues:
    // either the worker sees the new work or this sees the cleared flag.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    unsigned int old = m_word.load(std::memory_order_relaxed);
    // Flag set and nobody asleep: every wait that began before the flag was
    // set has seen its fire count change and later ones return at once, so
    // the word keeps its value and its cache line is not written.
    if ((old & (kFiredBit | kSleeperBits)) == kFiredBit)
        return;
    // Counted before the change of the word: once a waiter can have seen
    // this fire, the destructor waits for the signal below.
    const int descriptor = m_wakeDescriptor.load(std::memory_order_acquire);
    if (descriptor >= 0)
        m_signalling.fetch_add(1, std::memory_order_acq_rel);
    // One change sets the flag, counts the fire and takes the sleeper marks:
    // every thread that marked the word is woken below. The time of a fire
    // that wakes sleepers is noted before the change makes it visible (after
    // it, a woken waiter may already have destroyed the trigger).
    for (;;) {
        if (old & kSleeperBits)
            m_wakeTime.store(kyPlatformDistMonotonicNanoseconds(), std::memory_order_relaxed);
        if (m_word.compare_exchange_weak(old, ((old + kFireStep) | kFiredBit) & ~kSleeperBits,
                                         std::memory_order_acq_rel, std::memory_order_relaxed))
            break;
    }
    if (descriptor >= 0) {
        if (old & kDescriptorSleeperBit)
            kyPlatformDistSignalWakeDescriptor(descriptor);
        m_signalling.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (old & kWordSleeperBit)
        kyPlatformDistWakeAllOnWord(m_word);
}

bool kyDistTrigger::wait(unsigned int milliseconds)
{
    unsigned int word = m_word.load(std::memory_order_acquire);
    if (word & kFiredBit)
        return true;
    if (milliseconds == 0)
        return false;
    const unsigned int count = word & kCountMask;
    const long long start = kyPlatformDistMonotonicNanoseconds();
    const long long until =
        milliseconds == INFINITE_WAIT ? -1 : start + static_cast<long long>(milliseconds) * 1000000LL;
    // Waking a sleeper costs both threads a system call and the sleeper a
    // trip through the scheduler (tens of microseconds when its processor
    // has gone idle). While fires have been coming soon after the waits
    // began, the next wait first watches the word for a short while,
    // yielding its processor to any other thread that is ready to run.
    if (m_watch.load(std::memory_order_relaxed)) {
        // A wait of a millisecond or more outlasts the watch.
        const long long watchUntil = start + kWatchNanoseconds;
        while (kyPlatformDistMonotonicNanoseconds() < watchUntil) {
            kyThread::kyDelayFunction(0);
            word = m_word.load(std::memory_order_acquire);
            if ((word & kCountMask) != count)
                return true;
        }
    }
    const bool fired = sleepUntil(word, count, until);
    // Watch next time when this fire would have been caught watching: it
    // came within the watch (the scheduler's delay in waking this thread
    // does not count), or before this thread marked the word at all, so
    // that the time noted is an earlier fire's.
    const bool soon = fired && m_wakeTime.load(std::memory_order_relaxed) - start < kWatchNanoseconds;
    if (m_watch.load(std::memory_order_relaxed) != soon)
        m_watch.store(soon, std::memory_order_relaxed);
    return fired;
}

bool kyDistTrigger::markSleeper(unsigned int& word, unsigned int count, unsigned int mark)
{
    // Marks the word before sleeping on it: a fire that comes after the
    // mark sees it and wakes; one that came before changed the word, so
    // the mark fails (or the sleep returns at once) and the count tells.
    while (!(word & mark)) {
        if (m_word.compare_exchange_weak(word, word | mark, std::memory_order_acq_rel, std::memory_order_acquire))
            word |= mark;
        else if ((word & kCountMask) != count)
            return false;
    }
    return true;
}

bool kyDistTrigger::sleepUntil(unsigned int word, unsigned int count, long long until)
{
    for (;;) {
        if (!markSleeper(word, count, kWordSleeperBit))
            return true;
        const bool inTime = kyPlatformDistWaitOnWord(m_word, word, until);
        word = m_word.load(std::memory_order_acquire);
        if ((word & kCountMask) != count)
            return true;
        if (!inTime || (until >= 0 && kyPlatformDistMonotonicNanoseconds() >= until))
            return false;
    }
}

bool kyDistTrigger::waitReadable(int descriptor, unsigned int milliseconds)
{
    if (descriptor < 0)
        return wait(milliseconds);
    unsigned int word = m_word.load(std::memory_order_acquire);
    if (word & kFiredBit)
        return true;
    int wake = m_wakeDescriptor.load(std::memory_order_relaxed);
    if (wake < 0) {
        wake = kyPlatformDistCreateWakeDescriptor();
        if (wake < 0)
            return wait(milliseconds);
        m_wakeDescriptor.store(wake, std::memory_order_release);
    }
    const unsigned int count = word & kCountMask;
    const long long until = kyPlatformDistMonotonicNanoseconds() +
                            static_cast<long long>(milliseconds == INFINITE_WAIT ? 0x7fffffffu : milliseconds) * 1000000LL;
    for (;;) {
        // This sleeper mark makes the next fire signal the wake descriptor.
        if (!markSleeper(word, count, kDescriptorSleeperBit))
            return true;
        const int ready = kyPlatformDistWaitWakeDescriptor(wake, descriptor, until);
        word = m_word.load(std::memory_order_acquire);
        if ((word & kCountMask) != count || (ready & 2))
            return true;
        // A signal left over from a fire seen before this wait began ends
        // the poll early: sleep again for the time that is left.
        if (kyPlatformDistMonotonicNanoseconds() >= until)
            return false;
    }
}

void kyDistTrigger::clear()
{
    m_word.fetch_and(~kFiredBit, std::memory_order_seq_cst);
}

bool kyDistTrigger::isFired() const
{
    return (m_word.load(std::memory_order_acquire) & kFiredBit) != 0;
}
