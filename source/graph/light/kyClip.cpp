/*
 * Holds one plane equation and switches it on and off in the graphics library. The setters only
 * change the stored coefficients, so an edit reaches the library at the next activate. activate
 * and deactivate share the context's enable bytes, which spare repeated enable and disable calls
 * and stay right only while planes are switched through them.
 */
#include "kyClip.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMath.h"
#include "kyTransform.h"

#include "implementation/kyLightConstants.h"

KY_DEFINE_TYPE(kyClip, kyObject);

namespace {

/// Object streams create the class from the moment the library is loaded
/// (after the type record above).
const bool s_kyClipFactoryRegistered = (kyObject::registerFactoryObject(new kyClip()), true);

} // namespace

kyClip::kyClip(const kyString& name) : kyNameInterface(name), m_equation{0.0, 0.0, 0.0, 0.0} {}

kyClip::kyClip(const kyClip& other) : kyObject(other), kyNameInterface(other.getName())
{
    for (unsigned int i = 0; i < 4; ++i)
        m_equation[i] = other.m_equation[i];
}

kyClip::~kyClip() = default;

kyReference* kyClip::clone() const
{
    return new kyClip(*this);
}

void kyClip::setClipPlane(kyVec3_<float> normal, kyVec3_<float> point)
{
    // A zero normal skips the division and stays zero, which gives four zero coefficients.
    const float length = kySqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (length != 0.0f)
        normal = normal / length;
    m_equation[0] = normal.x;
    m_equation[1] = normal.y;
    m_equation[2] = normal.z;
    // Uses the normalised normal: (0, 2, 0) through (5, 3, 1) becomes (0, 1, 0, -3), which keeps y
    // >= 3.
    m_equation[3] = -(static_cast<double>(normal.x) * point.x + static_cast<double>(normal.y) * point.y +
                      static_cast<double>(normal.z) * point.z);
}

void kyClip::setEquation(double a, double b, double c, double d)
{
    m_equation[0] = a;
    m_equation[1] = b;
    m_equation[2] = c;
    m_equation[3] = d;
}

void kyClip::flipPlane()
{
    // (0, 1, 0, -3) becomes (0, -1, 0, 3), keeping y <= 3; points on the plane itself are kept
    // either way.
    for (double& coefficient : m_equation)
        coefficient = -coefficient;
}

void kyClip::activate(kyContext* context, unsigned int number, unsigned int transformIndex)
{
    // Also keeps the index into the enable bytes within range.
    if (number >= kyContextClips::PLANES)
        return;
    const kyEnum plane = KY_GL_CLIP_PLANE0 + number;
    // The library takes the equation into eye space with the model-view
    // matrix loaded now: the one of the plane's place in the scene.
    kyTransform::activateIndex(context, transformIndex);
    kyGraphicsAbstractionLayer::imp_kyClipPlane(plane, m_equation);
    unsigned char& enabled = context->getClips().m_enabled[number];
    // Only the enable is skipped for a plane already on; the equation above is sent on each call,
    // as it or the transform may have changed.
    if (!enabled) {
        kyGraphicsAbstractionLayer::imp_kyEnable(plane);
        enabled = 1;
    }
}

void kyClip::deactivate(kyContext* context, unsigned int number)
{
    if (number >= kyContextClips::PLANES)
        return;
    unsigned char& enabled = context->getClips().m_enabled[number];
    if (!enabled)
        return;
    kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_CLIP_PLANE0 + number);
    enabled = 0;
}
