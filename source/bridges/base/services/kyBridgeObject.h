#ifndef KYBRIDGEOBJECT_H
#define KYBRIDGEOBJECT_H

#include "kyBaseBridgeTypes.h"

// Object handles: plain kyObject instances that keep named attributes in
// named user-data containers. Objects are not thread-safe: one thread at a time.

extern "C" {

/// A new object, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle Object_create();
/// 1 when the user data of that name is an attribute container holding the attribute.
KYBASEBRIDGE_EXPORT int Object_hasAttribute(kyBridgeHandle object, kyBridgeText userDataName,
                                            kyBridgeText attributeName);
/// A new value handle with a copy of the attribute: "void" when the container
/// lacks it; the error value "No userdata container" when there is no user
/// data of that name, "Faulty userdata container" when it is no container.
KYBASEBRIDGE_EXPORT kyBridgeHandle Object_getAttribute(kyBridgeHandle object, kyBridgeText userDataName,
                                                       kyBridgeText attributeName);
/// Stores a copy of the value (null: a void value), making the container when needed.
KYBASEBRIDGE_EXPORT void Object_setAttribute(kyBridgeHandle object, kyBridgeText userDataName,
                                             kyBridgeText attributeName, kyBridgeHandle value);

}

#endif
