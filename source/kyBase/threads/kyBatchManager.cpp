/*
 * Runs work items on a fixed set of worker threads and lets callers wait for their completion. An
 * item enters through the manager, which numbers it, counts it on a fence and appends it to one
 * worker's queue; that worker later takes it out, runs it without holding the queue's lock and
 * counts it off the same fence. The manager's lock covers the worker list, the cursor and the
 * counters, while each worker and each fence guards its own state with the lock of its event.
 * Where both are needed, the manager's lock is taken first.
 */
#include "kyBatchManager.h"

#include "kyThreadDeallocator.h"
#include "kyTime.h"

#include <algorithm>
#include <cmath>

KY_DEFINE_TYPE(kyBatchWork, kyReference);

namespace {

/// Milliseconds left until end (seconds on the clock), rounded up; 0 when
/// it has passed.
unsigned int millisecondsUntil(double end)
{
    const double remaining = end - kyTime::systemSeconds();
    if (remaining <= 0)
        return 0;
    // Rounding up keeps a wait from ending early: 0.0004 s left gives 1 ms, not 0, which the
    // caller would take as a time-out. The cap of 4.0e9 keeps the value within a 32-bit unsigned
    // int.
    return static_cast<unsigned int>(std::min(std::ceil(remaining * 1000.0), 4.0e9));
}

} // namespace

// ---------------------------------------------------------------------------
// kyBatchFence

kyBatchFence::kyBatchFence()
    : m_count(0), m_lastAdded(0), m_lastRemoved(0), m_removedMark(false), m_addedMark(false)
{
    setCopyMode(1);
}

kyBatchFence::~kyBatchFence() = default;

void kyBatchFence::addFence(unsigned int id)
{
    {
        kyBodyGuard guard(m_event);
        ++m_count;
        m_addedMark = true;
        if (m_lastAdded == 0 && id != 0)
            m_lastAdded = id;
    }
    m_event.fire();
}

void kyBatchFence::removeFence(unsigned int id)
{
    {
        kyBodyGuard guard(m_event);
        // An extra removal stops at 0; without the test the count would wrap to 0xffffffff and
        // waiters would see a huge backlog.
        if (m_count != 0)
            --m_count;
        m_removedMark = true;
        if (m_lastRemoved == 0 && id != 0)
            m_lastRemoved = id;
    }
    m_event.fire();
}

unsigned int kyBatchFence::getFences() const
{
    kyBodyGuard guard(m_event);
    return m_count;
}

unsigned int kyBatchFence::getLastAddedFence() const
{
    kyBodyGuard guard(m_event);
    return m_lastAdded;
}

unsigned int kyBatchFence::getLastRemovedFence() const
{
    kyBodyGuard guard(m_event);
    return m_lastRemoved;
}

void kyBatchFence::resetTriggers()
{
    kyBodyGuard guard(m_event);
    m_addedMark = false;
    m_removedMark = false;
    m_lastAdded = 0;
    m_lastRemoved = 0;
}

bool kyBatchFence::wait(unsigned int timeoutMs, unsigned int maxFences, bool onAdded, bool onRemoved,
                        unsigned int* lastAdded, unsigned int* lastRemoved)
{
    if (timeoutMs == 0)
        return false;
    // The deadline is fixed once, so repeated wake-ups shorten the remaining sleep instead of
    // restarting the full time-out.
    const double end = kyTime::systemSeconds() + timeoutMs / 1000.0;
    m_event.waitLock();
    for (;;) {
        // Tested before the clock, so a condition met just at the deadline still counts as
        // success. The marks are not cleared here: until resetTriggers() a later wait can succeed
        // at once on an old removal.
        if ((m_count <= maxFences && m_removedMark) || (onAdded && m_addedMark) || (onRemoved && m_removedMark)) {
            if (lastAdded)
                *lastAdded = m_lastAdded;
            if (lastRemoved)
                *lastRemoved = m_lastRemoved;
            m_event.unLock();
            return true;
        }
        const unsigned int ms = millisecondsUntil(end);
        if (ms == 0) {
            m_event.unLock();
            return false;
        }
        // Releases the lock while asleep; every change fires after it was
        // made under the lock, so none is missed.
        m_event.waitAndLock(ms, true);
    }
}

