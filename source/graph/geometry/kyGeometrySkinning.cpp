// The skinning step of a geometry with weights: each vertex blended over
// the base transforms the enclosing kyTransformBase publishes in the
// context, the copies kept in the weight info with the key of their inputs,
// and a bounding sphere around the blended shape.

#include "kyGeometry.h"

#include "kyContext.h"
#include "kyMessage.h"
#include "kyTransform.h"
#include "kyWeightGeomInfo.h"
#include "implementation/kyPointSphere.h"

#include <cmath>
#include <vector>

namespace {

/// The point m x (p, 1), divided by its fourth component when that is not 1.
inline kyVec3 skinningPoint(const kyMatrix4& m, const kyVec3& p)
{
    const float* e = m.data();
    kyVec3 r(e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12], e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13],
             e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14]);
    const float w = e[3] * p.x + e[7] * p.y + e[11] * p.z + e[15];
    if (w != 1.0f)
        r *= 1.0f / w;
    return r;
}

/// The normal direction of n under a normal matrix: the matrix applied to
/// (n, 1) without the projective division, scaled to unit length.
inline kyVec3 skinningNormal(const kyMatrix4& m, const kyVec3& n)
{
    const float* e = m.data();
    kyVec3 r(e[0] * n.x + e[4] * n.y + e[8] * n.z + e[12], e[1] * n.x + e[5] * n.y + e[9] * n.z + e[13],
             e[2] * n.x + e[6] * n.y + e[10] * n.z + e[14]);
    const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    return length > 0.0f ? r * (1.0f / length) : r;
}

/// Brings the base and normal matrices of the set's slots up to date with
/// the context's transform stamp; only slots whose transform changed are
/// recomputed.
void skinningUpdateSlots(kyContext* context, unsigned int start, unsigned int count, bool normalMatrices)
{
    kyContextTransforms& t = context->getTransforms();
    const unsigned int stamp = t.m_pathValue;
    for (unsigned int i = 0; i < count; ++i) {
        kyTransformBaseRecord& slot = t.m_baseRecords[start + i];
        if (slot.m_changed || slot.m_seenUpdateID != stamp) {
            slot.m_changed = 0;
            slot.m_seenUpdateID = stamp;
            const kyMatrix4& inverse = kyTransform::getCurrentInvertedTransform(context);
            slot.m_baseMatrix = inverse * t.m_matrices[slot.m_transformIndex];
        }
        if (normalMatrices) {
            kyMatrix4 inverse;
            // A singular matrix leaves its unscaled cofactors, as documented.
            slot.m_baseMatrix.inverse(inverse);
            slot.m_normalMatrix = inverse.transpose();
        }
    }
}

/// Blends every value (a position or a normal) of the first out.size
/// values by its weight list: acc = sum of w x through(k - 1, value) over
/// the pairs with w not 0 (a NaN weight counts) and 1 <= k <= count (index
/// 0 and indices past the set are skipped); an empty list keeps the value,
/// a weight sum below 1 adds (1 - sum) x value, a larger sum is used as it is.
template <class Through>
void skinningBlend(const kyArray<kyVec3>& values, const kyArray<kyWeight>& weights, unsigned int count,
                   kyArray<kyVec3>& out, const Through& through)
{
    const unsigned int size = out.getSize();
    if (size == 0)
        return;
    // Sizes were checked by the caller: plain pointers on the hot path.
    const kyVec3* in = &values.get(0);
    const kyWeight* lists = &weights.get(0);
    kyVec3* result = &out[0];
    for (unsigned int v = 0; v < size; ++v) {
        const kyVec3& value = in[v];
        const kyArray<kyWeightValue>& pairs = lists[v].getValues();
        const unsigned int n = pairs.getSize();
        if (n == 0) {
            result[v] = value;
            continue;
        }
        const kyWeightValue* pair = &pairs.get(0);
        kyVec3 acc;
        float sum = 0.0f;
        for (unsigned int j = 0; j < n; ++j) {
            const float w = pair[j].getWeight();
            const unsigned int k = pair[j].getIndex();
            if (w == 0.0f || k == 0 || k > count)
                continue;
            acc += through(k - 1, value) * w;
            sum += w;
        }
        if (sum < 1.0f)
            acc += value * (1.0f - sum);
        result[v] = acc;
    }
}

} // namespace

