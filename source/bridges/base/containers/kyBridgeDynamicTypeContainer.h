#ifndef KYBRIDGEDYNAMICTYPECONTAINER_H
#define KYBRIDGEDYNAMICTYPECONTAINER_H

#include "kyBaseBridgeTypes.h"

// Container handles: named values (kyDynamicTypeContainer, hash size 1).
// Packing turns a container into one "cont" value that can travel in
// arrays, containers, module calls and events; unpacking turns it back.

extern "C" {

/// An empty container, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeContainer_create_cont();
/// Stores a copy of the value under the name (an existing attribute's holder
/// receives the new value).
KYBASEBRIDGE_EXPORT void DynamicTypeContainer_setAttribute(kyBridgeHandle container, kyBridgeText name,
                                                           kyBridgeHandle value);
/// A new value handle with a copy of the attribute; null when there is none.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeContainer_getAttribute(kyBridgeHandle container, kyBridgeText name);
KYBASEBRIDGE_EXPORT int DynamicTypeContainer_hasAttribute(kyBridgeHandle container, kyBridgeText name);
/// A new value handle holding the container's serialised form as a "cont" value.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeContainer_pack_cont(kyBridgeHandle container);
/// A new container read from a "cont" value; null for null, for any other
/// type, and for bytes that do not read back as a container (reported as a
/// warning). Packed values arrive from elsewhere: the reader never reads
/// beyond the value's bytes.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeContainer_unpack_cont(kyBridgeHandle value);

}

#endif
