#include "kyPolygonOptimizer.h"

#include "kyGeometry.h"
#include "kyMessage.h"
#include "implementation/kyOptimizerExpansion.h"
#include "implementation/kyPolygonPlane.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

typedef kyVertexRefList::Node kyPolygonPassNode;

/// The largest polygon that addSingleFan checks on the geometry's arrays.
constexpr unsigned int POLYGON_SINGLE_FAN_LIMIT = 31;

/// The turn at b from a to c against the normal: above 0 where b is reflex
/// in a loop wound along the normal.
[[gnu::always_inline]] inline float polygonTurn(const kyVec3& a, const kyVec3& b, const kyVec3& c, const kyVec3& n)
{
    const kyVec3 u(a.x - b.x, a.y - b.y, a.z - b.z);
    const kyVec3 v(c.x - b.x, c.y - b.y, c.z - b.z);
    return (u.y * v.z - u.z * v.y) * n.x + (u.z * v.x - u.x * v.z) * n.y + (u.x * v.y - u.y * v.x) * n.z;
}

bool polygonDiffer(const kyVec2& a, const kyVec2& b)
{
    return std::fabs(a.x - b.x) > kyPolygonPlane::TOLERANCE || std::fabs(a.y - b.y) > kyPolygonPlane::TOLERANCE;
}
bool polygonDiffer(const kyVec3& a, const kyVec3& b)
{
    return std::fabs(a.x - b.x) > kyPolygonPlane::TOLERANCE || std::fabs(a.y - b.y) > kyPolygonPlane::TOLERANCE ||
           std::fabs(a.z - b.z) > kyPolygonPlane::TOLERANCE;
}
bool polygonDiffer(const kyVec4& a, const kyVec4& b)
{
    return std::fabs(a.x - b.x) > kyPolygonPlane::TOLERANCE || std::fabs(a.y - b.y) > kyPolygonPlane::TOLERANCE ||
           std::fabs(a.z - b.z) > kyPolygonPlane::TOLERANCE || std::fabs(a.w - b.w) > kyPolygonPlane::TOLERANCE;
}

/// The binding rule of the write-back for one value of one vertex: a value
/// that differs inside its polygon makes the binding per vertex, one that
/// differs from the geometry's first makes it per primitive.
template <class V>
void polygonRaise(int& binding, const V& value, const V& local, const V& global)
{
    if (binding != KY_BIND_PER_VERTEX && polygonDiffer(value, local))
        binding = KY_BIND_PER_VERTEX;
    if (binding == KY_BIND_OVERALL && polygonDiffer(value, global))
        binding = KY_BIND_PER_PRIM;
}

int polygonStartBinding(bool keep, int input)
{
    return keep && input > KY_BIND_OVERALL ? input : KY_BIND_OVERALL;
}

/// The bindings the write-back starts from, for the values the geometry
/// carries (none for the others).
void polygonStartBindings(const kyGeometry& g, bool keep, bool colors, bool normals, unsigned int units,
                          int& colorBind, int& normalBind, std::vector<int>& texBinds)
{
    colorBind = colors ? polygonStartBinding(keep, g.getColorBind()) : KY_BIND_NONE;
    normalBind = normals ? polygonStartBinding(keep, g.getNormalBind()) : KY_BIND_NONE;
    texBinds.assign(units, KY_BIND_NONE);
    for (unsigned int u = 0; u < units; ++u) {
        // A unit bound none has no coordinates to carry.
        if (u < g.getTexBindArray().getSize() && g.getTexBind(u) != KY_BIND_NONE)
            texBinds[u] = polygonStartBinding(keep, g.getTexBind(u));
    }
}

/// Whether the cut from a to c crosses an edge of the ring through next, or
/// a vertex of it lies inside the triangle a, b, c (plane positions).
bool polygonRingBlocked(const kyVec2* plane, const unsigned int* next, unsigned int a, unsigned int b,
                        unsigned int c)
{
    unsigned int v = a;
    const auto finite = [](const kyVec2& x) { return std::isfinite(x.x) && std::isfinite(x.y); };
    if (finite(plane[a]) && finite(plane[b]) && finite(plane[c])) {
        // With finite corners, a corner coincides with itself and so is never
        // inside, and an edge from or to an end of the cut meets it there
        // rather than crossing it: only the other vertices and edges can
        // block (a quad's first cut tests one vertex, a triangle's nothing),
        // and the tests are set up when the first of them comes.
        std::optional<kyPolygonPlane::Triangle> triangle;
        std::optional<kyPolygonPlane::Cut> cut;
        do {
            const unsigned int w = next[v];
            if (v != a && v != b && v != c) {
                if (!triangle)
                    triangle.emplace(plane[a], plane[b], plane[c]);
                if (triangle->holds(plane[v]))
                    return true;
            }
            if (v != a && v != c && w != a && w != c) {
                if (!cut)
                    cut.emplace(plane[a], plane[c]);
                if (cut->crossedBy(plane[v], plane[w]))
                    return true;
            }
            v = w;
        } while (v != a);
        return false;
    }
    const kyPolygonPlane::Cut cut(plane[a], plane[c]);
    const kyPolygonPlane::Triangle triangle(plane[a], plane[b], plane[c]);
    do {
        if (triangle.holds(plane[v]) || cut.crossedBy(plane[v], plane[next[v]]))
            return true;
        v = next[v];
    } while (v != a);
    return false;
}

template <class V>
const V& polygonPick(const kyArray<V>& array, int binding, unsigned int j, unsigned int k)
{
    return array.get(binding == KY_BIND_OVERALL ? 0 : (binding == KY_BIND_PER_PRIM ? j : k));
}

