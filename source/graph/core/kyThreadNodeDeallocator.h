#ifndef KYTHREADNODEDEALLOCATOR_H
#define KYTHREADNODEDEALLOCATOR_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyThread.h"

class kyReference;

/// Takes over the last reference of unloaded nodes, so that neither the
/// unloading thread stalls nor a render traversal loses nodes it walks.
///
/// One process-wide thread driven by static functions. deallocNode queues a
/// node (the queue takes a reference); about every 500 ms (earlier after
/// trigger) the thread moves the queued nodes that only the queue still
/// holds to its ready list, takes the edit hold of kyNodeLock for at most
/// 10 ms and prepares them: releaseRefs runs under the hold, and an
/// exclusively owned subtree is taken apart into a release list, parents
/// before children, that is destroyed after the hold is released. A node
/// whose releaseRefs refuses (a kyResourceGroup), or a group with a child
/// held elsewhere, is destroyed whole under the hold; shared children
/// survive with one parent less. A busy node lock keeps the ready nodes for
/// the next cycle.
///
/// The thread starts on the first deallocNode or startDeallocator and stops
/// itself after a cycle in which nothing became ready. Whether it runs is
/// decided under the queue mutex on both sides, so a node queued while the
/// thread stops always restarts it. Nodes still pending wait for the next
/// start. stopDeallocator (at shut-down) releases the pending queue on the
/// calling thread.
class KYGRAPH_EXPORT kyThreadNodeDeallocator : public kyThread
{
public:
    ~kyThreadNodeDeallocator() override;

    /// Starts the thread unless it runs; a non-null node is queued when force
    /// is set or fewer than getMaxPendingDeletes() entries are pending,
    /// otherwise it is not queued and the thread is woken (the caller's
    /// references then release it on the calling thread).
    static void deallocNode(kyNode* node, bool force = false);
    /// Nothing once the deallocator is gone at process end.
    static void startDeallocator();
    /// Only for a running thread: stops it, waits for its end, then releases
    /// every pending entry on the calling thread. Nodes already in the ready
    /// list stay there.
    static void stopDeallocator();
    /// Wakes the thread for an early cycle.
    static void trigger();
    static bool isDeallocatorRunning();
    /// The queue mutex (recursive): held across queueing a batch and
    /// dropping the caller's own references, so the thread never sees half
    /// of it released.
    static void waitLock();
    static void unLock();
    /// 1000 at start; read and set under the queue mutex.
    static const unsigned int& getMaxPendingDeletes();
    static void setMaxPendingDeletes(const unsigned int& maximum);

protected:
    kyThreadNodeDeallocator();
    void process() override;

private:
    friend struct kyThreadNodeDeallocatorState;
};

/// The same thread for any reference-counted object that must die under the
/// edit hold: deallocObject asks the object's releaseRefs under the queue
/// mutex (false: nothing is queued), and the thread destroys the objects
/// that only its queue holds while it holds the edit hold (at most 10 ms
/// waited for it). Started, stopped and limited as kyThreadNodeDeallocator.
class KYGRAPH_EXPORT kyThreadNodeLockedDeallocator : public kyThread
{
public:
    ~kyThreadNodeLockedDeallocator() override;

    static void deallocObject(kyReference* object, bool force = false);
    static void startDeallocator();
    static void stopDeallocator();
    static void trigger();
    static bool isDeallocatorRunning();
    static void waitLock();
    static void unLock();
    static const unsigned int& getMaxPendingDeletes();
    static void setMaxPendingDeletes(const unsigned int& maximum);

protected:
    kyThreadNodeLockedDeallocator();
    void process() override;

private:
    friend struct kyThreadNodeLockedDeallocatorState;
};

#endif
