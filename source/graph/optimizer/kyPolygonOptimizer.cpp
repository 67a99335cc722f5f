#include "kyPolygonOptimizer.h"

#include "kyGeometry.h"
#include "kyMessage.h"
#include "implementation/kyOptimizerExpansion.h"
#include "implementation/kyPolygonPlane.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

typedef kyVertexRefList::Node kyPolygonPassNode;

/// The turn at b from a to c against the normal: above 0 where b is reflex
/// in a loop wound along the normal.
float polygonTurn(const kyVec3& a, const kyVec3& b, const kyVec3& c, const kyVec3& n)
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

} // namespace

kyPolygonOptimizer::kyPolygonOptimizer()
    : m_geometry(nullptr), m_level(0), m_hasNormals(false), m_hasTexCoordinates(false), m_hasEdgeFlags(false),
      m_hasColors(false), m_hasWeights(false)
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
    buildPolygons(true);
    writePolygons(false, true);
    m_polygons.clear();
    return 1;
}

void kyPolygonOptimizer::buildPolygons(bool immediate)
{
    kyGeometry* g = m_geometry;
    const kyOptimizerExpansion reader(g);
    m_hasNormals = g->getNormalBind() != KY_BIND_NONE;
    m_hasColors = g->getColorBind() != KY_BIND_NONE;
    m_hasEdgeFlags = g->getEdgeArray().getSize() != 0;
    m_hasWeights = g->getWeightArray().getSize() != 0;
    m_hasTexCoordinates = false;
    for (unsigned int u = 0; u < g->getTextureUnits() && u < g->getTexBindArray().getSize(); ++u)
        m_hasTexCoordinates = m_hasTexCoordinates || g->getTexBind(u) != KY_BIND_NONE;
    const kyArray<unsigned int>& lengths = g->getPrimLengthArray();
    unsigned int k = 0;
    for (unsigned int d = 0; d < lengths.getSize(); ++d) {
        kyRefPointer<kyPolygon> polygon = new kyPolygon;
        kyVertexRefList& loop = polygon->getVertices();
        const unsigned int length = lengths.get(d);
        for (unsigned int l = 0; l < length; ++l)
            loop.append(reader.gather(d, k++));
        if (!immediate) {
            m_polygons.append(polygon.get());
        } else if (loop.getSize() > 2) {
            polygon->calcNormal(1);
            tessellate(*polygon);
        }
    }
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
        const kyPolygonPlane::Cut cut(plane[a], plane[c]);
        const kyPolygonPlane::Triangle triangle(plane[a], plane[b], plane[c]);
        const auto test = [&](unsigned int v) {
            return triangle.holds(plane[v]) || cut.crossedBy(plane[v], plane[next[v]]);
        };
        if (!side) {
            unsigned int v = a;
            do {
                if (test(v))
                    return true;
                v = next[v];
            } while (v != a);
            return false;
        }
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

void kyPolygonOptimizer::writePolygons(bool clearWhenEmpty, bool fans)
{
    kyGeometry* g = m_geometry;
    // Polygons without vertices have nothing to write.
    std::vector<kyPolygon*> polygons;
    polygons.reserve(m_polygons.getSize());
    for (auto* node = m_polygons.getFirstNode(); node; node = node->m_next) {
        if (node->m_item->getVertexCount())
            polygons.push_back(node->m_item);
    }
    if (polygons.empty()) {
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
    kyVertex& first = *polygons.front()->getVertices().getFirst();
    if (flat) {
        first.m_normal = polygons.front()->m_normal;
        m_hasNormals = true;
    }
    int colorBind = m_hasColors ? polygonStartBinding(keep, g->getColorBind()) : KY_BIND_NONE;
    int normalBind = m_hasNormals ? polygonStartBinding(keep, g->getNormalBind()) : KY_BIND_NONE;
    const unsigned int units = m_hasTexCoordinates ? first.m_texCoordinates.getSize() : 0;
    std::vector<int> texBinds(units, KY_BIND_NONE);
    for (unsigned int u = 0; u < units; ++u) {
        // A unit bound none has no coordinates to carry.
        if (u < g->getTexBindArray().getSize() && g->getTexBind(u) != KY_BIND_NONE)
            texBinds[u] = polygonStartBinding(keep, g->getTexBind(u));
    }

    unsigned int total = 0;
    for (kyPolygon* polygon : polygons) {
        kyVertexRefList& loop = polygon->getVertices();
        kyVertex& lead = *loop.getFirst();
        if (flat)
            lead.m_normal = polygon->m_normal;
        total += loop.getSize();
        for (auto* node = loop.getFirstNode(); node; node = node->m_next) {
            kyVertex& v = *node->m_item;
            if (m_hasColors)
                polygonRaise(colorBind, v.m_color, lead.m_color, first.m_color);
            if (flat)
                v.m_normal = lead.m_normal;
            if (m_hasNormals)
                polygonRaise(normalBind, v.m_normal, lead.m_normal, first.m_normal);
            for (unsigned int u = 0; u < units; ++u) {
                if (texBinds[u] != KY_BIND_NONE)
                    polygonRaise(texBinds[u], v.m_texCoordinates.get(u), lead.m_texCoordinates.get(u),
                                 first.m_texCoordinates.get(u));
            }
        }
    }

    const unsigned int count = static_cast<unsigned int>(polygons.size());
    g->setGeoPrimType(fans ? KY_PRIM_TRI_FANS : KY_PRIM_POLYS);
    g->setColorBind(static_cast<kyGeoAttribBinding>(colorBind));
    g->setNormalBind(static_cast<kyGeoAttribBinding>(normalBind));
    for (unsigned int u = 0; u < units; ++u)
        g->setTexBind(static_cast<kyGeoAttribBinding>(texBinds[u]), u);
    kyArray<unsigned int>& lengths = g->getPrimLengthArray(true);
    kyArray<kyVec3>& coordinates = g->getCoordinateArray(true);
    lengths.setSize(count);
    coordinates.setSize(total);
    kyArray<unsigned char>& edges = g->getEdgeArray(true);
    edges.setSize(m_hasEdgeFlags ? total : 0);
    kyArray<kyWeight>* weights = m_hasWeights ? &g->getWeightArray(true) : nullptr;
    if (weights)
        weights->setSize(total);
    kyArray<kyVec4>& colors = g->getColorArray(true);
    kyArray<kyVec3>& normals = g->getNormalArray(true);
    kyOptimizerExpansion::sizeByBinding(colors, colorBind, count, total, first.m_color);
    kyOptimizerExpansion::sizeByBinding(normals, normalBind, count, total, first.m_normal);
    std::vector<kyArray<kyVec2>*> texArrays(units, nullptr);
    for (unsigned int u = 0; u < units; ++u) {
        texArrays[u] = &g->getTexCoordinateArray(u, true);
        kyOptimizerExpansion::sizeByBinding(*texArrays[u], texBinds[u], count, total, first.m_texCoordinates.get(u));
    }

    unsigned int k = 0;
    for (unsigned int i = 0; i < count; ++i) {
        kyVertexRefList& loop = polygons[i]->getVertices();
        const kyVertex& lead = *loop.getFirst();
        lengths[i] = loop.getSize();
        if (colorBind == KY_BIND_PER_PRIM)
            colors[i] = lead.m_color;
        if (normalBind == KY_BIND_PER_PRIM)
            normals[i] = lead.m_normal;
        for (unsigned int u = 0; u < units; ++u) {
            if (texBinds[u] == KY_BIND_PER_PRIM)
                (*texArrays[u])[i] = lead.m_texCoordinates.get(u);
        }
        for (auto* node = loop.getFirstNode(); node; node = node->m_next, ++k) {
            const kyVertex& v = *node->m_item;
            coordinates[k] = v.m_position;
            if (m_hasEdgeFlags)
                edges[k] = v.m_edgeFlag;
            if (weights)
                (*weights)[k] = v.m_weight;
            if (colorBind == KY_BIND_PER_VERTEX)
                colors[k] = v.m_color;
            if (normalBind == KY_BIND_PER_VERTEX)
                normals[k] = v.m_normal;
            for (unsigned int u = 0; u < units; ++u) {
                if (texBinds[u] == KY_BIND_PER_VERTEX)
                    (*texArrays[u])[k] = v.m_texCoordinates.get(u);
            }
        }
    }
}

kyPolygonWinding kyPolygonOptimizer::polygonWinding(kyGeometry* geometry, const kyVec3& direction)
{
    if (!geometry || geometry->getPrimLengthArray().getSize() == 0 || !geometry->checkValidArrays(1))
        return 0;
    m_geometry = geometry;
    buildPolygons(false);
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
    buildPolygons(false);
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
    writePolygons(true, false);
    // Trees hold references both ways down; let them go before the lists.
    for (const kyRefPointer<kyPolygon>& held : all)
        held->m_subPolygons.clear();
    m_roots.clear();
    m_polygons.clear();
}
