#ifndef KYFIXED_H
#define KYFIXED_H

#include "kyBaseExport.h"

/// Signed 16.16 fixed-point number in one 32-bit integer r: the value is
/// r / 65536. Integer arithmetic wraps modulo 2^32. Float conversions
/// truncate toward zero and saturate at the 32-bit limits (NaN gives 0);
/// a division by zero saturates as well: the largest raw value of the
/// dividend's sign, or 0 for a zero dividend.
class KYBASE_EXPORT kyFixed
{
public:
    /// The raw value is left unset.
    kyFixed() = default;
    kyFixed(short s) : m_raw(shortRaw(s)) {}
    kyFixed(float x) : m_raw(floatRaw(x)) {}
    kyFixed(const kyFixed&) = default;
    kyFixed& operator=(const kyFixed&) = default;
    kyFixed& operator=(short s)
    {
        m_raw = shortRaw(s);
        return *this;
    }
    kyFixed& operator=(float x)
    {
        m_raw = floatRaw(x);
        return *this;
    }

    /// The value r, and a number made from a raw value.
    int raw() const { return m_raw; }
    static kyFixed fromRaw(int raw)
    {
        kyFixed f;
        f.m_raw = raw;
        return f;
    }

    operator float() const { return static_cast<float>(m_raw) * (1.0f / 65536.0f); }

    kyFixed operator+(short s) const { return fromRaw(add(m_raw, shortRaw(s))); }
    kyFixed operator+(float x) const { return fromRaw(add(m_raw, floatRaw(x))); }
    kyFixed operator+(const kyFixed& o) const { return fromRaw(add(m_raw, o.m_raw)); }
    kyFixed& operator+=(short s) { return *this = *this + s; }
    kyFixed& operator+=(float x) { return *this = *this + x; }
    kyFixed& operator+=(const kyFixed& o) { return *this = *this + o; }

    kyFixed operator-(short s) const { return fromRaw(sub(m_raw, shortRaw(s))); }
    kyFixed operator-(float x) const { return fromRaw(sub(m_raw, floatRaw(x))); }
    kyFixed operator-(const kyFixed& o) const { return fromRaw(sub(m_raw, o.m_raw)); }
    kyFixed& operator-=(short s) { return *this = *this - s; }
    kyFixed& operator-=(float x) { return *this = *this - x; }
    kyFixed& operator-=(const kyFixed& o) { return *this = *this - o; }
    kyFixed operator-() const { return fromRaw(sub(0, m_raw)); }

    /// r x s (32-bit product); trunc((float)r x x); (r x o) >> 16 in 64 bits.
    kyFixed operator*(short s) const
    {
        return fromRaw(static_cast<int>(static_cast<unsigned int>(m_raw) * static_cast<unsigned int>(s)));
    }
    kyFixed operator*(float x) const { return fromRaw(truncate(static_cast<float>(m_raw) * x)); }
    kyFixed operator*(const kyFixed& o) const
    {
        return fromRaw(static_cast<int>((static_cast<long long>(m_raw) * o.m_raw) >> 16));
    }
    kyFixed& operator*=(short s) { return *this = *this * s; }
    kyFixed& operator*=(float x) { return *this = *this * x; }
    kyFixed& operator*=(const kyFixed& o) { return *this = *this * o; }

    /// r / s (truncating); trunc((float)r / x); (r << 16) / o in 64 bits.
    kyFixed operator/(short s) const
    {
        if (s == 0)
            return fromRaw(saturated(m_raw));
        return fromRaw(static_cast<int>(static_cast<long long>(m_raw) / s));
    }
    kyFixed operator/(float x) const { return fromRaw(truncate(static_cast<float>(m_raw) / x)); }
    kyFixed operator/(const kyFixed& o) const
    {
        if (o.m_raw == 0)
            return fromRaw(saturated(m_raw));
        return fromRaw(static_cast<int>((static_cast<long long>(m_raw) * 65536) / o.m_raw));
    }
    kyFixed& operator/=(short s) { return *this = *this / s; }
    kyFixed& operator/=(float x) { return *this = *this / x; }
    kyFixed& operator/=(const kyFixed& o) { return *this = *this / o; }

private:
    static int add(int a, int b)
    {
        return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
    }
    static int sub(int a, int b)
    {
        return static_cast<int>(static_cast<unsigned int>(a) - static_cast<unsigned int>(b));
    }
    static int shortRaw(short s) { return static_cast<int>(static_cast<unsigned int>(s) << 16); }
    static int floatRaw(float x) { return truncate(x * 65536.0f); }
    /// Toward zero, limited to the 32-bit range; NaN gives 0.
    static int truncate(float v)
    {
        if (v != v)
            return 0;
        if (v >= 2147483648.0f)
            return 0x7FFFFFFF;
        if (v < -2147483648.0f)
            return -0x7FFFFFFF - 1;
        return static_cast<int>(v);
    }
    /// The result of a division by zero.
    static int saturated(int dividend)
    {
        return dividend > 0 ? 0x7FFFFFFF : dividend < 0 ? -0x7FFFFFFF - 1 : 0;
    }

    int m_raw;
};

#endif
