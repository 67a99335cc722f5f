#include "kySemaphore.h"

#include <chrono>

namespace {

inline unsigned long long packState(unsigned int ownerValue, unsigned int lockCount)
{
    return (static_cast<unsigned long long>(ownerValue) << 32) | lockCount;
}

} // namespace

kySemaphore::kySemaphore(unsigned int initialOwnerValue, unsigned int initialLockCount, unsigned int maxLockCount)
    : m_maxLockCount(maxLockCount), m_state(packState(initialOwnerValue, initialLockCount)), m_waiters(0)
{
}

kySemaphore::kySemaphore(const kySemaphore& other)
    : m_maxLockCount(other.m_maxLockCount.load(std::memory_order_relaxed)), m_state(0), m_waiters(0)
{
}

kySemaphore& kySemaphore::operator=(const kySemaphore& other)
{
    if (&other != this)
        setMaxLockCount(other.m_maxLockCount.load(std::memory_order_relaxed));
    return *this;
}

kySemaphore::~kySemaphore() = default;

bool kySemaphore::waitLock(unsigned int value) const
{
    if (take(value))
        return true;
    m_wakeEvent.waitLock();
    ++m_waiters;
    while (!take(value))
        m_wakeEvent.waitAndLock(kyEvent::INFINITE_WAIT, true);
    --m_waiters;
    m_wakeEvent.unLock();
    return true;
}

bool kySemaphore::tryLock(unsigned int value, unsigned int milliseconds) const
{
    if (take(value))
        return true;
    const unsigned int steps = milliseconds / 10;
    if (steps == 0)
        return false;
    // Measured on the steady clock; to be kyTime::systemSeconds once the
    // system clock service exists.
    typedef std::chrono::steady_clock Clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(10ull * steps);
    m_wakeEvent.waitLock();
    ++m_waiters;
    bool taken;
    while (!(taken = take(value))) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        m_wakeEvent.waitAndLock(static_cast<unsigned int>(remaining), true);
    }
    --m_waiters;
    m_wakeEvent.unLock();
    return taken;
}

void kySemaphore::unLock() const
{
    unsigned long long state = m_state.load(std::memory_order_relaxed);
    bool wake;
    for (;;) {
        unsigned int count = static_cast<unsigned int>(state);
        unsigned int owner = static_cast<unsigned int>(state >> 32);
        if (count != 0)
            --count;
        if (count == 0) {
            owner = 0;
            wake = true;
        } else {
            // Below a maximum, a freed place may let a taker of the same value in.
            wake = m_maxLockCount.load(std::memory_order_relaxed) != 0;
        }
        // Written even when unchanged (an unbalanced release), so that the
        // read of the waiter count below is ordered after it.
        if (m_state.compare_exchange_weak(state, packState(owner, count), std::memory_order_seq_cst,
                                          std::memory_order_relaxed))
            break;
    }
    // Most releases find nobody asleep; the count is read again inside.
    if (wake && m_waiters.load() != 0)
        wakeWaiters();
}

void kySemaphore::wakeWaiters() const
{
    // A taker counts itself before its last test, under the event's lock, so
    // a taker that could have missed this release is seen here.
    if (m_waiters.load() == 0)
        return;
    kyBodyGuard guard(m_wakeEvent);
    m_wakeEvent.fire();
}

unsigned int kySemaphore::setMaxLockCount(unsigned int count)
{
    const unsigned int previous = m_maxLockCount.exchange(count, std::memory_order_seq_cst);
    if (count != previous)
        wakeWaiters();
    return previous;
}

unsigned int kySemaphore::getOwnerValue() const
{
    return static_cast<unsigned int>(m_state.load(std::memory_order_acquire) >> 32);
}

unsigned int kySemaphore::getSpinLockCount() const
{
    return static_cast<unsigned int>(m_state.load(std::memory_order_acquire));
}
