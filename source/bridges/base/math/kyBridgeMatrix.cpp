/*
 * Prints and inverts 3x3 and 4x4 matrices, builds 3x3 rotations from angles and turns a rotation
 * into a quaternion, all on float arrays that the caller owns. The printing exports build strings
 * and so run inside kyBridgeCall, while the numeric ones work straight on the pointers and keep no
 * state between calls. The inverses share one method, transposed cofactors divided by the
 * determinant, but differ in what they leave behind for a determinant of 0.
 */
#include "kyBridgeMatrix.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"

#include <cmath>

namespace {

/// The elements printed with "%lf", in groups of n of the elements k, k+n,
/// k+2n, ... (one column of the matrix per group).
kyBridgeText matrixText(const float* m, unsigned int n)
{
    if (!m)
        return nullptr;
    kyString text("[");
    for (unsigned int k = 0; k < n; ++k) {
        text += "[";
        for (unsigned int r = 0; r < n; ++r) {
            if (r)
                text += " ";
            text += kyString::formatString("%lf", static_cast<double>(m[k + n * r]));
        }
        text += "]";
    }
    text += "]";
    return kyBridgeToHost(text);
}

/// Determinant of the 3x3 minor of a 4x4 matrix without row skipRow and
/// column skipColumn.
float minor4(const float* m, unsigned int skipRow, unsigned int skipColumn)
{
    float a[9];
    unsigned int k = 0;
    for (unsigned int r = 0; r < 4; ++r) {
        if (r == skipRow)
            continue;
        for (unsigned int c = 0; c < 4; ++c)
            if (c != skipColumn)
                a[k++] = m[4 * r + c];
    }
    // Expands along the first row of the nine kept elements, which the loops collected in row
    // order.
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

/// The sines and cosines of three float angles, each taken in double
/// precision and rounded to float.
struct AngleTerms
{
    AngleTerms(float a1, float a2, float a3)
        : s1(sine(a1)), c1(cosine(a1)), s2(sine(a2)), c2(cosine(a2)), s3(sine(a3)), c3(cosine(a3))
    {
    }
    static float sine(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
    static float cosine(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }

    const float s1, c1, s2, c2, s3, c3;
};

} // namespace

kyBridgeText Matrix3_asString(const float* m)
{
    // __func__ is read outside the lambda, where it still gives the export's name; inside, it
    // would name the lambda's call operator.
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return matrixText(m, 3); });
}

kyBridgeText Matrix4_asString(const float* m)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return matrixText(m, 4); });
}

int Matrix3_inverse(const float* m, float* out)
{
    if (!m || !out)
        return 0;
    const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                      m[2] * (m[3] * m[7] - m[4] * m[6]);
    // Only an exact 0 is refused. A tiny determinant still divides, so a nearly singular matrix
    // returns 1 with very large elements.
    if (det == 0.0f)
        return 0;
    // The transposed cofactors, [r][c] = element 3r + c.
    const float adjugate[9] = {
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    // The first write to out comes after the last read of m, which is what lets both be the same
    // array. For the diagonal 2, 4, 5 the determinant is 40 and the adjugate's diagonal 20, 10, 8,
    // giving 0.5, 0.25, 0.2.
    for (unsigned int k = 0; k < 9; ++k)
        out[k] = adjugate[k] / det;
    return 1;
}

int Matrix4_inverse(const float* m, float* out)
{
    if (!m || !out)
        return 0;
    // adjugate[r][c] is the cofactor of element [c][r]; made apart from out,
    // so that out may be m.
    float adjugate[16];
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) {
            const float cofactor = minor4(m, r, c);
            // The sign alternates like a chessboard, and the swapped index does the transposing:
            // the cofactor of m[1] (row 0, column 1) is negated and lands in adjugate[4].
            adjugate[4 * c + r] = ((r + c) & 1u) ? -cofactor : cofactor;
        }
    // The first row's cofactors sit in the adjugate's first column, at 0, 4, 8 and 12, so the
    // determinant needs no further minors.
    const float det = m[0] * adjugate[0] + m[1] * adjugate[4] + m[2] * adjugate[8] + m[3] * adjugate[12];
    // A scale of 1 lets the one loop below also deliver the unscaled adjugate.
    const float scale = det == 0.0f ? 1.0f : 1.0f / det;
    for (unsigned int k = 0; k < 16; ++k)
        out[k] = adjugate[k] * scale;
    return det == 0.0f ? 0 : 1;
}

