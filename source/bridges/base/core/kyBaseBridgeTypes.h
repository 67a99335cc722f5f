#ifndef KYBASEBRIDGETYPES_H
#define KYBASEBRIDGETYPES_H

#include "kyBaseBridgeExport.h"
#include "kyGUID.h"

class kyReference;
class kyType;

// What the flat exports of the bridges pass. Every type here has a plain C
// layout, so a managed host declares it as a blittable struct and receives it
// by value under the System V x86-64 calling convention.

/// A handle: the kyReference base of the object behind it. The host keeps it
/// and passes it back; Reference_ref and Reference_unref take any handle.
/// Objects an export creates start with use count 0 and belong to the host
/// from its first Reference_ref.
typedef kyReference* kyBridgeHandle;

/// A run-time type record (Reference_getType): no handle, never referenced
/// or freed.
typedef kyType* kyBridgeTypeRecord;

/// Text arguments: zero-terminated UTF-16 (null is the empty text); a
/// surrogate pair is one character. Text results point into the calling
/// thread's ring of ten buffers: valid on that thread until ten further
/// texts have been produced there. The host copies them and never frees them.
typedef const char16_t* kyBridgeText;

/// A GUID by value: its 16 bytes as kyGUID::getGUID lays them out.
typedef _GUID kyBridgeGUID;

/// Vectors by value: x, y (z, w) as 32-bit floats.
struct kyBridgeVec2
{
    float x, y;
};
struct kyBridgeVec3
{
    float x, y, z;
};
struct kyBridgeVec4
{
    float x, y, z, w;
};

static_assert(sizeof(kyBridgeGUID) == 16, "a GUID travels as 16 bytes");
static_assert(sizeof(kyBridgeVec3) == 12 && sizeof(kyBridgeVec4) == 16, "vectors travel as packed floats");

#endif
