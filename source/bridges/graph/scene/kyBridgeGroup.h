#ifndef KYBRIDGEGROUP_H
#define KYBRIDGEGROUP_H

#include "kyGraphBridgeTypes.h"

// Groups and their kinds (transforms, levels of detail, scenes), and the
// node iterator over a group's children. Created objects start with use
// count 0; a group holds a reference to each child.

extern "C" {

KYGRAPHBRIDGE_EXPORT kyBridgeHandle Group_create(kyBridgeText name);
/// Inserts node before the child at index; a negative index or one past the
/// end appends. A null node does nothing.
KYGRAPHBRIDGE_EXPORT void Group_addNode(kyBridgeHandle group, kyBridgeHandle node, int index);

/// A walk over the group's children, before the first; it holds a
/// reference to the group until the iterator itself is released.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle NodeIterator_create(kyBridgeHandle group);
/// Steps to the next child (the first after creation, reset or the end);
/// 1 when the new position holds a node.
KYGRAPHBRIDGE_EXPORT int NodeIterator_iterate(kyBridgeHandle iterator);
/// The child at the position; null before the first step and past the end.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle NodeIterator_current(kyBridgeHandle iterator);
/// Back before the first child (the name has no underscore).
KYGRAPHBRIDGE_EXPORT void NodeIteratorreset(kyBridgeHandle iterator);

KYGRAPHBRIDGE_EXPORT kyBridgeHandle Transform_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT int Transform_hasTranslation(kyBridgeHandle transform);
/// The translation into translation[0..2]; 1 when the transform has one.
KYGRAPHBRIDGE_EXPORT int Transform_getTranslation(kyBridgeHandle transform, float* translation);

KYGRAPHBRIDGE_EXPORT kyBridgeHandle Lod_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Scene_create(kyBridgeText name);

}

#endif
