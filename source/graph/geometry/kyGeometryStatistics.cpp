// The statistics a geometry adds to its context's frame counters, and its
// normals drawn as lines, both asked for by the debug mode of the current
// state.

#include "kyGeometry.h"

#include "kyContext.h"
#include "kyEnvironment.h"
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyRandom.h"
#include "kyStateAttribute.h"
#include "kyTransform.h"
#include "kyWeightGeomInfo.h"

namespace {

// Bits of the state's debug mode, tested one by one: this one asks for the counters, the next for
// the normal lines, so a mode of 5 asks for both.
constexpr unsigned int STATISTICS_DEBUG_COUNT = 4;
constexpr unsigned int STATISTICS_DEBUG_NORMALS = 1;
constexpr kyEnum STATISTICS_LINES = 0x0001;

/// k x (L - 2) summed over the lengths (32-bit unsigned arithmetic).
unsigned int statisticsStripTriangles(const kyArray<unsigned int>& lengths, unsigned int k)
{
    // With k = 3 and lengths 5 and 4 the total is 3 x 3 + 3 x 2 = 15.
    unsigned int total = 0;
    for (unsigned int i = 0; i < lengths.getSize(); ++i)
        total += k * (lengths.get(i) - 2u);
    return total;
}

/// Element i, with the container's bounds error of its [] access.
const kyVec3& statisticsAt(const kyArray<kyVec3>& array, unsigned int i)
{
    // Tested here because get() reports a bounds error under its own message, not that of the []
    // access.
    if (i >= array.getSize())
        throwFatalTemplateError("kyArray [] index out of bounds");
    return array.get(i);
}

// One line from the point to the point plus scale times the normal, in its own begin/end pair. The
// coordinates are widened first, so the end point is summed in double.
void statisticsLine(const kyVec3& from, const kyVec3& normal, float scale)
{
    kyGraphicsAbstractionLayer::imp_kyBegin(STATISTICS_LINES);
    kyGraphicsAbstractionLayer::imp_kyVertex3d(from.x, from.y, from.z);
    kyGraphicsAbstractionLayer::imp_kyVertex3d(static_cast<double>(from.x) + scale * normal.x,
                                               static_cast<double>(from.y) + scale * normal.y,
                                               static_cast<double>(from.z) + scale * normal.z);
    kyGraphicsAbstractionLayer::imp_kyEnd();
}

} // namespace

