#ifndef KYDISTTRIGGER_H
#define KYDISTTRIGGER_H

#include "kyDistributionExport.h"

#include <atomic>

/// The wake-up of an idle worker thread (the manager thread, client threads,
/// the session server engine): a sticky fired flag and a wake-up of the
/// threads waiting for it.
///
/// Producers call fire after queuing work. A worker that found nothing to do
/// calls wait with a short time-out and, when it returns true, clear; a fire
/// while the worker was busy leaves the flag set, so the worker's next wait
/// returns at once and no work is left waiting for the time-out.
///
/// Flag, fire count and sleeper marks share one atomic word, so fire is a
/// single atomic change of it (a compare when the flag is already set and
/// nobody sleeps) and makes a system call only when a thread sleeps; the
/// waiter sleeps on the word itself, and a fire wakes it with one wake-up,
/// with no lock to win back afterwards. While fires come within 20 us of a
/// wait's start, waits first watch the word that long (yielding the
/// processor) so that a busy exchange needs no wake-up at all.
class KYDISTRIBUTION_EXPORT kyDistTrigger
{
public:
    /// The time-out of wait that never passes.
    static constexpr unsigned int INFINITE_WAIT = 0xffffffffu;

    kyDistTrigger();
    ~kyDistTrigger();

    /// Sets the flag and wakes every waiter.
    void fire();
    /// True at once when the flag is set (it stays set); otherwise waits up
    /// to milliseconds (INFINITE_WAIT: no limit) for a fire and answers
    /// whether one came. A fire after the wait began answers true even when
    /// another thread clears the flag before this waiter looks.
    bool wait(unsigned int milliseconds);
    /// Like wait, and also ends when descriptor (a socket or other file
    /// descriptor; -1: none) becomes readable: true when a fire came or the
    /// descriptor is readable. For one waiting thread (the one that owns
    /// descriptor): its first call gives the trigger a wake descriptor of
    /// its own, which every later fire that finds this thread asleep signals.
    bool waitReadable(int descriptor, unsigned int milliseconds);
    /// Clears the flag.
    void clear();
    /// Whether the flag is set.
    bool isFired() const;

private:
    kyDistTrigger(const kyDistTrigger&) = delete;
    kyDistTrigger& operator=(const kyDistTrigger&) = delete;

    /// Sleeps on the word (read as word, fire count count) until the count
    /// changes (true) or the monotonic time until passes (false; negative: never).
    bool sleepUntil(unsigned int word, unsigned int count, long long until);
    /// Sets the sleeper mark `mark` (a bit of the word) in the word (read
    /// as word); false when the fire count has moved from count meanwhile.
    bool markSleeper(unsigned int& word, unsigned int count, unsigned int mark);

    /// Bit 0: the flag. Bit 1: a thread sleeps (or is about to) on the word.
    /// Bit 2: a thread sleeps (or is about to) in a poll on the wake
    /// descriptor. Bits 3 up: the number of fires, wrapping.
    std::atomic<unsigned int> m_word;
    /// Whether the last wait that slept was ended by a fire soon after it
    /// began: the next wait watches the word before it sleeps.
    std::atomic<bool> m_watch;
    /// The monotonic time of the last fire that found a sleeper mark.
    std::atomic<long long> m_wakeTime;
    /// The descriptor waitReadable sleeps on besides its caller's (-1 until
    /// the first such wait), and the fires between reading it and signalling
    /// it: the destructor closes it only once none is left.
    std::atomic<int> m_wakeDescriptor;
    std::atomic<unsigned int> m_signalling;
};

#endif