/// The geometry's arrays and bindings as they were before the write-back,
/// for the pieces that are corner lists.
struct kyPolygonPassArrays
{
    kyPolygonPassArrays(const kyGeometry& g, unsigned int units)
        : coordinates(g.getCoordinateArray()), colors(g.getColorArray()), normals(g.getNormalArray()),
          edges(g.getEdgeArray()), weights(g.getWeightArray()), colorBind(g.getColorBind()),
          normalBind(g.getNormalBind()), texBinds(units, KY_BIND_NONE), texCoordinates(units, nullptr)
    {
        for (unsigned int u = 0; u < units; ++u) {
            texBinds[u] = g.getTexBind(u);
            if (texBinds[u] != KY_BIND_NONE)
                texCoordinates[u] = &g.getTexCoordinateArray(u);
        }
    }
    const kyArray<kyVec3>& coordinates;
    const kyArray<kyVec4>& colors;
    const kyArray<kyVec3>& normals;
    const kyArray<unsigned char>& edges;
    const kyArray<kyWeight>& weights;
    int colorBind;
    int normalBind;
    std::vector<int> texBinds;
    std::vector<const kyArray<kyVec2>*> texCoordinates;
};

/// One corner of a piece held as a vertex object.
struct kyPolygonPassVertex
{
    const kyVertex& v;
    const kyVec3& position() const { return v.m_position; }
    const kyVec4& color() const { return v.m_color; }
    const kyVec3& normal() const { return v.m_normal; }
    const kyVec2& texCoordinate(unsigned int u) const { return v.m_texCoordinates.get(u); }
    unsigned char edgeFlag() const { return v.m_edgeFlag; }
    const kyWeight& weight() const { return v.m_weight; }
};

/// One corner of a piece held as a running coordinate index k of primitive
/// j; read only where the geometry carries the value.
struct kyPolygonPassCorner
{
    const kyPolygonPassArrays& a;
    unsigned int j;
    unsigned int k;
    const kyVec3& position() const { return a.coordinates.get(k); }
    const kyVec4& color() const { return polygonPick(a.colors, a.colorBind, j, k); }
    const kyVec3& normal() const { return polygonPick(a.normals, a.normalBind, j, k); }
    const kyVec2& texCoordinate(unsigned int u) const { return polygonPick(*a.texCoordinates[u], a.texBinds[u], j, k); }
    unsigned char edgeFlag() const { return a.edges.get(k); }
    const kyWeight& weight() const { return a.weights.get(k); }
};

/// The values of a piece's first corner that the bindings compare against.
struct kyPolygonPassLead
{
    kyVec4 color;
    kyVec3 normal;
    std::vector<kyVec2> texCoordinates;
};

} // namespace

kyPolygonOptimizer::kyPolygonOptimizer()
    : m_geometry(nullptr), m_rotating(false), m_level(0), m_hasNormals(false), m_hasTexCoordinates(false),
      m_hasEdgeFlags(false), m_hasColors(false), m_hasWeights(false)
{
}

kyPolygonOptimizer::~kyPolygonOptimizer() = default;

unsigned char kyPolygonOptimizer::optimize(kyGeometry* geometry, kyGeoOptimizeLevel level)
{
    if (!geometry || geometry->getPrimLengthArray().getSize() == 0)
        return 0;
    // Lengths running past the coordinates describe no polygons.
    if (!kyOptimizerExpansion(geometry).lengthsFit())
        return 0;
    m_geometry = geometry;
    m_level = level;
    buildPieces();
    if (m_rotating)
        writeRotations();
    else
        writePieces(false, true);
    m_rotating = false;
    m_rotations.clear();
    m_pieces.clear();
    m_corners.clear();
    m_polygons.clear();
    return 1;
}

void kyPolygonOptimizer::readBindings()
{
    kyGeometry* g = m_geometry;
    m_hasNormals = g->getNormalBind() != KY_BIND_NONE;
    m_hasColors = g->getColorBind() != KY_BIND_NONE;
    m_hasEdgeFlags = g->getEdgeArray().getSize() != 0;
    m_hasWeights = g->getWeightArray().getSize() != 0;
    m_hasTexCoordinates = false;
    m_units = std::min(g->getTextureUnits(), g->getTexBindArray().getSize());
    for (unsigned int u = 0; u < m_units; ++u)
        m_hasTexCoordinates = m_hasTexCoordinates || g->getTexBind(u) != KY_BIND_NONE;
}

void kyPolygonOptimizer::buildPolygons()
{
    readBindings();
    kyGeometry* g = m_geometry;
    const kyOptimizerExpansion reader(g);
    const kyArray<unsigned int>& lengths = g->getPrimLengthArray();
    unsigned int k = 0;
    for (unsigned int d = 0; d < lengths.getSize(); ++d) {
        kyRefPointer<kyPolygon> polygon = new kyPolygon;
        kyVertexRefList& loop = polygon->getVertices();
        const unsigned int length = lengths.get(d);
        for (unsigned int l = 0; l < length; ++l)
            loop.append(reader.gather(d, k++));
        m_polygons.append(polygon.get());
    }
}

void kyPolygonOptimizer::buildPieces()
{
    readBindings();
    kyGeometry* g = m_geometry;
    const kyOptimizerExpansion reader(g);
    const kyArray<unsigned int>& lengths = g->getPrimLengthArray();
    // Rotation mode while every primitive is one whole fan: it needs the
    // per-vertex arrays to end where the primitives do, and piece normals
    // are not kept (flat normals), nor weights moved.
    unsigned long long sum = 0;
    for (unsigned int d = 0; d < lengths.getSize(); ++d)
        sum += lengths.get(d);
    const unsigned int size = g->getCoordinateArray().getSize();
    m_rotating = sum == size && !(m_level & KY_GEO_OPTIMIZE_FLAT_NORMALS) && !m_hasWeights &&
                 (!m_hasEdgeFlags || g->getEdgeArray().getSize() == size);
    m_rotations.clear();
    if (m_rotating)
        m_rotations.reserve(lengths.getSize());
    else
        endRotations();
    unsigned int k = 0;
    for (unsigned int d = 0; d < lengths.getSize(); ++d) {
        const unsigned int length = lengths.get(d);
        if (length > 2 && addSingleFan(d, k, length)) {
            k += length;
            continue;
        }
        // A primitive that gives no piece, or other pieces than itself.
        if (m_rotating)
            endRotations();
        if (length > 2) {
            kyRefPointer<kyPolygon> polygon = new kyPolygon;
            kyVertexRefList& loop = polygon->getVertices();
            for (unsigned int l = 0; l < length; ++l)
                loop.append(reader.gather(d, k + l));
            polygon->calcNormal(1);
            auto* last = m_polygons.getLastNode();
            tessellate(*polygon);
            for (auto* node = last ? last->m_next : m_polygons.getFirstNode(); node; node = node->m_next)
                m_pieces.push_back({node->m_item, 0, node->m_item->getVertexCount(), d, node->m_item->m_normal});
        }
        k += length;
    }
}