// Counts first, then draws, each under its own debug bit. The multiplier affects only the counters
// (kyInstancedGeometry passes its instance count) and skinned only the lines. Skinned arrays are
// read here, so kyInstancedGeometry keeps the weight lock until this returns.
void kyGeometry::preTraverseStatistics(kyContext* context, unsigned char skinned, unsigned int multiplier,
                                       unsigned char debugDraw)
{
    const kyStateAttribute* state = context->getCurrentStateAttribute();
    if (!state || !state->isEnabled(KY_STATE_DEBUG))
        return;
    const unsigned int debug = state->getDebugMode();
    if (debug & STATISTICS_DEBUG_COUNT) {
        kyContextStatistics& s = context->getStatistics();
        const unsigned int k = multiplier;
        // Released arrays count with the counts of their upload.
        const bool released = m_bufferInfo && m_coordinates.getSize() == 0 && m_bufferInfo->m_vertexCount;
        // Both counts come from the same source, so an uploaded vertex count is not paired with
        // the size of a local index array.
        const unsigned int n = released ? m_bufferInfo->m_vertexCount.load() : m_coordinates.getSize();
        const unsigned int m = released ? m_bufferInfo->m_indexCount.load() : m_indices.getSize();
        // An indexed geometry draws as many vertices as it has indices; without indices the
        // coordinates count.
        const unsigned int c = m ? m : n;
        const unsigned int lengths = m_primLengths.getSize();
        // Independent primitives are counted from the vertices, strips, loops, fans and polygons
        // from the entries of the length array. With k = 2 and c = 12 the product 24 makes 12
        // lines, 8 triangles or 6 quads.
        switch (getGeoPrimType()) {
        case KY_PRIM_POINTS: s.m_points += k * c; break;
        case KY_PRIM_LINES: s.m_lines += (k * c) / 2; break;
        case KY_PRIM_LINE_STRIPS:
        case KY_PRIM_FLAT_LINE_STRIPS: s.m_lineStrips += k * lengths; break;
        case KY_PRIM_LINE_LOOPS: s.m_lineLoops += k * lengths; break;
        case KY_PRIM_TRIS: {
            const unsigned int t = (k * c) / 3;
            s.m_triangles += t;
            s.m_totalTriangles += t;
            break;
        }
        case KY_PRIM_QUADS: {
            const unsigned int q = (k * c) / 4;
            s.m_quads += q;
            // A quad is two triangles in the overall total: 6 quads add 12.
            s.m_totalTriangles += 2 * q;
            break;
        }
        case KY_PRIM_TRI_STRIPS:
        case KY_PRIM_FLAT_TRI_STRIPS:
            s.m_totalTriangles += statisticsStripTriangles(m_primLengths, k);
            s.m_triangleStrips += k * lengths;
            break;
        case KY_PRIM_TRI_FANS:
        case KY_PRIM_FLAT_TRI_FANS:
            s.m_totalTriangles += statisticsStripTriangles(m_primLengths, k);
            s.m_triangleFans += k * lengths;
            break;
        case KY_PRIM_POLYS:
            s.m_totalTriangles += statisticsStripTriangles(m_primLengths, k);
            s.m_polygons += k * lengths;
            break;
        case KY_PRIM_QUAD_STRIPS:
            // A quad strip of L vertices covers L - 2 triangles as well: 6 vertices make 2 quads,
            // which are 4 triangles.
            s.m_totalTriangles += statisticsStripTriangles(m_primLengths, k);
            s.m_quadStrips += k * lengths;
            break;
        default: break;
        }
    }
    // The counters are already updated here, so a caller that passes debugDraw 0 still gets its
    // statistics.
    if (!debugDraw || !(debug & STATISTICS_DEBUG_NORMALS))
        return;

    // A plain drawing state, then each normal as a line in a random colour.
    kyEnvironment::activateLightStateIndex(context, 0);
    kyTransform::activateIndex(context, static_cast<unsigned int>(context->getTransformIndex()));
    kyStateAttribute::activateIndex(context, 0);
    // Three separate statements fix the order of the random draws; as arguments of one call they
    // could be evaluated in any order.
    const double r = kyRandom();
    const double g = kyRandom();
    const double b = kyRandom();
    kyGraphicsAbstractionLayer::imp_kyColor4d(r, g, b, 1.0);
    // Shortens the lines by the scale in force: at a maximum scale of 4 a unit normal is drawn
    // 0.25 long, which a transform scaling by 4 brings back to 1.
    const float scale = 1.0f / context->getCurrentMaxScale();
    const bool useSkinned = skinned && m_weightInfo;
    const kyArray<kyVec3>& positions = useSkinned ? m_weightInfo->m_skinnedCoordinates : m_coordinates;
    const kyGeoAttribBinding binding = getNormalBind();
    // Only per-vertex normals have a skinned counterpart here; the other bindings combine skinned
    // positions with the stored normals.
    const kyArray<kyVec3>& normals =
        useSkinned && binding == KY_BIND_PER_VERTEX ? m_weightInfo->m_skinnedNormals : m_normals;
    switch (binding) {
    case KY_BIND_OVERALL: statisticsLine(statisticsAt(positions, 0), statisticsAt(normals, 0), scale); break;
    case KY_BIND_PER_PRIM: {
        // The walk below takes the vertices of a primitive as consecutive in the coordinate array,
        // which does not hold for indexed geometry.
        if (m_indices.getSize())
            break;
        const int type = getGeoPrimType();
        const unsigned int v = positions.getSize();
        const unsigned int count =
            type == KY_PRIM_TRIS ? v / 3 : type == KY_PRIM_QUADS ? v / 4 : m_primLengths.getSize();
        unsigned int first = 0;
        for (unsigned int i = 0; i < count; ++i) {
            statisticsLine(statisticsAt(positions, first), statisticsAt(normals, i), scale);
            // Steps to the next primitive's first vertex, where its line starts: lengths 4, 3 and
            // 5 give the starts 0, 4 and 7.
            first += type == KY_PRIM_TRIS ? 3 : type == KY_PRIM_QUADS ? 4 : m_primLengths.get(i);
        }
        break;
    }
    case KY_BIND_PER_VERTEX:
        // Needs a normal for every position; a shorter normal array ends in the bounds error.
        for (unsigned int i = 0; i < positions.getSize(); ++i)
            statisticsLine(statisticsAt(positions, i), statisticsAt(normals, i), scale);
        break;
    default: break;
    }
}
