#ifndef KYEVENT_H
#define KYEVENT_H

#include "kyBaseExport.h"
#include "kyMutex.h"
#include "kyNativeMutex.h"
#include "kyReference.h"

template <class T> class kyRefList;

/// A reference-counted condition event. The kyMutex base is the event's own
/// lock: it guards the reference count and is the lock a waiter holds while
/// it tests the state it waits for. An event has no signalled state: a fire
/// with nobody waiting is lost, and a waiter sees only the fires that come
/// after its wait began.
///
/// To wake a waiter reliably, change the awaited state under the event's lock
/// and fire after that change; fire itself never takes the lock, so it may be
/// called while holding other locks.
class KYBASE_EXPORT kyEvent : public kyReference, public kyMutex
{
public:
    /// The time-out that never passes.
    static constexpr unsigned int INFINITE_WAIT = 0xffffffffu;

    kyEvent();
    /// A fresh event with the same copy mode.
    kyEvent(const kyEvent& other);
    kyEvent& operator=(const kyEvent& other);
    ~kyEvent() override;

    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    unsigned int getRef() const override;

    /// Wakes every thread waiting on the event.
    void fire();
    /// Wakes one waiting thread, the one that has waited longest.
    void fireOnlyOne();

    /// Sleeps until the event fires or milliseconds pass (INFINITE_WAIT: no
    /// time-out); true when woken by a fire. With alreadyLocked the caller
    /// holds the event's lock and gives one hold up; otherwise the lock is
    /// taken first. Either way the event is unlocked once more on return.
    bool wait(unsigned int milliseconds, bool alreadyLocked = false);
    /// As wait, but on return the caller holds the event's lock (one hold
    /// more than before the call when alreadyLocked is false) and must unLock it.
    bool waitAndLock(unsigned int milliseconds, bool alreadyLocked = false);

    /// Waits until one of the events fires or milliseconds pass; returns the
    /// event that fired (the earliest in the list when several did), or null
    /// on time-out. The list ends at its first null item.
    static kyEvent* wait(const kyRefList<kyEvent>& events, unsigned int milliseconds);

private:
    struct WaitNode;
    struct MultiWait;

    bool sleep(unsigned int milliseconds, bool alreadyLocked, bool keepLock);
    static kyEvent* waitForAny(kyEvent* const* events, unsigned int count, unsigned int milliseconds);
    void link(WaitNode* node);
    void unlink(WaitNode* node);
    static void wake(WaitNode* node);

    /// Guards the list of waiters; a leaf lock, held only briefly, and the
    /// lock the waiters' condition variables sleep on.
    mutable kyNativeMutex m_waiterLock;
    /// Waiters in arrival order.
    WaitNode* m_first;
    WaitNode* m_last;
};

#endif
