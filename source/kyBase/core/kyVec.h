#ifndef KYVEC_H
#define KYVEC_H

#include "kyBaseExport.h"

/// Plain vectors of two, three and four components over float or double,
/// stored as consecutive components (x, y, z, w). Two vectors compare equal
/// when every component differs by at most 2.3841858e-6. Normalising leaves
/// a zero vector zero; lengths go through kySqrt.
///
/// The small operations are inline; length and normalisation are compiled
/// once in the library for float and double.

/// Tolerance of the vector and matrix comparisons.
#define KY_VEC_EPSILON 2.3841858e-6

/// a and b differ by at most KY_VEC_EPSILON (NaN is near nothing).
template <class T> inline bool kyNearlyEqual(T a, T b)
{
    T d = a - b;
    return a == b || (d <= T(KY_VEC_EPSILON) && d >= -T(KY_VEC_EPSILON));
}

template <class T> class kyVec2_
{
public:
    T x, y;

    constexpr kyVec2_() : x(0), y(0) {}
    constexpr kyVec2_(T x_, T y_) : x(x_), y(y_) {}
    explicit kyVec2_(const T* v) : x(v[0]), y(v[1]) {}
    template <class U> explicit constexpr kyVec2_(const kyVec2_<U>& v) : x(T(v.x)), y(T(v.y)) {}

    T& operator[](unsigned int i) { return (&x)[i]; }
    const T& operator[](unsigned int i) const { return (&x)[i]; }
    T* data() { return &x; }
    const T* data() const { return &x; }

    kyVec2_ operator+(const kyVec2_& v) const { return kyVec2_(x + v.x, y + v.y); }
    kyVec2_ operator-(const kyVec2_& v) const { return kyVec2_(x - v.x, y - v.y); }
    kyVec2_ operator-() const { return kyVec2_(-x, -y); }
    kyVec2_ operator*(T f) const { return kyVec2_(x * f, y * f); }
    kyVec2_ operator/(T f) const { return kyVec2_(x / f, y / f); }
    kyVec2_& operator+=(const kyVec2_& v) { x += v.x; y += v.y; return *this; }
    kyVec2_& operator-=(const kyVec2_& v) { x -= v.x; y -= v.y; return *this; }
    kyVec2_& operator*=(T f) { x *= f; y *= f; return *this; }
    kyVec2_& operator/=(T f) { x /= f; y /= f; return *this; }

    T dot(const kyVec2_& v) const { return x * v.x + y * v.y; }
    T length2() const { return x * x + y * y; }
    T length() const;
    /// The vector times 1/length; a zero vector is returned unchanged.
    kyVec2_ normalized() const;
    /// Normalises in place and returns the former length.
    T normalize();

    bool operator==(const kyVec2_& v) const { return kyNearlyEqual(x, v.x) && kyNearlyEqual(y, v.y); }
    bool operator!=(const kyVec2_& v) const { return !(*this == v); }
};