bool kyPolygonOptimizer::addSingleFan(unsigned int primitive, unsigned int k, unsigned int n)
{
    // The cutter walks the ring of loops below its grid size; this follows
    // it test for test on the geometry's arrays as long as it cuts one fan.
    constexpr unsigned int LIMIT = POLYGON_SINGLE_FAN_LIMIT;
    if (n > LIMIT)
        return false;
    const kyGeometry& g = *m_geometry;
    const kyArray<kyVec3>& coordinates = g.getCoordinateArray();
    // Storage for the first n entries, each written before it is read: the
    // vectors' constructors would clear all of it for every polygon.
    alignas(kyVec3) unsigned char positionStorage[sizeof(kyVec3) * LIMIT];
    alignas(kyVec2) unsigned char planeStorage[sizeof(kyVec2) * LIMIT];
    kyVec3* const positions = std::launder(reinterpret_cast<kyVec3*>(positionStorage));
    kyVec2* const plane = std::launder(reinterpret_cast<kyVec2*>(planeStorage));
    unsigned int next[LIMIT];
    for (unsigned int i = 0; i < n; ++i) {
        positions[i] = coordinates.get(k + i);
        next[i] = i + 1 == n ? 0 : i + 1;
    }
    const kyVec3 normal = kyPolygonPlane::fanNormal(n, [&positions](unsigned int i) { return positions[i]; });
    const kyPolygonPlane::Axes axes(normal);
    bool finite = true;
    for (unsigned int i = 0; i < n; ++i) {
        plane[i] = axes.position(positions[0], positions[i]);
        finite = finite && std::isfinite(plane[i].x) && std::isfinite(plane[i].y);
    }
    // The first reflex corner from the second vertex on, at most once around.
    // Without one every corner's turn is known, the next one's among them.
    unsigned int q = 0, p = 1, r = 2;
    float nextTurn = 0.0f;
    bool around = true;
    for (unsigned int step = 0; step < n; ++step) {
        const float turn = polygonTurn(positions[q], positions[p], positions[r], normal);
        if (step == 1)
            nextTurn = turn;
        if (turn > 0.0f) {
            around = false;
            break;
        }
        q = p;
        p = r;
        r = next[r];
    }
    unsigned int s = next[r];
    // Once around, p is the second vertex again and the turn at r was the
    // second one taken.
    const float turn = around ? nextTurn : polygonTurn(positions[p], positions[r], positions[s], normal);
    if (!(static_cast<double>(turn) <= 1e-8))
        return false;
    // The fan around p must take every triangle up to p again.
    for (;;) {
        // The last triangle (the ring is p, r, s) with finite corners has
        // nothing left that could block it (see polygonRingBlocked).
        if (!(finite && next[s] == p) && polygonRingBlocked(plane, next, p, r, s))
            return false;
        next[p] = s;
        const unsigned int t = next[s];
        if (t == p)
            break;
        if (static_cast<double>(polygonTurn(positions[p], positions[s], positions[t], normal)) > 1e-8)
            return false;
        r = s;
        s = t;
    }
    // The piece is the loop from p round, every vertex as read; then
    // kyPolygon::clean, on a ring of piece positions (head: the list's first).
    unsigned int order[LIMIT], link[LIMIT];
    for (unsigned int i = 0; i < n; ++i) {
        order[i] = p + i < n ? p + i : p + i - n;
        link[i] = i + 1 == n ? 0 : i + 1;
    }
    unsigned int size = n, head = 0;
    if (m_level != KY_GEO_OPTIMIZE_KEEP_BINDINGS) {
        const bool keepEdges = (m_level & KY_GEO_OPTIMIZE_KEEP_EDGES) != 0 && m_hasEdgeFlags;
        const kyArray<unsigned char>& edges = g.getEdgeArray();
        unsigned int a = 0, b = link[a], c = link[b];
        for (unsigned int step = 0; step < size && size >= 3; ++step) {
            if (keepEdges && edges.get(k + order[a]) != edges.get(k + order[b])) {
                a = b;
            } else if (kyPolygonPlane::collinear(positions[order[a]], positions[order[b]], positions[order[c]])) {
                if (b == head)
                    head = link[b];
                link[a] = link[b];
                --size;
            } else {
                a = b;
            }
            b = c;
            c = link[b];
        }
    }
    if (m_rotating) {
        if (size == n) {
            m_rotations.push_back(static_cast<unsigned char>(p));
            return true;
        }
        endRotations();
    }
    if (size < 3)
        return true;
    m_pieces.push_back({nullptr, static_cast<unsigned int>(m_corners.size()), size, primitive, normal});
    for (unsigned int i = head, c = 0; c < size; ++c, i = link[i])
        m_corners.push_back(k + order[i]);
    return true;
}

void kyPolygonOptimizer::endRotations()
{
    m_rotating = false;
    const kyArray<unsigned int>& lengths = m_geometry->getPrimLengthArray();
    m_pieces.reserve(lengths.getSize());
    m_corners.reserve(m_geometry->getCoordinateArray().getSize());
    unsigned int k = 0;
    for (unsigned int d = 0; d < m_rotations.size(); ++d) {
        const unsigned int n = lengths.get(d), r = m_rotations[d];
        // Without flat normals a corner-list piece's normal is never read.
        m_pieces.push_back({nullptr, static_cast<unsigned int>(m_corners.size()), n, d, kyVec3(0, 0, 0)});
        for (unsigned int i = 0; i < n; ++i)
            m_corners.push_back(k + (r + i < n ? r + i : r + i - n));
        k += n;
    }
    m_rotations.clear();
}

void kyPolygonOptimizer::finishPiece(kyPolygon* piece)
{
    kyRefPointer<kyPolygon> hold(piece);
    piece->clean(m_level);
    if (piece->getVertexCount() > 2)
        m_polygons.append(piece);
}

