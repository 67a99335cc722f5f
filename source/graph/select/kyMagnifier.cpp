/*
 * Builds the recursion transform of a portal that enlarges its view across the line of sight, on
 * top of the frame and base matrix supplied by kyPortal.
 */
#include "kyMagnifier.h"

#include "kyMatrixFunctions.h"

KY_DEFINE_TYPE(kyMagnifier, kyPortal);

kyReference* kyMagnifier::clone() const
{
    return new kyMagnifier(*this);
}

void kyMagnifier::calculateTransform(kyContext* context)
{
    kyVec3 a, n, d;
    getLineOfSight(context, a, n, d);
    // d points from the window to the eye, so a negative dot product means the eye is behind the
    // window.
    if (n.x * d.x + n.y * d.y + n.z * d.z < 0.0f) {
        removeTransform();
        return;
    }
    const float m = m_magnification;
    setMaxScaleValue(m > 1.0f ? m : 1.0f);
    const kyMatrix4 base = getLineOfSightBase(d, n);
    kyMatrix4 inverse, to, back, scale;
    base.inverse(inverse);
    kyGetTranslationMatrix(to, a);
    kyGetTranslationMatrix(back, kyVec3(-a.x, -a.y, -a.z));
    // The first base axis is the line of sight and keeps its scale; the two axes across it take m.
    // The translations keep point a fixed.
    kyGetScaleMatrix(scale, 1.0f, m, m);
    setRecursionTransform(to * base * scale * inverse * back);
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyMagnifierFactoryRegistered = (kyObject::registerFactoryObject(new kyMagnifier), true);
} // namespace
