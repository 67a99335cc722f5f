/*
 * Maps the shared and exclusive holds of the scene graph onto one process-wide semaphore, telling
 * them apart by the owner value passed in: a thread ID for edit, 0 for render. Each successful
 * acquire also raises a counter of the calling thread, which unLock lowers again. The queries read
 * either that counter or the semaphore's count and owner.
 */
#include "kyNodeLock.h"

#include "kyMessage.h"
#include "kySemaphore.h"
#include "kyThread.h"

namespace {

kySemaphore& kyNodeLockSemaphore()
{
    // Made on first use, never destroyed: threads still running at process
    // end may hold it.
    static kySemaphore* s_semaphore = new kySemaphore(0, 0, 0);
    return *s_semaphore;
}

/// The holds the calling thread has taken and not given back. A plain
/// thread-local counter: only its own thread reads or writes it.
thread_local unsigned int t_kyNodeLockCount = 0;

} // namespace

void kyNodeLock::waitLockEdit()
{
    kyNodeLockSemaphore().waitLock(kyThread::getThreadID());
    ++t_kyNodeLockCount;
}

void kyNodeLock::waitLockRender()
{
    kyNodeLockSemaphore().waitLock(0);
    ++t_kyNodeLockCount;
}

bool kyNodeLock::tryLockEdit(unsigned int timeoutMs)
{
    // A timed-out attempt leaves the counter alone, so a false result must not be paired with
    // unLock().
    if (!kyNodeLockSemaphore().tryLock(kyThread::getThreadID(), timeoutMs))
        return false;
    ++t_kyNodeLockCount;
    return true;
}

bool kyNodeLock::tryLockRender(unsigned int timeoutMs)
{
    if (!kyNodeLockSemaphore().tryLock(0, timeoutMs))
        return false;
    ++t_kyNodeLockCount;
    return true;
}

void kyNodeLock::unLock()
{
    // Stopping at 0 keeps the unsigned counter from wrapping, which would make isLockedByMe() true
    // on a thread without holds.
    if (t_kyNodeLockCount > 0)
        --t_kyNodeLockCount;
    else
        kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL),
                           "Unbalansed kyNodeLock::unLock()");
    kyNodeLockSemaphore().unLock();
}

bool kyNodeLock::isLocked()
{
    return kyNodeLockSemaphore().getSpinLockCount() != 0;
}

bool kyNodeLock::isLockedEdit()
{
    const kySemaphore& semaphore = kyNodeLockSemaphore();
    // Count and owner are read in separate calls, so other threads may change the state in
    // between.
    return semaphore.getSpinLockCount() != 0 && semaphore.getOwnerValue() != 0;
}

bool kyNodeLock::isLockedRender()
{
    const kySemaphore& semaphore = kyNodeLockSemaphore();
    return semaphore.getSpinLockCount() != 0 && semaphore.getOwnerValue() == 0;
}

bool kyNodeLock::isLockedByMe()
{
    return t_kyNodeLockCount != 0;
}

unsigned int kyNodeLock::getThreadLockCount()
{
    return t_kyNodeLockCount;
}

unsigned int kyNodeLock::getLockCount()
{
    return kyNodeLockSemaphore().getSpinLockCount();
}

unsigned int kyNodeLock::getLockedEditThreadID()
{
    const kySemaphore& semaphore = kyNodeLockSemaphore();
    // Render holds also give 0 below, so 0 does not mean the lock is free.
    if (semaphore.getSpinLockCount() == 0)
        return 0;
    return semaphore.getOwnerValue();
}
