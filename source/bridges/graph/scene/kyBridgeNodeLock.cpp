/*
 * Exports the node lock to the host as plain C calls: the calls that take or give back a hold run
 * inside the bridge's call wrapper, while the queries ask kyNodeLock directly.
 */
#include "kyBridgeNodeLock.h"

#include "implementation/kyBridgeCall.h"
#include "kyNodeLock.h"

void NodeLock_waitLockEdit()
{
    kyBridgeCallVoid(__func__, [] { kyNodeLock::waitLockEdit(); });
}

void NodeLock_waitLockRender()
{
    kyBridgeCallVoid(__func__, [] { kyNodeLock::waitLockRender(); });
}

void NodeLock_unLock()
{
    kyBridgeCallVoid(__func__, [] { kyNodeLock::unLock(); });
}

// The cast turns -1 into 4294967295 milliseconds, nearly fifty days; a wait of 0 stays 0. The
// boolean answer becomes 1 or 0.
int NodeLock_tryLockEdit(int milliseconds)
{
    return kyBridgeCall(__func__, 0,
                        [&] { return kyNodeLock::tryLockEdit(static_cast<unsigned int>(milliseconds)) ? 1 : 0; });
}

int NodeLock_tryLockRender(int milliseconds)
{
    return kyBridgeCall(__func__, 0,
                        [&] { return kyNodeLock::tryLockRender(static_cast<unsigned int>(milliseconds)) ? 1 : 0; });
}

int NodeLock_isLocked()
{
    return kyNodeLock::isLocked() ? 1 : 0;
}

int NodeLock_isLockedEdit()
{
    return kyNodeLock::isLockedEdit() ? 1 : 0;
}

int NodeLock_isLockedRender()
{
    return kyNodeLock::isLockedRender() ? 1 : 0;
}

int NodeLock_isLockedByMe()
{
    return kyNodeLock::isLockedByMe() ? 1 : 0;
}
