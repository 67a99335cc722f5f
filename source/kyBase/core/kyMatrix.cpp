/*
 * Computes products, transposes, determinants and inverses of 2x2, 3x3 and 4x4 matrices stored
 * column by column. Each inverse builds the adjugate in a local matrix, derives the determinant,
 * scales by its reciprocal and writes the destination last, which is what permits inverting a
 * matrix into itself. The 4x4 determinant and inverse draw on one set of 2x2 minors, so their
 * index and sign conventions have to stay in step. Nothing is kept between calls.
 */
#include "kyMatrix.h"

namespace {

/// Determinant of the 3x3 matrix given by its rows.
template <class T> T det3(T a, T b, T c, T d, T e, T f, T g, T h, T i)
{
    // Cofactor expansion along the first row, hence the minus before b. Rows (2, 0, 0), (0, 3, 0),
    // (0, 0, 4) give 2 * (3 * 4 - 0) = 24.
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

} // namespace

template <class T> kyMatrix2_<T> kyMatrix2_<T>::operator*(const kyMatrix2_& b) const
{
    kyMatrix2_ c;
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 2; ++row)
            c.m[2 * col + row] = m[row] * b.m[2 * col] + m[2 + row] * b.m[2 * col + 1];
    return c;
}

template <class T> kyMatrix2_<T> kyMatrix2_<T>::transpose() const
{
    kyMatrix2_ t(m);
    t.m[1] = m[2];
    t.m[2] = m[1];
    return t;
}

template <class T> T kyMatrix2_<T>::determinant() const
{
    return m[0] * m[3] - m[2] * m[1];
}

template <class T> bool kyMatrix2_<T>::inverse(kyMatrix2_& dest) const
{
    // The adjugate of ((a, b), (c, d)) is ((d, -b), (-c, a)).
    kyMatrix2_ adj;
    adj.m[0] = m[3];
    adj.m[1] = -m[1];
    adj.m[2] = -m[2];
    adj.m[3] = m[0];
    // For rows (4, 7) and (2, 6) the storage is {4, 2, 7, 6}, the adjugate {6, -2, -7, 4} and the
    // determinant 24 - 14 = 10, so the inverse is {0.6, -0.2, -0.7, 0.4}.
    const T det = determinant();
    // The test is for exactly 0: a tiny determinant still counts as invertible and yields very
    // large elements, so a caller that needs a tolerance has to apply its own.
    if (det == T(0)) {
        dest = adj;
        return false;
    }
    const T f = T(1) / det;
    for (int i = 0; i < 4; ++i)
        adj.m[i] *= f;
    dest = adj;
    return true;
}

template <class T> kyMatrix3_<T> kyMatrix3_<T>::operator*(const kyMatrix3_& b) const
{
    kyMatrix3_ c;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            c.m[3 * col + row] =
                m[row] * b.m[3 * col] + m[3 + row] * b.m[3 * col + 1] + m[6 + row] * b.m[3 * col + 2];
    return c;
}

template <class T> kyMatrix3_<T> kyMatrix3_<T>::transpose() const
{
    kyMatrix3_ t;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            t.m[3 * col + row] = m[3 * row + col];
    return t;
}

template <class T> T kyMatrix3_<T>::determinant() const
{
    const kyMatrix3_& a = *this;
    return det3(a(0, 0), a(0, 1), a(0, 2), a(1, 0), a(1, 1), a(1, 2), a(2, 0), a(2, 1), a(2, 2));
}

template <class T> bool kyMatrix3_<T>::inverse(kyMatrix3_& dest) const
{
    const kyMatrix3_& a = *this;
    kyMatrix3_ adj;
    // adj(r, c) is the cofactor of element (c, r).
    adj(0, 0) = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    adj(0, 1) = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
    adj(0, 2) = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
    adj(1, 0) = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    adj(1, 1) = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    adj(1, 2) = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
    adj(2, 0) = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    adj(2, 1) = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
    adj(2, 2) = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    // The first column of adj already holds the signed cofactors of row 0, so the determinant is a
    // plain sum and needs no det3 call.
    T det = a(0, 0) * adj(0, 0) + a(0, 1) * adj(1, 0) + a(0, 2) * adj(2, 0);
    if (det == T(0)) {
        dest = adj;
        return false;
    }
    T f = T(1) / det;
    for (int i = 0; i < 9; ++i)
        adj.m[i] *= f;
    dest = adj;
    return true;
}

template <class T> kyMatrix4_<T> kyMatrix4_<T>::operator*(const kyMatrix4_& b) const
{
    kyMatrix4_ c;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            c.m[4 * col + row] = m[row] * b.m[4 * col] + m[4 + row] * b.m[4 * col + 1] +
                                 m[8 + row] * b.m[4 * col + 2] + m[12 + row] * b.m[4 * col + 3];
    return c;
}

