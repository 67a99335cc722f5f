#ifndef KYBRIDGEREGIONS_H
#define KYBRIDGEREGIONS_H

#include "kyGraphBridgeTypes.h"

// Regions of interest and their nodes, crossboards and external references.
// Positions travel as three doubles in the caller's memory. Setters store
// the value only: the nodes take it into account at their next traversal.
// No export takes a lock: the host holds the node edit lock while it changes
// a scene that a render or loader thread uses. A null or foreign handle is
// reported as "<export>: invalid <kind> handle" and answers the neutral
// result.

extern "C" {

/// A new kyRoi (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Roi_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT void Roi_getPosition(kyBridgeHandle roi, double* position);
KYGRAPHBRIDGE_EXPORT void Roi_setPosition(kyBridgeHandle roi, const double* position);
/// The region node nearest to position, or null; no reference is added.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Roi_getClosestRoiNode(kyBridgeHandle roi, const double* position);

/// A new kyRoiNode (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle RoiNode_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT void RoiNode_getPosition(kyBridgeHandle node, double* position);
KYGRAPHBRIDGE_EXPORT void RoiNode_setPosition(kyBridgeHandle node, const double* position);
KYGRAPHBRIDGE_EXPORT void RoiNode_setLoadDistance(kyBridgeHandle node, double distance);
KYGRAPHBRIDGE_EXPORT double RoiNode_getLoadDistance(kyBridgeHandle node);
KYGRAPHBRIDGE_EXPORT void RoiNode_setPurgeDistance(kyBridgeHandle node, double distance);
KYGRAPHBRIDGE_EXPORT double RoiNode_getPurgeDistance(kyBridgeHandle node);
KYGRAPHBRIDGE_EXPORT void RoiNode_setOrigoAtRoiNodePosition(kyBridgeHandle node, int flag);
KYGRAPHBRIDGE_EXPORT int RoiNode_getOrigoAtRoiNodePosition(kyBridgeHandle node);
KYGRAPHBRIDGE_EXPORT void RoiNode_setRoiTranslation(kyBridgeHandle node, int flag);
KYGRAPHBRIDGE_EXPORT int RoiNode_getRoiTranslation(kyBridgeHandle node);

/// A new kyCrossboard (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Crossboard_create(kyBridgeText name);
/// Writes the object count; when it is not 0 writes the crossboard's own
/// position array (three floats per object) and returns 1. The pointer stays
/// valid until the number of objects changes or the crossboard goes.
KYGRAPHBRIDGE_EXPORT int Crossboard_getObjectPositions(kyBridgeHandle crossboard, int* count, void** data);
/// The same for the object records (kyCrossboardObjectData).
KYGRAPHBRIDGE_EXPORT int Crossboard_getObjectData(kyBridgeHandle crossboard, int* count, void** data);
/// The same for the colours (four floats per object); 0 also while the
/// crossboard uses no colours.
KYGRAPHBRIDGE_EXPORT int Crossboard_getColorData(kyBridgeHandle crossboard, int* count, void** data);
KYGRAPHBRIDGE_EXPORT int Crossboard_getUseColors(kyBridgeHandle crossboard);
KYGRAPHBRIDGE_EXPORT void Crossboard_setUseColors(kyBridgeHandle crossboard, int flag);
KYGRAPHBRIDGE_EXPORT float Crossboard_getNear(kyBridgeHandle crossboard);
KYGRAPHBRIDGE_EXPORT float Crossboard_getNearFade(kyBridgeHandle crossboard);
KYGRAPHBRIDGE_EXPORT float Crossboard_getFar(kyBridgeHandle crossboard);
KYGRAPHBRIDGE_EXPORT float Crossboard_getFarFade(kyBridgeHandle crossboard);
KYGRAPHBRIDGE_EXPORT void Crossboard_setNear(kyBridgeHandle crossboard, float value);
KYGRAPHBRIDGE_EXPORT void Crossboard_setNearFade(kyBridgeHandle crossboard, float value);
KYGRAPHBRIDGE_EXPORT void Crossboard_setFar(kyBridgeHandle crossboard, float value);
KYGRAPHBRIDGE_EXPORT void Crossboard_setFarFade(kyBridgeHandle crossboard, float value);

/// A new kyExtRef (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle ExtRef_create(kyBridgeText name);
/// Stored as given (no key expansion).
KYGRAPHBRIDGE_EXPORT void ExtRef_setResourceURL(kyBridgeHandle reference, kyBridgeText url);
KYGRAPHBRIDGE_EXPORT kyBridgeText ExtRef_getResourceURL(kyBridgeHandle reference);
KYGRAPHBRIDGE_EXPORT void ExtRef_setObjectID(kyBridgeHandle reference, kyBridgeText id);
KYGRAPHBRIDGE_EXPORT kyBridgeText ExtRef_getObjectID(kyBridgeHandle reference);

}

#endif
