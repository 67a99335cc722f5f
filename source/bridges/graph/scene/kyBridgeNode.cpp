/*
 * Gives the host access to a node's name, state, save-data flag, boundary and cull mask through
 * its handle. Apart from creation, each export checks the handle inside the shared call wrapper
 * and then forwards to the node, turning booleans into 0 or 1 and host integers into flags or
 * masks. A rejected handle gives a neutral result, which can equal a real answer such as a radius
 * of 0.
 */
#include "kyBridgeNode.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "implementation/kyGraphBridgeHandles.h"

kyBridgeHandle Node_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new kyNode(kyBridgeFromHost(name))); });
}

void Node_setName(kyBridgeHandle node, kyBridgeText name)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // The cast makes the lookup of setName start in kyNameInterface, whatever kyNode declares
        // under that name.
        if (kyNode* n = kyBridgeNode(node, exportName))
            static_cast<kyNameInterface*>(n)->setName(kyBridgeFromHost(name));
    });
}

kyBridgeText Node_getName(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, exportName = __func__]() -> kyBridgeText {
        kyNode* n = kyBridgeNode(node, exportName);
        return n ? kyBridgeToHost(static_cast<kyNameInterface*>(n)->getName()) : nullptr;
    });
}

void Node_debug(kyBridgeHandle node, int flags)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // The flags are cast without a range check, so the host must pass values that kyDebugFlags
        // knows.
        if (kyNode* n = kyBridgeNode(node, exportName))
            static_cast<kyDebugInterface*>(n)->debug(static_cast<kyDebugFlags>(flags));
    });
}

int Node_hasState(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        return n && n->getState() ? 1 : 0;
    });
}

kyBridgeHandle Node_getState(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyNode* n = kyBridgeNode(node, exportName);
        kyState* state = n ? n->getState() : nullptr;
        // Null means either a node without a state or a rejected handle.
        return state ? kyBridgeHandleOf(state) : nullptr;
    });
}

void Node_setState(kyBridgeHandle node, kyBridgeHandle state)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        if (!n)
            return;
        kyState* s = nullptr;
        // A null handle is valid and passes null to setState, while a non-null handle that is not
        // a state returns early and leaves the node's present state in place.
        if (state && !(s = kyBridgeState(state, exportName)))
            return;
        n->setState(s);
    });
}

int Node_hasDirtySaveData(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        return n && n->hasDirtySaveData() ? 1 : 0;
    });
}

void Node_setDirtySaveData(kyBridgeHandle node, int flag)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // Any non-zero flag counts as true, so 2 or -1 acts like 1.
        if (kyNode* n = kyBridgeNode(node, exportName))
            n->setDirtySaveData(flag != 0);
    });
}

int Node_saveDirtyData(kyBridgeHandle node, kyBridgeText url)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        // The url is converted only once the handle has passed; 0 means a rejected handle or that
        // saveDirtyData answered false.
        return n && n->saveDirtyData(kyBridgeFromHost(url)) ? 1 : 0;
    });
}

float Node_getBoundaryRadius(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0.0f, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        return n ? n->getBoundaryRadius() : 0.0f;
    });
}

void Node_getBoundaryCenter(kyBridgeHandle node, float* center)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        // Nothing is written on this path, so the host's three floats keep their old values and no
        // result tells it so.
        if (!n || !center)
            return;
        const kyVec3& c = n->getBoundaryCenter();
        center[0] = c[0];
        center[1] = c[1];
        center[2] = c[2];
    });
}

int Node_getForceLocalIncludeBoundary(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        return n && n->getForceLocalIncludeBoundary() ? 1 : 0;
    });
}

void Node_setForceLocalIncludeBoundary(kyBridgeHandle node, int flag)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyNode* n = kyBridgeNode(node, exportName))
            n->setForceLocalIncludeBoundary(flag != 0);
    });
}

void Node_setCullMask(kyBridgeHandle node, int mask)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // The mask crosses as a plain int and is cast with no check of its bits; Node_getCullMask
        // casts the other way.
        if (kyNode* n = kyBridgeNode(node, exportName))
            n->setCullMask(static_cast<kyCullMaskValue>(mask));
    });
}

int Node_getCullMask(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        // A node whose mask is 0 gives the same answer as a rejected handle.
        return n ? static_cast<int>(n->getCullMask()) : 0;
    });
}

int Node_isCulled(kyBridgeHandle node, int mask)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        return n && n->isCulled(static_cast<kyCullMaskValue>(mask)) ? 1 : 0;
    });
}
