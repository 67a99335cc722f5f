/*
 * Supplies a portal with a recursion transform that reflects the scene in the window's plane.
 */
#include "kyMirror.h"

#include "kyMatrixFunctions.h"

KY_DEFINE_TYPE(kyMirror, kyPortal);

kyReference* kyMirror::clone() const
{
    return new kyMirror(*this);
}

kyMatrix4 kyMirror::reflection(const kyVec3& a, const kyVec3& n)
{
    kyMatrix4 to, back, base, inverse, flip;
    kyGetTranslationMatrix(to, a);
    kyGetTranslationMatrix(back, kyVec3(-a.x, -a.y, -a.z));
    kyGetBaseMatrix(base, n);
    base.inverse(inverse);
    kyGetScaleMatrix(flip, -1.0f, 1.0f, 1.0f);
    // Read from right to left: a moves to the origin, the normal turns onto x, x is negated, and
    // both moves are undone. With a = (0, 0, 2) and n = (0, 0, 1), the point (1, 0, 5) lands on
    // (1, 0, -1).
    return to * base * flip * inverse * back;
}

void kyMirror::calculateTransform(kyContext* context)
{
    kyVec3 a, n, eye;
    getSceneFrame(context, a, n, eye);
    setRecursionTransform(reflection(a, n));
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyMirrorFactoryRegistered = (kyObject::registerFactoryObject(new kyMirror), true);
} // namespace
