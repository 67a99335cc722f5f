#ifndef KYBRIDGEDYNAMICTYPEARRAY_H
#define KYBRIDGEDYNAMICTYPEARRAY_H

#include "kyBaseBridgeTypes.h"

// Array handles: a growable list of values with growth chunk 100. To make an
// index i usable at or beyond the capacity, the capacity becomes the next
// multiple of 100 above i (the 1st add gives 100, the 101st 200); an insert
// rounds the new count up to a multiple of 100. Storage never shrinks:
// elements beyond the count keep what they held. Setters copy the value.
//
// Only DynamicTypeArray_unpack_array accepts null (it returns null); other
// exports given null or another kind of handle report
// "<export>: invalid array handle" (or value handle) and do nothing.

extern "C" {

/// An empty array: capacity 0, count 0, chunk 100, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeArray_create_array();
KYBASEBRIDGE_EXPORT unsigned int DynamicTypeArray_getSize(kyBridgeHandle array);
/// Appends a copy of the value.
KYBASEBRIDGE_EXPORT void DynamicTypeArray_add(kyBridgeHandle array, kyBridgeHandle value);
/// Stores a copy at index; an index at or past the count first makes the
/// count index + 1.
KYBASEBRIDGE_EXPORT void DynamicTypeArray_set(kyBridgeHandle array, unsigned int index, kyBridgeHandle value);
/// A new value handle with a copy of the element; an index at or past the
/// count first extends the array as set does (the new elements are what the
/// storage holds: void in fresh storage, earlier values after a clear).
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeArray_get(kyBridgeHandle array, unsigned int index);
/// Count 0; capacity and storage stay.
KYBASEBRIDGE_EXPORT void DynamicTypeArray_clear(kyBridgeHandle array);
/// The first index whose element equals the value, else 0xFFFFFFFF.
KYBASEBRIDGE_EXPORT unsigned int DynamicTypeArray_index_of(kyBridgeHandle array, kyBridgeHandle value);
/// Below the count: the elements from index up move one place up and the
/// copy goes to index. Otherwise as set.
KYBASEBRIDGE_EXPORT void DynamicTypeArray_insert_at(kyBridgeHandle array, unsigned int index,
                                                    kyBridgeHandle value);
/// Below the count: the elements after index move one place down and the
/// count drops by one. Otherwise nothing.
KYBASEBRIDGE_EXPORT void DynamicTypeArray_remove_at(kyBridgeHandle array, unsigned int index);
/// A new value handle holding an "array" value of the elements.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeArray_pack_array(kyBridgeHandle array);
/// A new array (capacity and count the number of elements, chunk 100) of an
/// "array" value's elements; null for null and for any other type.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeArray_unpack_array(kyBridgeHandle value);

}

#endif
