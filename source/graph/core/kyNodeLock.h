#ifndef KYNODELOCK_H
#define KYNODELOCK_H

#include "kyGraphExport.h"

/// The one lock of the scene graph. An edit hold is exclusive and belongs to
/// one thread (its holds nest); render holds are shared by any number of
/// threads but never with an edit hold. Each thread's holds, edit and render
/// together, are counted so code can ask whether its thread holds the lock.
///
/// Built on a kySemaphore: edit holds take it with the thread's ID
/// (kyThread::getThreadID, never 0), render holds with 0. A thread holding an
/// edit hold must not ask for a render hold and the reverse; usage: when
/// getLockedEditThreadID() is the calling thread, nest with waitLockEdit(),
/// else take waitLockRender(); release with unLock() on the same thread.
/// Render holders are not ordered; an editor waits until all have released.
class KYGRAPH_EXPORT kyNodeLock
{
public:
    static void waitLockEdit();
    static void waitLockRender();
    /// One immediate attempt, then up to timeoutMs / 10 attempts 10 ms apart.
    static bool tryLockEdit(unsigned int timeoutMs);
    static bool tryLockRender(unsigned int timeoutMs);
    /// Gives one hold back; on a thread that holds none it warns
    /// "Unbalansed kyNodeLock::unLock()" (and the release still reaches the
    /// semaphore, which ignores it when nothing is held).
    static void unLock();

    static bool isLocked();
    static bool isLockedEdit();
    static bool isLockedRender();
    static bool isLockedByMe();
    /// The holds of the calling thread.
    static unsigned int getThreadLockCount();
    /// The holds of all threads.
    static unsigned int getLockCount();
    /// The editing thread's ID while an edit hold is held, else 0.
    static unsigned int getLockedEditThreadID();

private:
    kyNodeLock() = delete;
};

#endif
