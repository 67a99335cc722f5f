#ifndef KYMATRIXFUNCTIONS_H
#define KYMATRIXFUNCTIONS_H

#include "kyMatrix.h"

/// Builders and analysers of 4x4 single-precision transformation matrices.
/// Conventions: column-major storage (row r, column c at m[4c + r]), points
/// as column vectors, angles in degrees, y up. Heading, pitch and roll
/// compose as Ry(heading)·Rx(pitch)·Rz(roll): roll about z first, then pitch
/// about x, then heading about y; a positive heading turns +z towards +x.
/// Degrees become radians in single precision (x 0.017453292); sines and
/// cosines are taken in double precision and rounded to float. Output
/// matrices and vectors are overwritten completely unless said otherwise.

/// The shared identity matrix.
KYBASE_EXPORT const kyMatrix4_<float>& kyGetUnitMatrix();

/// Identity with the translation (x, y, z) in m[12], m[13], m[14].
KYBASE_EXPORT void kyGetTranslationMatrix(kyMatrix4_<float>& m, float x, float y, float z);
KYBASE_EXPORT void kyGetTranslationMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& t);
/// Diagonal (x, y, z, 1).
KYBASE_EXPORT void kyGetScaleMatrix(kyMatrix4_<float>& m, float x, float y, float z);
KYBASE_EXPORT void kyGetScaleMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& s);
/// Scale and offset per axis: diagonal (sx, sy, sz, 1), translation (tx, ty, tz).
KYBASE_EXPORT void kyGetBiasMatrix(kyMatrix4_<float>& m, float sx, float tx, float sy, float ty, float sz, float tz);

/// Ry(heading)·Rx(pitch)·Rz(roll).
KYBASE_EXPORT void kyGetRotationMatrix(kyMatrix4_<float>& m, float heading, float pitch, float roll);
/// hpr = (heading, pitch, roll).
KYBASE_EXPORT void kyGetRotationMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& hpr);
/// Rotation by angle about axis, counter-clockwise when looking from the axis
/// tip towards the origin; the identity for a zero axis or a zero angle.
KYBASE_EXPORT void kyGetRotationMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& axis, float angle);

/// A base whose x axis maps onto the direction, y onto a horizontal vector
/// perpendicular to it and z onto their cross product.
KYBASE_EXPORT void kyGetBaseMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& direction);
/// A base with x along first, y along the part of second perpendicular to
/// first (not normalised again), z their cross product.
KYBASE_EXPORT void kyGetBaseMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& first, const kyVec3_<float>& second);

/// Heading, pitch and roll of a rotation matrix (angles in -180..180; for
/// |pitch| < 90 the inverse of kyGetRotationMatrix). The outputs stay
/// unchanged when the matrix maps (0, 0, 1) to the origin.
KYBASE_EXPORT void kyGetHPR(const kyMatrix4_<float>& m, float& heading, float& pitch, float& roll);
/// Axis (unit length) and angle of a rotation matrix. The axis is found by
/// elimination on M - I; every component whose pivot vanishes is taken from
/// hint x 1000, so the hint fixes the scale and sign of the undetermined
/// component (which must not be 0 in the hint).
KYBASE_EXPORT void kyGetVectorRotation(const kyMatrix4_<float>& m, kyVec3_<float>& axis, float& angle,
                                       const kyVec3_<float>& hint);
/// True when m is exactly a translation matrix; translation is then set.
KYBASE_EXPORT bool kyIsPureTranslation(const kyMatrix4_<float>& m, kyVec3_<float>& translation);

/// The point M·(v, 1) divided by its w (w is not checked).
KYBASE_EXPORT kyVec3_<float> multiply(const kyMatrix4_<float>& m, const kyVec3_<float>& v);
/// The same, times w.
KYBASE_EXPORT kyVec3_<float> multiply(const kyMatrix4_<float>& m, const kyVec3_<float>& v, const float& w);
/// M·(v, 1) without the division by w, rescaled to length w.
KYBASE_EXPORT kyVec3_<float> normweight(const kyMatrix4_<float>& m, const kyVec3_<float>& v, const float& w);

/// ((p1 - p0) × (p2 - p0))·v.
KYBASE_EXPORT float kyGetNormDot(const kyVec3_<float>& p0, const kyVec3_<float>& p1, const kyVec3_<float>& p2,
                                 const kyVec3_<float>& v);
/// out = (b - a)·f + b: the segment a→b extended beyond b.
KYBASE_EXPORT void getExtendedVector(kyVec3_<float>& out, const kyVec3_<float>& a, const kyVec3_<float>& b,
                                     const float& f);

#endif
