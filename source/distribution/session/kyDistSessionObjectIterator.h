#ifndef KYDISTSESSIONOBJECTITERATOR_H
#define KYDISTSESSIONOBJECTITERATOR_H

#include "kyDistSession.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyRefPointer.h"
#include "kyType.h"

/// Walks a session's objects of a type (and its subtypes) in insertion
/// order while holding the session lock: the manager thread waits with its
/// insertions and removals until the walk ends, unLockSession is called or
/// the iterator goes. The lock is recursive, so the walking thread may use
/// the session's lookups meanwhile. Use the iterator on one thread.
class KYDISTRIBUTION_EXPORT kyDistSessionObjectIterator
{
public:
    /// Every object of session.
    explicit kyDistSessionObjectIterator(const kyRefPointer<kyDistSession>& session);
    /// The objects of session whose run-time type is of type.
    kyDistSessionObjectIterator(const kyRefPointer<kyDistSession>& session, kyType* type);
    ~kyDistSessionObjectIterator();

    /// The next object; null at the end, where the session is unlocked.
    kyDistObject* operator()();
    kyDistObject* current() const { return m_current; }
    /// Locks the session again (when unlocked) and starts over.
    void reset();
    /// Ends the walk early and gives the session lock back.
    void unLockSession();
    bool isLocked() const { return m_locked; }

private:
    kyDistSessionObjectIterator(const kyDistSessionObjectIterator&) = delete;
    kyDistSessionObjectIterator& operator=(const kyDistSessionObjectIterator&) = delete;

    kyRefPointer<kyDistSession> m_session;
    kyDistObject* m_current;
    kyType* m_type;
    bool m_locked;
};

#endif
