#include "kySemaphore.h"

#include <chrono>

kySemaphore::kySemaphore(unsigned int initialOwnerValue, unsigned int initialLockCount, unsigned int maxLockCount)
    : m_maxLockCount(maxLockCount), m_mutex(false), m_ownerValue(initialOwnerValue), m_lockCount(initialLockCount),
      m_waiters(0)
{
}

kySemaphore::kySemaphore(const kySemaphore& other)
    : m_maxLockCount(0), m_mutex(false), m_ownerValue(0), m_lockCount(0), m_waiters(0)
{
    kyBodyGuard guard(other.m_mutex);
    m_maxLockCount = other.m_maxLockCount;
}

kySemaphore& kySemaphore::operator=(const kySemaphore& other)
{
    if (&other != this) {
        unsigned int maximum;
        {
            kyBodyGuard guard(other.m_mutex);
            maximum = other.m_maxLockCount;
        }
        setMaxLockCount(maximum);
    }
    return *this;
}

kySemaphore::~kySemaphore() = default;

bool kySemaphore::take(unsigned int value) const
{
    kyBodyGuard guard(m_mutex);
    if ((m_lockCount == 0 || m_ownerValue == value) && (m_maxLockCount == 0 || m_lockCount < m_maxLockCount)) {
        m_ownerValue = value;
        ++m_lockCount;
        return true;
    }
    return false;
}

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
    bool wake;
    {
        kyBodyGuard guard(m_mutex);
        if (m_lockCount != 0)
            --m_lockCount;
        if (m_lockCount == 0) {
            m_ownerValue = 0;
            wake = true;
        } else {
            // Below a maximum, a freed place may let a taker of the same value in.
            wake = m_maxLockCount != 0;
        }
    }
    if (wake)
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
    unsigned int previous;
    {
        kyBodyGuard guard(m_mutex);
        previous = m_maxLockCount;
        m_maxLockCount = count;
    }
    if (count != previous)
        wakeWaiters();
    return previous;
}

unsigned int kySemaphore::getOwnerValue() const
{
    kyBodyGuard guard(m_mutex);
    return m_ownerValue;
}

unsigned int kySemaphore::getSpinLockCount() const
{
    kyBodyGuard guard(m_mutex);
    return m_lockCount;
}
