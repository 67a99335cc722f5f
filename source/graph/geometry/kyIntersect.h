#ifndef KYINTERSECT_H
#define KYINTERSECT_H

#include "kyGraphExport.h"
#include "kyVec.h"

/// Ray against triangle (a, b, c), both faces: answers 1 and writes the hit
/// point origin + t * direction when the ray meets the triangle at t >= 0
/// (edges and corners count as inside), else answers 0 and leaves hit as it
/// is. Computed in single precision, compared in double; a determinant
/// within 1e-8 of zero (a ray parallel to the plane, a degenerate triangle)
/// misses.
KYGRAPH_EXPORT unsigned char kyIntersect(const kyVec3_<float>& origin, const kyVec3_<float>& direction,
                                         const kyVec3_<float>& a, const kyVec3_<float>& b, const kyVec3_<float>& c,
                                         kyVec3_<float>& hit);

/// The coordinates (u, v) of p's projection onto the plane of triangle
/// (a, b, c) in p = a + u (b - a) + v (c - a). Degenerate triangles are not
/// guarded (the division by zero gives infinities or NaN).
KYGRAPH_EXPORT void kyUVMap(const kyVec3_<float>& a, const kyVec3_<float>& b, const kyVec3_<float>& c,
                            const kyVec3_<float>& p, float& u, float& v);

#endif
