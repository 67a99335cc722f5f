#ifndef KYPOLYGONPLANE_H
#define KYPOLYGONPLANE_H

// The plane tests of the polygon pass on plane positions, shared by
// kyPolygon's own operations and the cutter's working copy of a loop.

#include "kyVec.h"

#include <cmath>

namespace kyPolygonPlane {

/// Two plane positions (or vectors) coincide within this per component.
constexpr float TOLERANCE = 2.3841858e-6f;

inline bool coincide(const kyVec2& a, const kyVec2& b)
{
    return std::fabs(a.x - b.x) <= TOLERANCE && std::fabs(a.y - b.y) <= TOLERANCE;
}

/// The unit normal of the fan from the first of count positions, the cross
/// products summed in double (zero for fewer than three positions or no
/// area). at(i) gives position i; it is called once for each i, in order.
template <class At>
kyVec3 fanNormal(unsigned int count, At at)
{
    if (count < 3)
        return kyVec3(0, 0, 0);
    const kyVec3 f = at(0u);
    double sum[3] = {0, 0, 0};
    const kyVec3 second = at(1u);
    kyVec3 previous(second.x - f.x, second.y - f.y, second.z - f.z);
    for (unsigned int i = 2; i < count; ++i) {
        const kyVec3 p = at(i);
        const kyVec3 current(p.x - f.x, p.y - f.y, p.z - f.z);
        sum[0] += static_cast<double>(previous.y) * current.z - static_cast<double>(previous.z) * current.y;
        sum[1] += static_cast<double>(previous.z) * current.x - static_cast<double>(previous.x) * current.z;
        sum[2] += static_cast<double>(previous.x) * current.y - static_cast<double>(previous.y) * current.x;
        previous = current;
    }
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (!(length > 0))
        return kyVec3(0, 0, 0);
    return kyVec3(static_cast<float>(sum[0] / length), static_cast<float>(sum[1] / length),
                  static_cast<float>(sum[2] / length));
}

/// The axes of the plane with unit normal n: u = (n.y, -n.x, 0) normalised,
/// or (1, 0, 0) when n has no x and y (a zero normal included), and
/// w = n x u. A position p maps to (u.(p - f), w.(p - f)) about an origin f.
struct Axes
{
    explicit Axes(const kyVec3& n) : u(1, 0, 0)
    {
        if (n.x != 0.0f || n.y != 0.0f) {
            const float f = std::sqrt(n.x * n.x + n.y * n.y);
            u = kyVec3(n.y / f, -n.x / f, 0);
        }
        w = kyVec3(n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x);
    }
    kyVec2 position(const kyVec3& f, const kyVec3& p) const
    {
        const kyVec3 d(p.x - f.x, p.y - f.y, p.z - f.z);
        return kyVec2(u.x * d.x + u.y * d.y + u.z * d.z, w.x * d.x + w.y * d.y + w.z * d.z);
    }
    kyVec3 u, w;
};

/// Whether b lies on the line through a and c, or coincides with either:
/// the cross product of (a - b) and (c - b) is exactly zero.
inline bool collinear(const kyVec3& a, const kyVec3& b, const kyVec3& c)
{
    const kyVec3 u(a.x - b.x, a.y - b.y, a.z - b.z);
    const kyVec3 v(c.x - b.x, c.y - b.y, c.z - b.z);
    const kyVec3 x(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    return x.x * x.x + x.y * x.y + x.z * x.z == 0.0f;
}

/// Whether the edge a-b counts for the crossing rule at (x, y): x in the
/// half-open interval (min, max] of the edge and y at most the edge's
/// height there; vertical edges never count.
inline bool edgeCounts(const kyVec2& a, const kyVec2& b, float x, float y)
{
    if (a.x == b.x)
        return false;
    const float low = a.x < b.x ? a.x : b.x;
    const float high = a.x < b.x ? b.x : a.x;
    if (!(x > low && x <= high))
        return false;
    return y <= a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

/// std::fmin and std::fmax as the bounds below use them (a NaN gives way to
/// the other value), inline rather than library calls: the bounds are only
/// compared with, so which zero of two equal ones comes back does not matter.
inline float lower(float a, float b)
{
    return a < b || b != b ? a : b;
}
inline float higher(float a, float b)
{
    return a > b || b != b ? a : b;
}

/// The triangle a, b, c with its bounding values, for many point tests.
struct Triangle
{
    Triangle(const kyVec2& a_, const kyVec2& b_, const kyVec2& c_)
        : a(a_), b(b_), c(c_), minX(lower(a.x, lower(b.x, c.x))), maxX(higher(a.x, higher(b.x, c.x))),
          minY(lower(a.y, lower(b.y, c.y)))
    {
    }
    /// Whether v, coinciding with no corner, lies inside by the crossing rule
    /// over the edges ab, ac and bc.
    bool holds(const kyVec2& v) const
    {
        // Outside the x range or below the triangle no edge, or an even
        // number of them, counts.
        if (v.x <= minX || v.x > maxX || v.y < minY)
            return false;
        if (coincide(v, a) || coincide(v, b) || coincide(v, c))
            return false;
        const unsigned int n = (edgeCounts(a, b, v.x, v.y) ? 1u : 0u) + (edgeCounts(a, c, v.x, v.y) ? 1u : 0u) +
                               (edgeCounts(b, c, v.x, v.y) ? 1u : 0u);
        return (n & 1u) != 0;
    }
    kyVec2 a, b, c;
    float minX, maxX, minY;
};

/// The segment a-b with its bounding rectangle, for many edge tests.
struct Cut
{
    Cut(const kyVec2& a_, const kyVec2& b_)
        : a(a_), b(b_), ab(b_.x - a_.x, b_.y - a_.y), minX(lower(a.x, b.x)), maxX(higher(a.x, b.x)),
          minY(lower(a.y, b.y)), maxY(higher(a.y, b.y))
    {
    }
    /// Whether the edge from p to w crosses the segment: only edges starting
    /// inside the bounding rectangle count, and edges that start or end on a
    /// or b meet the segment at its end rather than cross it; parallel edges
    /// never cross; touching within the segments counts.
    bool crossedBy(const kyVec2& p, const kyVec2& w) const
    {
        if (p.x < minX || p.x > maxX || p.y < minY || p.y > maxY)
            return false;
        if (coincide(p, a) || coincide(p, b) || coincide(w, a) || coincide(w, b))
            return false;
        const kyVec2 pw(w.x - p.x, w.y - p.y);
        const float d = ab.x * pw.y - ab.y * pw.x;
        if (d == 0.0f)
            return false;
        const kyVec2 ap(p.x - a.x, p.y - a.y);
        const float t = (ap.x * pw.y - ap.y * pw.x) / d;
        const float u = (ap.x * ab.y - ap.y * ab.x) / d;
        return t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f;
    }
    kyVec2 a, b, ab;
    float minX, maxX, minY, maxY;
};

} // namespace kyPolygonPlane

#endif
