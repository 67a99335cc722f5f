#ifndef KYBRIDGEMATRIX_H
#define KYBRIDGEMATRIX_H

#include "kyBaseBridgeTypes.h"

// Matrices in the host's memory: a 3x3 matrix is nine floats, a 4x4 matrix
// sixteen, element k at position k. The computations are in 32-bit floats;
// sines and cosines are taken in double precision and rounded to float.
// Null pointers give null, 0 or nothing.

extern "C" {

/// "[[m0 m3 m6][m1 m4 m7][m2 m5 m8]]": each group holds the elements k, k+3, k+6,
/// each printed with kyString::format's "%lf" as the vectors are.
KYBASEBRIDGE_EXPORT kyBridgeText Matrix3_asString(const float* m);
/// "[[m0 m4 m8 m12][m1 ...]...]": each group holds the elements k, k+4, k+8, k+12.
KYBASEBRIDGE_EXPORT kyBridgeText Matrix4_asString(const float* m);

/// The inverse (adjugate over determinant) into out and 1; 0 with out
/// untouched when the determinant is 0. out may be m.
KYBASEBRIDGE_EXPORT int Matrix3_inverse(const float* m, float* out);
/// The adjugate into out, then, unless the determinant (expanded along the
/// first row) is 0, scaled by its reciprocal: 1; a determinant of 0 leaves
/// the unscaled adjugate in out and gives 0. out may be m.
KYBASEBRIDGE_EXPORT int Matrix4_inverse(const float* m, float* out);

/// The rotation of the angles a1, a2, a3 (radians) in the order y, x, z;
/// a1 = a2 = a3 = 0 gives the identity.
KYBASEBRIDGE_EXPORT void Matrix3_euler_yxz(float* out, float a1, float a2, float a3);
/// The rotation of the angles a1, a2, a3 (radians) in the order z, x, y.
KYBASEBRIDGE_EXPORT void Matrix3_euler_zxy(float* out, float a1, float a2, float a3);

/// The unit quaternion (w, x, y, z) of a rotation matrix, w not negative:
/// from the largest of 1 + trace and the three diagonal terms (a tie goes to
/// the later one in that order).
KYBASEBRIDGE_EXPORT void Matrix3_quaternion(const float* m, float* q);

}

#endif
