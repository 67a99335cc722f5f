#include "kyThreadDeallocator.h"

#include "kyError.h"
#include "kyEvent.h"
#include "kyRefList.h"
#include "platform/kyPlatformThreadControl.h"

#include <unordered_set>

/// The process-wide state; the deallocator is declared last, so that it is
/// destroyed (and its thread stopped) first.
struct kyThreadDeallocatorState
{
    kyMutex lock{true};
    kyEvent wakeUp;
    /// The objects in the queue, so that a hand-over asks in one look-up
    /// whether its object is queued already (the queue holds up to the
    /// maximum, and a batch worker hands over every finished item).
    /// Declared first: it outlives the queue's own destruction.
    std::unordered_set<kyReference*> queued;
    kyRefList<kyReference> queue;
    unsigned int maximum = 1000;
    /// Set under the lock by a thread that ends after a pass that released
    /// nothing; the next hand-over waits for it to be gone before starting
    /// the thread again.
    bool ending = false;
    kyThreadDeallocator deallocator;
};

namespace {

kyThreadDeallocatorState& deallocatorState()
{
    static kyThreadDeallocatorState s_state;
    return s_state;
}

} // namespace

kyThreadDeallocator::kyThreadDeallocator() : kyThread(KY_THREAD_PRIORITY_NORMAL) {}

kyThreadDeallocator::~kyThreadDeallocator()
{
    stopDeallocator();
    kyThread::stop(true);
}

void kyThreadDeallocator::deallocObject(kyReference* object, bool force)
{
    kyThreadDeallocatorState& s = deallocatorState();
    kyBodyGuard guard(s.lock);
    // Started under the lock: a thread that has chosen to end (it never waits
    // for the lock, and takes it no more on its way out) would not start
    // again while still marked running, and the object queued below would
    // wait for the next hand-over.
    if (s.deallocator.isValidMemory()) {
        if (s.ending && s.deallocator.isRunning(false))
            s.deallocator.stop(true);
        s.ending = false;
        s.deallocator.run(false);
    }
    if (!object)
        return;
    if (!object->releaseRefs())
        return;
    // An object handed over again while still queued stays queued once: a
    // second entry would hold a second reference, and the count would never
    // fall to the queue's one (connections are handed over after every reply
    // and again when they end).
    if (s.queued.count(object) != 0)
        return;
    if (force || s.queue.getSize() < s.maximum) {
        s.queued.insert(object);
        try {
            s.queue.append(object);
        } catch (...) {
            s.queued.erase(object);
            throw;
        }
    } else
        s.wakeUp.fire();
}

void kyThreadDeallocator::startDeallocator()
{
    kyThreadDeallocatorState& s = deallocatorState();
    if (s.deallocator.isValidMemory())
        s.deallocator.run(false);
}

void kyThreadDeallocator::stopDeallocator()
{
    kyThreadDeallocatorState& s = deallocatorState();
    if (!s.deallocator.isValidMemory() || !s.deallocator.isRunning(false))
        return;
    s.wakeUp.fire();
    s.deallocator.stop(false);
    s.wakeUp.fire();
    s.deallocator.stop(true);
    // The queue is emptied under the lock; the destructors run after it is
    // released, so that they may hand objects over themselves.
    kyRefList<kyReference> released;
    {
        kyBodyGuard guard(s.lock);
        while (kyReference* object = s.queue.getFirst()) {
            released.append(object);
            s.queue.removeFirst();
        }
        s.queued.clear();
    }
    released.clear();
}

bool kyThreadDeallocator::isDeallocatorRunning()
{
    return deallocatorState().deallocator.isRunning(false);
}

void kyThreadDeallocator::trigger()
{
    deallocatorState().wakeUp.fire();
}

void kyThreadDeallocator::waitLock()
{
    deallocatorState().lock.waitLock();
}

void kyThreadDeallocator::unLock()
{
    deallocatorState().lock.unLock();
}

void kyThreadDeallocator::setMaxPendingDeletes(const unsigned int& maximum)
{
    kyThreadDeallocatorState& s = deallocatorState();
    kyBodyGuard guard(s.lock);
    s.maximum = maximum;
}

const unsigned int& kyThreadDeallocator::getMaxPendingDeletes()
{
    kyThreadDeallocatorState& s = deallocatorState();
    kyBodyGuard guard(s.lock);
    return s.maximum;
}

void kyThreadDeallocator::process()
{
    kyThreadDeallocatorState& s = deallocatorState();
    kyRefList<kyReference> release;
    try {
        while (!isStopping(false)) {
            s.wakeUp.wait(500, false);
            if (s.lock.tryLock()) {
                kyList<kyReference>::Node* node = s.queue.getFirstNode();
                while (node) {
                    kyList<kyReference>::Node* next = node->m_next;
                    kyReference* object = node->m_item;
                    if (object && object->getRef() == 1) {
                        release.append(object);
                        s.queue.remove(object);
                        s.queued.erase(object);
                    }
                    node = next;
                }
                s.lock.unLock();
            }
            if (release.isEmpty()) {
                // The choice to end is made under the lock, so that every
                // later hand-over sees it; with the lock taken, the next
                // pass tries again.
                if (s.lock.tryLock()) {
                    s.ending = true;
                    stop(false);
                    s.lock.unLock();
                }
            } else {
                release.clear();
            }
        }
    } catch (const kyBaseError& error) {
        error.reportError();
    } catch (...) {
        // Cancellation (kyThread::kill) unwinds on; other exceptions end the loop.
        kyPlatformRethrowCancellation();
    }
}
