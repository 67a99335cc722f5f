#ifndef KYDISTSESSIONITERATOR_H
#define KYDISTSESSIONITERATOR_H

#include "kyDistManager.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyRefPointer.h"

/// Walks a manager's sessions in name order while holding the manager's
/// session registry lock, so that the manager thread can neither create nor
/// remove a session meanwhile. The lock is taken by the constructor and by
/// reset, and given back when the walk reaches its end or the iterator
/// goes: keep the walk short, and use the iterator on one thread.
///
/// Without a manager the iterator takes the manager "Def" if it exists;
/// with none it sets error 38 ("No manager exists.", level 3) and walks
/// nothing.
class KYDISTRIBUTION_EXPORT kyDistSessionIterator
{
public:
    explicit kyDistSessionIterator(kyDistManager* manager = nullptr);
    ~kyDistSessionIterator();

    /// The next session; null at the end, where the registry is unlocked.
    kyDistSession* operator()();
    /// The session last returned, or null.
    kyDistSession* current() const;
    /// Locks the registry again (when unlocked) and starts over.
    void reset();
    /// Whether the iterator holds the registry lock.
    bool isLocked() const { return m_locked; }

private:
    kyDistSessionIterator(const kyDistSessionIterator&) = delete;
    kyDistSessionIterator& operator=(const kyDistSessionIterator&) = delete;

    void lock();
    void unlock();

    kyRefPointer<kyDistManager> m_manager;
    kyDistManager::SessionRegistry::const_iterator m_cursor;
    /// Whether the cursor stands before the first session.
    bool m_beforeFirst;
    /// Whether m_cursor designates the current session.
    bool m_onEntry;
    bool m_locked;
};

#endif
