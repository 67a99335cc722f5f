/*
 * Turns a node's bounding sphere into a cone from the eye and tests other spheres against it by
 * comparing squared tangents. The constructor fixes the cone once, so it stays valid only for the
 * matrix and scale it was given.
 */
#include "kyCuller.h"

#include "kyMath.h"
#include "kyNode.h"

#include <cmath>

KY_DEFINE_TYPE(kyCuller, kyReference);
KY_DEFINE_TYPE(kyConeCuller, kyCuller);

kyConeCuller::kyConeCuller(kyNode* node, kyMatrix4_<float>& matrix, float& scale)
{
    // The model-view transform of the centre with its homogeneous divide.
    m_coneCenter = matrix * node->getBoundaryCenter();
    m_coneRadius = node->getBoundaryRadius() * scale;
    m_coneDistance = kySqrt(m_coneCenter.length2());
    m_halfAngle = m_coneRadius < m_coneDistance ? std::atan(m_coneRadius / m_coneDistance) : -1.0f;
}

kyReference* kyConeCuller::clone() const
{
    return new kyConeCuller(*this);
}

unsigned char kyConeCuller::isVisible(const kyVec3_<float>& center, const float& radius, kyNode*)
{
    if (m_halfAngle < 0.0f)
        return 1;
    const float distance = kySqrt(center.length2());
    if (distance <= radius)
        return 1;
    const float L = m_coneDistance;
    const float R = m_coneRadius;
    // Tangent of the cone's half-angle plus the sphere's angular radius.
    const float widened = (L * radius + R * distance) / (L * distance - R * radius);
    const float g = m_coneCenter.dot(center);
    const float ld = L * distance;
    // With g / ld as the cosine of the angle to the axis, this is widened^2 > tan^2 multiplied by
    // g^2, which avoids a division by zero at a right angle.
    return widened * widened * g * g > ld * ld - g * g ? 1 : 0;
}
