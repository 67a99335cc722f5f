#ifndef KYHALF_H
#define KYHALF_H

#include "kyBaseExport.h"

/// IEEE 754 binary16 number: 1 sign bit, 5 exponent bits (bias 15), 10
/// mantissa bits. Half-float image pixels are stored in it.
///
/// Conversions are table driven: half to float is one read from a table of
/// all 65536 values; float to half reads a 512-entry table of sign and
/// exponent for the common exponents (half exponent 1..29) and rounds there
/// by adding half an ulp (ties away from zero); zeros, denormals, large
/// values, infinities and NaNs go through convert(), which rounds ties to
/// even. Both tables are constant data of the library.
class KYBASE_EXPORT kyHalf
{
public:
    /// One table entry, read as bits or as float.
    union uif
    {
        unsigned int i;
        float f;
    };

    /// The bits are left unset.
    kyHalf() = default;
    kyHalf(float f) { m_bits = fromFloat(f); }
    kyHalf& operator=(float f)
    {
        m_bits = fromFloat(f);
        return *this;
    }
    kyHalf(const kyHalf&) = default;
    kyHalf& operator=(const kyHalf&) = default;

    /// The exact float value (signed zeros, denormals, infinities and NaN
    /// payloads are kept).
    operator float() const { return _floatLUT[m_bits].f; }

    /// The sign bit inverted.
    kyHalf operator-() const
    {
        kyHalf h;
        h.m_bits = static_cast<unsigned short>(m_bits ^ 0x8000);
        return h;
    }

    /// Each computes in single precision and rounds the result back to half.
    kyHalf& operator+=(kyHalf h) { return *this = float(*this) + float(h); }
    kyHalf& operator+=(float f) { return *this = float(*this) + f; }
    kyHalf& operator-=(kyHalf h) { return *this = float(*this) - float(h); }
    kyHalf& operator-=(float f) { return *this = float(*this) - f; }
    kyHalf& operator*=(kyHalf h) { return *this = float(*this) * float(h); }
    kyHalf& operator*=(float f) { return *this = float(*this) * f; }
    kyHalf& operator/=(kyHalf h) { return *this = float(*this) / float(h); }
    kyHalf& operator/=(float f) { return *this = float(*this) / f; }

    /// The value with its mantissa rounded to n bits (ties away from zero);
    /// when rounding would reach the infinity range the extra bits are cut
    /// instead. n >= 10 returns the value unchanged.
    kyHalf round(unsigned int n) const;

    bool isFinite() const { return ((m_bits >> 10) & 0x1F) < 31; }
    bool isNormalized() const
    {
        unsigned int e = (m_bits >> 10) & 0x1F;
        return e > 0 && e < 31;
    }
    bool isDenormalized() const { return ((m_bits >> 10) & 0x1F) == 0 && (m_bits & 0x3FF) != 0; }
    /// Both signed zeros.
    bool isZero() const { return (m_bits & 0x7FFF) == 0; }
    bool isNan() const { return ((m_bits >> 10) & 0x1F) == 31 && (m_bits & 0x3FF) != 0; }
    bool isInfinity() const { return ((m_bits >> 10) & 0x1F) == 31 && (m_bits & 0x3FF) == 0; }
    /// The sign bit (also for -0 and negative NaNs).
    bool isNegative() const { return (m_bits & 0x8000) != 0; }

    static kyHalf posInf() { return fromBits(0x7C00); }
    static kyHalf negInf() { return fromBits(0xFC00); }
    static kyHalf qNan() { return fromBits(0x7FFF); }
    static kyHalf sNan() { return fromBits(0x7DFF); }

    unsigned short bits() const { return m_bits; }
    void setBits(unsigned short bits) { m_bits = bits; }

    /// Sign and exponent of the half for the top 9 bits of a float; 0 where
    /// the fast path does not apply.
    struct ExponentTable
    {
        unsigned short entry[512];
        unsigned short operator[](unsigned int i) const { return entry[i]; }
    };
    /// The float value of every half.
    struct FloatTable
    {
        uif entry[65536];
        const uif& operator[](unsigned int i) const { return entry[i]; }
    };
    static const ExponentTable _eLUT;
    static const FloatTable _floatLUT;

private:
    static kyHalf fromBits(unsigned short bits)
    {
        kyHalf h;
        h.m_bits = bits;
        return h;
    }

    static unsigned short fromFloat(float f)
    {
        // A zero of either sign becomes +0.
        if (f == 0.0f)
            return 0;
        uif x;
        x.f = f;
        unsigned short e = _eLUT[x.i >> 23];
        if (e != 0)
            return static_cast<unsigned short>(e + (((x.i & 0x007FFFFF) + 0x1000) >> 13));
        return static_cast<unsigned short>(convert(static_cast<int>(x.i)));
    }

    /// The full float-to-half conversion, ties to even.
    static short convert(int floatBits);
    /// Raises the processor's floating-point overflow flag; returns +infinity.
    static float overflow();

    unsigned short m_bits;
};

#endif
