// Drawing and ray tests of the parametric surface: quad strips per grid row,
// or the triangles of the level-of-detail index list.

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyIntersect.h"
#include "kyIntersector.h"
#include "kyIntersectorAction.h"
#include "kyIntersectorResult.h"
#include "kyLODContainer.h"
#include "kyLODContainerItem.h"
#include "kyParametricGeometry.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"
#include "kyVertexArrayState.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr unsigned int kParametricTriangles = 0x0004;
constexpr unsigned int kParametricQuadStrip = 0x0008;
constexpr unsigned int kParametricFloat = 0x1406;
constexpr unsigned int kParametricUnsignedInt = 0x1405;

/// Cells per box of the ray test's boxes (along a grid row).
constexpr unsigned int kParametricBlock = 16;

/// Whether the ray from start along direction (t >= 0) comes near the box
/// (min x, y, z, max x, y, z), with a margin for rounding.
bool kyParametricRayMeetsBox(const kyVec3& start, const kyVec3& direction, const float* box)
{
    // The interval [t0, t1] starts as the whole ray from t = 0 onwards, and each axis cuts it down
    // to the part between its two planes. Starting at 0 is what rejects boxes lying wholly behind
    // the start point. A start of x = 0, direction x = 2 and a box from x = 4 to 6 leave roughly t
    // = 2 to 3.
    double t0 = 0.0, t1 = INFINITY;
    for (int a = 0; a < 3; ++a) {
        // The margin grows with the size of the coordinates, as float rounding does: for planes at
        // 100 and 200 it is 1e-5 * 301, about 0.003. A flat box still gets some thickness from the
        // 1.0.
        const double margin = 1e-5 * (std::fabs(box[a]) + std::fabs(box[3 + a]) + 1.0);
        const double lo = box[a] - margin, hi = box[3 + a] + margin;
        const double o = start[a], d = direction[a];
        // A ray parallel to the planes has no crossing to compute, and dividing could give 0/0. It
        // either lies between them, which leaves the interval as it is, or misses the box.
        if (d == 0.0) {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        double near = (lo - o) / d, far = (hi - o) / d;
        // A negative direction component crosses the upper plane first, so the two values are put
        // in order before they narrow the interval.
        if (near > far)
            std::swap(near, far);
        t0 = near > t0 ? near : t0;
        t1 = far < t1 ? far : t1;
        if (t0 > t1)
            return false;
    }
    return true;
}

// A zero vector comes back unchanged, so a triangle without area yields a zero normal rather than
// a division by zero.
kyVec3 kyParametricNormalised(const kyVec3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length != 0.0f ? kyVec3(v.x / length, v.y / length, v.z / length) : v;
}

} // namespace

// Takes the origin through the inverted transform, which leaves just its translation part, divided
// by w. If the transform moves the surface by (0, 0, -5), its inverse holds (0, 0, 5) there, and
// that is the eye in the surface's own coordinates.
kyVec3 kyParametricGeometry::localEye(kyContext* context)
{
    const kyMatrix4& m = kyTransform::getCurrentInvertedTransform(context);
    // A w of zero is replaced by 1 to keep the division defined.
    const float w = m[15] != 0.0f ? m[15] : 1.0f;
    return kyVec3(m[12] / w, m[13] / w, m[14] / w);
}

// Branches on the kind of traversal: an intersector gets the ray tests, a renderer gets the
// drawing, and other actions pass without effect. For drawing, the arrays are set up before either
// draw routine runs, because those send just indices when vertex arrays are in use.
void kyParametricGeometry::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context)
        return;
    if (!action->isRenderTraverser()) {
        if (action->isIntersectorTraverser())
            if (auto* intersector = dynamic_cast<kyIntersectorAction*>(action))
                calculateIntersections(intersector, context);
        return;
    }
    if (context->getTexturePassUnit() >= m_textureUnits.getSize() || m_stepU == 0.0 || m_stepV == 0.0)
        return;
    // The code below takes the address of the first coordinate and uses size - 1 as the highest
    // vertex index, which would wrap around for an empty array.
    if (m_coordinates.getSize() == 0)
        return;
    kyGraphicsAbstractionLayer::imp_kyLineWidth(m_lineWidth);
    kyGraphicsAbstractionLayer::imp_kyPointSize(m_pointSize);
    if (kyGraphicsEngine::s_vertex_array)
        setUpArrays(context);
    // With level of detail the selection has to be brought up to date first, since drawList()
    // sends whatever indices it left in m_indices. Without it, drawStrips() uses the same array as
    // scratch space.
    if (m_container) {
        updateSelection(localEye(context));
        drawList(context);
    } else {
        drawStrips(context);
    }
}

