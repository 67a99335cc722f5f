/*
 * Maps an eye-space box straight to the clip cube and culls spheres against the same box. When a
 * magnification is set, render derives the half extents from the viewport first, because the
 * projection and the culling during the scene traversal both read them.
 */
#include "kyOrthoCamera.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyNode.h"

#include <cmath>

KY_DEFINE_TYPE(kyOrthoCamera, kyCamera);

kyOrthoCamera::kyOrthoCamera(const kyString& name)
    : kyCamera(name), m_width(10.0f), m_height(10.0f), m_magnification(10.0f)
{
}

kyReference* kyOrthoCamera::clone() const
{
    return new kyOrthoCamera(*this);
}

void kyOrthoCamera::setWidth(float width)
{
    m_width = width;
    // A magnification left in place would make the next render overwrite the extent just stored.
    m_magnification = 0.0f;
}

void kyOrthoCamera::setHeight(float height)
{
    m_height = height;
    m_magnification = 0.0f;
}

void kyOrthoCamera::setMagnification(float magnification)
{
    m_magnification = magnification < 0.0f ? 0.0f : magnification;
}

kyMatrix4_<float> kyOrthoCamera::getProjectionTransform()
{
    const float n = getNearClipPlane();
    const float f = getFarClipPlane();
    kyMatrix4 m;
    // The extents are halves, so x = m_width lands on 1. Depth is linear: z = -n gives -1 and z =
    // -f gives 1.
    m[0] = 1.0f / m_width;
    m[5] = 1.0f / m_height;
    m[10] = -2.0f / (f - n);
    m[14] = -(f + n) / (f - n);
    return m;
}

void kyOrthoCamera::render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                           kyTraverseAction* action)
{
    // A viewport 800 wide at magnification 10 gives a half extent of 40, so 80 units span 800
    // pixels.
    if (m_magnification != 0.0f) {
        m_width = static_cast<float>(width) / (2.0f * m_magnification);
        m_height = static_cast<float>(height) / (2.0f * m_magnification);
    }
    if (isRenderTraversal(action))
        kyLoadMatrix(getProjectionTransform());
    context->setInfiniteFarPlane(0);
    kyCamera::render(context, width, height, screenWidth, action);
}

bool kyOrthoCamera::isVisible(kyContext* context, kyNode* node)
{
    const EyeSphere s = eyeSphere(context, node);
    const float n = getNearClipPlane();
    const float f = getFarClipPlane();
    if (s.useRadius) {
        if (s.radius == 0.0f)
            return false;
        if (n > s.r + s.d || s.d - s.r > f)
            return false;
        // With its centre level with or behind the eye, a sphere counts only if it reaches around
        // the eye itself.
        if (s.d <= 0.0f)
            return s.r * s.r >= s.p.length2();
        // The side planes are parallel to the view axis, so the limits do not grow with depth as
        // they do in a perspective view.
        if (std::fabs(s.p.y) - s.r > m_height || std::fabs(s.p.x) - s.r > m_width)
            return false;
        return acceptedByCullers(context, s.p, s.r, node);
    }
    if (s.d < n || s.d > f || std::fabs(s.p.y) > m_height || std::fabs(s.p.x) > m_width)
        return false;
    return acceptedByCullers(context, s.p, 0.0f, node);
}

bool kyOrthoCamera::isBeyondFarPlane(kyContext* context, kyNode* node)
{
    return isBeyondFarPlaneDistance(context, node);
}
