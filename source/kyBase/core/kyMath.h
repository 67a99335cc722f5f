#ifndef KYMATH_H
#define KYMATH_H

#include "kyBaseExport.h"

/// Small numeric helpers shared by the whole system: powers of two for image
/// and texture sizes, decimal powers and truncation for number display,
/// factorials and binomial coefficients, the checked square root, byte-order
/// helpers. The tables behind kyPow10, kyFaculty and kyCombination are
/// constant data of the library, valid before any static initialiser runs.

/// x is not 0 and has a single bit set.
KYBASE_EXPORT bool kyIsPowerOfTwo(const unsigned long long& x);
/// x is an exact power of two (positive, finite; 0.5 and 0.25 count as well).
KYBASE_EXPORT bool kyIsDoublePowerOfTwo(double x);
/// The smallest power of two not below x; 0.0 for x <= 0 (and NaN).
KYBASE_EXPORT double kyGetUpperPowerOfTwo(double x);
/// The exponent of kyGetUpperPowerOfTwo(x); 0 for x <= 0 (and NaN).
KYBASE_EXPORT int kyGetUpperPowerOfTwoExponent(double x);

/// 10^n from a table built by repeated multiplication (n in -307..308).
/// Exponents beyond the table saturate at its first or last entry.
KYBASE_EXPORT double kyPow10(short n);
/// x truncated (or, with round, rounded half away from zero) to the given
/// number of decimals. Values too large to carry decimals come back unchanged.
KYBASE_EXPORT double kyPrecision(double x, unsigned int decimals, bool round);
/// n! for n <= 169; 1.0 for larger n.
KYBASE_EXPORT double kyFaculty(unsigned int n);
/// C(n, k) for n <= 169 and k <= n; 1.0 otherwise.
KYBASE_EXPORT double kyCombination(unsigned int n, unsigned int k);

/// Whether the host stores multi-byte integers most significant byte first.
KYBASE_EXPORT bool kyBigEndian();

/// Raises the fatal template error "kySqrt on negative number".
[[noreturn]] KYBASE_EXPORT void kySqrtOfNegative();

/// Square root that refuses negative input with a fatal error; NaN passes
/// through as NaN.
inline float kySqrt(float x)
{
    if (x < 0.0f)
        kySqrtOfNegative();
    return __builtin_sqrtf(x);
}

inline double kySqrt(double x)
{
    if (x < 0.0)
        kySqrtOfNegative();
    return __builtin_sqrt(x);
}

/// Byte order reversal of 16, 32 and 64-bit values.
inline unsigned short kySwapBytes(unsigned short v) { return __builtin_bswap16(v); }
inline unsigned int kySwapBytes(unsigned int v) { return __builtin_bswap32(v); }
inline unsigned long long kySwapBytes(unsigned long long v) { return __builtin_bswap64(v); }

/// Reverses size bytes in place (the value wrappers use it for any plain type).
inline void kySwapBytes(void* data, unsigned int size)
{
    unsigned char* p = static_cast<unsigned char*>(data);
    for (unsigned int i = 0, j = size; i + 1 < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j - 1];
        p[j - 1] = t;
    }
}

#endif