void kyPolygonOptimizer::tessellate(kyGeometry* geometry, kyGeoOptimizeLevel level, kyPolygon& polygon)
{
    m_geometry = geometry;
    m_level = level;
    tessellate(polygon);
}

void kyPolygonOptimizer::tessellate(kyPolygon& polygon)
{
    kyVertexRefList& loop = polygon.getVertices();
    const unsigned int n = loop.getSize();
    if (n < 3)
        return;
    const kyVec3 normal = polygon.m_normal;
    // A working copy of the loop: the plane positions in one array, linked
    // both ways, so that the tests of every cut walk contiguous memory. The
    // loop itself loses each vertex the cutter removes, entry by entry (a
    // stitched loop holds its bridge vertices twice).
    std::vector<kyPolygonPassNode*> nodes(n);
    std::vector<kyVec2> plane(n);
    std::vector<kyVec3> positions(n);
    std::vector<unsigned int> next(n);
    unsigned int count = 0;
    for (kyPolygonPassNode* node = loop.getFirstNode(); node; node = node->m_next, ++count) {
        nodes[count] = node;
        plane[count] = node->m_item->m_planePosition;
        positions[count] = node->m_item->m_position;
        next[count] = count + 1 == n ? 0 : count + 1;
    }
    const auto position = [&](unsigned int v) -> const kyVec3& { return positions[v]; };
    // Both tests of a cut see only the vertices inside the bounding rectangle
    // of its triangle (the cut's own rectangle lies within it): a vertex
    // outside it is never inside the triangle and starts no edge the cut
    // counts. Larger loops therefore find their candidates through a grid
    // of the plane positions; smaller ones, or loops with positions that
    // are not finite, walk the ring.
    float lowX = plane[0].x, highX = lowX, lowY = plane[0].y, highY = lowY;
    for (const kyVec2& v : plane) {
        lowX = std::fmin(lowX, v.x);
        highX = std::fmax(highX, v.x);
        lowY = std::fmin(lowY, v.y);
        highY = std::fmax(highY, v.y);
    }
    bool grid = n >= 32;
    for (unsigned int v = 0; grid && v < n; ++v)
        grid = std::isfinite(plane[v].x) && std::isfinite(plane[v].y);
    const unsigned int side = grid ? static_cast<unsigned int>(std::sqrt(n / 2.0)) + 1 : 0;
    const float cellX = side && highX > lowX ? (highX - lowX) / static_cast<float>(side) : 1.0f;
    const float cellY = side && highY > lowY ? (highY - lowY) / static_cast<float>(side) : 1.0f;
    const auto cellOf = [&](float value, float low, float cell) {
        const float at = (value - low) / cell;
        return at <= 0.0f ? 0u : (at >= static_cast<float>(side - 1) ? side - 1 : static_cast<unsigned int>(at));
    };
    // Each cell's vertices lie in cellItems from cellStart[cell], the live
    // ones before cellEnd[cell]: a vertex the cutter removes is swapped past
    // the end of its cell, so the searches never meet it again.
    std::vector<unsigned int> cellStart(side ? side * side + 1 : 0), cellEnd(side ? side * side : 0);
    std::vector<unsigned int> cellItems(side ? n : 0), cellOfVertex(side ? n : 0), slot(side ? n : 0);
    if (side) {
        // Counting sort of the vertices by cell.
        for (unsigned int v = 0; v < n; ++v) {
            cellOfVertex[v] = cellOf(plane[v].y, lowY, cellY) * side + cellOf(plane[v].x, lowX, cellX);
            ++cellStart[cellOfVertex[v] + 1];
        }
        for (unsigned int c = 1; c <= side * side; ++c)
            cellStart[c] += cellStart[c - 1];
        std::copy(cellStart.begin(), cellStart.end() - 1, cellEnd.begin());
        for (unsigned int v = 0; v < n; ++v) {
            slot[v] = cellEnd[cellOfVertex[v]]++;
            cellItems[slot[v]] = v;
        }
    }
    const auto retire = [&](unsigned int v) {
        if (!side)
            return;
        const unsigned int last = --cellEnd[cellOfVertex[v]];
        const unsigned int other = cellItems[last];
        cellItems[slot[v]] = other;
        slot[other] = slot[v];
        cellItems[last] = v;
        slot[v] = last;
    };
    // Whether the cut from a to c crosses an edge of what is left, or a
    // vertex left lies inside the triangle a, b, c.
    const auto blocked = [&](unsigned int a, unsigned int b, unsigned int c) {
        if (!side)
            return polygonRingBlocked(plane.data(), next.data(), a, b, c);
        const kyPolygonPlane::Cut cut(plane[a], plane[c]);
        const kyPolygonPlane::Triangle triangle(plane[a], plane[b], plane[c]);
        const auto test = [&](unsigned int v) {
            return triangle.holds(plane[v]) || cut.crossedBy(plane[v], plane[next[v]]);
        };
        // The rectangle grown by a little, against rounding at its edges.
        const float topY = std::fmax(plane[a].y, std::fmax(plane[b].y, plane[c].y));
        const unsigned int x0 = cellOf(triangle.minX - 0.01f * cellX, lowX, cellX);
        const unsigned int x1 = cellOf(triangle.maxX + 0.01f * cellX, lowX, cellX);
        const unsigned int y0 = cellOf(triangle.minY - 0.01f * cellY, lowY, cellY);
        const unsigned int y1 = cellOf(topY + 0.01f * cellY, lowY, cellY);
        for (unsigned int y = y0; y <= y1; ++y) {
            for (unsigned int x = x0; x <= x1; ++x) {
                const unsigned int cell = y * side + x;
                for (unsigned int i = cellStart[cell]; i < cellEnd[cell]; ++i) {
                    if (test(cellItems[i]))
                        return true;
                }
            }
        }
        return false;
    };

    // A vertex entering a piece is shared with the loop when the loop holds
    // it once and nothing else does: the cutter removes it from the loop
    // right after (or, for the piece's last vertex, copies it at the end),
    // so no edge flag change of the loop reaches the piece. Stitched loops
    // hold their bridge vertices twice; those are copied.
    const auto pieceVertex = [&](unsigned int v) -> kyVertex* {
        kyVertex* vertex = nodes[v]->m_item;
        return vertex->getRef() == 1 ? vertex : new kyVertex(*vertex);
    };
    unsigned int q = 0, p = next[q], r = next[p];
    unsigned int failures = 0;
    for (;;) {
        // The next reflex corner, at most once around.
        for (unsigned int step = 0; step < count && failures <= n; ++step) {
            if (polygonTurn(position(q), position(p), position(r), normal) > 0.0f)
                break;
            q = p;
            p = r;
            r = next[r];
        }
        unsigned int s = next[r];
        kyRefPointer<kyPolygon> piece;
        if (static_cast<double>(polygonTurn(position(p), position(r), position(s), normal)) <= 1e-8) {
            // A fan around p, triangle by triangle while each is empty and
            // its closing cut stays inside.
            for (;;) {
                if (blocked(p, r, s))
                    break;
                kyVertex& a = *nodes[p]->m_item;
                if (!piece.valid()) {
                    piece = new kyPolygon;
                    piece->m_normal = polygon.m_normal;
                    piece->m_planeTransform = polygon.m_planeTransform;
                    // p stays in the loop with its edge flag changed: the
                    // piece keeps a copy as it was.
                    piece->getVertices().append(new kyVertex(a));
                    piece->getVertices().append(pieceVertex(r));
                }
                piece->getVertices().append(pieceVertex(s));
                // r leaves the loop: p's edge now runs to s through the inside.
                loop.removeAfter(nodes[p]->m_next ? nodes[p] : nullptr);
                retire(r);
                next[p] = s;
                --count;
                a.m_edgeFlag = 0;
                const unsigned int t = next[s];
                if (t == p) {
                    finishPiece(piece.get());
                    return;
                }
                const bool stop =
                    static_cast<double>(polygonTurn(position(p), position(s), position(t), normal)) > 1e-8;
                r = s;
                s = t;
                if (stop)
                    break;
            }
        }
        if (!piece.valid()) {
            ++failures;
        } else {
            // The piece's last edge is the cut back to p. Its vertex stays in
            // the loop, so a shared one becomes the piece's own copy first.
            kyPolygonPassNode* last = piece->getVertices().getLastNode();
            if (last->m_item == nodes[r]->m_item) {
                kyVertex* own = new kyVertex(*last->m_item);
                own->ref();
                last->m_item->unref();
                last->m_item = own;
            }
            last->m_item->m_edgeFlag = 0;
            finishPiece(piece.get());
            failures = 0;
        }
        if (failures > 2 * n) {
            const kyString name = m_geometry ? m_geometry->getName() : kyString();
            if (!name.isEmpty())
                kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL,
                                   "Unable to convert polygon to renderable primitive in %s", name);
            else
                kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL,
                                   "Unable to convert polygon to renderable primitive");
            return;
        }
        if (count < 3)
            return;
        q = p;
        p = r;
        r = s;
    }
}

