/*
 * Reads the triangles out of a geometry for comparison and builds sample meshes. triangles() walks
 * the coordinates by primitive type, lets cornerOf() gather the attributes through pickBound(),
 * drops degenerate triangles, rotates the others with canonical() and sorts them, so two readings
 * can be compared with ==. closed() takes such a reading and looks at positions alone. Index
 * arrays are never consulted, so an indexed geometry has to be made non-indexed before it is read.
 * grid() and sphere() return non-indexed lists that can be read directly.
 */
#ifndef KYOPTIMIZERTESTSUPPORT_H
#define KYOPTIMIZERTESTSUPPORT_H

// Shared by the optimizer tests: an independent reading of a geometry's
// triangles (lists, strips and fans expanded here, not by the optimizer),
// their multiset with every corner's attributes, and the closed-mesh check.

#include "kyGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace kyOptimizerTest {

/// One corner with everything the optimizer must keep.
struct Corner
{
    // The arrays start at zero, and an attribute without a binding stays that way, so an unbound
    // colour compares equal to a bound (0, 0, 0, 0).
    std::array<float, 3> position{};
    std::array<float, 4> color{};
    std::array<float, 3> normal{};
    std::vector<float> texCoordinates;
    std::vector<float> weights;

    // Lexicographic order with the position first. canonical() and the final sort both depend on
    // it, and it must cover the same members as operator== so that equal readings end up in the
    // same order.
    bool operator<(const Corner& o) const
    {
        return std::tie(position, color, normal, texCoordinates, weights) <
               std::tie(o.position, o.color, o.normal, o.texCoordinates, o.weights);
    }
    bool operator==(const Corner& o) const
    {
        return position == o.position && color == o.color && normal == o.normal &&
               texCoordinates == o.texCoordinates && weights == o.weights;
    }
};

typedef std::array<Corner, 3> Triangle;

// Overall binding reads element 0, per-primitive the primitive's element, and whatever else the
// vertex's. KY_BIND_NONE would fall into that last case and read an array that may be empty, so
// callers test for it first.
template <class V>
const V& pickBound(const kyArray<V>& array, int binding, unsigned int primitive, unsigned int vertex)
{
    return array.get(binding == KY_BIND_OVERALL ? 0 : (binding == KY_BIND_PER_PRIM ? primitive : vertex));
}

/// Corner of coordinate v in primitive p (a triangle of a list counts as one
/// primitive).
inline Corner cornerOf(const kyGeometry& g, unsigned int p, unsigned int v)
{
    Corner c;
    const kyVec3 position = g.getCoordinateArray().get(v);
    c.position = {position.x, position.y, position.z};
    if (g.getColorBind() != KY_BIND_NONE) {
        const kyVec4 color = pickBound(g.getColorArray(), g.getColorBind(), p, v);
        c.color = {color.x, color.y, color.z, color.w};
    }
    if (g.getNormalBind() != KY_BIND_NONE) {
        const kyVec3 normal = pickBound(g.getNormalArray(), g.getNormalBind(), p, v);
        c.normal = {normal.x, normal.y, normal.z};
    }
    // Both the number of units and the size of the binding array limit the loop. A unit without a
    // binding adds nothing, so the vector holds two floats per bound unit, in unit order.
    for (unsigned int u = 0; u < g.getTextureUnits() && u < g.getTexBindArray().getSize(); ++u) {
        if (g.getTexBind(u) == KY_BIND_NONE)
            continue;
        const kyVec2 t = pickBound(g.getTexCoordinateArray(u), g.getTexBind(u), p, v);
        c.texCoordinates.push_back(t.x);
        c.texCoordinates.push_back(t.y);
    }
    // Weights go in as pairs of index and weight, in stored order; the index is cast so that both
    // fit one float vector. The same weights in a different order therefore count as a different
    // corner.
    if (g.getWeightArray().getSize()) {
        const kyWeight& w = g.getWeightArray().get(v);
        for (unsigned int i = 0; i < w.getSize(); ++i) {
            c.weights.push_back(static_cast<float>(w.getValues().get(i).getIndex()));
            c.weights.push_back(w.getValues().get(i).getWeight());
        }
    }
    return c;
}

