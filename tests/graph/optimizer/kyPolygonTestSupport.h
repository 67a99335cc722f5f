#ifndef KYPOLYGONTESTSUPPORT_H
#define KYPOLYGONTESTSUPPORT_H

// Shared by the polygon pass tests: polygon geometries from loops, the fans a
// geometry holds read back as input vertex numbers and edge flags, generated
// outlines (star-shaped, combs), the GLU tessellator as the area oracle, and
// the coverage checks of a fan geometry against its outline.

#include "kyGeometry.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace kyPolygonTest {

typedef std::vector<std::array<float, 2>> Loop;

/// One fan: input vertex numbers and the edge flag of each.
struct Fan
{
    std::vector<unsigned int> vertices;
    std::vector<unsigned int> flags;
    bool operator==(const Fan& o) const { return vertices == o.vertices && flags == o.flags; }
};

inline std::ostream& operator<<(std::ostream& out, const Fan& fan)
{
    out << "[";
    for (std::size_t i = 0; i < fan.vertices.size(); ++i)
        out << (i ? " " : "") << fan.vertices[i] << "/" << fan.flags[i];
    return out << "]";
}

/// Loops in the plane z = 0 as one polygon geometry named "polygons"; with
/// edge flags vertex v gets 1, or 2 when v % 3 == 2.
inline kyRefPointer<kyGeometry> polygons(const std::vector<Loop>& loops, bool edgeFlags)
{
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("polygons"));
    unsigned int total = 0;
    for (const Loop& loop : loops)
        total += static_cast<unsigned int>(loop.size());
    kyArray<kyVec3> coordinates(total);
    kyArray<unsigned int> lengths(static_cast<unsigned int>(loops.size()));
    kyArray<unsigned char> edges(edgeFlags ? total : 0);
    unsigned int k = 0;
    for (unsigned int p = 0; p < loops.size(); ++p) {
        lengths[p] = static_cast<unsigned int>(loops[p].size());
        for (const auto& v : loops[p]) {
            if (edgeFlags)
                edges[k] = k % 3 == 2 ? 2 : 1;
            coordinates[k++] = kyVec3(v[0], v[1], 0);
        }
    }
    g->setGeoPrimType(KY_PRIM_POLYS);
    g->setCoordinateArray(coordinates);
    g->setPrimLengthArray(lengths);
    g->setEdgeArray(edges);
    return g;
}

/// Loops anywhere in space as one polygon geometry.
inline kyRefPointer<kyGeometry> polygons3(const std::vector<std::vector<kyVec3>>& loops)
{
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("polygons"));
    unsigned int total = 0;
    for (const auto& loop : loops)
        total += static_cast<unsigned int>(loop.size());
    kyArray<kyVec3> coordinates(total);
    kyArray<unsigned int> lengths(static_cast<unsigned int>(loops.size()));
    unsigned int k = 0;
    for (unsigned int p = 0; p < loops.size(); ++p) {
        lengths[p] = static_cast<unsigned int>(loops[p].size());
        for (const kyVec3& v : loops[p])
            coordinates[k++] = v;
    }
    g->setGeoPrimType(KY_PRIM_POLYS);
    g->setCoordinateArray(coordinates);
    g->setPrimLengthArray(lengths);
    return g;
}

/// The primitives of g as input vertex numbers (the first input position
/// equal to each output position) with their edge flags (0 without flags).
inline std::vector<Fan> fans(const kyGeometry& g, const kyArray<kyVec3>& input)
{
    std::vector<Fan> out;
    unsigned int k = 0;
    for (unsigned int p = 0; p < g.getPrimLengthArray().getSize(); ++p) {
        Fan fan;
        for (unsigned int l = 0; l < g.getPrimLengthArray().get(p); ++l, ++k) {
            unsigned int v = 0;
            while (v < input.getSize() && !(input.get(v) == g.getCoordinateArray().get(k)))
                ++v;
            fan.vertices.push_back(v);
            fan.flags.push_back(g.getEdgeArray().getSize() ? g.getEdgeArray().get(k) : 0);
        }
        out.push_back(fan);
    }
    return out;
}

/// What a test compares to see a geometry unchanged.
struct Snapshot
{
    int type;
    std::vector<float> coordinates;
    std::vector<unsigned int> lengths;
    std::vector<unsigned char> edges;