void kyPolygonOptimizer::polygonPieces()
{
    // Polygons without vertices have nothing to write.
    for (auto* node = m_polygons.getFirstNode(); node; node = node->m_next) {
        if (node->m_item->getVertexCount())
            m_pieces.push_back({node->m_item, 0, node->m_item->getVertexCount(), 0, node->m_item->m_normal});
    }
}

void kyPolygonOptimizer::writePieces(bool clearWhenEmpty, bool fans)
{
    kyGeometry* g = m_geometry;
    if (m_pieces.empty()) {
        if (!clearWhenEmpty)
            return;
        g->getCoordinateArray(true).setSize(0);
        g->getPrimLengthArray(true).setSize(0);
        g->getIndexArray(true).setSize(0);
        g->getEdgeArray(true).setSize(0);
        g->getWeightArray(true).setSize(0);
        for (unsigned int u = 0; u < g->getTextureUnits(); ++u)
            g->setTexBind(KY_BIND_NONE, u);
        g->setColorBind(KY_BIND_NONE);
        g->setNormalBind(KY_BIND_NONE);
        return;
    }
    const bool keep = (m_level & KY_GEO_OPTIMIZE_KEEP_BINDINGS) != 0;
    const bool flat = (m_level & KY_GEO_OPTIMIZE_FLAT_NORMALS) != 0;
    if (flat)
        m_hasNormals = true;
    const unsigned int units = m_hasTexCoordinates ? m_units : 0;
    // Corner lists read the arrays as they are now: the new ones are made
    // aside and take their place at the end.
    const kyPolygonPassArrays arrays(*g, units);
    int colorBind, normalBind;
    std::vector<int> texBinds;
    polygonStartBindings(*g, keep, m_hasColors, m_hasNormals, units, colorBind, normalBind, texBinds);

    // Every corner of a piece, as a vertex or from the arrays.
    const auto visit = [&](const Piece& piece, auto&& use) {
        if (piece.polygon) {
            for (auto* node = piece.polygon->getVertices().getFirstNode(); node; node = node->m_next)
                use(kyPolygonPassVertex{*node->m_item});
        } else {
            for (unsigned int i = piece.begin; i < piece.begin + piece.count; ++i)
                use(kyPolygonPassCorner{arrays, piece.primitive, m_corners[i]});
        }
    };
    // Flat normals give every corner its piece's normal.
    const auto take = [&](const Piece& piece, const auto& corner, kyPolygonPassLead& lead) {
        if (m_hasColors)
            lead.color = corner.color();
        lead.normal = flat ? piece.normal : (m_hasNormals ? corner.normal() : kyVec3(0, 0, 0));
        for (unsigned int u = 0; u < units; ++u) {
            if (texBinds[u] != KY_BIND_NONE)
                lead.texCoordinates[u] = corner.texCoordinate(u);
        }
    };
    const auto lead = [&](const Piece& piece, kyPolygonPassLead& out) {
        if (piece.polygon)
            take(piece, kyPolygonPassVertex{*piece.polygon->getVertices().getFirst()}, out);
        else
            take(piece, kyPolygonPassCorner{arrays, piece.primitive, m_corners[piece.begin]}, out);
    };
    kyPolygonPassLead first, local;
    first.texCoordinates.resize(units);
    local.texCoordinates.resize(units);
    lead(m_pieces.front(), first);

    // The bindings rise only for values the geometry carries: without any,
    // the pass over the corners only counts them. A corner list whose every
    // value comes from an array bound overall carries that one value at each
    // corner: only its comparison with the first piece's can change a binding.
    bool raise = m_hasColors || m_hasNormals;
    bool overall = (!m_hasColors || arrays.colorBind == KY_BIND_OVERALL) &&
                   (!m_hasNormals || (!flat && arrays.normalBind == KY_BIND_OVERALL));
    for (unsigned int u = 0; u < units; ++u) {
        raise = raise || texBinds[u] != KY_BIND_NONE;
        overall = overall && (texBinds[u] == KY_BIND_NONE || arrays.texBinds[u] == KY_BIND_OVERALL);
    }
    unsigned int total = 0;
    for (const Piece& piece : m_pieces) {
        total += piece.count;
        if (!raise)
            continue;
        if (overall && !piece.polygon) {
            const kyPolygonPassCorner v{arrays, piece.primitive, m_corners[piece.begin]};
            if (m_hasColors)
                polygonRaise(colorBind, v.color(), v.color(), first.color);
            if (m_hasNormals)
                polygonRaise(normalBind, v.normal(), v.normal(), first.normal);
            for (unsigned int u = 0; u < units; ++u) {
                if (texBinds[u] != KY_BIND_NONE)
                    polygonRaise(texBinds[u], v.texCoordinate(u), v.texCoordinate(u), first.texCoordinates[u]);
            }
            continue;
        }
        lead(piece, local);
        visit(piece, [&](const auto& v) {
            if (m_hasColors)
                polygonRaise(colorBind, v.color(), local.color, first.color);
            if (m_hasNormals)
                polygonRaise(normalBind, flat ? piece.normal : v.normal(), local.normal, first.normal);
            for (unsigned int u = 0; u < units; ++u) {
                if (texBinds[u] != KY_BIND_NONE)
                    polygonRaise(texBinds[u], v.texCoordinate(u), local.texCoordinates[u], first.texCoordinates[u]);
            }
        });
    }

    const unsigned int count = static_cast<unsigned int>(m_pieces.size());
    kyArray<unsigned int> lengths;
    kyArray<kyVec3> coordinates, normals;
    kyArray<unsigned char> edges;
    kyArray<kyWeight> weights;
    kyArray<kyVec4> colors;
    // Every entry of the arrays below is written in the loop after them
    // (per primitive: each piece; per vertex: each corner), so they need not
    // be cleared first.
    lengths.setSizeForOverwrite(count);
    coordinates.setSizeForOverwrite(total);
    if (m_hasEdgeFlags)
        edges.setSizeForOverwrite(total);
    if (m_hasWeights)
        weights.setSize(total);
    kyOptimizerExpansion::sizeByBinding(colors, colorBind, count, total, first.color, true);
    kyOptimizerExpansion::sizeByBinding(normals, normalBind, count, total, first.normal, true);
    std::vector<kyArray<kyVec2>> texArrays(units);
    for (unsigned int u = 0; u < units; ++u)
        kyOptimizerExpansion::sizeByBinding(texArrays[u], texBinds[u], count, total, first.texCoordinates[u], true);

    unsigned int k = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const Piece& piece = m_pieces[i];
        lengths[i] = piece.count;
        if (colorBind == KY_BIND_PER_PRIM || normalBind == KY_BIND_PER_PRIM) {
            lead(piece, local);
            if (colorBind == KY_BIND_PER_PRIM)
                colors[i] = local.color;
            if (normalBind == KY_BIND_PER_PRIM)
                normals[i] = local.normal;
        }
        for (unsigned int u = 0; u < units; ++u) {
            if (texBinds[u] == KY_BIND_PER_PRIM) {
                lead(piece, local);
                texArrays[u][i] = local.texCoordinates[u];
            }
        }
        visit(piece, [&](const auto& v) {
            coordinates[k] = v.position();
            if (m_hasEdgeFlags)
                edges[k] = v.edgeFlag();
            if (m_hasWeights)
                weights[k] = v.weight();
            if (colorBind == KY_BIND_PER_VERTEX)
                colors[k] = v.color();
            if (normalBind == KY_BIND_PER_VERTEX)
                normals[k] = flat ? piece.normal : v.normal();
            for (unsigned int u = 0; u < units; ++u) {
                if (texBinds[u] == KY_BIND_PER_VERTEX)
                    texArrays[u][k] = v.texCoordinate(u);
            }
            ++k;
        });
    }

    g->setGeoPrimType(fans ? KY_PRIM_TRI_FANS : KY_PRIM_POLYS);
    g->setColorBind(static_cast<kyGeoAttribBinding>(colorBind));
    g->setNormalBind(static_cast<kyGeoAttribBinding>(normalBind));
    for (unsigned int u = 0; u < units; ++u)
        g->setTexBind(static_cast<kyGeoAttribBinding>(texBinds[u]), u);
    g->getPrimLengthArray(true).swap(lengths);
    g->getCoordinateArray(true).swap(coordinates);
    if (m_hasEdgeFlags)
        g->getEdgeArray(true).swap(edges);
    else
        g->getEdgeArray(true).setSize(0);
    if (m_hasWeights)
        g->getWeightArray(true).swap(weights);
    // An array whose binding is none stays as it is.
    kyArray<kyVec4>& colorTarget = g->getColorArray(true);
    if (colorBind != KY_BIND_NONE)
        colorTarget.swap(colors);
    kyArray<kyVec3>& normalTarget = g->getNormalArray(true);
    if (normalBind != KY_BIND_NONE)
        normalTarget.swap(normals);
    for (unsigned int u = 0; u < units; ++u) {
        kyArray<kyVec2>& target = g->getTexCoordinateArray(u, true);
        if (texBinds[u] != KY_BIND_NONE)
            target.swap(texArrays[u]);
    }
}