// Exact equality of two positions decides. Three distinct points on one line still count as a
// triangle.
inline bool degenerate(const Triangle& t)
{
    return t[0].position == t[1].position || t[1].position == t[2].position || t[0].position == t[2].position;
}

/// Rotated so that its smallest corner leads: the same triangle in the same
/// winding compares equal whichever corner it started at.
inline Triangle canonical(Triangle t)
{
    // Only the starting corner moves, never the direction: with corner 2 smallest, the result is
    // 2, 0, 1. A mirrored triangle thus stays different from the original.
    unsigned int lead = 0;
    for (unsigned int k = 1; k < 3; ++k) {
        if (t[k] < t[lead])
            lead = k;
    }
    return {t[lead], t[(lead + 1) % 3], t[(lead + 2) % 3]};
}

/// Every non-degenerate triangle of a non-indexed list, strip or fan
/// geometry, canonical and sorted.
inline std::vector<Triangle> triangles(const kyGeometry& g)
{
    std::vector<Triangle> out;
    const auto add = [&](Triangle t) {
        if (!degenerate(t))
            out.push_back(canonical(t));
    };
    const int type = g.getGeoPrimType();
    const unsigned int n = g.getCoordinateArray().getSize();
    // In a list, the triangle number t / 3 serves as the primitive for per-primitive bindings; one
    // or two corners left at the end are ignored.
    if (type == KY_PRIM_TRIS) {
        for (unsigned int t = 0; t + 3 <= n; t += 3)
            add({cornerOf(g, t / 3, t), cornerOf(g, t / 3, t + 1), cornerOf(g, t / 3, t + 2)});
    } else {
        // k is the first coordinate of the current primitive. Types other than lists and fans are
        // read as strips, where every odd l swaps the first two corners to keep the winding: five
        // corners give 0 1 2, then 2 1 3, then 2 3 4. A fan keeps its first corner instead: 0 1 2,
        // 0 2 3, 0 3 4. Primitives shorter than three corners add no triangle but still advance k.
        unsigned int k = 0;
        const kyArray<unsigned int>& lengths = g.getPrimLengthArray();
        for (unsigned int p = 0; p < lengths.getSize(); ++p) {
            const unsigned int length = lengths.get(p);
            for (unsigned int l = 2; l < length; ++l) {
                if (type == KY_PRIM_TRI_FANS || type == KY_PRIM_FLAT_TRI_FANS)
                    add({cornerOf(g, p, k), cornerOf(g, p, k + l - 1), cornerOf(g, p, k + l)});
                else if (l % 2 == 0)
                    add({cornerOf(g, p, k + l - 2), cornerOf(g, p, k + l - 1), cornerOf(g, p, k + l)});
                else
                    add({cornerOf(g, p, k + l - 1), cornerOf(g, p, k + l - 2), cornerOf(g, p, k + l)});
            }
            k += length;
        }
    }
    // Duplicates are kept, so a triangle emitted twice shows up as a difference.
    std::sort(out.begin(), out.end(), [](const Triangle& a, const Triangle& b) {
        return std::tie(a[0], a[1], a[2]) < std::tie(b[0], b[1], b[2]);
    });
    return out;
}

/// Whether every directed edge of the triangles has its reverse, once each.
inline bool closed(const std::vector<Triangle>& tris)
{
    // Edges are keyed by position alone, so a seam in colour or texture does not open the mesh. A
    // count above one means two triangles run the same edge in the same direction; a missing
    // reverse means a border. An empty reading counts as closed.
    std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> edges;
    for (const Triangle& t : tris) {
        for (unsigned int k = 0; k < 3; ++k)
            ++edges[{t[k].position, t[(k + 1) % 3].position}];
    }
    for (const auto& [edge, count] : edges) {
        const auto back = edges.find({edge.second, edge.first});
        if (count != 1 || back == edges.end() || back->second != 1)
            return false;
    }
    return true;
}

