#include "kyScewCamera.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMath.h"
#include "kyNode.h"

#include <cmath>
#include <numbers>

KY_DEFINE_TYPE(kyScewCamera, kyCamera);

namespace {
float kyScewCameraExtent(float fov, float n)
{
    return std::tan(fov / 360.0f * std::numbers::pi_v<float>) * n;
}

kyVec3_<float> kyScewCameraUnit(const kyVec3_<float>& v)
{
    const float length = kySqrt(v.length2());
    return length != 0.0f ? v / length : kyVec3_<float>();
}
} // namespace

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
    if (m_horizontalFOV != 0.0f)
        m_width = kyScewCameraExtent(m_horizontalFOV, getNearClipPlane());
}

void kyScewCamera::setVerticalFOV(const float& degrees)
{
    m_verticalFOV = degrees < 0.0f ? 0.0f : degrees;
    if (m_verticalFOV != 0.0f)
        m_height = kyScewCameraExtent(m_verticalFOV, getNearClipPlane());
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
    const unsigned int screen = screenWidth ? screenWidth : width;
    if (m_horizontalFOV != 0.0f)
        m_width = kyScewCameraExtent(m_horizontalFOV, n);
    else if (screen)
        m_width = static_cast<float>(width) * n / static_cast<float>(screen) * 0.3f;
    if (m_verticalFOV != 0.0f)
        m_height = kyScewCameraExtent(m_verticalFOV, n);
    else if (width)
        m_height = static_cast<float>(height) * m_width / static_cast<float>(width);

    const float W = m_width;
    const float H = m_height;
    const float F = m_focus;
    const kyVec3_<float>& D = m_displacement;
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
        if (s.radius == 0.0f)
            return false;
        if (n > s.r + s.d)
            return false;
        if (s.d > 0.0f && s.r < s.d * context->getMinCullFactorSize())
            return false;
        if (s.d - s.r > f)
            return false;
        for (unsigned int i = 0; i < 4; ++i)
            if (s.r < m_planeNormal[i].dot(s.p) + m_planeOffset[i])
                return false;
        return acceptedByCullers(context, s.p, s.r, node);
    }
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
