#ifndef KYTHREADDEALLOCATOR_H
#define KYTHREADDEALLOCATOR_H

#include "kyBaseExport.h"
#include "kyThread.h"

class kyReference;

/// Moves the final release of reference-counted objects off the calling
/// thread. A caller about to drop its reference hands the object to
/// deallocObject; the deallocation thread keeps a reference of its own and,
/// once that is the only one left, releases it, so the destructor runs on
/// the deallocation thread.
///
/// One process-wide instance with static operations. Its thread runs only
/// while there is something to release: it ends by itself after a pass
/// (at most about 500 ms after a wake-up) that releases nothing, and the next
/// deallocObject starts it again. At shut-down, trigger() and
/// stopDeallocator() stop it and release everything still queued.
class KYBASE_EXPORT kyThreadDeallocator : public kyThread
{
public:
    ~kyThreadDeallocator() override;

    /// Starts the thread (when the deallocator still exists) and, for a
    /// non-null object whose releaseRefs() agrees, queues it (the queue takes
    /// a reference); an object already queued stays queued once. A full
    /// queue (see setMaxPendingDeletes) refuses a non-forced object and only
    /// wakes the thread; the caller's holders then release it as usual.
    static void deallocObject(kyReference* object, bool force = false);
    static void startDeallocator();
    /// Stops a running thread and drops the queue's reference of every queued
    /// object (those no one else holds are destroyed on the calling thread).
    /// Does nothing when the thread is not running.
    static void stopDeallocator();
    static bool isDeallocatorRunning();
    /// Wakes the thread for a pass.
    static void trigger();
    /// Hold the queue still while changing shared state.
    static void waitLock();
    static void unLock();
    /// Queue length from which non-forced hand-overs are refused; 1000 at start.
    static void setMaxPendingDeletes(const unsigned int& maximum);
    static const unsigned int& getMaxPendingDeletes();

protected:
    kyThreadDeallocator();
    void process() override;

private:
    friend struct kyThreadDeallocatorState;
};

#endif
