#ifndef KYFORMATDIRECTIVE_H
#define KYFORMATDIRECTIVE_H

// One printf-style directive as the string formatter and the messages' 7-bit
// fast path read it: position, flags, width, precision and length modifier.
// Both read the same directives and lay out a converted field (sign,
// padding, text) alike, so they share this reader and the field writer;
// what each does with the conversion stays its own.

#include "implementation/kyNumberText.h"
#include "kyArgument.h"

#include <cstring>

/// The state of one directive, reset at each '%'.
template <class Unit> struct kyFormatDirective
{
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool negative = false;
    unsigned int width = 0;
    int precision = -1;
    int position = -1;
    int bits = 64;
    Unit conversion = 0;
};

/// Decimal digits at f[i..], saturating at maximum.
template <class Unit>
inline unsigned int kyFormatReadNumber(const Unit* f, unsigned int length, unsigned int& i, unsigned int maximum)
{
    unsigned int value = 0;
    while (i < length && f[i] >= '0' && f[i] <= '9') {
        value = value * 10 + static_cast<unsigned int>(f[i++] - '0');
        if (value > maximum)
            value = maximum;
    }
    return value;
}

/// Reads the directive from f[i] (just after its '%', not a second '%') up
/// to and including its conversion, taking '*' counts from nextCount().
/// Widths and precisions saturate at maximum. badPosition tells of an
/// explicit "n$" outside 1..16 (the directive then reads on without a
/// position). False when the text ends before the conversion: an
/// incomplete directive at the end produces nothing.
template <class Unit, class NextCount>
inline bool kyReadFormatDirective(const Unit* f, unsigned int length, unsigned int& i, kyFormatDirective<Unit>& d,
                                  NextCount&& nextCount, unsigned int maximum, bool& badPosition)
{
    badPosition = false;
    bool flagsAllowed = true;
    // Position or leading width.
    if (f[i] >= '1' && f[i] <= '9') {
        const unsigned int value = kyFormatReadNumber(f, length, i, maximum);
        if (i < length && f[i] == '$') {
            ++i;
            if (value >= 1 && value <= 16)
                d.position = static_cast<int>(value) - 1;
            else
                badPosition = true;
        } else {
            d.width = value;
            flagsAllowed = false;
        }
    } else if (f[i] == '*') {
        if (i + 1 < length && f[i + 1] == '$') {
            const long long value = nextCount();
            if (value >= 1 && value <= 16)
                d.position = static_cast<int>(value) - 1;
            i += 2;
        } else {
            const long long value = nextCount();
            // A negative count means left alignment, as in C.
            if (value < 0)
                d.left = true;
            const unsigned long long magnitude = kyNumberTextImplementation::magnitudeOf(value);
            d.width = magnitude > maximum ? maximum : static_cast<unsigned int>(magnitude);
            flagsAllowed = false;
            ++i;
        }
    }
    if (flagsAllowed) {
        for (; i < length; ++i) {
            const Unit flag = f[i];
            if (flag == '-') {
                d.left = true;
                d.zero = false;
            } else if (flag == '0') {
                if (!d.left)
                    d.zero = true;
            } else if (flag == '+') {
                d.plus = true;
                d.space = false;
            } else if (flag == ' ') {
                if (!d.plus)
                    d.space = true;
            } else if (flag == '#') {
                d.alternate = true;
            } else {
                break;
            }
        }
        if (i < length && f[i] == '*') {
            const long long value = nextCount();
            if (value < 0) {
                d.left = true;
                d.zero = false;
            }
            const unsigned long long magnitude = kyNumberTextImplementation::magnitudeOf(value);
            d.width = magnitude > maximum ? maximum : static_cast<unsigned int>(magnitude);
            ++i;
        } else {
            d.width = kyFormatReadNumber(f, length, i, maximum);
        }
    }
    if (i < length && f[i] == '.') {
        ++i;
        if (i < length && f[i] == '*') {
            const long long value = nextCount();
            // A negative count means no precision, as in C.
            d.precision = value < 0 ? -1 : static_cast<int>(value > maximum ? maximum : value);
            ++i;
        } else {
            d.precision = static_cast<int>(kyFormatReadNumber(f, length, i, maximum));
        }
    }
    if (i < length && (f[i] == 'h' || f[i] == 'H')) {
        d.bits = 16;
        ++i;
    } else if (i < length && (f[i] == 'l' || f[i] == 'L')) {
        d.bits = 32;
        ++i;
        if (i < length && (f[i] == 'l' || f[i] == 'L')) {
            d.bits = 64;
            ++i;
        }
    }
    if (i >= length)
        return false;
    d.conversion = f[i++];
    return true;
}

