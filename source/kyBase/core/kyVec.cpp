/*
 * Holds the length and normalisation members of the vector templates and instantiates them for
 * float and double, matching the extern template declarations of the header. Each normalisation
 * takes the length once and scales by its inverse.
 */
#include "kyVec.h"

#include "kyMath.h"

template <class T> T kyVec2_<T>::length() const
{
    return kySqrt(x * x + y * y);
}

template <class T> kyVec2_<T> kyVec2_<T>::normalized() const
{
    T l = length();
    if (l == T(0))
        return *this;
    return *this * (T(1) / l);
}

template <class T> T kyVec2_<T>::normalize()
{
    T l = length();
    // The exact test for 0 keeps the division defined; (3, 4) returns 5 and becomes about (0.6,
    // 0.8).
    if (l != T(0))
        *this *= T(1) / l;
    return l;
}

template <class T> T kyVec3_<T>::length() const
{
    return kySqrt(x * x + y * y + z * z);
}

template <class T> kyVec3_<T> kyVec3_<T>::normalized() const
{
    T l = length();
    if (l == T(0))
        return *this;
    return *this * (T(1) / l);
}

template <class T> T kyVec3_<T>::normalize()
{
    T l = length();
    if (l != T(0))
        *this *= T(1) / l;
    return l;
}

template <class T> T kyVec4_<T>::length() const
{
    return kySqrt(x * x + y * y + z * z + w * w);
}

template <class T> kyVec4_<T> kyVec4_<T>::normalized() const
{
    T l = length();
    if (l == T(0))
        return *this;
    return *this * (T(1) / l);
}

template <class T> T kyVec4_<T>::normalize()
{
    T l = length();
    if (l != T(0))
        *this *= T(1) / l;
    return l;
}

// Another component type would find no definition of the members above when linking.
template class kyVec2_<float>;
template class kyVec2_<double>;
template class kyVec3_<float>;
template class kyVec3_<double>;
template class kyVec4_<float>;
template class kyVec4_<double>;
