#include "kyDistTrigger.h"

kyDistTrigger::kyDistTrigger() : m_event(), m_fired(false)
{
}

kyDistTrigger::~kyDistTrigger()
{
}

void kyDistTrigger::fire()
{
    {
        kyBodyGuard guard(m_event);
        m_fired = true;
    }
    m_event.fire();
}

bool kyDistTrigger::wait(unsigned int milliseconds)
{
    m_event.waitLock();
    if (m_fired) {
        m_event.unLock();
        return true;
    }
    // Gives up the hold while it sleeps, so a producer's fire (which sets the
    // flag under the lock first) either came before the test above or wakes
    // this wait; the lock is released on return.
    return m_event.wait(milliseconds, true);
}

void kyDistTrigger::clear()
{
    kyBodyGuard guard(m_event);
    m_fired = false;
}

bool kyDistTrigger::isFired() const
{
    kyBodyGuard guard(m_event);
    return m_fired;
}
