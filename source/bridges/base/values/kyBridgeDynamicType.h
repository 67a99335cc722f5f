#ifndef KYBRIDGEDYNAMICTYPE_H
#define KYBRIDGEDYNAMICTYPE_H

#include "kyBaseBridgeTypes.h"

// Value handles: each is a holder of one kyDynamicType ("void", "num",
// "llnum", "str", "vec2", "vec3", "vec4", "guid", "ref", "ptr", "array",
// "cont", "chain", "ttag", "error"). Every export that returns a value
// handle makes a new holder (use count 0) with a copy of the value; every
// export that takes one reads or copies it and never keeps the handle.
//
// Only DynamicType_getDynamicType and DynamicType_is accept null. Any other
// export given null or a handle of another kind reports
// "<export>: invalid value handle" as a warning and returns its neutral
// result; an error inside reports "<export>: <text>" at fatal level.

extern "C" {

// --- Creation -------------------------------------------------------------

KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_void();
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_num(double value);
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_str(kyBridgeText text);
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_guid(kyBridgeGUID guid);
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_vec2(float x, float y);
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_vec3(float x, float y, float z);
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_vec4(float x, float y, float z, float w);
/// A "ref" value holding the object (the value keeps one reference to it).
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_create_reference(kyBridgeHandle object);

// --- Inspection -----------------------------------------------------------

/// The type name; "Invalid" for null.
KYBASEBRIDGE_EXPORT kyBridgeText DynamicType_getDynamicType(kyBridgeHandle value);
/// 1 when the type name is typeName; 0 for null.
KYBASEBRIDGE_EXPORT int DynamicType_is(kyBridgeHandle value, kyBridgeText typeName);
/// "num": the number; "str": the text read as a real number with "." as the
/// decimal point; "llnum": the integer as a double; any other type: 0.
KYBASEBRIDGE_EXPORT double DynamicType_getNumber(kyBridgeHandle value);
/// "str": the text; "num": the number in the default number format;
/// "llnum": the integer in decimal; any other type: the content of the
/// value's XML form under an element named "data".
KYBASEBRIDGE_EXPORT kyBridgeText DynamicType_getString(kyBridgeHandle value);
/// The typed getters answer their neutral result (the null GUID, a zero
/// vector, null) for a value of another type.
KYBASEBRIDGE_EXPORT kyBridgeGUID DynamicType_getGuid(kyBridgeHandle value);
KYBASEBRIDGE_EXPORT kyBridgeVec2 DynamicType_getVec2(kyBridgeHandle value);
KYBASEBRIDGE_EXPORT kyBridgeVec3 DynamicType_getVec3(kyBridgeHandle value);
KYBASEBRIDGE_EXPORT kyBridgeVec4 DynamicType_getVec4(kyBridgeHandle value);
/// The object of a "ref" value, without adding a reference; null otherwise.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_getReference(kyBridgeHandle value);

// --- Text, XML and JSON ---------------------------------------------------

/// The value as plain XML (kyDynamicType::asString): with named set in the
/// dynamic-only form under an element called elementName, else under
/// "kyDyn"; with content set only the text between the element's tags.
KYBASEBRIDGE_EXPORT kyBridgeText DynamicType_asString(kyBridgeHandle value, int content, int named,
                                                      kyBridgeText elementName);
KYBASEBRIDGE_EXPORT kyBridgeText DynamicType_asJSON(kyBridgeHandle value);
/// XML that does not parse gives a handle holding an "error" value with the
/// reader's text; XML without a value element gives null; otherwise a
/// handle holding the value. With everyElement set every element is read as
/// a value element.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_fromXML(kyBridgeText xml, int everyElement);
/// Always a new handle with what the JSON reader returned ("error" on failure).
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_fromJSON(kyBridgeText json);
/// The text read as a value element of the type typeName; results as for
/// DynamicType_fromXML.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicType_fromString(kyBridgeText text, kyBridgeText typeName,
                                                          int everyElement);

// --- Streaming through a serialize adapter handle --------------------------

/// Writes the value's binary form to the adapter.
KYBASEBRIDGE_EXPORT void DynamicType_write(kyBridgeHandle value, kyBridgeHandle adapter);
/// Reads a value from the adapter into the handle's value.
KYBASEBRIDGE_EXPORT void DynamicType_read(kyBridgeHandle value, kyBridgeHandle adapter);
/// Pushes the value's bytes back onto the adapter (read next, in order).
KYBASEBRIDGE_EXPORT void DynamicType_pushBack(kyBridgeHandle value, kyBridgeHandle adapter);
/// The size of the value's binary form.
KYBASEBRIDGE_EXPORT unsigned int DynamicType_getDataSize(kyBridgeHandle value, kyBridgeHandle adapter);

}

#endif
