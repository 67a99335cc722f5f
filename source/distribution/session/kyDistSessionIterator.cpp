/*
 * Walks a manager's sessions under its session lock, held from construction until the walk ends or
 * the iterator is destroyed. The cursor is used only under that lock, so after the end calls yield
 * null until a reset.
 */
#include "kyDistSessionIterator.h"

#include "kyDistError.h"

kyDistSessionIterator::kyDistSessionIterator(kyDistManager* manager)
    : m_manager(manager), m_beforeFirst(true), m_onEntry(false), m_locked(false)
{
    if (!m_manager.valid())
        m_manager = kyDistManager::getManager(false, kyString("Def"));
    // The lock stays untaken here, so later calls return null and the destructor unlocks nothing.
    if (!m_manager.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_NO_MANAGER, KY_DIST_ERROR_LEVEL_FATAL);
        return;
    }
    lock();
}

kyDistSessionIterator::~kyDistSessionIterator()
{
    if (m_locked)
        unlock();
}

void kyDistSessionIterator::lock()
{
    m_manager->m_sessionLock.waitLock();
    m_locked = true;
    m_beforeFirst = true;
    m_onEntry = false;
}

void kyDistSessionIterator::unlock()
{
    m_locked = false;
    m_onEntry = false;
    m_manager->m_sessionLock.unLock();
}

kyDistSession* kyDistSessionIterator::operator()()
{
    if (!m_locked || !m_manager.valid())
        return nullptr;
    const kyDistManager::SessionRegistry& sessions = m_manager->m_sessions;
    // With two sessions, three calls give the first, the second, then null.
    if (m_beforeFirst) {
        m_cursor = sessions.begin();
        m_beforeFirst = false;
    } else if (m_cursor != sessions.end()) {
        ++m_cursor;
    }
    if (m_cursor != sessions.end()) {
        m_onEntry = true;
        return m_cursor->second.get();
    }
    unlock();
    return nullptr;
}

kyDistSession* kyDistSessionIterator::current() const
{
    return m_locked && m_onEntry ? m_cursor->second.get() : nullptr;
}

void kyDistSessionIterator::reset()
{
    if (!m_manager.valid())
        return;
    // An unfinished walk still holds the lock and only rewinds; a finished one must take it again.
    if (!m_locked)
        lock();
    m_beforeFirst = true;
    m_onEntry = false;
}
