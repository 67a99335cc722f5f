#ifndef KYBRIDGEVECTOR_H
#define KYBRIDGEVECTOR_H

#include "kyBaseBridgeTypes.h"

// Text forms of the host's vectors and quaternions (arrays in its own
// memory). Each element is printed as a double with kyString::format's "%lf"
// (the shortest text of at most 14 significant digits: 1.5, -2, 0.1).
// A null pointer gives null.

extern "C" {

/// "(x y)" of two floats.
KYBASEBRIDGE_EXPORT kyBridgeText Vec2_asString(const float* v);
/// "(x y z)" of three floats.
KYBASEBRIDGE_EXPORT kyBridgeText Vec3_asString(const float* v);
/// "(x y z w)" of four floats.
KYBASEBRIDGE_EXPORT kyBridgeText Vec4_asString(const float* v);
/// The same of doubles.
KYBASEBRIDGE_EXPORT kyBridgeText Vec2D_asString(const double* v);
KYBASEBRIDGE_EXPORT kyBridgeText Vec3D_asString(const double* v);
KYBASEBRIDGE_EXPORT kyBridgeText Vec4D_asString(const double* v);
/// "{a b c d}" of four floats in memory order (w, x, y, z as
/// Matrix3_quaternion writes them).
KYBASEBRIDGE_EXPORT kyBridgeText Quaternion_asString(const float* q);

}

#endif