/// An n x n grid of quads as a non-indexed triangle list, with smooth
/// per-vertex normals and colours and one texture unit, all functions of the
/// position so that neighbours can join.
inline kyRefPointer<kyGeometry> grid(unsigned int n, float z = 0)
{
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("grid"));
    std::vector<kyVec3> positions;
    const auto at = [&](unsigned int i, unsigned int j) {
        // The height depends only on i and j, so quads sharing a corner compute identical floats.
        // For i = 1, j = 0 it is z + (7 % 5) * 0.25 = z + 0.5.
        return kyVec3(static_cast<float>(i), static_cast<float>(j), z + static_cast<float>((i * 7 + j * 3) % 5) * 0.25f);
    };
    for (unsigned int i = 0; i < n; ++i) {
        for (unsigned int j = 0; j < n; ++j) {
            const kyVec3 quad[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            // Each quad is split along its diagonal from corner 0 to corner 2, giving six corners
            // per quad: n = 2 yields 24.
            const unsigned int order[6] = {0, 1, 2, 0, 2, 3};
            for (unsigned int o : order)
                positions.push_back(quad[o]);
        }
    }
    const unsigned int count = static_cast<unsigned int>(positions.size());
    kyArray<kyVec3> coordinates(count), normals(count);
    kyArray<kyVec4> colors(count);
    kyArray<kyVec2> uv(count);
    for (unsigned int v = 0; v < count; ++v) {
        const kyVec3 p = positions[v];
        coordinates[v] = p;
        normals[v] = kyVec3(0, p.z, 1);
        colors[v] = kyVec4(p.x / static_cast<float>(n), p.y / static_cast<float>(n), p.z, 1);
        uv[v] = kyVec2(p.x, p.y);
    }
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(coordinates);
    g->setNormalArray(normals);
    g->setNormalBind(KY_BIND_PER_VERTEX);
    g->setColorArray(colors);
    g->setColorBind(KY_BIND_PER_VERTEX);
    g->getTexCoordinateArray(0, true) = uv;
    g->setTexBind(KY_BIND_PER_VERTEX, 0);
    return g;
}

/// A closed sphere of rings x segments quads (the poles as triangle fans
/// written as triangles), shared positions computed once each.
inline kyRefPointer<kyGeometry> sphere(unsigned int rings, unsigned int segments)
{
    std::vector<kyVec3> points;
    const float pi = 3.14159265358979f;
    // Point 0 is the north pole and ring r starts at 1 + (r - 1) * segments. The modulo leads the
    // last column back to the first, so with 4 segments index(1, 4) is 1, like index(1, 0).
    // Computing the angle 2 * pi instead could give slightly different floats and open the seam.
    // rings must be at least 2, since ring 0 would wrap the unsigned arithmetic.
    const auto index = [&](unsigned int r, unsigned int s) { return 1 + (r - 1) * segments + (s % segments); };
    points.push_back(kyVec3(0, 0, 1));
    for (unsigned int r = 1; r < rings; ++r) {
        const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
        for (unsigned int s = 0; s < segments; ++s) {
            const float phi = 2 * pi * static_cast<float>(s) / static_cast<float>(segments);
            points.push_back(kyVec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)));
        }
    }
    points.push_back(kyVec3(0, 0, -1));
    const unsigned int south = static_cast<unsigned int>(points.size()) - 1;
    std::vector<unsigned int> corners;
    for (unsigned int s = 0; s < segments; ++s) {
        // One triangle at each pole and two per quad between them, all wound to face outwards.
        // That makes 2 * segments * (rings - 1) triangles: 3 rings and 4 segments give 16. With 2
        // rings the inner loop adds nothing.
        corners.insert(corners.end(), {0u, index(1, s), index(1, s + 1)});
        for (unsigned int r = 1; r + 1 < rings; ++r)
            corners.insert(corners.end(), {index(r, s), index(r + 1, s), index(r + 1, s + 1), index(r, s),
                                           index(r + 1, s + 1), index(r, s + 1)});
        corners.insert(corners.end(), {index(rings - 1, s), south, index(rings - 1, s + 1)});
    }
    kyArray<kyVec3> coordinates(static_cast<unsigned int>(corners.size()));
    for (unsigned int i = 0; i < coordinates.getSize(); ++i)
        coordinates[i] = points[corners[i]];
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("sphere"));
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(coordinates);
    return g;
}

} // namespace kyOptimizerTest

#endif