/// The value of an integer conversion ('d', 'u', 'x', ...) of arg as its
/// magnitude, with negative set for a signed negative value: integer kinds
/// keep their 64 bits ('h' cuts to 16), numbers are truncated as C does.
template <class Unit>
inline unsigned long long kyFormatIntegerValue(const kyFormatDirective<Unit>& d, const kyArgument& arg, bool& negative)
{
    const Unit c = d.conversion;
    const bool isSigned = c == 'd';
    negative = false;
    // Integer kinds carry 64 bits; 'l' (64-bit long here) keeps them all.
    if (!arg.isDouble()) {
        unsigned long long value = arg.getUInt64();
        if (d.bits == 16)
            value = isSigned ? static_cast<unsigned long long>(static_cast<long long>(static_cast<short>(value)))
                             : static_cast<unsigned short>(value);
        if (isSigned && static_cast<long long>(value) < 0) {
            negative = true;
            return 0ull - value;
        }
        return value;
    }
    const double value = arg;
    if (d.bits == 64) {
        if (c == 'u')
            return arg.getUInt64();
        const long long v = arg.getInt64();
        if (isSigned && v < 0) {
            negative = true;
            return kyNumberTextImplementation::magnitudeOf(v);
        }
        return static_cast<unsigned long long>(v);
    }
    long long v;
    if (c == 'u')
        v = static_cast<unsigned int>(kyArgument::truncateToUInt64(value));
    else
        v = kyArgument::truncateToInt32(value);
    if (d.bits == 16)
        v = isSigned ? static_cast<long long>(static_cast<short>(v)) : static_cast<long long>(static_cast<unsigned short>(v));
    else if (!isSigned)
        v = static_cast<unsigned int>(v);
    if (v < 0) {
        negative = true;
        return kyNumberTextImplementation::magnitudeOf(v);
    }
    return static_cast<unsigned long long>(v);
}

/// A converted field's sign and padding: the sign character (0 for none),
/// the padding units the width asks for, and the units of the whole field.
template <class Out> struct kyFormatField
{
    Out sign = 0;
    unsigned long long padding = 0;
    unsigned long long total = 0;
};

/// Measures the field of a conversion of textSize units under directive d.
/// Without zero padding or left alignment, the "0x" an alternate form adds
/// later is kept out of the padding.
template <class Out, class Unit>
inline kyFormatField<Out> kyFormatMeasureField(const kyFormatDirective<Unit>& d, unsigned int textSize)
{
    kyFormatField<Out> field;
    field.sign = d.negative ? '-' : d.plus ? '+' : d.space ? ' ' : 0;
    const long long signSize = field.sign ? 1 : 0;
    const long long w = static_cast<unsigned short>(d.width);
    long long padding = d.zero || d.left
                            ? w - textSize - signSize
                            : w - textSize - signSize - (d.alternate && d.conversion != 'd' && d.conversion != 'u' ? 2 : 0);
    if (padding < 0)
        padding = 0;
    field.padding = static_cast<unsigned long long>(padding);
    field.total = field.padding + textSize + static_cast<unsigned long long>(signSize);
    return field;
}

/// Writes the field (sign, padding and text, laid out as d says) into out,
/// at most room units; returns the units written.
template <class Out, class Unit>
inline unsigned int kyFormatWriteField(const kyFormatDirective<Unit>& d, const kyFormatField<Out>& field,
                                       const Out* text, unsigned int textSize, Out* out, unsigned int room)
{
    unsigned int count = 0;
    auto put = [&](Out u, unsigned long long n) {
        if (n > room - count)
            n = room - count;
        for (unsigned long long k = 0; k < n; ++k)
            out[count++] = u;
    };
    auto putText = [&]() {
        const unsigned int n = textSize < room - count ? textSize : room - count;
        if (n) {
            std::memcpy(out + count, text, n * sizeof(Out));
            count += n;
        }
    };
    if (d.zero) {
        if (field.sign)
            put(field.sign, 1);
        put('0', field.padding);
        putText();
    } else if (d.left) {
        if (field.sign)
            put(field.sign, 1);
        putText();
        put(' ', field.padding);
    } else {
        put(' ', field.padding);
        if (field.sign)
            put(field.sign, 1);
        putText();
    }
    return count;
}

#endif
