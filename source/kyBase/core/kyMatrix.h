#ifndef KYMATRIX_H
#define KYMATRIX_H

#include "kyVec.h"

/// 2x2, 3x3 and 4x4 matrices over float or double, column-major: the element
/// of row r and column c is m[N·c + r]. Points are column vectors (M·p), so a
/// 4x4 matrix keeps its translation in m[12], m[13], m[14] and can be handed
/// to the graphics library as it is. A default-constructed matrix is the
/// identity. Two matrices compare equal when no element differs by more than
/// 2.3841858e-6.
///
/// Element access and the small operations are inline; products, inverses
/// and determinants are compiled once in the library for float and double.

template <class T> class kyMatrix2_
{
public:
    T m[4];

    constexpr kyMatrix2_() : m{1, 0, 0, 1} {}
    /// Four elements in storage order: (0, 0), (1, 0), (0, 1), (1, 1).
    explicit kyMatrix2_(const T* v)
    {
        for (int i = 0; i < 4; ++i)
            m[i] = v[i];
    }

    T& operator[](unsigned int i) { return m[i]; }
    const T& operator[](unsigned int i) const { return m[i]; }
    T& operator()(unsigned int row, unsigned int column) { return m[2 * column + row]; }
    const T& operator()(unsigned int row, unsigned int column) const { return m[2 * column + row]; }
    T* data() { return m; }
    const T* data() const { return m; }

    void makeIdentity() { *this = kyMatrix2_(); }
    /// The product this·b: C[2c + r] = sum over k of A[2k + r]·B[2c + k].
    kyMatrix2_ operator*(const kyMatrix2_& b) const;
    kyVec2_<T> operator*(const kyVec2_<T>& v) const
    {
        return kyVec2_<T>(m[0] * v.x + m[2] * v.y, m[1] * v.x + m[3] * v.y);
    }
    kyMatrix2_ transpose() const;
    T determinant() const;
    /// Writes the inverse to dest and returns true; when the determinant is
    /// 0 dest holds the adjugate (cofactors not divided) and the result is
    /// false. dest may be this matrix.
    bool inverse(kyMatrix2_& dest) const;

    bool operator==(const kyMatrix2_& b) const
    {
        for (int i = 0; i < 4; ++i)
            if (!kyNearlyEqual(m[i], b.m[i]))
                return false;
        return true;
    }
    bool operator!=(const kyMatrix2_& b) const { return !(*this == b); }
};

template <class T> class kyMatrix3_
{
public:
    T m[9];

    constexpr kyMatrix3_() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}
    /// Nine elements in storage order.
    explicit kyMatrix3_(const T* v)
    {
        for (int i = 0; i < 9; ++i)
            m[i] = v[i];
    }

    T& operator[](unsigned int i) { return m[i]; }
    const T& operator[](unsigned int i) const { return m[i]; }
    T& operator()(unsigned int row, unsigned int column) { return m[3 * column + row]; }
    const T& operator()(unsigned int row, unsigned int column) const { return m[3 * column + row]; }
    T* data() { return m; }
    const T* data() const { return m; }

    void makeIdentity() { *this = kyMatrix3_(); }
    kyMatrix3_ operator*(const kyMatrix3_& b) const;
    kyVec3_<T> operator*(const kyVec3_<T>& v) const
    {
        return kyVec3_<T>(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                          m[2] * v.x + m[5] * v.y + m[8] * v.z);
    }
    kyMatrix3_ transpose() const;
    T determinant() const;
    /// Writes the inverse by cofactors to dest and returns true; when the
    /// determinant is 0 dest holds the adjugate (cofactors not divided) and
    /// the result is false. dest may be this matrix.
    bool inverse(kyMatrix3_& dest) const;

    bool operator==(const kyMatrix3_& b) const
    {
        for (int i = 0; i < 9; ++i)
            if (!kyNearlyEqual(m[i], b.m[i]))
                return false;
        return true;
    }
    bool operator!=(const kyMatrix3_& b) const { return !(*this == b); }
};

template <class T> class kyMatrix4_
{
public:
    T m[16];

    constexpr kyMatrix4_() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
    /// Sixteen elements in storage order.
    explicit kyMatrix4_(const T* v)
    {
        for (int i = 0; i < 16; ++i)
            m[i] = v[i];
    }

    T& operator[](unsigned int i) { return m[i]; }
    const T& operator[](unsigned int i) const { return m[i]; }
    T& operator()(unsigned int row, unsigned int column) { return m[4 * column + row]; }
    const T& operator()(unsigned int row, unsigned int column) const { return m[4 * column + row]; }
    T* data() { return m; }
    const T* data() const { return m; }

    void makeIdentity() { *this = kyMatrix4_(); }
    /// The product this·b: C[4c + r] = sum over k of A[4k + r]·B[4c + k].
    kyMatrix4_ operator*(const kyMatrix4_& b) const;
    kyVec4_<T> operator*(const kyVec4_<T>& v) const
    {
        return kyVec4_<T>(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                          m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                          m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
                          m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w);
    }
    /// The point M·(x, y, z, 1), divided by w when w is not 1.
    kyVec3_<T> operator*(const kyVec3_<T>& v) const;
    /// The direction transformed by the upper-left 3x3 part (no translation).
    kyVec3_<T> transformVector(const kyVec3_<T>& v) const
    {
        return kyVec3_<T>(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                          m[2] * v.x + m[6] * v.y + m[10] * v.z);
    }
    kyVec3_<T> getTranslation() const { return kyVec3_<T>(m[12], m[13], m[14]); }
    kyMatrix4_ transpose() const;
    T determinant() const;
    /// Writes the inverse by cofactors to dest and returns true; when the
    /// determinant is 0 dest holds the adjugate (cofactors not divided) and
    /// the result is false. dest may be this matrix.
    bool inverse(kyMatrix4_& dest) const;

    bool operator==(const kyMatrix4_& b) const
    {
        for (int i = 0; i < 16; ++i)
            if (!kyNearlyEqual(m[i], b.m[i]))
                return false;
        return true;
    }
    bool operator!=(const kyMatrix4_& b) const { return !(*this == b); }
};

extern template class KYBASE_EXPORT kyMatrix2_<float>;
extern template class KYBASE_EXPORT kyMatrix2_<double>;
extern template class KYBASE_EXPORT kyMatrix3_<float>;
extern template class KYBASE_EXPORT kyMatrix3_<double>;
extern template class KYBASE_EXPORT kyMatrix4_<float>;
extern template class KYBASE_EXPORT kyMatrix4_<double>;

typedef kyMatrix2_<float> kyMatrix2;
typedef kyMatrix3_<float> kyMatrix3;
typedef kyMatrix4_<float> kyMatrix4;

#endif
