#ifndef KYBRIDGENODEACTION_H
#define KYBRIDGENODEACTION_H

#include "kyGraphBridgeTypes.h"

// Node actions for the host: a NodeAction attached to nodes passes their
// events to the one process-wide callback, on the traversing thread, with
// the callback family's mutex held. Events 16 (the child will be traversed)
// and 17 (its parent refused it) are passed on only when a node changes
// between the two; 19 (attached) and 20 (removed) are kept to the action.

extern "C" {

/// The host's callback: (action, event, context, node, traverse action,
/// user data); context and traverse action may be null.
typedef void (*kyBridgeNodeActionCallback)(kyBridgeHandle action, unsigned int event, kyBridgeHandle context,
                                           kyBridgeHandle node, kyBridgeHandle traverseAction, void* userData);

/// A new NodeAction with that name and no trigger states (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle NodeAction_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT void NodeAction_setName(kyBridgeHandle action, kyBridgeText name);
KYGRAPHBRIDGE_EXPORT kyBridgeText NodeAction_getName(kyBridgeHandle action);
/// Registers the action with node for event 0 (before the node's traversal)
/// without user data; the node holds a reference to the action.
KYGRAPHBRIDGE_EXPORT void NodeAction_attach(kyBridgeHandle action, kyBridgeHandle node);
/// Removes that registration.
KYGRAPHBRIDGE_EXPORT void NodeAction_deattach(kyBridgeHandle action, kyBridgeHandle node);
/// Stores the callback (null removes it); waits while a call is running.
KYGRAPHBRIDGE_EXPORT void NodeAction_SetCallback_OnAction(kyBridgeNodeActionCallback callback);
/// Registers any node-action interface (normally a NodeAction) with node for
/// event with userData, replacing its earlier registration for that event.
KYGRAPHBRIDGE_EXPORT void NodeActionProvider_addActionInterface(kyBridgeHandle node, kyBridgeHandle action, int event,
                                                                void* userData);

}

#endif