template <class T> kyVec3_<T> kyMatrix4_<T>::operator*(const kyVec3_<T>& v) const
{
    kyVec3_<T> p(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12], m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13],
                 m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14]);
    T w = m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15];
    // A bottom row of (0, 0, 0, 1) gives w = 1 for finite points, so affine matrices skip the
    // division and its rounding.
    if (w != T(1))
        p *= T(1) / w;
    return p;
}

template <class T> kyMatrix4_<T> kyMatrix4_<T>::transpose() const
{
    kyMatrix4_ t;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            t.m[4 * col + row] = m[4 * row + col];
    return t;
}

namespace {

/// The 2x2 minors of rows 0-1 (s) and rows 2-3 (c) of a 4x4 matrix, from
/// which the determinant and every cofactor follow (Laplace expansion by
/// complementary minors).
template <class T> struct Minors4
{
    // Indices 0 to 5 stand for the column pairs 01, 02, 03, 12, 13, 23, in s and c alike. Minors
    // s(i) and c(5 - i) therefore cover complementary columns, a pairing determinant() relies on.
    T s0, s1, s2, s3, s4, s5;
    T c0, c1, c2, c3, c4, c5;

    explicit Minors4(const kyMatrix4_<T>& a)
    {
        s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
        s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
        s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
        s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
        s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
        s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
        c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
        c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
        c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
        c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
        c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
        c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
    }

    // diag(2, 3, 4, 5) has s0 = 6 and c5 = 20 as its only non-zero minors, which gives 120.
    T determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

} // namespace

template <class T> T kyMatrix4_<T>::determinant() const
{
    return Minors4<T>(*this).determinant();
}

template <class T> bool kyMatrix4_<T>::inverse(kyMatrix4_& dest) const
{
    const kyMatrix4_& a = *this;
    const Minors4<T> k(a);
    kyMatrix4_ adj;
    // Columns 0 and 1 of adj are cofactors of rows 0 and 1 and so use the c minors of the lower
    // rows; columns 2 and 3 use the s minors of the upper rows. Signs alternate like a chessboard.
    adj(0, 0) = a(1, 1) * k.c5 - a(1, 2) * k.c4 + a(1, 3) * k.c3;
    adj(0, 1) = -a(0, 1) * k.c5 + a(0, 2) * k.c4 - a(0, 3) * k.c3;
    adj(0, 2) = a(3, 1) * k.s5 - a(3, 2) * k.s4 + a(3, 3) * k.s3;
    adj(0, 3) = -a(2, 1) * k.s5 + a(2, 2) * k.s4 - a(2, 3) * k.s3;
    adj(1, 0) = -a(1, 0) * k.c5 + a(1, 2) * k.c2 - a(1, 3) * k.c1;
    adj(1, 1) = a(0, 0) * k.c5 - a(0, 2) * k.c2 + a(0, 3) * k.c1;
    adj(1, 2) = -a(3, 0) * k.s5 + a(3, 2) * k.s2 - a(3, 3) * k.s1;
    adj(1, 3) = a(2, 0) * k.s5 - a(2, 2) * k.s2 + a(2, 3) * k.s1;
    adj(2, 0) = a(1, 0) * k.c4 - a(1, 1) * k.c2 + a(1, 3) * k.c0;
    adj(2, 1) = -a(0, 0) * k.c4 + a(0, 1) * k.c2 - a(0, 3) * k.c0;
    adj(2, 2) = a(3, 0) * k.s4 - a(3, 1) * k.s2 + a(3, 3) * k.s0;
    adj(2, 3) = -a(2, 0) * k.s4 + a(2, 1) * k.s2 - a(2, 3) * k.s0;
    adj(3, 0) = -a(1, 0) * k.c3 + a(1, 1) * k.c1 - a(1, 2) * k.c0;
    adj(3, 1) = a(0, 0) * k.c3 - a(0, 1) * k.c1 + a(0, 2) * k.c0;
    adj(3, 2) = -a(3, 0) * k.s3 + a(3, 1) * k.s1 - a(3, 2) * k.s0;
    adj(3, 3) = a(2, 0) * k.s3 - a(2, 1) * k.s1 + a(2, 2) * k.s0;
    const T det = k.determinant();
    if (det == T(0)) {
        dest = adj;
        return false;
    }
    const T f = T(1) / det;
    for (int i = 0; i < 16; ++i)
        adj.m[i] *= f;
    // a refers to this matrix, which may also be dest, so the store has to follow the last read of
    // a.
    dest = adj;
    return true;
}

// These instantiations answer the extern template declarations in the header. The bodies above are
// visible in this unit alone, so another element type needs a line in both places.
template class kyMatrix2_<float>;
template class kyMatrix2_<double>;
template class kyMatrix3_<float>;
template class kyMatrix3_<double>;
template class kyMatrix4_<float>;
template class kyMatrix4_<double>;
