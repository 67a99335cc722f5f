#ifndef KYINTERSECTTRIANGLE_H
#define KYINTERSECTTRIANGLE_H

// The ray-triangle test of kyIntersect, inline for the loops of geometry
// queries that run it on every candidate triangle.

#include "kyVec.h"

#include <cmath>

inline kyVec3_<float> kyIntersectCross(const kyVec3_<float>& a, const kyVec3_<float>& b)
{
    return kyVec3_<float>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float kyIntersectDot(const kyVec3_<float>& a, const kyVec3_<float>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

/// kyIntersect (kyIntersect.h) itself.
/// Always inlined: a call per triangle costs as much as the test.
[[gnu::always_inline]] inline unsigned char kyIntersectTriangle(const kyVec3_<float>& origin,
                                                                const kyVec3_<float>& direction,
                                                                const kyVec3_<float>& a, const kyVec3_<float>& b,
                                                                const kyVec3_<float>& c, kyVec3_<float>& hit)
{
    // Each test as soon as its value is known: most triangles of a query
    // miss, and most of those are refused by the first barycentric bound.
    const kyVec3_<float> e1(b.x - a.x, b.y - a.y, b.z - a.z);
    const kyVec3_<float> e2(c.x - a.x, c.y - a.y, c.z - a.z);
    // The two first tests compare floats, without widening: a float is
    // below the double 1e-8 exactly when it is below the least float at or
    // above it (0x1.5798f0p-27), and floats compare alike as doubles. The
    // sum u + v is taken in double.
    const kyVec3_<float> p = kyIntersectCross(direction, e2);
    const float det = kyIntersectDot(e1, p);
    if (std::fabs(det) < 0x1.5798f0p-27f)
        return 0;
    const bool front = det >= 0.0f;
    const kyVec3_<float> s(origin.x - a.x, origin.y - a.y, origin.z - a.z);
    const float u = kyIntersectDot(s, p);
    if (front ? (u < 0.0f || u > det) : (u > 0.0f || u < det))
        return 0;
    const kyVec3_<float> q = kyIntersectCross(s, e1);
    const float v = kyIntersectDot(direction, q);
    const double uv = static_cast<double>(u) + static_cast<double>(v);
    if (front ? (v < 0.0f || uv > static_cast<double>(det)) : (v > 0.0f || uv < static_cast<double>(det)))
        return 0;
    const float tf = kyIntersectDot(e2, q) / det;
    if (tf < 0.0f)
        return 0;
    hit = kyVec3_<float>(origin.x + tf * direction.x, origin.y + tf * direction.y, origin.z + tf * direction.z);
    return 1;
}

#endif
