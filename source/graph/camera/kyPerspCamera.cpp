/*
 * Keeps a symmetric frustum as half extents on the near plane and derives both the projection and
 * the culling planes from them. Each render refits the extents, loads the projection, and computes
 * the width and height factors before the base render traverses the scene. That order matters
 * because isVisible uses the extents and factors of the current frame.
 */
#include "kyPerspCamera.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMath.h"
#include "kyNode.h"
#include "implementation/kyCameraFrustum.h"

#include <cmath>

KY_DEFINE_TYPE(kyPerspCamera, kyCamera);

// The base constructor has already set the near plane to 1, so both extents start at 0.3.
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
    // Scaling the extents with the plane keeps the viewing angle: moving n from 1 to 2 without a
    // field of view turns 0.3 into 0.6. Extents given through setWidth or setHeight are replaced
    // here.
    m_width = m_horizontalFOV != 0.0f ? kyCameraFrustum::extent(m_horizontalFOV, plane) : plane * 0.3f;
    m_height = m_verticalFOV != 0.0f ? kyCameraFrustum::extent(m_verticalFOV, plane) : m_width;
}

void kyPerspCamera::setHorizontalFOV(float degrees)
{
    m_horizontalFOV = degrees < 0.0f ? 0.0f : degrees;
    // Going back to 0 leaves the old width in place until a render or a new near plane
    // recalculates it.
    if (m_horizontalFOV != 0.0f)
        m_width = kyCameraFrustum::extent(m_horizontalFOV, getNearClipPlane());
}

void kyPerspCamera::setVerticalFOV(float degrees)
{
    m_verticalFOV = degrees < 0.0f ? 0.0f : degrees;
    if (m_verticalFOV != 0.0f)
        m_height = kyCameraFrustum::extent(m_verticalFOV, getNearClipPlane());
}

kyMatrix4_<float> kyPerspCamera::getProjectionTransform()
{
    const float n = getNearClipPlane();
    const float f = getFarClipPlane();
    kyMatrix4 m;
    m[0] = n / m_width;
    m[5] = n / m_height;
    m[11] = -1.0f;
    // A default matrix has 1 here; it must be 0 so that the divisor w is the eye depth alone.
    m[15] = 0.0f;
    if (m_infiniteFarPlane) {
        // Depth becomes 0.995 - 1.99 * n / d, running from -0.995 at the near plane towards 0.995
        // at infinity, so distant points stay inside the clip range without any f.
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
    kyCameraFrustum::fitNearPlane(m_horizontalFOV, m_verticalFOV, n, width, height, screenWidth, m_width, m_height);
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
        if (!isSphereWithinDepth(s, n, f, context->getMinCullFactorSize(), !m_infiniteFarPlane))
            return false;
        // Dividing ex by m_widthFactor would give the centre's distance outside the side plane;
        // multiplying the radius instead saves the division. With n = 1, width 0.3, depth 10 and x
        // = 4, ex is 1 and the factor about 1.044, so radius 1 passes and 0.9 is culled.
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
    // A node without a radius is tested as a point, which needs no factors: only the sign tells
    // the side, and a point on the plane passes.
    if (std::fabs(s.p.x) * n - s.d * m_width > 0.0f || std::fabs(s.p.y) * n - s.d * m_height > 0.0f)
        return false;
    return acceptedByCullers(context, s.p, 0.0f, node);
}

bool kyPerspCamera::isBeyondFarPlane(kyContext* context, kyNode* node)
{
    return !m_infiniteFarPlane && isBeyondFarPlaneDistance(context, node);
}
