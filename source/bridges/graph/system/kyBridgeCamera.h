#ifndef KYBRIDGECAMERA_H
#define KYBRIDGECAMERA_H

#include "kyGraphBridgeTypes.h"

// Cameras, render contexts and the camera debug window. Positions travel as
// three doubles, directions as three floats, transforms as sixteen floats in
// kyMatrix4 order, in the caller's memory. A null or foreign handle is
// reported as "<export>: invalid <kind> handle" and answers the neutral
// result.

extern "C" {

/// A new kyPerspCamera with that name (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle PerspCamera_create(kyBridgeText name);
KYGRAPHBRIDGE_EXPORT void PerspCamera_setHorizontalFOV(kyBridgeHandle camera, float degrees);
KYGRAPHBRIDGE_EXPORT void PerspCamera_setVerticalFOV(kyBridgeHandle camera, float degrees);
KYGRAPHBRIDGE_EXPORT float PerspCamera_getHorizontalFOV(kyBridgeHandle camera);
KYGRAPHBRIDGE_EXPORT float PerspCamera_getVerticalFOV(kyBridgeHandle camera);

/// The name of a camera or of an intersector.
KYGRAPHBRIDGE_EXPORT void Camera_setName(kyBridgeHandle object, kyBridgeText name);
KYGRAPHBRIDGE_EXPORT kyBridgeText Camera_getName(kyBridgeHandle object);
KYGRAPHBRIDGE_EXPORT void Camera_setTransform(kyBridgeHandle camera, const float* matrix);
KYGRAPHBRIDGE_EXPORT void Camera_getTransform(kyBridgeHandle camera, float* matrix);
/// Moves the eye and recalculates the transform.
KYGRAPHBRIDGE_EXPORT void Camera_setPosition(kyBridgeHandle camera, const double* position);
KYGRAPHBRIDGE_EXPORT void Camera_getPosition(kyBridgeHandle camera, double* position);
/// The camera holds a reference to scene (null lets go of it).
KYGRAPHBRIDGE_EXPORT void Camera_setScene(kyBridgeHandle camera, kyBridgeHandle scene);
/// The camera's scene; no reference is added.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Camera_getScene(kyBridgeHandle camera);
KYGRAPHBRIDGE_EXPORT void Camera_setNearClipPlane(kyBridgeHandle camera, float plane);
KYGRAPHBRIDGE_EXPORT float Camera_getNearClipPlane(kyBridgeHandle camera);
KYGRAPHBRIDGE_EXPORT void Camera_setFarClipPlane(kyBridgeHandle camera, float plane);
KYGRAPHBRIDGE_EXPORT float Camera_getFarClipPlane(kyBridgeHandle camera);
KYGRAPHBRIDGE_EXPORT int Camera_useRoiPosition(kyBridgeHandle camera);
KYGRAPHBRIDGE_EXPORT void Camera_setUseRoiPosition(kyBridgeHandle camera, int flag);
/// The world ray through window pixel (x, y) (y down) of a width x height
/// window: its point on the near plane and unit direction.
KYGRAPHBRIDGE_EXPORT void Camera_getScreenVectors(kyBridgeHandle camera, int x, int y, unsigned int width,
                                                  unsigned int height, double* position, float* direction);
/// One frame of the camera into context under the node render lock, on the
/// calling thread (where the context's platform context is current). A null
/// traverse action draws with a render action; the bridge's
/// CullTraverseAction traverses without drawing.
KYGRAPHBRIDGE_EXPORT void Camera_render(kyBridgeHandle camera, kyBridgeHandle context, unsigned int width,
                                        unsigned int height, unsigned int screenWidth, kyBridgeHandle action);
/// show != 0: opens the debug window "Camera Debug" (8-bit colour, depth
/// 32, on top) showing camera through context, replacing any earlier one;
/// show == 0 closes it. Under the node edit lock. Without a window system
/// it warns and keeps no window.
KYGRAPHBRIDGE_EXPORT void Camera_debug(kyBridgeHandle camera, kyBridgeHandle context, int show);
/// Redraws the debug window under the node render lock; a window that no
/// longer draws (destroyed from outside) is released.
KYGRAPHBRIDGE_EXPORT void Camera_debug_refresh();
/// A new kyContext (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Context_create();

}

#endif