// The pointers refer directly to the storage of the member arrays, so those must not be resized
// between this call and the draw calls that follow it.
void kyParametricGeometry::setUpArrays(kyContext* context)
{
    // Client array state outlasts a draw call. An array left enabled by an earlier node would be
    // read with this surface's indices, hence the explicit disable for each array not supplied
    // here.
    kyVertexArrayState::disableEdgeFlag(context);
    kyVertexArrayState::disableIndex(context);
    if (usesNormal() && m_normals.getSize()) {
        kyVertexArrayState::enableNormal(context);
        kyGraphicsAbstractionLayer::imp_kyNormalPointer(kParametricFloat, 0, &m_normals.get(0));
    } else {
        kyVertexArrayState::disableNormal(context);
    }
    if (usesColor() && m_colors.getSize()) {
        kyVertexArrayState::enableColor(context);
        kyGraphicsAbstractionLayer::imp_kyColorPointer(4, kParametricFloat, 0, &m_colors.get(0));
    } else {
        kyVertexArrayState::disableColor(context);
    }
    const unsigned int arrays = m_texCoordinates.getSize();
    const auto unitArray = [&](unsigned int unit) -> const kyVec2* {
        if (unit >= arrays || unit >= m_textureUnits.getSize() || !m_textureUnits.get(unit))
            return nullptr;
        const kyArray<kyVec2>& coordinates = m_texCoordinates.get(unit);
        // The draw calls may index up to the last vertex, so a coordinate array of another length
        // is refused instead of being read past its end.
        return coordinates.getSize() == m_coordinates.getSize() ? &coordinates.get(0) : nullptr;
    };
    if (kyGraphicsEngine::s_multitexture) {
        for (unsigned int i = 0; i < arrays; ++i) {
            if (const kyVec2* coordinates = unitArray(i)) {
                kyVertexArrayState::enableTexCoord(context, i);
                kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, kParametricFloat, 0, coordinates);
            } else {
                kyVertexArrayState::disableTexCoord(context, i);
            }
        }
        kyVertexArrayState::disableRemainingTexCoord(context, arrays);
    } else if (const kyVec2* coordinates = unitArray(context->getTexturePassUnit())) {
        // Without multitexturing the surface is drawn once per pass, and each pass feeds the
        // coordinates of its own unit through slot 0.
        kyVertexArrayState::enableTexCoord(context, 0);
        kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, kParametricFloat, 0, coordinates);
    } else {
        kyVertexArrayState::disableTexCoord(context, 0);
    }
    kyVertexArrayState::enableVertex(context);
    kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, kParametricFloat, 0, &m_coordinates.get(0));
}

// Immediate-mode counterpart of setUpArrays() for one vertex. An attribute whose array is too
// short for the index is not sent, so the value set last stays current.
void kyParametricGeometry::sendVertex(unsigned int index) const
{
    if (usesNormal() && index < m_normals.getSize())
        kyGraphicsAbstractionLayer::imp_kyNormal3fv(&m_normals.get(index).x);
    if (usesColor() && index < m_colors.getSize())
        kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_colors.get(index).x);
    for (unsigned int k = 0; k < m_textureUnits.getSize() && k < m_texCoordinates.getSize(); ++k) {
        const kyArray<kyVec2>& coordinates = m_texCoordinates.get(k);
        if (m_textureUnits.get(k) && index < coordinates.getSize())
            kyGraphicsAbstractionLayer::imp_kyTexCoord2fv(&coordinates.get(index).x);
    }
    // The position goes last because it completes the vertex with the attributes current at that
    // moment.
    kyGraphicsAbstractionLayer::imp_kyVertex3fv(&m_coordinates.get(index).x);
}