void kyPolygonOptimizer::writeRotations()
{
    // The same bindings and values as writePieces gives for pieces that are
    // whole primitives: piece j is primitive j from corner m_rotations[j]
    // round. The bindings do not depend on the order the corners are
    // compared in, only on each corner against its piece's first and the
    // geometry's first piece's.
    kyGeometry* g = m_geometry;
    const bool keep = (m_level & KY_GEO_OPTIMIZE_KEEP_BINDINGS) != 0;
    const unsigned int units = m_hasTexCoordinates ? m_units : 0;
    const kyPolygonPassArrays arrays(*g, units);
    int colorBind, normalBind;
    std::vector<int> texBinds;
    polygonStartBindings(*g, keep, m_hasColors, m_hasNormals, units, colorBind, normalBind, texBinds);
    const kyArray<unsigned int>& lengths = g->getPrimLengthArray();
    const unsigned int count = lengths.getSize();
    const unsigned int total = g->getCoordinateArray().getSize();
    const auto lead = [&](unsigned int j, unsigned int k, kyPolygonPassLead& out) {
        const kyPolygonPassCorner v{arrays, j, k + m_rotations[j]};
        if (m_hasColors)
            out.color = v.color();
        out.normal = m_hasNormals ? v.normal() : kyVec3(0, 0, 0);
        for (unsigned int u = 0; u < units; ++u) {
            if (texBinds[u] != KY_BIND_NONE)
                out.texCoordinates[u] = v.texCoordinate(u);
        }
    };
    kyPolygonPassLead first, local;
    first.texCoordinates.resize(units);
    local.texCoordinates.resize(units);
    lead(0, 0, first);

    bool raise = m_hasColors || m_hasNormals;
    bool overall = (!m_hasColors || arrays.colorBind == KY_BIND_OVERALL) &&
                   (!m_hasNormals || arrays.normalBind == KY_BIND_OVERALL);
    for (unsigned int u = 0; u < units; ++u) {
        raise = raise || texBinds[u] != KY_BIND_NONE;
        overall = overall && (texBinds[u] == KY_BIND_NONE || arrays.texBinds[u] == KY_BIND_OVERALL);
    }
    // With every carried value from an array bound overall, each corner
    // carries the first piece's values bit for bit, which raise nothing.
    if (raise && !overall) {
        for (unsigned int j = 0, k = 0; j < count; k += lengths.get(j), ++j) {
            lead(j, k, local);
            for (unsigned int i = k; i < k + lengths.get(j); ++i) {
                const kyPolygonPassCorner v{arrays, j, i};
                if (m_hasColors)
                    polygonRaise(colorBind, v.color(), local.color, first.color);
                if (m_hasNormals)
                    polygonRaise(normalBind, v.normal(), local.normal, first.normal);
                for (unsigned int u = 0; u < units; ++u) {
                    if (texBinds[u] != KY_BIND_NONE)
                        polygonRaise(texBinds[u], v.texCoordinate(u), local.texCoordinates[u],
                                     first.texCoordinates[u]);
                }
            }
        }
    }

    // An array keeps its place when its binding stays and it holds exactly
    // what the binding asks for: per vertex it is rotated where it is, per
    // primitive and overall it already holds each piece's value. The others
    // are made anew from the arrays as they are.
    const auto stays = [&](int out, int in, unsigned int size) {
        return out == in && size == (out == KY_BIND_PER_VERTEX ? total : (out == KY_BIND_PER_PRIM ? count : 1u));
    };
    const bool colorsStay = colorBind == KY_BIND_NONE || stays(colorBind, arrays.colorBind, arrays.colors.getSize());
    const bool normalsStay =
        normalBind == KY_BIND_NONE || stays(normalBind, arrays.normalBind, arrays.normals.getSize());
    std::vector<char> texStay(units, 1);
    bool allStay = colorsStay && normalsStay;
    for (unsigned int u = 0; u < units; ++u) {
        texStay[u] = texBinds[u] == KY_BIND_NONE ||
                     stays(texBinds[u], arrays.texBinds[u], arrays.texCoordinates[u]->getSize());
        allStay = allStay && texStay[u];
    }
    kyArray<kyVec4> colors;
    kyArray<kyVec3> normals;
    std::vector<kyArray<kyVec2>> texArrays(units);
    if (!allStay) {
        if (!colorsStay)
            kyOptimizerExpansion::sizeByBinding(colors, colorBind, count, total, first.color, true);
        if (!normalsStay)
            kyOptimizerExpansion::sizeByBinding(normals, normalBind, count, total, first.normal, true);
        for (unsigned int u = 0; u < units; ++u) {
            if (!texStay[u])
                kyOptimizerExpansion::sizeByBinding(texArrays[u], texBinds[u], count, total,
                                                    first.texCoordinates[u], true);
        }
        for (unsigned int j = 0, k = 0; j < count; k += lengths.get(j), ++j) {
            const unsigned int n = lengths.get(j), r = m_rotations[j];
            lead(j, k, local);
            if (!colorsStay && colorBind == KY_BIND_PER_PRIM)
                colors[j] = local.color;
            if (!normalsStay && normalBind == KY_BIND_PER_PRIM)
                normals[j] = local.normal;
            for (unsigned int u = 0; u < units; ++u) {
                if (!texStay[u] && texBinds[u] == KY_BIND_PER_PRIM)
                    texArrays[u][j] = local.texCoordinates[u];
            }
            for (unsigned int c = 0; c < n; ++c) {
                const kyPolygonPassCorner v{arrays, j, k + (r + c < n ? r + c : r + c - n)};
                if (!colorsStay && colorBind == KY_BIND_PER_VERTEX)
                    colors[k + c] = v.color();
                if (!normalsStay && normalBind == KY_BIND_PER_VERTEX)
                    normals[k + c] = v.normal();
                for (unsigned int u = 0; u < units; ++u) {
                    if (!texStay[u] && texBinds[u] == KY_BIND_PER_VERTEX)
                        texArrays[u][k + c] = v.texCoordinate(u);
                }
            }
        }
    }

    // Every read of the old arrays is done: now they change where they are.
    // A whole piece comes from addSingleFan: each rotation goes through a copy.
    const auto rotate = [&](auto& array) {
        typedef std::remove_reference_t<decltype(array[0])> Value;
        Value held[POLYGON_SINGLE_FAN_LIMIT];
        for (unsigned int j = 0, k = 0; j < count; k += lengths.get(j), ++j) {
            const unsigned int n = lengths.get(j), r = m_rotations[j];
            if (!r)
                continue;
            Value* at = &array[k];
            for (unsigned int i = 0; i < n; ++i)
                held[i] = at[r + i < n ? r + i : r + i - n];
            for (unsigned int i = 0; i < n; ++i)
                at[i] = held[i];
        }
    };
    g->setGeoPrimType(KY_PRIM_TRI_FANS);
    g->setColorBind(static_cast<kyGeoAttribBinding>(colorBind));
    g->setNormalBind(static_cast<kyGeoAttribBinding>(normalBind));
    for (unsigned int u = 0; u < units; ++u)
        g->setTexBind(static_cast<kyGeoAttribBinding>(texBinds[u]), u);
    g->getPrimLengthArray(true);
    rotate(g->getCoordinateArray(true));
    if (m_hasEdgeFlags)
        rotate(g->getEdgeArray(true));
    else
        g->getEdgeArray(true).setSize(0);
    const auto place = [&](auto& target, auto& made, bool stay, int binding) {
        if (binding == KY_BIND_NONE)
            return;
        if (!stay)
            target.swap(made);
        else if (binding == KY_BIND_PER_VERTEX)
            rotate(target);
    };
    place(g->getColorArray(true), colors, colorsStay, colorBind);
    place(g->getNormalArray(true), normals, normalsStay, normalBind);
    for (unsigned int u = 0; u < units; ++u)
        place(g->getTexCoordinateArray(u, true), texArrays[u], texStay[u] != 0, texBinds[u]);
}

