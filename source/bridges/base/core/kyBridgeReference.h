#ifndef KYBRIDGEREFERENCE_H
#define KYBRIDGEREFERENCE_H

#include "kyBaseBridgeTypes.h"

// The reference, thread and event exports. Every Reference_ export accepts
// any handle of either bridge and takes null as its neutral answer (nothing,
// 0, false, null). Counting errors are reported, not thrown: an unref of an
// object whose count is 0 sends the reference-mismatch text at fatal level
// and changes nothing.

extern "C" {

/// One more use of the object; null is ignored.
KYBASEBRIDGE_EXPORT void Reference_ref(kyBridgeHandle handle);
/// One use less; the last one deletes the object. Null is ignored.
KYBASEBRIDGE_EXPORT void Reference_unref(kyBridgeHandle handle);
/// One use less without deleting; null is ignored.
KYBASEBRIDGE_EXPORT void Reference_unrefNoDelete(kyBridgeHandle handle);
/// The use count; 0 for null.
KYBASEBRIDGE_EXPORT unsigned int Reference_getRef(kyBridgeHandle handle);
/// A new object copied from this one, use count 0; null for null and for a
/// class that cannot be cloned (reported at fatal level).
KYBASEBRIDGE_EXPORT kyBridgeHandle Reference_clone(kyBridgeHandle handle);
/// The object's run-time type record; null for null.
KYBASEBRIDGE_EXPORT kyBridgeTypeRecord Reference_getType(kyBridgeHandle handle);
/// The record's name; null for a null record.
KYBASEBRIDGE_EXPORT kyBridgeText Reference_getTypeName(kyBridgeTypeRecord type);
/// The name of the object's type record ("kyReference" for every holder the
/// bridges make); null for null.
KYBASEBRIDGE_EXPORT kyBridgeText Reference_getReferenceTypeName(kyBridgeHandle handle);
/// The parent record; null for a null record and for a root.
KYBASEBRIDGE_EXPORT kyBridgeTypeRecord Reference_getParentType(kyBridgeTypeRecord type);
/// 1 when the object's type is the record or derives from it; 0 for null.
KYBASEBRIDGE_EXPORT int Reference_isOfType(kyBridgeHandle handle, kyBridgeTypeRecord type);

/// The calling thread's system identifier.
KYBASEBRIDGE_EXPORT unsigned int Thread_getThreadID();

/// A new kyEvent, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle Event_create();

}

#endif
