#include "kyBillboard.h"

#include "kyContext.h"
#include "kyMatrixFunctions.h"
#include "kyTraverseAction.h"

#include <cmath>

KY_DEFINE_TYPE(kyBillboard, kyTransform);

namespace {
/// Components of two eye vectors within this count as equal.
constexpr float kyBillboardEpsilon = 2.3841858e-6f;

bool kyBillboardSameEye(const kyVec3_<float>& a, const kyVec3_<float>& b)
{
    return std::fabs(a.x - b.x) <= kyBillboardEpsilon && std::fabs(a.y - b.y) <= kyBillboardEpsilon &&
           std::fabs(a.z - b.z) <= kyBillboardEpsilon;
}
} // namespace

kyBillboard::kyBillboard(const kyString& name) : kyTransform(name), m_axis(0.0f, 1.0f, 0.0f), m_lastEye(0.0f, 0.0f, 0.0f)
{
}

kyBillboard::kyBillboard(const kyBillboard& other)
    : kyTransform(other), m_type(other.m_type), m_planar(other.m_planar), m_axis(other.m_axis), m_lastEye(other.m_lastEye)
{
}

kyReference* kyBillboard::clone() const
{
    return new kyBillboard(*this);
}

void kyBillboard::setType(kyBillboardType type)
{
    m_type = static_cast<unsigned char>(type & 7u);
    m_lastEye = kyVec3_<float>(0.0f, 0.0f, 0.0f);
}

void kyBillboard::setAxis(const kyVec3_<float>& axis)
{
    m_axis = axis.normalized();
    m_lastEye = kyVec3_<float>(0.0f, 0.0f, 0.0f);
}

void kyBillboard::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    calculateBillboardTransform(context, 0);
    kyTransform::preTraverseAction(action, context);
}

void kyBillboard::calculateBillboardTransform(kyContext* context, unsigned char force)
{
    if (!context || m_type > KY_BILLBOARD_POINT_RADIAL)
        return;
    // V maps eye space into the parent's frame (this matrix is not pushed yet).
    const kyMatrix4& V = kyTransform::getCurrentInvertedTransform(context);
    const float w = V(3, 3);
    const kyVec3_<float> eye = w != 0.0f ? kyVec3_<float>(V(0, 3) / w, V(1, 3) / w, V(2, 3) / w)
                                         : kyVec3_<float>(V(0, 3), V(1, 3), V(2, 3));
    kyVec3 translation, origin;
    const bool hasT = getTranslation(translation);
    const bool hasO = getOrigin(origin);

    kyVec3_<float> E;
    if (m_planar) {
        E = eye - V * kyVec3_<float>(0.0f, 0.0f, -10000.0f);
    } else {
        E = eye;
        if (hasT)
            E -= translation;
        if (hasO)
            E -= origin;
    }
    if (!force && kyBillboardSameEye(E, m_lastEye))
        return;
    m_lastEye = E;

    // P - T - E = (P - eye) + origin, whether a translation is set or not.
    const kyVec3_<float> offset = hasO ? kyVec3_<float>(origin.x, origin.y, origin.z) : kyVec3_<float>(0.0f, 0.0f, 0.0f);
    const kyVec3_<float>& A = m_axis;
    kyVec3_<float> U = A;
    switch (m_type) {
    case KY_BILLBOARD_AXIS:
        E -= A * E.dot(A);
        break;
    case KY_BILLBOARD_POINT_SCREEN:
        // P - T - E with P the eye-space point (0, 1, 0): the camera's up
        // direction plus the origin. Taken as a direction, so that the
        // difference of two distant points loses no precision.
        U = V.transformVector(kyVec3_<float>(0.0f, 1.0f, 0.0f)) + offset;
        break;
    case KY_BILLBOARD_POINT_RADIAL: {
        // W = P - T - E with P the eye-space point (0, 0, -1): the viewing
        // direction plus the origin, taken as a direction likewise.
        const kyVec3_<float> n = (V.transformVector(kyVec3_<float>(0.0f, 0.0f, -1.0f)) + offset).normalized();
        U = n * E.dot(n) - E;
        break;
    }
    default:
        break;
    }
    if (E.length2() == 0.0f)
        return;

    const kyVec3_<float> Z = E.normalized();
    const kyVec3_<float> Y = (U - Z * U.dot(Z)).normalized();
    const kyVec3_<float> X = Y.cross(Z);

    // Every rebuild drops the base axes (unit axes free the component).
    if (hasBaseAxis())
        setBaseAxis(kyVec3(1.0f, 0.0f, 0.0f), kyVec3(0.0f, 1.0f, 0.0f), kyVec3(0.0f, 0.0f, 1.0f), false);

    kyVec3 scale(1.0f, 1.0f, 1.0f);
    float maxScale = 1.0f;
    if (getScale(scale))
        maxScale = std::fmax(std::fabs(scale.x), std::fmax(std::fabs(scale.y), std::fabs(scale.z)));
    // T x O x R x S x O^-1 written out: the columns of R x S, and the point
    // T + O - R x S x O.
    const kyVec3_<float> c0 = X * scale.x;
    const kyVec3_<float> c1 = Y * scale.y;
    const kyVec3_<float> c2 = Z * scale.z;
    kyVec3_<float> t = hasT ? translation : kyVec3_<float>(0.0f, 0.0f, 0.0f);
    if (hasO)
        t += origin - (c0 * origin.x + c1 * origin.y + c2 * origin.z);
    kyMatrix4 M;
    M(0, 0) = c0.x;
    M(1, 0) = c0.y;
    M(2, 0) = c0.z;
    M(0, 1) = c1.x;
    M(1, 1) = c1.y;
    M(2, 1) = c1.z;
    M(0, 2) = c2.x;
    M(1, 2) = c2.y;
    M(2, 2) = c2.z;
    M(0, 3) = t.x;
    M(1, 3) = t.y;
    M(2, 3) = t.z;
    getTransform() = M;
    setMaxScaleValue(maxScale);
    setActiveFlag();
    updateID();
}

void kyBillboard::updateNode()
{
    resetBoundary();
    // A child's centre lies at t + R x S x c for some rotation R: its
    // distance from the pivot t is |S x c| whatever R is. So the centre is
    // taken through T x S (not S alone) before its distance from t is
    // measured.
    kyMatrix4 M;
    kyVec3 scale;
    if (getScale(scale))
        kyGetScaleMatrix(M, scale);
    kyVec3 translation(0.0f, 0.0f, 0.0f);
    if (getTranslation(translation)) {
        kyMatrix4 T;
        kyGetTranslationMatrix(T, translation);
        M = T * M;
    }
    const float maxScale = getMaxScale();
    for (const Node* link = getNodeList().getFirstNode(); link; link = link->m_next)
        if (kyNode* child = link->m_item)
            includeMaxBoundary(child, &M, maxScale, translation);
}

namespace {
const bool s_kyBillboardFactoryRegistered = (kyObject::registerFactoryObject(new kyBillboard), true);
} // namespace
