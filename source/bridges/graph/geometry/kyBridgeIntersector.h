#ifndef KYBRIDGEINTERSECTOR_H
#define KYBRIDGEINTERSECTOR_H

#include "kyGraphBridgeTypes.h"

// Rays into the scene: an intersector with a start position, a direction or
// a camera intersects a node tree; Intersector_getResult hands out a copy of
// the results in a holder of its own (a result-array handle, type record
// kyReference, use count 0), untouched by later intersections. A null or
// foreign handle is reported as "<export>: invalid <kind> handle" and
// answers the neutral result.

extern "C" {

/// A new kyIntersector with that name (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Intersector_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT void Intersector_setName(kyBridgeHandle intersector, kyBridgeText name);
KYGRAPHBRIDGE_EXPORT kyBridgeText Intersector_getName(kyBridgeHandle intersector);
KYGRAPHBRIDGE_EXPORT void Intersector_setStartPosition(kyBridgeHandle intersector, float x, float y, float z);
KYGRAPHBRIDGE_EXPORT void Intersector_setDirection(kyBridgeHandle intersector, float x, float y, float z);
/// The intersector holds a reference to camera and copies its matrices
/// (null clears the camera).
KYGRAPHBRIDGE_EXPORT void Intersector_setCamera(kyBridgeHandle intersector, kyBridgeHandle camera);
/// The intersector's camera; no reference is added.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Intersector_getCamera(kyBridgeHandle intersector);
/// kyIntersector::intersect(node, query, lodFactor, useRoiPosition != 0,
/// (x, y, z)); 1 when something was hit.
KYGRAPHBRIDGE_EXPORT int Intersector_intersect(kyBridgeHandle intersector, kyBridgeHandle node, int query,
                                               float lodFactor, int useRoiPosition, double x, double y, double z);
/// A new result-array handle with a copy of the intersector's results.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Intersector_getResult(kyBridgeHandle intersector);
KYGRAPHBRIDGE_EXPORT unsigned int IntersectorResult_getSize(kyBridgeHandle results);
/// Result number index: its flags, position, three corners, normal (three
/// floats each), texture-coordinate pair (two floats in one 64-bit value)
/// and the sixteen floats of its matrix. 0, nothing written, for an index
/// past the end.
KYGRAPHBRIDGE_EXPORT int IntersectorResult_getData(kyBridgeHandle results, unsigned int index, int* flags,
                                                   float* position, float* corner0, float* corner1, float* corner2,
                                                   float* normal, unsigned long long* texCoord, float* matrix);

}

#endif