template <class T> class kyVec3_
{
public:
    T x, y, z;

    constexpr kyVec3_() : x(0), y(0), z(0) {}
    constexpr kyVec3_(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    explicit kyVec3_(const T* v) : x(v[0]), y(v[1]), z(v[2]) {}
    template <class U> explicit constexpr kyVec3_(const kyVec3_<U>& v) : x(T(v.x)), y(T(v.y)), z(T(v.z)) {}

    T& operator[](unsigned int i) { return (&x)[i]; }
    const T& operator[](unsigned int i) const { return (&x)[i]; }
    T* data() { return &x; }
    const T* data() const { return &x; }

    kyVec3_ operator+(const kyVec3_& v) const { return kyVec3_(x + v.x, y + v.y, z + v.z); }
    kyVec3_ operator-(const kyVec3_& v) const { return kyVec3_(x - v.x, y - v.y, z - v.z); }
    kyVec3_ operator-() const { return kyVec3_(-x, -y, -z); }
    kyVec3_ operator*(T f) const { return kyVec3_(x * f, y * f, z * f); }
    kyVec3_ operator/(T f) const { return kyVec3_(x / f, y / f, z / f); }
    kyVec3_& operator+=(const kyVec3_& v) { x += v.x; y += v.y; z += v.z; return *this; }
    kyVec3_& operator-=(const kyVec3_& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    kyVec3_& operator*=(T f) { x *= f; y *= f; z *= f; return *this; }
    kyVec3_& operator/=(T f) { x /= f; y /= f; z /= f; return *this; }

    T dot(const kyVec3_& v) const { return x * v.x + y * v.y + z * v.z; }
    /// this × v.
    kyVec3_ cross(const kyVec3_& v) const
    {
        return kyVec3_(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }
    T length2() const { return x * x + y * y + z * z; }
    T length() const;
    /// The vector times 1/length; a zero vector is returned unchanged.
    kyVec3_ normalized() const;
    /// Normalises in place and returns the former length.
    T normalize();

    bool operator==(const kyVec3_& v) const
    {
        return kyNearlyEqual(x, v.x) && kyNearlyEqual(y, v.y) && kyNearlyEqual(z, v.z);
    }
    bool operator!=(const kyVec3_& v) const { return !(*this == v); }
};

template <class T> class kyVec4_
{
public:
    T x, y, z, w;

    constexpr kyVec4_() : x(0), y(0), z(0), w(0) {}
    constexpr kyVec4_(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr kyVec4_(const kyVec3_<T>& v, T w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    explicit kyVec4_(const T* v) : x(v[0]), y(v[1]), z(v[2]), w(v[3]) {}
    template <class U>
    explicit constexpr kyVec4_(const kyVec4_<U>& v) : x(T(v.x)), y(T(v.y)), z(T(v.z)), w(T(v.w))
    {
    }

    T& operator[](unsigned int i) { return (&x)[i]; }
    const T& operator[](unsigned int i) const { return (&x)[i]; }
    T* data() { return &x; }
    const T* data() const { return &x; }
    /// The first three components.
    kyVec3_<T> xyz() const { return kyVec3_<T>(x, y, z); }

    kyVec4_ operator+(const kyVec4_& v) const { return kyVec4_(x + v.x, y + v.y, z + v.z, w + v.w); }
    kyVec4_ operator-(const kyVec4_& v) const { return kyVec4_(x - v.x, y - v.y, z - v.z, w - v.w); }
    kyVec4_ operator-() const { return kyVec4_(-x, -y, -z, -w); }
    kyVec4_ operator*(T f) const { return kyVec4_(x * f, y * f, z * f, w * f); }
    kyVec4_ operator/(T f) const { return kyVec4_(x / f, y / f, z / f, w / f); }
    kyVec4_& operator+=(const kyVec4_& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    kyVec4_& operator-=(const kyVec4_& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    kyVec4_& operator*=(T f) { x *= f; y *= f; z *= f; w *= f; return *this; }
    kyVec4_& operator/=(T f) { x /= f; y /= f; z /= f; w /= f; return *this; }

    T dot(const kyVec4_& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    T length2() const { return x * x + y * y + z * z + w * w; }
    T length() const;
    /// The vector times 1/length; a zero vector is returned unchanged.
    kyVec4_ normalized() const;
    /// Normalises in place and returns the former length.
    T normalize();

    bool operator==(const kyVec4_& v) const
    {
        return kyNearlyEqual(x, v.x) && kyNearlyEqual(y, v.y) && kyNearlyEqual(z, v.z) && kyNearlyEqual(w, v.w);
    }
    bool operator!=(const kyVec4_& v) const { return !(*this == v); }
};

extern template class KYBASE_EXPORT kyVec2_<float>;
extern template class KYBASE_EXPORT kyVec2_<double>;
extern template class KYBASE_EXPORT kyVec3_<float>;
extern template class KYBASE_EXPORT kyVec3_<double>;
extern template class KYBASE_EXPORT kyVec4_<float>;
extern template class KYBASE_EXPORT kyVec4_<double>;

typedef kyVec2_<float> kyVec2;
typedef kyVec3_<float> kyVec3;
typedef kyVec4_<float> kyVec4;

#endif
