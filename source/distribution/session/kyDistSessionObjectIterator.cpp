/*
 * Follows the session's own linked list of objects, skipping those of other types, with the
 * session lock held during the walk. m_locked records whether this iterator owes an unlock.
 */
#include "kyDistSessionObjectIterator.h"

#include "kyDistObject.h"

kyDistSessionObjectIterator::kyDistSessionObjectIterator(const kyRefPointer<kyDistSession>& session)
    : kyDistSessionObjectIterator(session, &kyDistObject::s_type)
{
}

kyDistSessionObjectIterator::kyDistSessionObjectIterator(const kyRefPointer<kyDistSession>& session, kyType* type)
    : m_session(session), m_current(nullptr), m_type(type), m_locked(false)
{
    if (m_session.valid()) {
        m_session->m_lock.waitLock();
        m_locked = true;
    }
}

kyDistSessionObjectIterator::~kyDistSessionObjectIterator()
{
    unLockSession();
}

kyDistObject* kyDistSessionObjectIterator::operator()()
{
    // After the end m_current is null, so without this test another call would start over at the
    // first object with the lock released.
    if (!m_locked)
        return nullptr;
    kyDistObject* candidate = m_current ? m_current->getNextInSession() : m_session->m_firstObject;
    while (candidate && !candidate->isOfType(m_type))
        candidate = candidate->getNextInSession();
    if (candidate) {
        m_current = candidate;
        return candidate;
    }
    unLockSession();
    return nullptr;
}

void kyDistSessionObjectIterator::reset()
{
    // A reset in mid-walk keeps the lock it has; taking the recursive lock twice would outlast the
    // single unlock.
    if (!m_locked && m_session.valid()) {
        m_session->m_lock.waitLock();
        m_locked = true;
    }
    m_current = nullptr;
}

void kyDistSessionObjectIterator::unLockSession()
{
    if (m_locked) {
        m_locked = false;
        m_session->m_lock.unLock();
    }
    m_current = nullptr;
}
