#include "kyHalf.h"

namespace {

constexpr kyHalf::ExponentTable buildExponentTable()
{
    kyHalf::ExponentTable t{};
    // Float exponents 113..141 are half exponents 1..29: the range in which
    // adding half an ulp can carry into the exponent without reaching the
    // infinity pattern.
    for (unsigned int e = 0; e < 256; ++e) {
        if (e >= 113 && e <= 141) {
            t.entry[e] = static_cast<unsigned short>((e - 112) << 10);
            t.entry[e | 0x100] = static_cast<unsigned short>(((e - 112) << 10) | 0x8000);
        }
    }
    return t;
}

constexpr kyHalf::FloatTable buildFloatTable()
{
    kyHalf::FloatTable t{};
    for (unsigned int h = 0; h < 65536; ++h) {
        unsigned int s = (h >> 15) & 1;
        unsigned int x = (h >> 10) & 0x1F;
        unsigned int f = h & 0x3FF;
        unsigned int bits;
        if (x == 0 && f == 0) {
            bits = s << 31;
        } else if (x == 0) {
            // Denormal: normalise into a float exponent below 113.
            unsigned int e = 113;
            while ((f & 0x400) == 0) {
                f <<= 1;
                --e;
            }
            bits = (s << 31) | (e << 23) | ((f & 0x3FF) << 13);
        } else if (x == 31) {
            bits = (s << 31) | 0x7F800000 | (f << 13);
        } else {
            bits = (s << 31) | ((x + 112) << 23) | (f << 13);
        }
        t.entry[h].i = bits;
    }
    return t;
}

} // namespace

constinit const kyHalf::ExponentTable kyHalf::_eLUT = buildExponentTable();
constinit const kyHalf::FloatTable kyHalf::_floatLUT = buildFloatTable();

short kyHalf::convert(int floatBits)
{
    const unsigned int i = static_cast<unsigned int>(floatBits);
    const unsigned int s = (i >> 16) & 0x8000;
    const unsigned int e = (i >> 23) & 0xFF;
    unsigned int m = i & 0x007FFFFF;

    if (e <= 112) {
        // Below 2^-25 even rounding cannot reach the smallest denormal.
        if (e < 102)
            return static_cast<short>(s);
        // Denormal result: shift the full mantissa down, rounding ties to
        // even. A carry into bit 10 yields the smallest normal, as it should.
        m |= 0x00800000;
        const unsigned int t = 126 - e;
        const unsigned int rounded = (m + (1u << (t - 1)) - 1 + ((m >> t) & 1)) >> t;
        return static_cast<short>(s | rounded);
    }

    if (e == 255) {
        if (m == 0)
            return static_cast<short>(s | 0x7C00);
        // Keep the top payload bits; a NaN whose payload sits only in the
        // dropped bits must stay a NaN.
        m >>= 13;
        return static_cast<short>(s | 0x7C00 | m | (m == 0 ? 1u : 0u));
    }

    // Normal: round to nearest even on bit 13.
    unsigned int halfExponent = e - 112;
    m = m + 0x0FFF + ((m >> 13) & 1);
    if (m & 0x00800000) {
        m = 0;
        ++halfExponent;
    }
    if (halfExponent > 30) {
        overflow();
        return static_cast<short>(s | 0x7C00);
    }
    return static_cast<short>(s | (halfExponent << 10) | (m >> 13));
}

float kyHalf::overflow()
{
    // volatile keeps the squaring at run time, where it sets the overflow flag.
    volatile float f = 1e10f;
    for (int i = 0; i < 10; ++i)
        f = f * f;
    return f;
}

kyHalf kyHalf::round(unsigned int n) const
{
    if (n >= 10)
        return *this;
    const unsigned int shift = 9 - n;
    const unsigned short s = static_cast<unsigned short>(m_bits & 0x8000);
    unsigned short e = static_cast<unsigned short>(m_bits & 0x7FFF);
    // Keep the first dropped bit, add it (rounding half away from zero), and
    // shift back: the carry may run into the exponent, which is correct.
    e = static_cast<unsigned short>(e >> shift);
    e = static_cast<unsigned short>(e + (e & 1));
    e = static_cast<unsigned short>(e << shift);
    if (e >= 0x7C00)
        e = static_cast<unsigned short>((m_bits >> (10 - n)) << (10 - n));
    return fromBits(static_cast<unsigned short>(s | e));
}
