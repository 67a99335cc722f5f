/*
 * Gives the host named node actions and ties them to nodes. An action is created, registered with
 * a node by NodeAction_attach or, for a chosen event and user data, by
 * NodeActionProvider_addActionInterface, and its events then reach the host through one callback
 * shared by all actions. That callback is set apart from the actions, so it takes no action
 * handle. Handles are checked before use, and a failed check ends the call with the neutral
 * result.
 */
#include "kyBridgeNodeAction.h"

#include "implementation/NodeAction.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "implementation/kyGraphBridgeHandles.h"

#include <type_traits>

// The callback type is declared twice, in the public header and beside NodeAction; if the two
// drift apart the build stops here.
static_assert(std::is_same_v<kyBridgeNodeActionCallback, NodeActionCallback>,
              "the host's callback is the one NodeAction calls");

namespace {

NodeAction* actionOf(kyBridgeHandle action, const char* exportName)
{
    return kyBridgeObject<NodeAction>(action, exportName, "node action");
}

} // namespace

kyBridgeHandle NodeAction_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new NodeAction(kyBridgeFromHost(name))); });
}

void NodeAction_setName(kyBridgeHandle action, kyBridgeText name)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (NodeAction* a = actionOf(action, exportName))
            static_cast<kyNameInterface*>(a)->setName(kyBridgeFromHost(name));
    });
}

kyBridgeText NodeAction_getName(kyBridgeHandle action)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, exportName = __func__]() -> kyBridgeText {
        NodeAction* a = actionOf(action, exportName);
        return a ? kyBridgeToHost(static_cast<kyNameInterface*>(a)->getName()) : nullptr;
    });
}

void NodeAction_attach(kyBridgeHandle action, kyBridgeHandle node)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        NodeAction* a = actionOf(action, exportName);
        // The node is looked up after the action has passed, so a call with two bad handles
        // reports just the action.
        kyNode* n = a ? kyBridgeNode(node, exportName) : nullptr;
        if (n)
            a->attach(n);
    });
}

void NodeAction_deattach(kyBridgeHandle action, kyBridgeHandle node)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        NodeAction* a = actionOf(action, exportName);
        kyNode* n = a ? kyBridgeNode(node, exportName) : nullptr;
        if (n)
            a->deattach(n);
    });
}

void NodeAction_SetCallback_OnAction(kyBridgeNodeActionCallback callback)
{
    kyBridgeCallVoid(__func__, [&] { NodeAction::callbacks().set(callback); });
}

void NodeActionProvider_addActionInterface(kyBridgeHandle node, kyBridgeHandle action, int event, void* userData)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyNode* n = kyBridgeNode(node, exportName);
        // The lookup asks for the interface and not for NodeAction, so other implementations of it
        // are accepted too. The event number is cast as it comes, so the caller must pass a value
        // of kyNodeActionEvent.
        auto* iface = n ? kyBridgeObject<kyNodeActionInterface>(action, exportName, "node action") : nullptr;
        if (iface)
            n->addActionInterface(iface, static_cast<kyNodeActionEvent>(event), userData);
    });
}
