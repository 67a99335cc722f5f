#include "kyThreadNodeDeallocator.h"

#include "kyBodyGuard.h"
#include "kyError.h"
#include "kyEvent.h"
#include "kyGroup.h"
#include "kyNode.h"
#include "kyNodeLock.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "implementation/kyGraphHold.h"
#include "platform/kyPlatformThreadExit.h"

#include <utility>
#include <vector>

/// The queue side shared by both deallocators. m_active is true from a start
/// until the thread decides, under m_lock, to leave; starts look at it under
/// the same lock.
struct kyNodeDeallocatorQueue
{
    kyMutex m_lock{true};
    kyEvent m_wakeUp;
    kyRefList<kyReference> m_pending;
    /// Taken from the queue; used by the thread only.
    kyRefList<kyReference> m_ready;
    unsigned int m_maximum = 1000;
    bool m_active = false;
};

namespace {

/// Starts thread unless it runs; a thread that has decided to leave is
/// waited for first (it no longer needs the lock).
void kyDeallocatorStart(kyNodeDeallocatorQueue& queue, kyThread& thread)
{
    if (!thread.isValidMemory())
        return;
    kyBodyGuard guard(queue.m_lock);
    if (queue.m_active)
        return;
    if (thread.isRunning(false))
        thread.stop(true);
    queue.m_active = thread.run(false);
}

void kyDeallocatorStop(kyNodeDeallocatorQueue& queue, kyThread& thread)
{
    if (!thread.isValidMemory() || !thread.isRunning(false))
        return;
    queue.m_wakeUp.fire();
    thread.stop(false);
    queue.m_wakeUp.fire();
    thread.stop(true);
    // Taken out under the lock, released after it: destructors may queue.
    kyRefList<kyReference> released;
    {
        kyBodyGuard guard(queue.m_lock);
        queue.m_active = false;
        while (kyReference* object = queue.m_pending.getFirst()) {
            released.append(object);
            queue.m_pending.removeFirst();
        }
    }
    released.clear();
}

/// Queues object unless the queue is full (force overrides); a full queue
/// wakes the thread instead. The caller holds the lock.
void kyNodeDeallocatorQueueObject(kyNodeDeallocatorQueue& queue, kyReference* object, bool force)
{
    if (force || queue.m_pending.getSize() < queue.m_maximum)
        queue.m_pending.append(object);
    else
        queue.m_wakeUp.fire();
}

/// What the thread does after one look at the queue.
enum kyNodeDeallocatorStep { KY_DEALLOCATOR_CYCLE, KY_DEALLOCATOR_WAIT, KY_DEALLOCATOR_LEAVE };

/// One look at the queue: the entries only the queue holds move to the
/// ready list. Leaving (nothing ready) is decided under the lock, so that a
/// start made after it runs a new thread. A busy lock is never waited for:
/// the thread cannot tell then whether something was queued, so it keeps
/// what it has ready, or waits for the next cycle.
kyNodeDeallocatorStep kyDeallocatorCollect(kyNodeDeallocatorQueue& queue)
{
    if (!queue.m_lock.tryLock())
        return queue.m_ready.isEmpty() ? KY_DEALLOCATOR_WAIT : KY_DEALLOCATOR_CYCLE;
    kyList<kyReference>::Node* node = queue.m_pending.getFirstNode();
    while (node) {
        kyList<kyReference>::Node* next = node->m_next;
        kyReference* object = node->m_item;
        if (object && object->getRef() == 1) {
            queue.m_ready.append(object);
            queue.m_pending.remove(object);
        }
        node = next;
    }
    const bool leave = queue.m_ready.isEmpty();
    if (leave)
        queue.m_active = false;
    queue.m_lock.unLock();
    return leave ? KY_DEALLOCATOR_LEAVE : KY_DEALLOCATOR_CYCLE;
}

/// The thread loop: wait, collect, then cycle() with the ready list. A stop
/// request ends it without the queue lock (stopDeallocator marks the thread
/// gone), so a caller holding the lock may stop the thread.
template <class Cycle>
void kyDeallocatorRun(kyNodeDeallocatorQueue& queue, kyThread& thread, Cycle cycle)
{
    try {
        while (!thread.isStopping(false)) {
            queue.m_wakeUp.wait(500, false);
            const kyNodeDeallocatorStep step = kyDeallocatorCollect(queue);
            if (step == KY_DEALLOCATOR_LEAVE)
                return;
            if (step == KY_DEALLOCATOR_CYCLE)
                cycle();
        }
        return;
    } catch (const kyBaseError& error) {
        error.reportError();
    } catch (...) {
        kyPlatformGraphRethrowCancellation();
    }
    // Ended by an error: the next start runs a new thread.
    kyBodyGuard guard(queue.m_lock);
    queue.m_active = false;
}

/// Prepares node under the edit hold: what can die outside the hold goes to
/// release (parents before their children), the rest dies with the ready
/// list. Walked with a stack of its own in the order of the recursive rule,
/// so that a deep subtree costs no thread stack.
void kyDeallocatorDismantle(kyNode* node, kyRefList<kyReference>& release)
{
    std::vector<kyGraphHold<kyNode>> pending;
    pending.emplace_back(node);
    while (!pending.empty()) {
        kyGraphHold<kyNode> current = std::move(pending.back());
        pending.pop_back();
        if (!current->isGroupNode()) {
            if (current->releaseRefs())
                release.append(current.get());
            continue;
        }
        kyGroup* group = static_cast<kyGroup*>(current.get());
        // A recursive group may lie in its own subtree: it dies whole with
        // the ready list, under the hold.
        if (group->isRecursiveGroup())
            continue;
        bool sharedChild = false;
        for (kyGroup::Node* link = group->getNodeList().getFirstNode(); link; link = link->m_next) {
            if (link->m_item->getRef() > 1) {
                sharedChild = true;
                break;
            }
        }
        if (sharedChild || !group->releaseRefs())
            continue;
        release.append(group);
        // Taken off from the front; the first child is dismantled next.
        std::vector<kyGraphHold<kyNode>> children;
        while (kyNode* child = group->getFirstNode()) {
            children.emplace_back(child);
            group->removeNode(child);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back(std::move(*it));
    }
}

} // namespace

// --- kyThreadNodeDeallocator --------------------------------------------------------

/// The process-wide state; the thread object is declared last, so that it is
/// destroyed (and its thread stopped) first.
struct kyThreadNodeDeallocatorState
{
    kyNodeDeallocatorQueue m_queue;
    kyThreadNodeDeallocator m_thread;
};

namespace {

kyThreadNodeDeallocatorState& kyThreadNodeDeallocatorInstance()
{
    static kyThreadNodeDeallocatorState s_state;
    return s_state;
}

} // namespace

kyThreadNodeDeallocator::kyThreadNodeDeallocator() : kyThread(KY_THREAD_PRIORITY_NORMAL) {}

kyThreadNodeDeallocator::~kyThreadNodeDeallocator()
{
    stopDeallocator();
    kyThread::stop(true);
}

void kyThreadNodeDeallocator::deallocNode(kyNode* node, bool force)
{
    kyThreadNodeDeallocatorState& s = kyThreadNodeDeallocatorInstance();
    kyDeallocatorStart(s.m_queue, s.m_thread);
    if (!node)
        return;
    kyBodyGuard guard(s.m_queue.m_lock);
    kyNodeDeallocatorQueueObject(s.m_queue, node, force);
}

void kyThreadNodeDeallocator::startDeallocator()
{
    kyThreadNodeDeallocatorState& s = kyThreadNodeDeallocatorInstance();
    kyDeallocatorStart(s.m_queue, s.m_thread);
}

void kyThreadNodeDeallocator::stopDeallocator()
{
    kyThreadNodeDeallocatorState& s = kyThreadNodeDeallocatorInstance();
    kyDeallocatorStop(s.m_queue, s.m_thread);
}

void kyThreadNodeDeallocator::trigger()
{
    kyThreadNodeDeallocatorInstance().m_queue.m_wakeUp.fire();
}

bool kyThreadNodeDeallocator::isDeallocatorRunning()
{
    return kyThreadNodeDeallocatorInstance().m_thread.isRunning(false);
}

void kyThreadNodeDeallocator::waitLock()
{
    kyThreadNodeDeallocatorInstance().m_queue.m_lock.waitLock();
}

void kyThreadNodeDeallocator::unLock()
{
    kyThreadNodeDeallocatorInstance().m_queue.m_lock.unLock();
}

const unsigned int& kyThreadNodeDeallocator::getMaxPendingDeletes()
{
    kyNodeDeallocatorQueue& queue = kyThreadNodeDeallocatorInstance().m_queue;
    kyBodyGuard guard(queue.m_lock);
    return queue.m_maximum;
}

void kyThreadNodeDeallocator::setMaxPendingDeletes(const unsigned int& maximum)
{
    kyNodeDeallocatorQueue& queue = kyThreadNodeDeallocatorInstance().m_queue;
    kyBodyGuard guard(queue.m_lock);
    queue.m_maximum = maximum;
}

void kyThreadNodeDeallocator::process()
{
    kyNodeDeallocatorQueue& queue = kyThreadNodeDeallocatorInstance().m_queue;
    kyDeallocatorRun(queue, *this, [&queue] {
        if (!kyNodeLock::tryLockEdit(10))
            return;
        kyRefList<kyReference> release;
        for (kyList<kyReference>::Node* link = queue.m_ready.getFirstNode(); link; link = link->m_next)
            kyDeallocatorDismantle(static_cast<kyNode*>(link->m_item), release);
        // What was not moved to the release list dies here, under the hold.
        queue.m_ready.clear();
        kyNodeLock::unLock();
        release.clear();
    });
}

// --- kyThreadNodeLockedDeallocator --------------------------------------------------

struct kyThreadNodeLockedDeallocatorState
{
    kyNodeDeallocatorQueue m_queue;
    kyThreadNodeLockedDeallocator m_thread;
};

namespace {

kyThreadNodeLockedDeallocatorState& kyThreadNodeLockedDeallocatorInstance()
{
    static kyThreadNodeLockedDeallocatorState s_state;
    return s_state;
}

} // namespace

kyThreadNodeLockedDeallocator::kyThreadNodeLockedDeallocator() : kyThread(KY_THREAD_PRIORITY_NORMAL) {}

kyThreadNodeLockedDeallocator::~kyThreadNodeLockedDeallocator()
{
    stopDeallocator();
    kyThread::stop(true);
}

void kyThreadNodeLockedDeallocator::deallocObject(kyReference* object, bool force)
{
    kyThreadNodeLockedDeallocatorState& s = kyThreadNodeLockedDeallocatorInstance();
    kyDeallocatorStart(s.m_queue, s.m_thread);
    if (!object)
        return;
    kyBodyGuard guard(s.m_queue.m_lock);
    if (!object->releaseRefs())
        return;
    kyNodeDeallocatorQueueObject(s.m_queue, object, force);
}

void kyThreadNodeLockedDeallocator::startDeallocator()
{
    kyThreadNodeLockedDeallocatorState& s = kyThreadNodeLockedDeallocatorInstance();
    kyDeallocatorStart(s.m_queue, s.m_thread);
}

void kyThreadNodeLockedDeallocator::stopDeallocator()
{
    kyThreadNodeLockedDeallocatorState& s = kyThreadNodeLockedDeallocatorInstance();
    kyDeallocatorStop(s.m_queue, s.m_thread);
}

void kyThreadNodeLockedDeallocator::trigger()
{
    kyThreadNodeLockedDeallocatorInstance().m_queue.m_wakeUp.fire();
}

bool kyThreadNodeLockedDeallocator::isDeallocatorRunning()
{
    return kyThreadNodeLockedDeallocatorInstance().m_thread.isRunning(false);
}

void kyThreadNodeLockedDeallocator::waitLock()
{
    kyThreadNodeLockedDeallocatorInstance().m_queue.m_lock.waitLock();
}

void kyThreadNodeLockedDeallocator::unLock()
{
    kyThreadNodeLockedDeallocatorInstance().m_queue.m_lock.unLock();
}

const unsigned int& kyThreadNodeLockedDeallocator::getMaxPendingDeletes()
{
    kyNodeDeallocatorQueue& queue = kyThreadNodeLockedDeallocatorInstance().m_queue;
    kyBodyGuard guard(queue.m_lock);
    return queue.m_maximum;
}

void kyThreadNodeLockedDeallocator::setMaxPendingDeletes(const unsigned int& maximum)
{
    kyNodeDeallocatorQueue& queue = kyThreadNodeLockedDeallocatorInstance().m_queue;
    kyBodyGuard guard(queue.m_lock);
    queue.m_maximum = maximum;
}

void kyThreadNodeLockedDeallocator::process()
{
    kyNodeDeallocatorQueue& queue = kyThreadNodeLockedDeallocatorInstance().m_queue;
    kyDeallocatorRun(queue, *this, [&queue] {
        if (!kyNodeLock::tryLockEdit(10))
            return;
        queue.m_ready.clear();
        kyNodeLock::unLock();
    });
}