bool kyBatchFence::waitForCount(unsigned int timeoutMs, unsigned int limit)
{
    return wait(timeoutMs, limit, false, false, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// kyBatchWork

kyBatchWork::kyBatchWork() : m_id(0), m_threadID(0) {}

kyBatchWork::~kyBatchWork() = default;

// ---------------------------------------------------------------------------
// kyBatchThread

kyBatchThread::kyBatchThread(unsigned int index) : kyThread(KY_THREAD_PRIORITY_NORMAL), m_index(index)
{
    setCopyMode(1);
    m_queue.setNodeRecycling(true);
    // Started last, because process() may begin at once and uses the queue.
    run(false);
}

kyBatchThread::~kyBatchThread()
{
    // The thread must have ended before the queue is cleared and the members go, since process()
    // uses both the event and the queue.
    stopWorker(true);
    kyBodyGuard guard(m_event);
    m_queue.clear();
}

void kyBatchThread::ref()
{
    lockedRef(m_event);
}

void kyBatchThread::unref()
{
    lockedUnref(m_event);
}

unsigned int kyBatchThread::unrefNoDelete()
{
    return lockedUnrefNoDelete(m_event);
}

bool kyBatchThread::checkDelete()
{
    return lockedCheckDelete(m_event);
}

unsigned int kyBatchThread::getRef() const
{
    return lockedGetRef(m_event);
}

bool kyBatchThread::addWork(kyBatchWork* work, bool trigger)
{
    {
        kyBodyGuard guard(m_event);
        work->setThreadID(m_index);
        m_queue.append(work);
    }
    if (trigger)
        m_event.fire();
    return true;
}

void kyBatchThread::clearWork()
{
    kyRefList<kyBatchWork> dropped;
    {
        kyBodyGuard guard(m_event);
        while (kyBatchWork* work = m_queue.getFirst()) {
            // The second list takes its reference before the queue gives up its own, so the item
            // cannot be destroyed while the lock is held.
            dropped.append(work);
            m_queue.removeFirst();
        }
    }
    // Released after the lock: a destructor may add work again.
    dropped.clear();
}

unsigned int kyBatchThread::getPendingWork() const
{
    kyBodyGuard guard(m_event);
    return m_queue.getSize();
}

void kyBatchThread::triggerWork()
{
    m_event.fire();
}

void kyBatchThread::stopWorker(bool wait)
{
    kyThread::stop(false);
    if (!isValidMemory())
        return;
    // The worker tests the stop request under the event's lock before it
    // sleeps; taking the lock here means the fire below finds it asleep or
    // finds it about to see the request.
    m_event.waitLock();
    m_event.unLock();
    m_event.fire();
    if (wait)
        kyThread::stop(true);
}

void kyBatchThread::process()
{
    while (isValidMemory()) {
        kyRefPointer<kyBatchWork> work;
        m_event.waitLock();
        // Tested before the queue, so a stop request leaves the remaining items queued rather than
        // running them first.
        if (isStopping(true)) {
            m_event.unLock();
            break;
        }
        if (m_queue.isEmpty()) {
            // The one-second limit lets items queued without a trigger be found. After waking, the
            // loop starts over and tests the stop request and the queue again.
            m_event.waitAndLock(1000, true);
            m_event.unLock();
            continue;
        }
        work = m_queue.getFirst();
        m_queue.removeFirst();
        m_event.unLock();

        // Runs with the event unlocked, so other threads can queue items on this worker meanwhile.
        work->work();
        // Counted off only after work() has returned. The id 0 leaves the fence's last removed ID
        // as it was.
        if (kyBatchFence* fence = work->getFences())
            fence->removeFence(0);
        // The item's destructor runs on the deferred-deletion thread.
        kyThreadDeallocator::deallocObject(work.get(), false);
        work = nullptr;
    }
}

// ---------------------------------------------------------------------------
// kyBatchManager

kyBatchManager::kyBatchManager(unsigned int threads)
    : m_cursor(0xffffffffu), m_idCounter(0), m_defaultFence(new kyBatchFence), m_addedCount(0)
{
    setCopyMode(1);
    for (unsigned int i = 0; i < threads; ++i)
        m_workers.append(new kyBatchThread(i));
}

kyBatchManager::~kyBatchManager()
{
    stop(true);
    m_defaultFence = nullptr;
    m_workers.clear();
}

bool kyBatchManager::addWork(kyBatchWork* work, bool trigger, kyBatchWorkType type, kyBatchFence* fence,
                             unsigned int threadIndex)
{
    if (!work)
        return false;
    kyBodyGuard guard(m_lock);
    ++m_idCounter;
    work->setID(m_idCounter);
    ++m_addedCount;
    kyBatchFence* counting = fence ? fence : m_defaultFence.get();
    work->setFences(counting);
    // Counted on without touching the last added ID.
    {
        kyBodyGuard fenceGuard(counting->m_event);
        ++counting->m_count;
        counting->m_addedMark = true;
    }
    counting->m_event.fire();

    const unsigned int count = m_workers.getSize();
    if (count == 0)
        return false;
    unsigned int chosen;
    if (threadIndex < count) {
        chosen = threadIndex;
    } else if (type != KY_BATCH_WORK_LEAST_LOADED) {
        // With 3 workers the cursor goes from 0xffffffff to 0, 1, 2 and back to 0, as 2 + 1
        // reaches the count. Items placed by index or by load do not move it.
        chosen = (m_cursor == 0xffffffffu || m_cursor + 1 >= count) ? 0 : m_cursor + 1;
        m_cursor = chosen;
    } else {
        chosen = 0;
        unsigned int smallest = 0xffffffffu;
        unsigned int index = 0;
        for (kyListNode<kyBatchThread>* n = m_workers.getFirstNode(); n; n = n->m_next, ++index) {
            // The item in progress is not included, so a busy worker with an empty queue ranks
            // equal to an idle one. Pending counts of 2, 1, 1 choose index 1, because only a
            // strictly smaller count replaces the choice.
            const unsigned int pending = n->m_item->getPendingWork();
            if (pending < smallest) {
                smallest = pending;
                chosen = index;
            }
            if (pending == 0)
                break;
        }
    }
    kyListNode<kyBatchThread>* node = m_workers.getFirstNode();
    for (unsigned int i = 0; i < chosen; ++i)
        node = node->m_next;
    return node->m_item->addWork(work, trigger);
}

bool kyBatchManager::wait(unsigned int timeoutMs, unsigned int maxPending)
{
    kyRefPointer<kyBatchFence> fence;
    unsigned int added;
    {
        // Read under the lock, waited for without it, so that other threads
        // can add work meanwhile.
        kyBodyGuard guard(m_lock);
        added = m_addedCount;
        fence = m_defaultFence.get();
    }
    if (added == 0 || timeoutMs == 0)
        return false;
    // The limit stays below the number added: with 5 added and maxPending 10 it is 4. The test
    // above keeps added - 1 from wrapping at 0.
    return fence->waitForCount(timeoutMs, std::min(added - 1, maxPending));
}

void kyBatchManager::clearWork()
{
    kyBodyGuard guard(m_lock);
    m_addedCount = 0;
    // Items already running keep a reference to the old fence and count off there, so they cannot
    // disturb the new count.
    m_defaultFence = new kyBatchFence;
    for (kyListNode<kyBatchThread>* n = m_workers.getFirstNode(); n; n = n->m_next)
        n->m_item->clearWork();
}

void kyBatchManager::triggerWork()
{
    kyBodyGuard guard(m_lock);
    for (kyListNode<kyBatchThread>* n = m_workers.getFirstNode(); n; n = n->m_next)
        n->m_item->triggerWork();
}

void kyBatchManager::start()
{
    kyBodyGuard guard(m_lock);
    // Items left in a queue by stop() are still there, and the restarted worker takes them up.
    for (kyListNode<kyBatchThread>* n = m_workers.getFirstNode(); n; n = n->m_next)
        n->m_item->run(false);
}

void kyBatchManager::stop(bool wait)
{
    kyBodyGuard guard(m_lock);
    // Every worker is asked first, so that they wind down together.
    for (kyListNode<kyBatchThread>* n = m_workers.getFirstNode(); n; n = n->m_next)
        n->m_item->stopWorker(false);
    if (wait) {
        for (kyListNode<kyBatchThread>* n = m_workers.getFirstNode(); n; n = n->m_next)
            n->m_item->stopWorker(true);
    }
}

unsigned int kyBatchManager::getThreadCount() const
{
    kyBodyGuard guard(m_lock);
    return m_workers.getSize();
}

kyRefPointer<kyBatchFence> kyBatchManager::getDefaultFence() const
{
    // The lock is needed because clearWork() may replace the fence; the returned reference keeps
    // the old one alive for its holder.
    kyBodyGuard guard(m_lock);
    return m_defaultFence;
}
