#ifndef KYNUMBERTEXT_H
#define KYNUMBERTEXT_H

// Number-to-text conversions over any character type: the exported 8-bit and
// 16-bit forms (kyLtoA, kyULtoA, kyDtoA in kyString.h) and the formatter's
// 32-bit work units share them. Integer arithmetic and the powers-of-ten
// table only; no C library formatting.

#include "kyMessage.h"
#include "kyMath.h"

#include <cmath>

namespace kyNumberTextImplementation {

inline const char* digitAlphabet(unsigned char upperCase)
{
    return upperCase ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                     : "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
}

/// Digits of magnitude in base (2..62), least significant first, zero padding
/// to width digits, the sign, a terminator, then reversed into reading order.
/// Returns the count of characters (sign included). The output must hold
/// max(width, 64) + 2 characters.
template <class C>
unsigned int writeInteger(C* out, unsigned long long magnitude, bool negative, unsigned char base, int width,
                          unsigned char upperCase)
{
    const char* digits = digitAlphabet(upperCase);
    unsigned int count = 0;
    if (base == 10) {
        // Two digits per division.
        static const char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
        while (magnitude >= 100) {
            const unsigned int r = static_cast<unsigned int>(magnitude % 100);
            magnitude /= 100;
            out[count++] = static_cast<C>(pairs[2 * r + 1]);
            out[count++] = static_cast<C>(pairs[2 * r]);
        }
        if (magnitude >= 10) {
            out[count++] = static_cast<C>(pairs[2 * magnitude + 1]);
            out[count++] = static_cast<C>(pairs[2 * magnitude]);
        } else {
            out[count++] = static_cast<C>('0' + magnitude);
        }
    } else if (base == 16) {
        do {
            out[count++] = static_cast<C>(digits[magnitude & 15]);
            magnitude >>= 4;
        } while (magnitude != 0);
    } else {
        do {
            out[count++] = static_cast<C>(digits[magnitude % base]);
            magnitude /= base;
        } while (magnitude != 0);
    }
    while (static_cast<int>(count) < width)
        out[count++] = static_cast<C>('0');
    if (negative)
        out[count++] = static_cast<C>('-');
    out[count] = 0;
    for (unsigned int i = 0, j = count - 1; i < j; ++i, --j) {
        const C t = out[i];
        out[i] = out[j];
        out[j] = t;
    }
    return count;
}

inline unsigned long long magnitudeOf(long long value)
{
    return value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
}

/// 10^-n for a digit count n >= 0; 0 far beyond the range of doubles.
inline double inversePow10(long long n)
{
    return n > 400 ? 0.0 : kyPow10(static_cast<short>(-n));
}

/// Fixed-point text of a double (see kyDtoA). Returns the count of characters
/// written; the text is terminated after the integer part only. Values of
/// 2^64 and above (and NaN) write the sign and a terminator only; 2^64 and
/// above also send "Too large number for kyDtoA".
template <class C>
unsigned int writeFixed(C* out, double value, int decimals, int width)
{
    unsigned int count = 0;
    const bool negative = value < 0;
    if (negative) {
        out[count++] = static_cast<C>('-');
        value = -value;
    }
    if (!(value < 18446744073709551616.0)) {
        if (!std::isnan(value))
            kyMessage::message(0x4800, "Too large number for kyDtoA");
        out[count] = 0;
        return count;
    }
    if (decimals >= 0 && decimals <= 19) {
        // Exactly `decimals` decimals, rounded half up: the value scaled by
        // 10^decimals and rounded as one integer, so that the carry reaches
        // every digit (0.26 gives 0.3 with one decimal, not 0.2).
        const double scale = kyPow10(static_cast<short>(decimals));
        const double scaled = value * scale + 0.5;
        if (scaled < 18446744073709551616.0) {
            unsigned long long divisor = 1;
            for (int k = 0; k < decimals; ++k)
                divisor *= 10;
            const unsigned long long rounded = static_cast<unsigned long long>(scaled);
            count += writeInteger(out + count, rounded / divisor, false, 10, 0, 0);
            if (decimals == 0)
                return count;
            out[count++] = static_cast<C>('.');
            writeInteger(out + count, rounded % divisor, false, 10, decimals, 0);
            return count + static_cast<unsigned int>(decimals);
        }
    }
    const double y = decimals >= 0 ? value + 0.5 * inversePow10(decimals) : value;
    const unsigned long long integer = static_cast<unsigned long long>(y);
    const unsigned int integerDigits = writeInteger(out + count, integer, false, 10, 0, 0);
    count += integerDigits;
    double f = value - static_cast<double>(integer);
    long long n = decimals < 0 ? static_cast<long long>(width) - integerDigits - (negative ? 1 : 0) : decimals;
    if (n <= 0)
        return count;
    double t = inversePow10(n);
    if (f > t || decimals >= 0) {
        out[count++] = static_cast<C>('.');
        f *= 10;
        int digit = static_cast<int>(f + t);
        digit = digit < 0 ? 0 : (digit > 9 ? 9 : digit);
        out[count++] = static_cast<C>('0' + digit);
        t *= 10;
        f -= digit;
        --n;
    }
    while (n > 0) {
        if (decimals < 0 && f <= t)
            break;
        f *= 10;
        // f stays within a few units here, so the conversion is defined.
        int digit = f + t < 0 ? 0 : static_cast<int>(f + t);
        digit = digit > 9 ? 9 : digit;
        t *= 10;
        out[count++] = static_cast<C>('0' + digit);
        f -= digit;
        --n;
    }
    return count;
}

} // namespace kyNumberTextImplementation

#endif