void kyGeometry::updateWeightInfo(kyContext* context)
{
    if (!context)
        return;
    kyContextTransforms& t = context->getTransforms();
    const unsigned int start = static_cast<unsigned int>(context->getTransformBaseIndex());
    if (start == 0)
        return;
    const unsigned int count = t.m_baseRecords[start].m_numberOfBases;
    if (count == 0)
        return;
    kyWeightGeomInfo* info = getWeightInfo();
    const unsigned int key = t.m_baseRecords[start].m_updateIDTotal + getUpdateID() + t.m_pathValue;
    if (key == info->m_cacheKey)
        return;
    m_flags |= FLAG_RECOMPILE;
    reBind();
    info->m_cacheKey = key;

    const unsigned int vertices = m_coordinates.getSize();
    if (m_weights.getSize() != vertices) {
        // The stored arrays draw: the copies no longer cover the vertices.
        info->m_skinnedCoordinates.setSize(0);
        info->m_skinnedNormals.setSize(0);
        if (!info->m_refused || info->m_refusedUpdateID != getUpdateID()) {
            info->m_refused = 1;
            info->m_refusedUpdateID = getUpdateID();
            kyMessage::message(KY_MESSAGE_WARNING, "Geometry %s has %u weights for %u vertices, not skinned", getName(),
                               m_weights.getSize(), vertices);
        }
        return;
    }

    const bool perVertexNormals = getNormalBind() == KY_BIND_PER_VERTEX;
    const bool perfect = (m_flags & FLAG_PERFECT_WEIGHTED_NORMALS) != 0;
    skinningUpdateSlots(context, start, count, perVertexNormals && !perfect);

    // Positions: each through its base matrices (the projective transform).
    std::vector<kyMatrix4> bases(count);
    std::vector<kyMatrix4> normalMatrices(count);
    for (unsigned int i = 0; i < count; ++i) {
        bases[i] = t.m_baseRecords[start + i].m_baseMatrix;
        normalMatrices[i] = t.m_baseRecords[start + i].m_normalMatrix;
    }
    info->m_skinnedCoordinates.setSize(vertices);
    skinningBlend(m_coordinates, m_weights, count, info->m_skinnedCoordinates,
                  [&bases](unsigned int k, const kyVec3& p) { return skinningPoint(bases[k], p); });

    // The sphere around the blended shape; the parents recompute theirs
    // while the geometry's own update keeps this one.
    kyPointSphere sphere;
    sphere.box(info->m_skinnedCoordinates);
    sphere.reach(info->m_skinnedCoordinates);
    resetBoundary();
    includeBoundary(sphere.center(), sphere.radius());
    adjustBoundary();
    setDirtyNodeData(true);
    setDirtyNodeData(false);

    if (!perVertexNormals)
        return;
    info->m_skinnedNormals.setSize(vertices);
    if (perfect) {
        generateNormals();
        averageNormals(nullptr, (m_flags & FLAG_SMOOTH_ALL_WEIGHTED_NORMALS) ? 1 : 0);
        return;
    }
    if (m_normals.getSize() < vertices) {
        // Too few normals to blend: the stored ones draw (or the draw check refuses them).
        info->m_skinnedNormals.setSize(0);
        return;
    }
    skinningBlend(m_normals, m_weights, count, info->m_skinnedNormals,
                  [&normalMatrices](unsigned int k, const kyVec3& n) { return skinningNormal(normalMatrices[k], n); });
}
