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

/// The triangle a, b, c with its bounding values, for many point tests.
struct Triangle
{
    Triangle(const kyVec2& a_, const kyVec2& b_, const kyVec2& c_)
        : a(a_), b(b_), c(c_), minX(std::fmin(a.x, std::fmin(b.x, c.x))), maxX(std::fmax(a.x, std::fmax(b.x, c.x))),
          minY(std::fmin(a.y, std::fmin(b.y, c.y)))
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
        : a(a_), b(b_), ab(b_.x - a_.x, b_.y - a_.y), minX(std::fmin(a.x, b.x)), maxX(std::fmax(a.x, b.x)),
          minY(std::fmin(a.y, b.y)), maxY(std::fmax(a.y, b.y))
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
