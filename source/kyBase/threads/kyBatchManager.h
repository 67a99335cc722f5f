#ifndef KYBATCHMANAGER_H
#define KYBATCHMANAGER_H

#include "kyBaseExport.h"
#include "kyEvent.h"
#include "kyMutex.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyThread.h"
#include "kyThreadSafeReference.h"

/// How addWork chooses a worker when no worker index is given.
enum kyBatchWorkType : int
{
    /// The worker with the shortest queue (the first of equals; an empty
    /// queue ends the search).
    KY_BATCH_WORK_LEAST_LOADED = 0,
    /// The worker after the one chosen last. Any value other than 0 does this.
    KY_BATCH_WORK_ROUND_ROBIN = 1
};

/// A counter of outstanding work items with two marks: added (set whenever
/// an item is counted on) and removed (set whenever one is counted off).
/// The marks, and the first non-zero IDs given to addFence and removeFence,
/// stay until resetTriggers(). A fence may count items of several workers
/// and managers.
class KYBASE_EXPORT kyBatchFence : public kyThreadSafeReference
{
public:
    kyBatchFence();
    ~kyBatchFence() override;

    /// Fences are shared, never copied.
    bool useDeepCopy() const override { return false; }

    /// Counts one item on; the first non-zero id since the last reset is
    /// kept as the last added ID.
    void addFence(unsigned int id);
    /// Counts one item off (never below 0; the removed mark is set even
    /// then); the first non-zero id since the last reset is kept as the last
    /// removed ID.
    void removeFence(unsigned int id);
    unsigned int getFences() const;
    unsigned int getLastAddedFence() const;
    unsigned int getLastRemovedFence() const;
    /// Clears both marks and both last IDs; the count stays.
    void resetTriggers();

    /// Waits until (count <= maxFences and the removed mark is set), or
    /// (onAdded and the added mark is set), or (onRemoved and the removed
    /// mark is set); then stores the last IDs through the non-null pointers
    /// and returns true. False when timeoutMs milliseconds have passed on
    /// the clock, however often the fence changed meanwhile; a time-out of 0
    /// returns false at once without looking.
    bool wait(unsigned int timeoutMs, unsigned int maxFences, bool onAdded = false, bool onRemoved = false,
              unsigned int* lastAdded = nullptr, unsigned int* lastRemoved = nullptr);

private:
    friend class kyBatchManager;
    friend class kyBatchThread;

    /// The condition of kyBatchManager::wait: count <= limit and the removed
    /// mark set, until the time-out passes.
    bool waitForCount(unsigned int timeoutMs, unsigned int limit);

    /// Its lock guards the fields below: a change is made under it and then
    /// fired, so that a waiter never misses it.
    kyEvent m_event;
    unsigned int m_count;
    unsigned int m_lastAdded;
    unsigned int m_lastRemoved;
    bool m_removedMark;
    bool m_addedMark;
};

/// One unit of work for a kyBatchManager: work() runs once on a worker
/// thread. The item's destructor runs on the deferred-deletion thread, not
/// on the worker.
class KYBASE_EXPORT kyBatchWork : public kyThreadSafeReference
{
    KY_DECLARE_TYPE()
public:
    kyBatchWork();
    ~kyBatchWork() override;

    /// The job.
    virtual void work() = 0;

    /// The number the manager gave the item when it was added (0 before).
    unsigned int getID() const { return m_id; }
    void setID(unsigned int id) { m_id = id; }
    /// The fence that counts this item.
    kyBatchFence* getFences() const { return m_fences.get(); }
    void setFences(kyBatchFence* fence) { m_fences = fence; }
    /// The index of the worker the item was queued on.
    unsigned int getThreadID() const { return m_threadID; }
    void setThreadID(unsigned int index) { m_threadID = index; }

private:
    unsigned int m_id;
    kyRefPointer<kyBatchFence> m_fences;
    unsigned int m_threadID;
};

/// One worker of a kyBatchManager: a thread that runs the items of its own
/// queue one after another, in the order they were added.
class KYBASE_EXPORT kyBatchThread : public kyReference, public kyThread
{
public:
    /// Builds the worker and starts its thread.
    explicit kyBatchThread(unsigned int index);
    /// Stops the thread (the item in progress finishes), then releases the
    /// items still queued.
    ~kyBatchThread() override;

    // The reference count is guarded by the event's lock.
    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    unsigned int getRef() const override;
    bool useDeepCopy() const override { return false; }

    /// Queues work (the queue takes a reference) and sets its thread ID to
    /// this worker's index; with trigger, wakes the worker at once (without,
    /// an idle worker looks at its queue within a second). Always true.
    bool addWork(kyBatchWork* work, bool trigger);
    /// Releases every queued item (they are not counted off their fences).
    void clearWork();
    /// Queued items, not counting the one in progress.
    unsigned int getPendingWork() const;
    void triggerWork();
    unsigned int getIndex() const { return m_index; }

    /// Asks the thread to stop and wakes it; with wait, waits until it has.
    void stopWorker(bool wait);

protected:
    void process() override;

private:
    kyEvent m_event;
    kyRefList<kyBatchWork> m_queue;
    unsigned int m_index;
};

/// A fixed set of worker threads, each with its own queue. addWork places an
/// item on one worker when it is added; completion is followed through
/// fences. Every manager has a default fence that counts the items added
/// without a fence of their own.
class KYBASE_EXPORT kyBatchManager : public kyThreadSafeReference
{
public:
    /// Makes the default fence, then threads workers (indexes 0..threads-1),
    /// whose threads start at once.
    explicit kyBatchManager(unsigned int threads = 4);
    /// stop(true), then releases the default fence and the workers.
    ~kyBatchManager() override;

    bool useDeepCopy() const override { return false; }

    /// Gives work the next ID, counts it on fence (the default fence when
    /// null) and queues it: on worker threadIndex when that exists, else by
    /// type. False for a manager without workers (the item then already has
    /// its ID and is counted on its fence).
    bool addWork(kyBatchWork* work, bool trigger = true, kyBatchWorkType type = KY_BATCH_WORK_ROUND_ROBIN,
                 kyBatchFence* fence = nullptr, unsigned int threadIndex = 0xffffffffu);
    /// Waits until at most min(n - 1, maxPending) of the n items added since
    /// construction (or the last clearWork) without a fence of their own are
    /// outstanding and one of them has finished. False when nothing was
    /// added, or when timeoutMs milliseconds have passed on the clock (at
    /// once for 0). Other threads may add work meanwhile.
    bool wait(unsigned int timeoutMs, unsigned int maxPending = 0);
    /// A new counting epoch: a fresh default fence, an added count of 0, and
    /// every queue emptied (those items are not counted off).
    void clearWork();
    /// Wakes every worker.
    void triggerWork();
    /// Starts workers that were stopped.
    void start();
    /// Stops every worker (in order); with wait, waits for each.
    void stop(bool wait);
    unsigned int getThreadCount() const;
    /// The fence that counts the items added without one.
    kyRefPointer<kyBatchFence> getDefaultFence() const;

private:
    kyMutex m_lock;
    kyRefList<kyBatchThread> m_workers;
    /// Index of the worker round robin chose last; none yet at the start.
    unsigned int m_cursor;
    unsigned int m_idCounter;
    kyRefPointer<kyBatchFence> m_defaultFence;
    unsigned int m_addedCount;
};

#endif