    explicit Snapshot(const kyGeometry& g) : type(g.getGeoPrimType())
    {
        for (unsigned int i = 0; i < g.getCoordinateArray().getSize(); ++i) {
            const kyVec3 p = g.getCoordinateArray().get(i);
            coordinates.insert(coordinates.end(), {p.x, p.y, p.z});
        }
        for (unsigned int i = 0; i < g.getPrimLengthArray().getSize(); ++i)
            lengths.push_back(g.getPrimLengthArray().get(i));
        for (unsigned int i = 0; i < g.getEdgeArray().getSize(); ++i)
            edges.push_back(g.getEdgeArray().get(i));
    }
    bool operator==(const Snapshot& o) const
    {
        return type == o.type && coordinates == o.coordinates && lengths == o.lengths && edges == o.edges;
    }
};

/// Every corner's position and colour, sorted: what must survive a rewrite
/// whatever the binding.
typedef std::tuple<float, float, float, float, float, float, float> CornerColor;

inline std::vector<CornerColor> cornerColors(const kyGeometry& g)
{
    std::vector<CornerColor> out;
    unsigned int k = 0;
    for (unsigned int p = 0; p < g.getPrimLengthArray().getSize(); ++p) {
        for (unsigned int l = 0; l < g.getPrimLengthArray().get(p); ++l, ++k) {
            const int b = g.getColorBind();
            const kyVec4 c = g.getColorArray().get(b == KY_BIND_OVERALL ? 0 : (b == KY_BIND_PER_PRIM ? p : k));
            const kyVec3 v = g.getCoordinateArray().get(k);
            out.emplace_back(v.x, v.y, v.z, c.x, c.y, c.z, c.w);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

/// The area of the triangles of a list, strip or fan geometry (fans and
/// strips by their primitive lengths).
inline double triangleArea(const kyGeometry& g)
{
    const auto area = [&](unsigned int a, unsigned int b, unsigned int c) {
        const kyVec3 p = g.getCoordinateArray().get(a), q = g.getCoordinateArray().get(b),
                     r = g.getCoordinateArray().get(c);
        const double ux = q.x - p.x, uy = q.y - p.y, uz = q.z - p.z, vx = r.x - p.x, vy = r.y - p.y, vz = r.z - p.z;
        const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
        return 0.5 * std::sqrt(x * x + y * y + z * z);
    };
    double sum = 0;
    const int type = g.getGeoPrimType();
    if (type == KY_PRIM_TRIS) {
        for (unsigned int t = 0; t + 3 <= g.getCoordinateArray().getSize(); t += 3)
            sum += area(t, t + 1, t + 2);
        return sum;
    }
    unsigned int k = 0;
    for (unsigned int p = 0; p < g.getPrimLengthArray().getSize(); ++p) {
        const unsigned int n = g.getPrimLengthArray().get(p);
        for (unsigned int l = 2; l < n; ++l) {
            if (type == KY_PRIM_TRI_FANS || type == KY_PRIM_FLAT_TRI_FANS)
                sum += area(k, k + l - 1, k + l);
            else
                sum += area(k + l - 2, k + l - 1, k + l);
        }
        k += n;
    }
    return sum;
}

inline double shoelace(const Loop& loop)
{
    double sum = 0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const auto& a = loop[i];
        const auto& b = loop[(i + 1) % loop.size()];
        sum += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
    }
    return 0.5 * sum;
}

/// n vertices around the origin at sorted random angles and random radii:
/// simple and star-shaped, counter-clockwise.
inline Loop starOutline(unsigned int n, unsigned int seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> angle(0, 2 * 3.14159265358979323846), radius(0.3, 1.0);
    std::vector<double> angles(n);
    for (double& a : angles)
        a = angle(random);
    std::sort(angles.begin(), angles.end());
    Loop loop;
    for (double a : angles) {
        const double r = radius(random);
        loop.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
    }
    return loop;
}

/// A comb of n / 4 teeth of random heights over a base, counter-clockwise.
inline Loop combOutline(unsigned int n, unsigned int seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> top(2.0f, 5.0f), gap(0.5f, 1.5f);
    const unsigned int teeth = n / 4;
    const float width = static_cast<float>(2 * teeth - 1);
    Loop loop = {{0, 0}, {width, 0}};
    for (unsigned int i = teeth; i-- > 0;) {
        const float height = top(random);
        loop.push_back({static_cast<float>(2 * i + 1), height});
        loop.push_back({static_cast<float>(2 * i), height});
        if (i > 0) {
            const float bottom = gap(random);
            loop.push_back({static_cast<float>(2 * i), bottom});
            loop.push_back({static_cast<float>(2 * i - 1), bottom});
        }
    }
    return loop;
}

/// The area GLU's tessellator fills for the loops under the odd winding
/// rule (every triangle it emits, summed).
inline double gluArea(const std::vector<Loop>& loops)
{
    struct Collect
    {
        std::vector<std::array<double, 3>> corners;
        std::vector<std::array<double, 3>*> made;
    } collect;
    GLUtesselator* tess = gluNewTess();
    typedef void (*Callback)();
    gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<Callback>(+[](GLenum) {}));
    gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<Callback>(+[]() {}));
    // An edge-flag callback makes GLU emit independent triangles only.
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG, reinterpret_cast<Callback>(+[](GLboolean) {}));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(+[](void* vertex, void* data) {
                        static_cast<Collect*>(data)->corners.push_back(*static_cast<std::array<double, 3>*>(vertex));
                    }));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA,
                    reinterpret_cast<Callback>(+[](GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
                        auto* made = new std::array<double, 3>{coords[0], coords[1], coords[2]};
                        static_cast<Collect*>(data)->made.push_back(made);
                        *out = made;
                    }));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(tess, 0, 0, 1);
    std::vector<std::vector<std::array<double, 3>>> points;
    for (const Loop& loop : loops) {
        points.emplace_back();
        for (const auto& v : loop)
            points.back().push_back({v[0], v[1], 0});
    }
    gluTessBeginPolygon(tess, &collect);
    for (auto& contour : points) {
        gluTessBeginContour(tess);
        for (auto& p : contour)
            gluTessVertex(tess, p.data(), &p);
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    double area = 0;
    for (std::size_t t = 0; t + 3 <= collect.corners.size(); t += 3) {
        const auto &a = collect.corners[t], &b = collect.corners[t + 1], &c = collect.corners[t + 2];
        area += 0.5 * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
    }
    for (auto* made : collect.made)
        delete made;
    return area;
}

