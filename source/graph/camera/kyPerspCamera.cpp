#include "kyPerspCamera.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMath.h"
#include "kyNode.h"

#include <cmath>
#include <numbers>

KY_DEFINE_TYPE(kyPerspCamera, kyCamera);

namespace {
/// n * tan(fov / 2) for a field of view in degrees.
float kyPerspCameraExtent(float fov, float n)
{
    return std::tan(fov / 360.0f * std::numbers::pi_v<float>) * n;
}
} // namespace

kyPerspCamera::kyPerspCamera(const kyString& name)
    : kyCamera(name), m_width(0.3f * m_nearClipPlane), m_height(0.3f * m_nearClipPlane), m_verticalFOV(0.0f),
      m_horizontalFOV(0.0f), m_widthFactor(0.0f), m_heightFactor(0.0f), m_infiniteFarPlane(0)
{
}

kyReference* kyPerspCamera::clone() const
{
    return new kyPerspCamera(*this);
}

void kyPerspCamera::setNearClipPlane(const float& plane)
{
    m_nearClipPlane = plane;
    m_width = plane * (m_horizontalFOV != 0.0f ? std::tan(m_horizontalFOV / 360.0f * std::numbers::pi_v<float>)
                                               : 0.3f);
    m_height = m_verticalFOV != 0.0f ? kyPerspCameraExtent(m_verticalFOV, plane) : m_width;
}

void kyPerspCamera::setHorizontalFOV(float degrees)
{
    m_horizontalFOV = degrees < 0.0f ? 0.0f : degrees;
    if (m_horizontalFOV != 0.0f)
        m_width = kyPerspCameraExtent(m_horizontalFOV, getNearClipPlane());
}

void kyPerspCamera::setVerticalFOV(float degrees)
{
    m_verticalFOV = degrees < 0.0f ? 0.0f : degrees;
    if (m_verticalFOV != 0.0f)
        m_height = kyPerspCameraExtent(m_verticalFOV, getNearClipPlane());
}

kyMatrix4_<float> kyPerspCamera::getProjectionTransform()
{
    const float n = getNearClipPlane();
    const float f = getFarClipPlane();
    kyMatrix4 m;
    m[0] = n / m_width;
    m[5] = n / m_height;
    m[11] = -1.0f;
    m[15] = 0.0f;
    if (m_infiniteFarPlane) {
        m[10] = -0.995f;
        m[14] = -2.0f * n * 0.995f;
    } else {
        m[10] = -(f + n) / (f - n);
        m[14] = -2.0f * f * n / (f - n);
    }
    return m;
}

void kyPerspCamera::render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                           kyTraverseAction* action)
{
    const float n = getNearClipPlane();
    // A screen width of 0 would make an infinite frustum: the viewport
    // stands in for it.
    const unsigned int screen = screenWidth ? screenWidth : width;
    if (m_horizontalFOV != 0.0f)
        m_width = kyPerspCameraExtent(m_horizontalFOV, n);
    else if (screen)
        m_width = static_cast<float>(width) * n / static_cast<float>(screen) * 0.3f;
    if (m_verticalFOV != 0.0f)
        m_height = kyPerspCameraExtent(m_verticalFOV, n);
    else if (width)
        m_height = static_cast<float>(height) * m_width / static_cast<float>(width);
    if (isRenderTraversal(action))
        kyLoadMatrix(getProjectionTransform());
    context->setInfiniteFarPlane(m_infiniteFarPlane);
    m_widthFactor = kySqrt(n * n + m_width * m_width);
    m_heightFactor = kySqrt(n * n + m_height * m_height);
    kyCamera::render(context, width, height, screenWidth, action);
}

bool kyPerspCamera::isVisible(kyContext* context, kyNode* node)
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
        if (!m_infiniteFarPlane && s.d - s.r > f)
            return false;
        const float ex = std::fabs(s.p.x) * n - s.d * m_width;
        if (ex >= 0.0f && ex > s.r * m_widthFactor)
            return false;
        const float ey = std::fabs(s.p.y) * n - s.d * m_height;
        if (ey >= 0.0f && ey > s.r * m_heightFactor)
            return false;
        return acceptedByCullers(context, s.p, s.r, node);
    }
    if (s.d < n || (!m_infiniteFarPlane && s.d > f))
        return false;
    if (std::fabs(s.p.x) * n - s.d * m_width > 0.0f || std::fabs(s.p.y) * n - s.d * m_height > 0.0f)
        return false;
    return acceptedByCullers(context, s.p, 0.0f, node);
}

bool kyPerspCamera::isBeyondFarPlane(kyContext* context, kyNode* node)
{
    return !m_infiniteFarPlane && isBeyondFarPlaneDistance(context, node);
}
