#ifndef KYSEMAPHORE_H
#define KYSEMAPHORE_H

#include "kyBaseExport.h"
#include "kyEvent.h"
#include "kyMutex.h"

#include <atomic>

/// A counting lock whose holders share one owner value: it can be taken for
/// a value while it is free or while its holders hold it for the same value,
/// and, when a maximum is set, while fewer than the maximum hold it.
/// Any thread may give a hold back. kyReadWriteMutex builds on it.
class KYBASE_EXPORT kySemaphore
{
public:
    /// The maximum lock count 0 means unlimited.
    explicit kySemaphore(unsigned int initialOwnerValue = 0, unsigned int initialLockCount = 0,
                         unsigned int maxLockCount = 0);
    /// Copies take the maximum only: the copy is free, since holds of the
    /// original are never given back to it.
    kySemaphore(const kySemaphore& other);
    kySemaphore& operator=(const kySemaphore& other);
    virtual ~kySemaphore();

    /// Blocks until the semaphore can be taken for value, then takes it; always true.
    bool waitLock(unsigned int value) const;
    /// As waitLock, but gives up after milliseconds, rounded down to a whole
    /// number of 10 ms steps (below 10 ms: a single attempt), returning false.
    bool tryLock(unsigned int value, unsigned int milliseconds) const;
    /// Gives one hold back; the last one frees the semaphore (owner value 0).
    void unLock() const;
    /// Sets the maximum lock count (0: unlimited); returns the previous one.
    unsigned int setMaxLockCount(unsigned int count);

    unsigned int getOwnerValue() const;
    /// The number of current holds.
    unsigned int getSpinLockCount() const;

protected:
    /// Takes a hold for value when the rules allow it, without blocking.
    bool take(unsigned int value) const
    {
        unsigned long long state = m_state.load(std::memory_order_seq_cst);
        for (;;) {
            const unsigned int owner = static_cast<unsigned int>(state >> 32);
            const unsigned int count = static_cast<unsigned int>(state);
            const unsigned int maximum = m_maxLockCount.load(std::memory_order_seq_cst);
            if (!((count == 0 || owner == value) && (maximum == 0 || count < maximum)))
                return false;
            const unsigned long long next = (static_cast<unsigned long long>(value) << 32) | (count + 1u);
            if (m_state.compare_exchange_weak(state, next, std::memory_order_seq_cst, std::memory_order_seq_cst))
                return true;
        }
    }

private:
    /// Wakes the sleeping takers, if there are any.
    void wakeWaiters() const;

    std::atomic<unsigned int> m_maxLockCount;
    /// The owner value (high 32 bits) and the lock count (low 32 bits) in one
    /// word, so that a take or a release is one compare-and-swap.
    mutable std::atomic<unsigned long long> m_state;
    /// Takers sleep on this event; a taker tests the word while holding the
    /// event's lock and a release fires while holding it, so no release
    /// between a failed test and the sleep is missed.
    mutable kyEvent m_wakeEvent;
    /// Takers that hold the event's lock or sleep on the event. A taker
    /// counts itself before its test and a release changes the word before
    /// it reads the count (all sequentially consistent), so either the taker
    /// sees the release or the release sees the taker.
    mutable std::atomic<unsigned int> m_waiters;
};

#endif
