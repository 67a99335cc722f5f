/*
 * Builds single-precision 4x4 matrices for translation, scale, rotation and change of base, and
 * takes rotations apart again into heading, pitch and roll or into axis and angle. Rotation about
 * an axis is reduced to rotation about x: a base matrix puts the axis on x, and the same base
 * serves to read the angle back. The remaining functions transform points with or without the
 * division by w and do small vector geometry. No call leaves state behind for the next.
 */
#include "kyMatrixFunctions.h"

#include "kyMath.h"

#include <cmath>

namespace {

constexpr kyMatrix4_<float> s_unitMatrix;

/// Degrees to radians in single precision.
inline float toRadians(float degrees)
{
    return degrees * 0.017453292f;
}

inline float sinf_(float radians)
{
    return static_cast<float>(std::sin(static_cast<double>(radians)));
}

inline float cosf_(float radians)
{
    return static_cast<float>(std::cos(static_cast<double>(radians)));
}

/// asin with its argument limited to -1..1: a unit vector component that
/// rounding pushed just past 1 must still give +-90 degrees, not NaN.
inline double asinClamped(float x)
{
    double d = x;
    if (d > 1.0)
        d = 1.0;
    else if (d < -1.0)
        d = -1.0;
    return std::asin(d);
}

/// A base matrix: its first three rows are the axes a, b and c, without
/// projection or translation.
inline void setBase(kyMatrix4_<float>& m, const kyVec3_<float>& a, const kyVec3_<float>& b, const kyVec3_<float>& c)
{
    // In the storage m[4c + r] each axis fills one column, so the matrix maps (1, 0, 0) to a, (0,
    // 1, 0) to b and (0, 0, 1) to c.
    m[0] = a.x;
    m[1] = a.y;
    m[2] = a.z;
    m[4] = b.x;
    m[5] = b.y;
    m[6] = b.z;
    m[8] = c.x;
    m[9] = c.y;
    m[10] = c.z;
    m[3] = m[7] = m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

} // namespace

const kyMatrix4_<float>& kyGetUnitMatrix()
{
    return s_unitMatrix;
}

void kyGetTranslationMatrix(kyMatrix4_<float>& m, float x, float y, float z)
{
    m.makeIdentity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

void kyGetTranslationMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& t)
{
    kyGetTranslationMatrix(m, t.x, t.y, t.z);
}

void kyGetScaleMatrix(kyMatrix4_<float>& m, float x, float y, float z)
{
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0f;
    m[0] = x;
    m[5] = y;
    m[10] = z;
    m[15] = 1.0f;
}

void kyGetScaleMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& s)
{
    kyGetScaleMatrix(m, s.x, s.y, s.z);
}

void kyGetBiasMatrix(kyMatrix4_<float>& m, float sx, float tx, float sy, float ty, float sz, float tz)
{
    kyGetScaleMatrix(m, sx, sy, sz);
    // The offsets go in after the scale, because kyGetScaleMatrix clears these elements. Scale 0.5
    // with offset 0.5 maps -1..1 to 0..1.
    m[12] = tx;
    m[13] = ty;
    m[14] = tz;
}

void kyGetRotationMatrix(kyMatrix4_<float>& m, float heading, float pitch, float roll)
{
    const float h = toRadians(heading), p = toRadians(pitch), r = toRadians(roll);
    const float sH = sinf_(h), cH = cosf_(h);
    const float sP = sinf_(p), cP = cosf_(p);
    const float sR = sinf_(r), cR = cosf_(r);
    const float sHsP = sH * sP;
    const float cHsP = cH * sP;

    // The columns are the images of x, y and z. The third, (sH * cP, -sP, cH * cP), holds heading
    // and pitch alone, which is what kyGetHPR reads back; heading 90 with pitch 0 makes it (1, 0,
    // 0).
    m[0] = sHsP * sR + cH * cR;
    m[1] = cP * sR;
    m[2] = cHsP * sR - sH * cR;
    m[3] = 0.0f;
    m[4] = sHsP * cR - cH * sR;
    m[5] = cP * cR;
    m[6] = cHsP * cR + sH * sR;
    m[7] = 0.0f;
    m[8] = sH * cP;
    m[9] = -sP;
    m[10] = cH * cP;
    m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

void kyGetRotationMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& hpr)
{
    kyGetRotationMatrix(m, hpr.x, hpr.y, hpr.z);
}

void kyGetBaseMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& direction)
{
    const kyVec3_<float> n = direction.normalized();
    kyVec3_<float> s;
    // s is n turned a quarter within the plane z = 0: (0.6, 0.8, 0) gives (0.8, -0.6, 0). A
    // direction along z has no such part, so x is used instead.
    if (n.x != 0.0f || n.y != 0.0f) {
        const float f = kySqrt(n.x * n.x + n.y * n.y);
        // The squares of very small components can underflow to 0 although the components are not
        // 0, hence a second test before dividing.
        if (f != 0.0f)
            s = kyVec3_<float>(n.y / f, -n.x / f, 0.0f);
    } else {
        s = kyVec3_<float>(1.0f, 0.0f, 0.0f);
    }
    const kyVec3_<float> t = n.cross(s);
    setBase(m, n, s, t);
}

void kyGetBaseMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& first, const kyVec3_<float>& second)
{
    const kyVec3_<float> p = first.normalized();
    const kyVec3_<float> q = second.normalized();
    const float g = q.dot(p);
    // Removing the part along p leaves s with the sine of the enclosed angle as its length, and t
    // inherits it. The transpose is therefore the inverse only for perpendicular inputs; (1, 0, 0)
    // and (1, 1, 0) give s = (0, 0.707, 0).
    const kyVec3_<float> s = q - p * g;
    const kyVec3_<float> t = p.cross(s);
    setBase(m, p, s, t);
}

void kyGetRotationMatrix(kyMatrix4_<float>& m, const kyVec3_<float>& axis, float angle)
{
    // A NaN component or angle counts as non-zero.
    if (!(axis.x != 0.0f || axis.y != 0.0f || axis.z != 0.0f) || !(angle != 0.0f)) {
        m.makeIdentity();
        return;
    }
    kyMatrix4_<float> base;
    kyGetBaseMatrix(base, axis);
    const float a = toRadians(angle);
    const float c = cosf_(a), s = sinf_(a);
    kyMatrix4_<float> r;
    r[5] = c;
    r[6] = s;
    r[9] = -s;
    r[10] = c;
    // Read from the right: into the base where the axis is x, turn there, and back. The transpose
    // can stand for the inverse because this base is orthonormal.
    m = (base * r) * base.transpose();
}

void kyGetHPR(const kyMatrix4_<float>& m, float& heading, float& pitch, float& roll)
{
    // Both axes are transformed as points, so a translation in m would be added to them; m has to
    // be a pure rotation.
    kyVec3_<float> f = multiply(m, kyVec3_<float>(0.0f, 0.0f, 1.0f));
    kyVec3_<float> u = multiply(m, kyVec3_<float>(0.0f, 1.0f, 0.0f));
    if (f.dot(f) == 0.0f)
        return;
    f = f.normalized();
    u = u - f * f.dot(u);
    u = u.normalized();

    // Radians to degrees as radians x 180 / pi, in double precision.
    double h, r;
    const double p = asinClamped(-f.y);
    // Away from the poles cos(pitch) is a common positive factor of both atan2 arguments and
    // cancels. At pitch +-90 heading and roll turn about the same line, so roll is set to 0 and
    // heading takes the combined turn: heading 30, pitch 90, roll 10 reads back as 20, 90, 0.
    if (std::fabs(f.y) != 1.0f) {
        h = std::atan2(static_cast<double>(f.x), static_cast<double>(f.z));
        r = std::atan2(static_cast<double>(u.z * f.x - u.x * f.z), static_cast<double>(u.y));
    } else {
        h = std::atan2(static_cast<double>(-u.x * f.y), static_cast<double>(-u.z * f.y));
        r = 0.0;
    }
    heading = static_cast<float>(h * 180.0 / 3.141592653589793);
    pitch = static_cast<float>(p * 180.0 / 3.141592653589793);
    roll = static_cast<float>(r * 180.0 / 3.141592653589793);
}

