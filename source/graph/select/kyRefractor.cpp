/*
 * Computes the view transform of a portal whose line of sight bends by a refraction index.
 * calculateTransform gets a point, a normal and a direction from getLineOfSight, has angles turn
 * them into a rotation and a stretch, and passes on the combined matrix; when angles returns false
 * it removes the transform instead.
 */
#include "kyRefractor.h"

#include "kyMatrixFunctions.h"

#include <algorithm>
#include <cmath>

KY_DEFINE_TYPE(kyRefractor, kyPortal);

kyReference* kyRefractor::clone() const
{
    return new kyRefractor(*this);
}

bool kyRefractor::angles(const kyVec3& n, const kyVec3& d, float& x, float& y) const
{
    const double c = static_cast<double>(n.x) * d.x + static_cast<double>(n.y) * d.y + static_cast<double>(n.z) * d.z;
    if (c < 0.0)
        return false;
    // Rounding can put the product of two unit vectors just past 1.
    const double theta = std::acos(std::clamp(c, -1.0, 1.0));
    // An index below 1 can push the quotient past 1, where asin has no real result; the cap holds
    // the refracted angle at 90 degrees.
    const double s = std::min(1.0, std::sin(theta) / m_refractionIndex);
    const double refracted = std::asin(s);
    // At 30 degrees and index 2, sin θ / 2 = 0.25 gives about 14.48 degrees, so the turn is about
    // -15.52 and the stretch 0.968 / 0.866, about 1.118.
    const double turn = (refracted - theta) / M_PI * 180.0;
    if (std::fabs(turn) < 0.01)
        return false;
    x = static_cast<float>(turn);
    y = static_cast<float>(std::fabs(std::cos(refracted) / std::cos(theta)));
    return true;
}

void kyRefractor::calculateTransform(kyContext* context)
{
    kyVec3 a, n, d;
    getLineOfSight(context, a, n, d);
    float x = 0.0f, y = 1.0f;
    if (!angles(n, d, x, y)) {
        removeTransform();
        return;
    }
    // A stretch below 1 still reports 1, because the other two axes keep scale 1.
    setMaxScaleValue(y > 1.0f ? y : 1.0f);
    const kyMatrix4 base = getLineOfSightBase(d, n);
    kyMatrix4 inverse, to, back, stretch, turn;
    base.inverse(inverse);
    kyGetTranslationMatrix(to, a);
    kyGetTranslationMatrix(back, kyVec3(-a.x, -a.y, -a.z));
    kyGetScaleMatrix(stretch, 1.0f, 1.0f, y);
    kyGetRotationMatrix(turn, x, 0.0f, 0.0f);
    // Applied from right to left: move a to the origin, enter the line-of-sight base, turn about
    // x, stretch z, then undo the base and the move.
    setRecursionTransform(to * base * stretch * turn * inverse * back);
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyRefractorFactoryRegistered = (kyObject::registerFactoryObject(new kyRefractor), true);
} // namespace
