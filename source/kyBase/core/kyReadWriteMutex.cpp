#include "kyReadWriteMutex.h"

#include "implementation/kyReadWriteOwner.h"
#include "platform/kyPlatformThread.h"

namespace {
thread_local unsigned int t_threadIdHook = 0;
}

unsigned int kyReadWriteOwnerValue(unsigned int threadId)
{
    // Linux thread identifiers stay far below 2^22, so the top values are free.
    if (threadId == kyReadWriteMutex::READERS || threadId == kyReadWriteMutex::SHARED_WRITERS)
        return 0xffffffffu - threadId;
    return threadId;
}

void kyReadWriteSetThreadIdHook(unsigned int id)
{
    t_threadIdHook = id;
}

unsigned int kyReadWriteMutex::getWriterValue()
{
    return kyReadWriteOwnerValue(t_threadIdHook != 0 ? t_threadIdHook : kyPlatformCurrentThreadId());
}

void kyReadWriteMutex::waitLockRead() const
{
    // While the lock is free or held by readers the owner value is the
    // readers' own, which no writer value equals: join at once, without
    // asking for the thread identifier.
    if (take(READERS))
        return;
    // Only this thread can have set its own writer value, so the test is stable.
    const unsigned int writer = getWriterValue();
    waitLock(getOwnerValue() == writer ? writer : READERS);
}

void kyReadWriteMutex::waitLockWrite() const
{
    waitLock(getWriterValue());
}

void kyReadWriteMutex::waitLockSharedWrite() const
{
    waitLock(SHARED_WRITERS);
}

bool kyReadWriteMutex::tryLockRead() const
{
    return tryLock(READERS, 10);
}

bool kyReadWriteMutex::tryLockWrite() const
{
    return tryLock(getWriterValue(), 10);
}

bool kyReadWriteMutex::tryLockSharedWrite() const
{
    return tryLock(SHARED_WRITERS, 10);
}
