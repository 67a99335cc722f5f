#ifndef KYBRIDGENODELOCK_H
#define KYBRIDGENODELOCK_H

#include "kyGraphBridgeTypes.h"

// The scene graph's one lock (kyNodeLock) for the host: an edit hold belongs
// to the calling thread, render holds are shared; every hold taken is given
// back by NodeLock_unLock on the same thread.

extern "C" {

KYGRAPHBRIDGE_EXPORT void NodeLock_waitLockEdit();
KYGRAPHBRIDGE_EXPORT void NodeLock_waitLockRender();
KYGRAPHBRIDGE_EXPORT void NodeLock_unLock();
/// 1 when the hold was taken within milliseconds (taken as unsigned: -1
/// waits practically without limit).
KYGRAPHBRIDGE_EXPORT int NodeLock_tryLockEdit(int milliseconds);
KYGRAPHBRIDGE_EXPORT int NodeLock_tryLockRender(int milliseconds);
KYGRAPHBRIDGE_EXPORT int NodeLock_isLocked();
KYGRAPHBRIDGE_EXPORT int NodeLock_isLockedEdit();
KYGRAPHBRIDGE_EXPORT int NodeLock_isLockedRender();
KYGRAPHBRIDGE_EXPORT int NodeLock_isLockedByMe();

}

#endif
