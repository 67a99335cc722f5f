#ifndef KYRENDERTARGETHOLD_H
#define KYRENDERTARGETHOLD_H

// What the off-screen renderers (texture and image) share around a refresh:
// the thread rule of their render context and the node-lock hold.

#include "kyContext.h"
#include "kyMessage.h"
#include "kyNodeLock.h"
#include "kyThread.h"

/// Whether the calling thread may refresh with context: its creating thread,
/// or any thread when the context allows multi-thread rendering; otherwise
/// the warning and false.
inline bool kyRenderTargetThreadAllowed(kyContext* context)
{
    if (context->getMultiThreadRender() || context->getCreatingThread() == kyThread::getThreadID())
        return true;
    kyMessage::message(KY_MESSAGE_WARNING, "Must refresh texture from thread used to create texture!\n");
    return false;
}

/// Holds the node lock for one refresh: the edit lock when the context asks
/// for rendering under it, else a render hold. A thread already editing
/// nests its edit hold (it may not take a render hold beside it).
class kyRenderTargetHold
{
public:
    explicit kyRenderTargetHold(kyContext* context)
    {
        if (context->getRenderUnderEditLock() || kyNodeLock::getLockedEditThreadID() == kyThread::getThreadID())
            kyNodeLock::waitLockEdit();
        else
            kyNodeLock::waitLockRender();
    }
    ~kyRenderTargetHold() { kyNodeLock::unLock(); }
    kyRenderTargetHold(const kyRenderTargetHold&) = delete;
    kyRenderTargetHold& operator=(const kyRenderTargetHold&) = delete;
};

#endif