kyPolygonWinding kyPolygonOptimizer::polygonWinding(kyGeometry* geometry, const kyVec3& direction)
{
    if (!geometry || geometry->getPrimLengthArray().getSize() == 0 || !geometry->checkValidArrays(1))
        return 0;
    m_geometry = geometry;
    buildPolygons();
    kyPolygonWinding winding = 0;
    for (auto* node = m_polygons.getFirstNode(); node; node = node->m_next) {
        kyPolygon& polygon = *node->m_item;
        polygon.calcNormal(0);
        const float d = polygon.m_normal.x * direction.x + polygon.m_normal.y * direction.y +
                        polygon.m_normal.z * direction.z;
        if (d < 0)
            winding |= KY_POLYGON_WINDING_AGAINST;
        else if (d > 0)
            winding |= KY_POLYGON_WINDING_ALONG;
    }
    m_polygons.clear();
    return winding;
}

namespace {

/// A tree of nested polygons, depth first: the polygon, then what it holds.
void polygonFlatten(kyPolygon* polygon, kyRefList<kyPolygon>& out)
{
    out.append(polygon);
    for (auto* node = polygon->m_subPolygons.getFirstNode(); node; node = node->m_next)
        polygonFlatten(node->m_item, out);
}

} // namespace

void kyPolygonOptimizer::stitchGeometry(kyGeometry* geometry, const kyVec3& direction, kyStitchSettings settings,
                                        float tolerance)
{
    if (!geometry || geometry->getPrimLengthArray().getSize() == 0 || settings == KY_STITCH_NONE ||
        !geometry->checkValidArrays(1))
        return;
    m_geometry = geometry;
    // The write-back of a stitch derives every binding afresh.
    m_level = 0;
    buildPolygons();
    std::vector<kyRefPointer<kyPolygon>> all;
    all.reserve(m_polygons.getSize());
    for (auto* node = m_polygons.getFirstNode(); node; node = node->m_next) {
        kyPolygon& polygon = *node->m_item;
        polygon.calcNormal(1);
        const float d = polygon.m_normal.x * direction.x + polygon.m_normal.y * direction.y +
                        polygon.m_normal.z * direction.z;
        polygon.m_winding = d < 0 ? 1u : (d > 0 ? 2u : 0u);
        all.emplace_back(node->m_item);
    }
    // Nesting: the polygons facing the direction leave the list for the trees.
    m_polygons.clear();
    for (const kyRefPointer<kyPolygon>& held : all) {
        kyPolygon* polygon = held.get();
        const kyVec3& n = polygon->m_normal;
        const double facing = std::fabs(static_cast<double>(n.x * direction.x + n.y * direction.y + n.z * direction.z));
        if (!(facing > 0.9)) {
            m_polygons.append(polygon);
            continue;
        }
        bool placed = false;
        for (auto* node = m_roots.getFirstNode(); node; node = node->m_next) {
            kyPolygon* root = node->m_item;
            if (root->addSubPoly(polygon, tolerance)) {
                placed = true;
                break;
            }
            if (polygon->addSubPoly(root, tolerance)) {
                m_roots.remove(root);
                break;
            }
        }
        if (!placed)
            m_roots.append(polygon);
    }
    if (settings == KY_STITCH_MERGE_HOLES) {
        // Roots appended on the way (the islands) are visited too.
        for (auto* node = m_roots.getFirstNode(); node; node = node->m_next) {
            kyPolygon* outline = node->m_item;
            for (auto* hole = outline->m_subPolygons.getFirstNode(); hole; hole = hole->m_next) {
                for (auto* island = hole->m_item->m_subPolygons.getFirstNode(); island; island = island->m_next)
                    m_roots.append(island->m_item);
                hole->m_item->m_subPolygons.clear();
            }
            outline->subtractPolyList(outline->m_subPolygons);
            m_polygons.append(outline);
            if (outline->m_winding != 2)
                outline->reverse();
        }
    } else {
        for (auto* node = m_roots.getFirstNode(); node; node = node->m_next)
            polygonFlatten(node->m_item, m_polygons);
    }
    polygonPieces();
    writePieces(true, false);
    m_pieces.clear();
    // Trees hold references both ways down; let them go before the lists.
    for (const kyRefPointer<kyPolygon>& held : all)
        held->m_subPolygons.clear();
    m_roots.clear();
    m_polygons.clear();
}