void kyGetVectorRotation(const kyMatrix4_<float>& m, kyVec3_<float>& axis, float& angle, const kyVec3_<float>& hint)
{
    // A = M - I on the upper-left 3x3 block, a[r][c].
    float a[3][3];
    // The axis is the vector that m leaves in place, so it solves A * x = 0. Row additions below
    // keep that solution set.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = m[4 * c + r] - (r == c ? 1.0f : 0.0f);

    // Whether the row holding the largest magnitude h should be added to the
    // pivot row because the pivot is clearly smaller than h.
    auto weakPivot = [](float pivot, float h) {
        // Magnitudes that nearly agree are left alone; a pivot of 0.2 against h = 0.9 counts as
        // weak, one of -0.9 does not.
        const float d = std::fabs(std::fabs(pivot) - h);
        const float larger = std::fabs(pivot) > h ? std::fabs(pivot) : h;
        return d >= 0.0001f && d / larger > 0.00005f;
    };

    // Column 0.
    float h = std::fabs(a[0][0]);
    if (std::fabs(a[1][0]) > h)
        h = std::fabs(a[1][0]);
    if (std::fabs(a[2][0]) > h)
        h = std::fabs(a[2][0]);
    if (h != 0.0f) {
        if (weakPivot(a[0][0], h)) {
            const int other = std::fabs(a[1][0]) == h ? 1 : std::fabs(a[2][0]) == h ? 2 : 0;
            if (other != 0)
                for (int c = 0; c < 3; ++c)
                    a[0][c] += a[other][c];
        }
        if (a[1][0] != 0.0f) {
            const float f = a[1][0] / a[0][0];
            a[1][1] -= f * a[0][1];
            a[1][2] -= f * a[0][2];
        }
        if (a[2][0] != 0.0f) {
            const float f = a[2][0] / a[0][0];
            a[2][1] -= f * a[0][1];
            a[2][2] -= f * a[0][2];
        }
    }

    // Column 1.
    h = std::fabs(a[1][1]);
    if (std::fabs(a[2][1]) > h)
        h = std::fabs(a[2][1]);
    if (h != 0.0f) {
        if (weakPivot(a[1][1], h)) {
            // A weak pivot means h came from row 2, so no search is needed, and the unequal
            // magnitudes cannot cancel in the sum.
            a[1][1] += a[2][1];
            a[1][2] += a[2][2];
        }
        if (a[2][1] != 0.0f)
            a[2][2] -= (a[2][1] / a[1][1]) * a[1][2];
    }

    // Back substitution; a vanishing pivot takes its component from the hint.
    const float limit = 0.00005f;
    // Solved from the last row up. A 90 degree turn about z leaves pivots -1, -2 and 0: z comes
    // from the hint, y and x become 0, and the sign of hint.z decides between axis +z with 90 and
    // -z with -90.
    const float z = std::fabs(a[2][2]) > limit ? 0.0f : hint.z * 1000.0f;
    const float y = std::fabs(a[1][1]) > limit ? -(z * a[1][2]) / a[1][1] : hint.y * 1000.0f;
    const float x = std::fabs(a[0][0]) > limit ? (-(y * a[0][1]) - z * a[0][2]) / a[0][0] : hint.x * 1000.0f;
    axis = kyVec3_<float>(x, y, z).normalized();

    // In the base of the axis the rotation is one about x: read its angle.
    kyMatrix4_<float> base;
    kyGetBaseMatrix(base, axis);
    const kyMatrix4_<float> x4 = (base.transpose() * m) * base;
    double degrees = asinClamped(x4[6]) * 180.0 * 0.3183098861837907;
    // asin covers -90..90 only; a negative cosine in x4[5] means the angle lies beyond. For 120
    // degrees asin gives 60 and 180 - 60 restores it; for -120 it gives -60 and -180 + 60.
    if (x4[5] < 0.0f)
        degrees = degrees < 0.0 ? -180.0 - degrees : 180.0 - degrees;
    angle = static_cast<float>(degrees);
}

bool kyIsPureTranslation(const kyMatrix4_<float>& m, kyVec3_<float>& translation)
{
    if (m[0] != 1.0f || m[5] != 1.0f || m[10] != 1.0f || m[15] != 1.0f)
        return false;
    // Elements 12 to 14 are left out as the translation itself. The comparisons are exact, and on
    // failure translation keeps its old value.
    static const int zeros[] = {1, 2, 3, 4, 6, 7, 8, 9, 11};
    for (int i : zeros)
        if (m[i] != 0.0f)
            return false;
    translation = kyVec3_<float>(m[12], m[13], m[14]);
    return true;
}

kyVec3_<float> multiply(const kyMatrix4_<float>& m, const kyVec3_<float>& v)
{
    const float w = v.x * m[3] + v.y * m[7] + v.z * m[11] + m[15];
    const float k = 1.0f / w;
    return kyVec3_<float>((v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12]) * k,
                          (v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13]) * k,
                          (v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14]) * k);
}

kyVec3_<float> multiply(const kyMatrix4_<float>& m, const kyVec3_<float>& v, const float& w)
{
    const float W = v.x * m[3] + v.y * m[7] + v.z * m[11] + m[15];
    // W is the homogeneous coordinate of the transformed point, w the caller's factor; one
    // quotient applies both.
    const float k = w / W;
    return kyVec3_<float>((v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12]) * k,
                          (v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13]) * k,
                          (v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14]) * k);
}

kyVec3_<float> normweight(const kyMatrix4_<float>& m, const kyVec3_<float>& v, const float& w)
{
    const kyVec3_<float> q(v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13],
                           v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14]);
    // q must not be the zero vector. For q = (3, 4, 0) and w = 10 the factor is 10 / 5 = 2, giving
    // (6, 8, 0); a negative w reverses the direction.
    return q * (w / kySqrt(q.dot(q)));
}

float kyGetNormDot(const kyVec3_<float>& p0, const kyVec3_<float>& p1, const kyVec3_<float>& p2,
                   const kyVec3_<float>& v)
{
    // The normal is not scaled to unit length: its length is twice the triangle's area, so the
    // result grows with the triangle, and collinear points give 0.
    return (p1 - p0).cross(p2 - p0).dot(v);
}

void getExtendedVector(kyVec3_<float>& out, const kyVec3_<float>& a, const kyVec3_<float>& b, const float& f)
{
    // f counts in lengths of a to b: 0 gives b, -1 gives a, and 0.5 takes (0, 0, 0), (2, 0, 0) to
    // (3, 0, 0). The new vector is complete before the assignment, so out may be a or b.
    out = kyVec3_<float>((b.x - a.x) * f + b.x, (b.y - a.y) * f + b.y, (b.z - a.z) * f + b.z);
}