void kyParametricGeometry::drawStrips(kyContext*)
{
    const unsigned int row = m_countV + 1u;
    const unsigned int last = m_coordinates.getSize() - 1;
    // Vertices are stored row by row with m_countV + 1 in each, and one strip takes two indices
    // per column. A grid that doesn't match its counts, or an index array too small for a strip,
    // is not drawn.
    if ((m_countU + 1u) * row != m_coordinates.getSize() || m_indices.getSize() < 2 * row)
        return;
    for (unsigned int i = 0; i < m_countU; ++i) {
        // The index array is refilled for each strip, so m_indexCount afterwards describes just
        // the last strip.
        m_indexCount = 0;
        for (unsigned int j = 0; j <= m_countV; ++j) {
            // Alternates between row i and the row after it, as a quad strip expects. With
            // m_countV = 2 a row has 3 vertices, and the first strip is 0, 3, 1, 4, 2, 5, which
            // makes two quads.
            m_indices[m_indexCount++] = i * row + j;
            m_indices[m_indexCount++] = (i + 1) * row + j;
        }
        if (kyGraphicsEngine::s_vertex_array) {
            kyGraphicsAbstractionLayer::imp_kyDrawRangeElements(kParametricQuadStrip, 0, last,
                                                                static_cast<int>(m_indexCount), kParametricUnsignedInt,
                                                                &m_indices.get(0));
        } else {
            kyGraphicsAbstractionLayer::imp_kyBegin(kParametricQuadStrip);
            for (unsigned int k = 0; k < m_indexCount; ++k)
                sendVertex(m_indices.get(k));
            kyGraphicsAbstractionLayer::imp_kyEnd();
        }
    }
}

void kyParametricGeometry::drawList(kyContext*)
{
    if (m_indexCount == 0)
        return;
    if (kyGraphicsEngine::s_vertex_array) {
        kyGraphicsAbstractionLayer::imp_kyDrawRangeElements(kParametricTriangles, 0, m_coordinates.getSize() - 1,
                                                            static_cast<int>(m_indexCount), kParametricUnsignedInt,
                                                            &m_indices.get(0));
        return;
    }
    // Without client arrays the whole list is one triangle primitive.
    kyGraphicsAbstractionLayer::imp_kyBegin(kParametricTriangles);
    for (unsigned int k = 0; k < m_indexCount; ++k)
        sendVertex(m_indices.get(k));
    kyGraphicsAbstractionLayer::imp_kyEnd();
}

// --- Ray tests ----------------------------------------------------------------------

