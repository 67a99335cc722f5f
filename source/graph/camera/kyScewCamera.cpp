/*
 * Turns half extents W x H, a focus distance F and an eye displacement D into an off-centre
 * projection matrix and four side planes, and culls nodes against those planes. render brings the
 * two into step: it refits the extents, derives the planes from them, loads the matrix in a render
 * traversal and then runs the base frame. isVisible reads the planes that render stored last, so a
 * setter called in between affects culling from the next render, while getProjectionTransform
 * reads the members at the moment of the call.
 */
#include "kyScewCamera.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMath.h"
#include "kyNode.h"
#include "implementation/kyCameraFrustum.h"

#include <cmath>

KY_DEFINE_TYPE(kyScewCamera, kyCamera);

namespace {
// A zero vector stays zero instead of dividing by 0; the plane made from it has offset 0 and so
// rejects no sphere of radius 0 or more.
kyVec3_<float> kyScewCameraUnit(const kyVec3_<float>& v)
{
    const float length = kySqrt(v.length2());
    return length != 0.0f ? v / length : kyVec3_<float>();
}
} // namespace

// The base part is built first, so m_nearClipPlane is already set here. The focus is a copy:
// moving the near plane later does not move it.
kyScewCamera::kyScewCamera(const kyString& name)
    : kyCamera(name), m_verticalFOV(0.0f), m_horizontalFOV(0.0f), m_width(0.0f), m_height(0.0f),
      m_focus(m_nearClipPlane), m_displacement(), m_planeNormal(), m_planeOffset()
{
}

kyReference* kyScewCamera::clone() const
{
    return new kyScewCamera(*this);
}

void kyScewCamera::setHorizontalFOV(const float& degrees)
{
    m_horizontalFOV = degrees < 0.0f ? 0.0f : degrees;
    // At 0 the width is left alone, so a value from setWidth stays in place.
    if (m_horizontalFOV != 0.0f)
        m_width = kyCameraFrustum::extent(m_horizontalFOV, getNearClipPlane());
}

void kyScewCamera::setVerticalFOV(const float& degrees)
{
    m_verticalFOV = degrees < 0.0f ? 0.0f : degrees;
    if (m_verticalFOV != 0.0f)
        m_height = kyCameraFrustum::extent(m_verticalFOV, getNearClipPlane());
}

kyMatrix4_<float> kyScewCamera::getProjectionTransform()
{
    const float n = getNearClipPlane();
    const float f = getFarClipPlane();
    const float W = m_width;
    const float H = m_height;
    const float F = m_focus;
    const float dx = m_displacement.x;
    const float dy = m_displacement.y;
    const float dz = m_displacement.z;
    kyMatrix4 m;
    // Column-major, dividing by W, H, n and f - n, so none of these may be 0. With dz = 0, F = 3,
    // W = 1.5 and dx = 0.5, the x terms are m[0] = 2, m[8] = -1/3 and m[12] = -1. The screen edge
    // (1.5, 0, -3) gives 3 + 1 - 1 = 3 over w = 3, which is 1: the displacement leaves the screen
    // edges in place.
    m[0] = (F + dz) * (n - dz) / (W * n);
    m[5] = (F + dz) * (n - dz) / (H * n);
    m[8] = (W * dz - dx * (n - dz)) / (W * n);
    m[9] = (H * dz - dy * (n - dz)) / (H * n);
    m[10] = -(f + n - 2.0f * dz) / (f - n);
    m[11] = -1.0f;
    m[12] = (n - dz) * (W * dz - F * dx) / (W * n);
    m[13] = (n - dz) * (H * dz - F * dy) / (H * n);
    m[14] = -2.0f * (f - dz) * (n - dz) / (f - n);
    m[15] = 0.0f;
    return m;
}

void kyScewCamera::render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                          kyTraverseAction* action)
{
    const float n = getNearClipPlane();
    kyCameraFrustum::fitNearPlane(m_horizontalFOV, m_verticalFOV, n, width, height, screenWidth, m_width, m_height);

    const float W = m_width;
    const float H = m_height;
    const float F = m_focus;
    const kyVec3_<float>& D = m_displacement;
    // The normals point outwards and the planes pass through D, so normal.dot(p) + offset is the
    // distance outside. With W = 3, F = 4 and D = 0 the left normal is (-0.8, 0, 0.6); a centre at
    // (-8, 0, -4) lies 6.4 - 2.4 = 4 outside, so a sphere of radius 3 is culled and one of radius
    // 5 is kept.
    m_planeNormal[0] = kyScewCameraUnit(kyVec3_<float>(-F - D.z, 0.0f, W + D.x));
    m_planeNormal[1] = kyScewCameraUnit(kyVec3_<float>(0.0f, F + D.z, H - D.y));
    m_planeNormal[2] = kyScewCameraUnit(kyVec3_<float>(F + D.z, 0.0f, W - D.x));
    m_planeNormal[3] = kyScewCameraUnit(kyVec3_<float>(0.0f, -F - D.z, H + D.y));
    for (unsigned int i = 0; i < 4; ++i)
        m_planeOffset[i] = -m_planeNormal[i].dot(D);

    if (isRenderTraversal(action))
        kyLoadMatrix(getProjectionTransform());
    context->setInfiniteFarPlane(0);
    kyCamera::render(context, width, height, screenWidth, action);
}

bool kyScewCamera::isVisible(kyContext* context, kyNode* node)
{
    const EyeSphere s = eyeSphere(context, node);
    const float n = getNearClipPlane();
    const float f = getFarClipPlane();
    if (s.useRadius) {
        if (!isSphereWithinDepth(s, n, f, context->getMinCullFactorSize(), true))
            return false;
        for (unsigned int i = 0; i < 4; ++i)
            if (s.r < m_planeNormal[i].dot(s.p) + m_planeOffset[i])
                return false;
        return acceptedByCullers(context, s.p, s.r, node);
    }
    // Without a usable radius the node is tested as a point: its centre itself must lie within the
    // depth range and inside the four planes.
    if (s.d < n || s.d > f)
        return false;
    for (unsigned int i = 0; i < 4; ++i)
        if (m_planeNormal[i].dot(s.p) + m_planeOffset[i] > 0.0f)
            return false;
    return acceptedByCullers(context, s.p, 0.0f, node);
}

bool kyScewCamera::isBeyondFarPlane(kyContext* context, kyNode* node)
{
    return isBeyondFarPlaneDistance(context, node);
}
