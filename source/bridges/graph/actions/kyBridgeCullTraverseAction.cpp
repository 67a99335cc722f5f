/*
 * Lets the host create cull traverse actions and switch their omni-traverser flag. Both exports
 * run inside the bridge's call wrappers, and the setter does nothing when the handle is not a
 * CullTraverseAction.
 */
#include "kyBridgeCullTraverseAction.h"

#include "implementation/CullTraverseAction.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHandles.h"

kyBridgeHandle CullTraverseAction_create()
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        []() -> kyBridgeHandle { return kyBridgeHandleOf(new CullTraverseAction()); });
}

void CullTraverseAction_setOmniTraverser(kyBridgeHandle action, int flag)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (auto* cull = kyBridgeObject<CullTraverseAction>(action, exportName, "cull traverse action"))
            cull->setOmniTraverser(flag != 0);
    });
}