bool kyParametricGeometry::testTriangle(unsigned int i0, unsigned int i1, unsigned int i2,
                                        kyIntersectorAction* action, kyContext* context,
                                        kyIntersectorResult& result, bool extras)
{
    // Indices outside the coordinates count as a miss. On a hit the result is filled according to
    // the query bits and handed to the intersector; the caller decides whether to go on.
    const unsigned int n = m_coordinates.getSize();
    if (i0 >= n || i1 >= n || i2 >= n)
        return false;
    const kyVec3& a = m_coordinates.get(i0);
    const kyVec3& b = m_coordinates.get(i1);
    const kyVec3& c = m_coordinates.get(i2);
    kyVec3 hit;
    if (!kyIntersect(action->getStartPos(), action->getDirection(), a, b, c, hit))
        return false;
    kyIntersector* intersector = action->getIntersector();
    const unsigned int query = intersector->getQueryType();
    const kyMatrix4& m = context->getModelView();
    // The same result object serves many triangles in a row, so what an earlier hit filled in is
    // dropped from the flags. The node bit stays because beginQuery() sets it once for the whole
    // query.
    result.m_flags &= KY_INTERSECT_NODE;
    result.m_position = m * hit;
    float u = 0.0f, v = 0.0f;
    if (query & (KY_INTERSECT_NORMAL | KY_INTERSECT_TEXCOORD))
        kyUVMap(a, b, c, hit, u, v);
    // The weights belong to the corners in the order a: w, b: u, c: v, and sum to 1. With u = 0.25
    // and v = 0.25, corner a counts for 0.5.
    const float w = 1.0f - u - v;
    if (query & KY_INTERSECT_NORMAL) {
        kyVec3 normal;
        if (usesNormal() && m_normals.getSize() == n) {
            const kyVec3 &na = m_normals.get(i0), &nb = m_normals.get(i1), &nc = m_normals.get(i2);
            normal = kyVec3(na.x * w + nb.x * u + nc.x * v, na.y * w + nb.y * u + nc.y * v,
                            na.z * w + nb.z * u + nc.z * v);
        } else {
            // Without one normal per vertex the face normal is used, and its side follows the
            // corner order: (0,0,0), (1,0,0), (0,1,0) gives (0, 0, 1).
            const kyVec3 e1(b.x - a.x, b.y - a.y, b.z - a.z), e2(c.x - a.x, c.y - a.y, c.z - a.z);
            normal = kyVec3(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        }
        normal = kyParametricNormalised(normal);
        // The normal is transformed as the difference of two points, so the translation in m
        // cancels out. A scale in m remains in its length.
        const kyVec3 tip = m * kyVec3(hit.x + normal.x, hit.y + normal.y, hit.z + normal.z);
        result.m_normal = kyVec3(tip.x - result.m_position.x, tip.y - result.m_position.y, tip.z - result.m_position.z);
        result.m_flags |= KY_INTERSECT_NORMAL;
    }
    if (query & KY_INTERSECT_NODE_PATH) {
        result.setNodePath(action->getHistory());
        result.m_flags |= KY_INTERSECT_NODE_PATH;
    }
    if (query & KY_INTERSECT_TRIANGLE) {
        result.m_corner[0] = a;
        result.m_corner[1] = b;
        result.m_corner[2] = c;
        result.m_flags |= KY_INTERSECT_TRIANGLE;
    }
    // calculateIntersections() passes false, so its results carry neither matrix nor texture
    // coordinates even when the query asks for them; isectorOne() passes true.
    if (extras) {
        if (query & KY_INTERSECT_MATRIX) {
            result.m_matrix = m;
            result.m_flags |= KY_INTERSECT_MATRIX;
        }
        // Without usable coordinates for the first unit the result holds (0, 0) and the flag stays
        // unset, which lets the receiver tell the two cases apart.
        result.m_texCoord = kyVec2(0, 0);
        if ((query & KY_INTERSECT_TEXCOORD) && m_textureUnits.getSize() && m_textureUnits.get(0) &&
            m_texCoordinates.getSize() && m_texCoordinates.get(0).getSize() == n) {
            const kyArray<kyVec2>& t = m_texCoordinates.get(0);
            result.m_texCoord = kyVec2(t.get(i0).x * w + t.get(i1).x * u + t.get(i2).x * v,
                                       t.get(i0).y * w + t.get(i1).y * u + t.get(i2).y * v);
            result.m_flags |= KY_INTERSECT_TEXCOORD;
        }
    }
    intersector->addResult(result);
    return true;
}

// Returns null when there is nothing to test: no action, intersector or context, or no common bit
// in the two masks. Callers must check this before using the result.
kyIntersector* kyParametricGeometry::beginQuery(kyIntersectorAction* action, kyContext* context,
                                                kyIntersectorResult& result)
{
    kyIntersector* intersector = action ? action->getIntersector() : nullptr;
    if (!intersector || !context || (getIntersectMask() & intersector->getIntersectMask()) == 0)
        return nullptr;
    result.m_flags = 0;
    // Every path names the node when the query asks for it.
    if (intersector->getQueryType() & KY_INTERSECT_NODE) {
        result.setNode(this);
        result.m_flags = KY_INTERSECT_NODE;
    }
    return intersector;
}

// With level of detail the ray is tested against the currently selected triangles, otherwise
// against the full grid. Both ways stop as soon as the intersector says it has enough.
void kyParametricGeometry::calculateIntersections(kyIntersectorAction* action, kyContext* context)
{
    kyIntersectorResult result;
    kyIntersector* intersector = beginQuery(action, context, result);
    if (!intersector)
        return;
    if (m_container) {
        const kyVec3 eye = localEye(context);
        // updateSelection() divides by the squared length of the eye vector. For an eye exactly at
        // the local origin the existing selection is tested as it stands.
        if (eye.x != 0.0f || eye.y != 0.0f || eye.z != 0.0f)
            updateSelection(eye);
        for (unsigned int k = 0; k + 2 < m_indexCount; k += 3) {
            testTriangle(m_indices.get(k), m_indices.get(k + 1), m_indices.get(k + 2), action, context, result,
                         false);
            if (intersector->terminate())
                return;
        }
        return;
    }
    const unsigned int row = m_countV + 1u;
    if ((m_countU + 1u) * row != m_coordinates.getSize())
        return;
    // Blocks of cells whose box the ray misses are passed over; the others
    // are tested cell by cell, in grid order.
    const unsigned int blocks = (m_countV + kParametricBlock - 1) / kParametricBlock;
    updateCellBoxes();
    const kyVec3& start = action->getStartPos();
    const kyVec3& direction = action->getDirection();
    for (unsigned int i = 0; i < m_countU; ++i)
        for (unsigned int block = 0; block < blocks; ++block) {
            if (!kyParametricRayMeetsBox(start, direction, &m_cellBoxes.get(6 * (i * blocks + block))))
                continue;
            const unsigned int last = std::min<unsigned int>(m_countV, (block + 1) * kParametricBlock);
            for (unsigned int j = block * kParametricBlock; j < last; ++j) {
                // The cell is split along the edge b-c and both halves wind the same way. With 3
                // vertices per row, the first cell has corners 0, 3, 1, 4 and gives triangles 0,
                // 3, 1 and 3, 4, 1.
                const unsigned int a = i * row + j, b = (i + 1) * row + j, c = i * row + j + 1,
                                   d = (i + 1) * row + j + 1;
                testTriangle(a, b, c, action, context, result, false);
                if (intersector->terminate())
                    return;
                testTriangle(b, d, c, action, context, result, false);
                if (intersector->terminate())
                    return;
            }
        }
}

// Rebuilds the boxes when the coordinates were written to or the number of boxes no longer fits
// the grid. The caller must have checked that the coordinates match the counts, as they are
// indexed here without a test.
void kyParametricGeometry::updateCellBoxes()
{
    const unsigned int row = m_countV + 1u;
    const unsigned int blocks = (m_countV + kParametricBlock - 1) / kParametricBlock;
    if (m_coordinates.getMarker() && m_cellBoxes.getSize() == 6 * m_countU * blocks)
        return;
    m_cellBoxes.setSize(6 * m_countU * blocks);
    for (unsigned int i = 0; i < m_countU; ++i)
        for (unsigned int block = 0; block < blocks; ++block) {
            float box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
            const unsigned int last = std::min<unsigned int>(m_countV, (block + 1) * kParametricBlock);
            for (unsigned int r = i; r <= i + 1; ++r)
                for (unsigned int j = block * kParametricBlock; j <= last; ++j) {
                    const kyVec3& p = m_coordinates.get(r * row + j);
                    for (int a = 0; a < 3; ++a) {
                        box[a] = std::fmin(box[a], p[a]);
                        box[3 + a] = std::fmax(box[3 + a], p[a]);
                    }
                }
            for (int a = 0; a < 6; ++a)
                m_cellBoxes[6 * (i * blocks + block) + a] = box[a];
        }
    // Any write through the coordinates' writable access clears the mark.
    m_coordinates.setMarker(1);
}

// Tests a single triangle with a fresh result, for the level-of-detail tree items that reach it
// through the two methods below.
void kyParametricGeometry::isectorOne(unsigned int i0, unsigned int i1, unsigned int i2,
                                      kyIntersectorAction* action, kyContext* context)
{
    kyIntersectorResult result;
    if (beginQuery(action, context, result))
        testTriangle(i0, i1, i2, action, context, result, true);
}

void kyParametricGeometry::isectorIndex(kyLODContainerItem* item, kyIntersectorAction* action, kyContext* context)
{
    if (item)
        isectorOne(item->m_first.m_index, item->m_second.m_index, item->m_apex.m_index, action, context);
}

void kyParametricGeometry::isectorIndexSplit(kyLODContainerItem* item, kyIntersectorAction* action,
                                             kyContext* context)
{
    // Same corner order as outputIndexSplit(), so a ray meets the triangle that would be drawn for
    // this item.
    if (item)
        isectorOne(item->m_second.m_index, item->m_midpoint.m_index, item->m_first.m_index, action, context);
}
