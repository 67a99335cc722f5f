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

namespace {

/// The normal direction of n under a normal matrix: the matrix applied to
/// (n, 1) without the projective division, scaled to unit length.
kyVec3 skinningNormal(const kyMatrix4& m, const kyVec3& n)
{
    const float* e = m.data();
    kyVec3 r(e[0] * n.x + e[4] * n.y + e[8] * n.z + e[12], e[1] * n.x + e[5] * n.y + e[9] * n.z + e[13],
             e[2] * n.x + e[6] * n.y + e[10] * n.z + e[14]);
    const float length = r.length();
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
    for (unsigned int v = 0; v < out.getSize(); ++v) {
        const kyVec3& value = values.get(v);
        const kyArray<kyWeightValue>& pairs = weights.get(v).getValues();
        kyVec3 acc;
        float sum = 0.0f;
        for (unsigned int j = 0; j < pairs.getSize(); ++j) {
            const kyWeightValue& pair = pairs.get(j);
            const float w = pair.getWeight();
            const unsigned int k = pair.getIndex();
            if (w == 0.0f || k == 0 || k > count)
                continue;
            acc += through(k - 1, value) * w;
            sum += w;
        }
        if (pairs.getSize() == 0)
            acc = value;
        else if (sum < 1.0f)
            acc += value * (1.0f - sum);
        out[v] = acc;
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
    kyDynamicArray<kyTransformBaseRecord>& slots = t.m_baseRecords;
    info->m_skinnedCoordinates.setSize(vertices);
    skinningBlend(m_coordinates, m_weights, count, info->m_skinnedCoordinates,
                  [&slots, start](unsigned int k, const kyVec3& p) { return slots[start + k].m_baseMatrix * p; });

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
                  [&slots, start](unsigned int k, const kyVec3& n) {
                      return skinningNormal(slots[start + k].m_normalMatrix, n);
                  });
}