/// Whether (x, y) lies inside the loop (crossing rule, doubles).
inline bool insideLoop(const Loop& loop, double x, double y)
{
    bool inside = false;
    for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
        const double xi = loop[i][0], yi = loop[i][1], xj = loop[j][0], yj = loop[j][1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

/// How a fan geometry in the plane z = 0 covers a counter-clockwise outline.
struct Coverage
{
    double area = 0;              ///< signed area of all fan triangles
    unsigned int flipped = 0;     ///< triangles wound clockwise
    unsigned int outside = 0;     ///< triangles whose centre lies outside
    unsigned int missingEdges = 0;   ///< outline edges on no fan's boundary
    unsigned int flaggedCuts = 0;    ///< fan edges not on the outline with a flag
    unsigned int unflaggedEdges = 0; ///< outline edges on a fan boundary without their flag
};

inline Coverage coverage(const kyGeometry& g, const Loop& outline)
{
    typedef std::pair<std::pair<float, float>, std::pair<float, float>> Edge;
    std::set<Edge> input, found;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const auto& a = outline[i];
        const auto& b = outline[(i + 1) % outline.size()];
        input.insert({{a[0], a[1]}, {b[0], b[1]}});
    }
    Coverage c;
    const kyArray<kyVec3>& v = g.getCoordinateArray();
    unsigned int k = 0;
    for (unsigned int p = 0; p < g.getPrimLengthArray().getSize(); ++p) {
        const unsigned int n = g.getPrimLengthArray().get(p);
        for (unsigned int l = 0; l < n; ++l) {
            const kyVec3 a = v.get(k + l), b = v.get(k + (l + 1) % n);
            const Edge e = {{a.x, a.y}, {b.x, b.y}};
            const unsigned char flag = g.getEdgeArray().get(k + l);
            if (input.count(e)) {
                found.insert(e);
                if (flag != 1)
                    ++c.unflaggedEdges;
            } else if (flag != 0) {
                ++c.flaggedCuts;
            }
        }
        for (unsigned int l = 2; l < n; ++l) {
            const kyVec3 a = v.get(k), b = v.get(k + l - 1), d = v.get(k + l);
            const double twice = (static_cast<double>(b.x) - a.x) * (static_cast<double>(d.y) - a.y) -
                                 (static_cast<double>(d.x) - a.x) * (static_cast<double>(b.y) - a.y);
            c.area += 0.5 * twice;
            if (twice < -1e-9)
                ++c.flipped;
            if (std::fabs(twice) > 1e-9 &&
                !insideLoop(outline, (static_cast<double>(a.x) + b.x + d.x) / 3, (static_cast<double>(a.y) + b.y + d.y) / 3))
                ++c.outside;
        }
        k += n;
    }
    c.missingEdges = static_cast<unsigned int>(input.size() - found.size());
    return c;
}

} // namespace kyPolygonTest

#endif
