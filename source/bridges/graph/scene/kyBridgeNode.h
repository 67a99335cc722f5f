#ifndef KYBRIDGENODE_H
#define KYBRIDGENODE_H

#include "kyGraphBridgeTypes.h"

// The node exports: any node handle (groups, transforms, levels of detail,
// scenes) is accepted. A null or foreign handle is reported as
// "<export>: invalid node handle" and answers the neutral result.

extern "C" {

/// A new kyNode with that name (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Node_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT void Node_setName(kyBridgeHandle node, kyBridgeText name);
KYGRAPHBRIDGE_EXPORT kyBridgeText Node_getName(kyBridgeHandle node);
/// The node's debug output with those kyDebugFlags.
KYGRAPHBRIDGE_EXPORT void Node_debug(kyBridgeHandle node, int flags);
KYGRAPHBRIDGE_EXPORT int Node_hasState(kyBridgeHandle node);
/// The node's state; no reference is added.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Node_getState(kyBridgeHandle node);
/// The node holds a reference to state (null removes it).
KYGRAPHBRIDGE_EXPORT void Node_setState(kyBridgeHandle node, kyBridgeHandle state);
KYGRAPHBRIDGE_EXPORT int Node_hasDirtySaveData(kyBridgeHandle node);
KYGRAPHBRIDGE_EXPORT void Node_setDirtySaveData(kyBridgeHandle node, int flag);
/// Saves a marked node to url (no key references expanded); 1 on success.
KYGRAPHBRIDGE_EXPORT int Node_saveDirtyData(kyBridgeHandle node, kyBridgeText url);
KYGRAPHBRIDGE_EXPORT float Node_getBoundaryRadius(kyBridgeHandle node);
/// The centre of the bounding sphere into center[0..2].
KYGRAPHBRIDGE_EXPORT void Node_getBoundaryCenter(kyBridgeHandle node, float* center);
KYGRAPHBRIDGE_EXPORT int Node_getForceLocalIncludeBoundary(kyBridgeHandle node);
KYGRAPHBRIDGE_EXPORT void Node_setForceLocalIncludeBoundary(kyBridgeHandle node, int flag);
KYGRAPHBRIDGE_EXPORT void Node_setCullMask(kyBridgeHandle node, int mask);
KYGRAPHBRIDGE_EXPORT int Node_getCullMask(kyBridgeHandle node);
/// 1 when the node's cull mask shares a bit with mask.
KYGRAPHBRIDGE_EXPORT int Node_isCulled(kyBridgeHandle node, int mask);

}

#endif