// a1 turns about y, a2 about x and a3 about z. With a2 = a3 = 0 the rows are (c1 0 -s1), (0 1 0),
// (s1 0 c1).
void Matrix3_euler_yxz(float* out, float a1, float a2, float a3)
{
    if (!out)
        return;
    const AngleTerms t(a1, a2, a3);
    const float s1 = t.s1, c1 = t.c1, s2 = t.s2, c2 = t.c2, s3 = t.s3, c3 = t.c3;
    out[0] = s2 * s1 * s3 + c3 * c1;
    out[1] = s3 * c2;
    out[2] = s2 * c1 * s3 - c3 * s1;
    out[3] = s2 * s1 * c3 - s3 * c1;
    out[4] = c3 * c2;
    out[5] = s2 * c1 * c3 + s3 * s1;
    out[6] = c2 * s1;
    out[7] = -s2;
    out[8] = c2 * c1;
}

// Here a1 turns about z, a2 about x and a3 about y, each in the same sense as in
// Matrix3_euler_yxz. With a2 = a3 = 0 the rows are (c1 s1 0), (-s1 c1 0), (0 0 1).
void Matrix3_euler_zxy(float* out, float a1, float a2, float a3)
{
    if (!out)
        return;
    const AngleTerms t(a1, a2, a3);
    const float s1 = t.s1, c1 = t.c1, s2 = t.s2, c2 = t.c2, s3 = t.s3, c3 = t.c3;
    out[0] = c1 * c3 - s2 * s3 * s1;
    out[1] = s2 * s3 * c1 + s1 * c3;
    out[2] = -(c2 * s3);
    out[3] = -(s1 * c2);
    out[4] = c1 * c2;
    out[5] = s2;
    out[6] = s2 * c3 * s1 + c1 * s3;
    out[7] = s1 * s3 - s2 * c3 * c1;
    out[8] = c2 * c3;
}

void Matrix3_quaternion(const float* m, float* q)
{
    if (!m || !q)
        return;
    // For a rotation each term is four times the square of its component. The four always add up
    // to 4, so the largest is at least 1 and neither the root nor the division by d comes near 0.
    const float terms[4] = {
        1.0f + m[0] + m[4] + m[8], // w
        1.0f + m[0] - m[4] - m[8], // x
        1.0f - m[0] + m[4] - m[8], // y
        1.0f - m[0] - m[4] + m[8], // z
    };
    unsigned int chosen = 0;
    // The >= lets a later term win a tie. For the rows (0 0 -1), (0 1 0), (1 0 0) the terms are 2,
    // 0, 2, 0, so y is chosen, not w.
    for (unsigned int i = 1; i < 4; ++i)
        if (terms[i] >= terms[chosen])
            chosen = i;
    const float r = std::sqrt(terms[chosen]) / 2.0f;
    const float d = 4.0f * r;
    float w, x, y, z;
    switch (chosen) {
    case 0:
        w = r;
        x = (m[7] - m[5]) / d;
        y = (m[2] - m[6]) / d;
        z = (m[3] - m[1]) / d;
        break;
    case 1:
        x = r;
        w = (m[7] - m[5]) / d;
        y = (m[3] + m[1]) / d;
        z = (m[2] + m[6]) / d;
        break;
    case 2:
        y = r;
        w = (m[2] - m[6]) / d;
        x = (m[3] + m[1]) / d;
        z = (m[7] + m[5]) / d;
        break;
    default:
        z = r;
        w = (m[3] - m[1]) / d;
        x = (m[2] + m[6]) / d;
        y = (m[7] + m[5]) / d;
        break;
    }
    // A quaternion and its negative describe the same rotation, so all four signs flip together.
    // The tie example above arrives with w = -0.707, y = 0.707 and leaves with w = 0.707, y =
    // -0.707.
    if (w < 0.0f) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    q[0] = w;
    q[1] = x;
    q[2] = y;
    q[3] = z;
}
