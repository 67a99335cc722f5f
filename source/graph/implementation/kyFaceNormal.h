#ifndef KYFACENORMAL_H
#define KYFACENORMAL_H

// The normal arithmetic of the geometry's derived data, in single precision.
#include "kyMath.h"
#include "kyVec.h"

namespace kyFaceNormal {

/// v divided by its length; a zero vector stays zero (a NaN length gives NaN).
inline kyVec3 unit(const kyVec3& v)
{
    const float length = kySqrt(v.length2());
    if (length == 0.0f)
        return kyVec3();
    return kyVec3(v.x / length, v.y / length, v.z / length);
}

/// The unit normal of the triangle a, b, c: (b - a) x (c - a) divided by its
/// length, zero for a degenerate triangle.
inline kyVec3 of(const kyVec3& a, const kyVec3& b, const kyVec3& c)
{
    return unit((b - a).cross(c - a));
}

} // namespace kyFaceNormal

#endif
