#ifndef KYFORMATDIRECTIVE_H
#define KYFORMATDIRECTIVE_H

// The printf-style formatting that the string formatter (kyString::format)
// and the messages' 7-bit fast path share: the directive (position, flags,
// width, precision and length modifier) and its reader, the loop over the
// format (literal runs, "%%", directives and their arguments), the number
// texts and the field writer. What each does with the other conversions,
// and where each declines, stays its own (kyFormatRun's Sink).

#include "implementation/kyNumberText.h"
#include "kyArgument.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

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

/// The 16 arguments of one formatting call (null entries are missing ones)
/// and the place in their sequence.
class kyFormatArguments
{
public:
    explicit kyFormatArguments(const kyArgument* const* args) : m_args(args), m_sequence(0) {}

    /// The next argument in sequence; null past the sixteenth.
    const kyArgument* next() { return m_sequence < 16 ? m_args[m_sequence++] : nullptr; }
    /// The next argument as a count for '*': missing gives 0.
    long long nextCount()
    {
        const kyArgument* arg = next();
        return arg ? arg->getInt64() : 0;
    }
    /// The argument of directive d: its position's, else the next in sequence.
    template <class Unit>
    const kyArgument* of(const kyFormatDirective<Unit>& d)
    {
        return d.position >= 0 ? m_args[d.position] : next();
    }

private:
    const kyArgument* const* m_args;
    unsigned int m_sequence;
};

/// The exponent text of magnitude v (> 0) with precision decimals ("1.5e3",
/// "2e-7"), or "<inf>" beyond 10^400; returns the units written.
template <class Out>
inline unsigned int kyFormatExponentText(Out* out, double v, int precision)
{
    using namespace kyNumberTextImplementation;
    const double lg = std::log10(v);
    if (!(std::fabs(lg) <= 400)) {
        static const char inf[] = "<inf>";
        for (unsigned int k = 0; k < 5; ++k)
            out[k] = static_cast<Out>(inf[k]);
        return 5;
    }
    int n = static_cast<short>(lg);
    if (n >= -307 && n <= 307)
        v *= kyPow10(static_cast<short>(-n));
    else // beyond the table: scale in two steps so that no factor overflows
        v = v * kyPow10(static_cast<short>(-(n / 2))) * kyPow10(static_cast<short>(-(n - n / 2)));
    while (v > 1e-10 && v < 1) {
        v *= 10;
        --n;
    }
    unsigned int count = writeFixed(out, v, precision, 15);
    out[count++] = 'e';
    if (n < 0)
        out[count++] = '-';
    count += writeInteger(out + count, static_cast<unsigned long long>(n < 0 ? -n : n), false, 10, 0, 0);
    return count;
}

/// The text of an 'f', 'e' or 'g' conversion of arg without its sign (d's
/// negative is set instead): "<nan>" for NaN; 'h' rounds to single
/// precision first; magnitudes above 10^18 or below 10^-9 take the exponent
/// form; 'g' takes it only when strictly shorter. out has room for
/// max(precision, 15) x 2 + 64 units; returns the units written.
template <class Out, class Unit>
inline unsigned int kyFormatNumberText(Out* out, kyFormatDirective<Unit>& d, const kyArgument& arg)
{
    using namespace kyNumberTextImplementation;
    double value = arg;
    if (d.bits == 16) {
        // Single precision; out-of-range values become infinite.
        if (std::fabs(value) > FLT_MAX && !std::isinf(value))
            value = value < 0 ? -INFINITY : INFINITY;
        else
            value = static_cast<float>(value);
    }
    const int precision = d.precision;
    if (std::isnan(value)) {
        static const char nan[] = "<nan>";
        for (unsigned int k = 0; k < 5; ++k)
            out[k] = static_cast<Out>(nan[k]);
        return 5;
    }
    d.negative = value < 0;
    const double m = std::fabs(value);
    const bool outside = m > 1e18 || m < 1e-9;
    Unit kind = d.conversion;
    if (kind == 'f' && outside && m != 0)
        kind = 'e';
    else if (kind == 'g' && outside)
        kind = 'e';
    if (kind == 'e' && m == 0)
        kind = 'f';
    if (kind == 'f')
        return writeFixed(out, m, precision, 15);
    if (kind == 'e')
        return kyFormatExponentText(out, m, precision);
    unsigned int count = writeFixed(out, m, precision, 15);
    // The exponent text goes behind the fixed one; it wins only when strictly shorter.
    const unsigned int exponent = kyFormatExponentText(out + count, m, precision);
    if (exponent < count) {
        std::memmove(out, out + count, exponent * sizeof(Out));
        count = exponent;
    }
    return count;
}

/// The formatting loop: length units of format f into output (a buffer
/// with data, size, setSize and reserve, of units of Unit's size), at most
/// maximum units. Literal runs are copied, "%%" gives '%', and each
/// directive takes its argument from args: a missing argument formats as
/// nothing, and so does a precision 0 with a zero number; an incomplete
/// directive at the end produces nothing. The sink decides the rest:
///   bool acceptsLiteral(Unit bits)        the bits of a literal run, or'ed
///   bool acceptsBadPosition()             an "n$" outside 1..16
///   bool acceptsConversion(Unit c)        before the argument is taken
///   bool convert(Directive&, const kyArgument&, const Out*& text, unsigned int& size)
/// each returning false to decline: the loop then stops and returns false,
/// with output as far as it got.
template <class Unit, class Buffer, class Sink>
inline bool kyFormatRun(const Unit* f, unsigned int length, unsigned int maximum, kyFormatArguments& args,
                        Buffer& output, Sink& sink)
{
    typedef std::remove_reference_t<decltype(*output.data())> Out;
    static_assert(sizeof(Out) == sizeof(Unit), "literal runs are copied unit for unit");
    unsigned int i = 0;
    while (i < length) {
        if (output.size() >= maximum)
            break;
        // Copy the literal run up to the next '%'.
        unsigned int runEnd = i;
        Unit bits = 0;
        while (runEnd < length && f[runEnd] != '%')
            bits |= f[runEnd++];
        if (!sink.acceptsLiteral(bits))
            return false;
        if (runEnd > i) {
            unsigned int n = runEnd - i;
            if (n > maximum - output.size())
                n = maximum - output.size();
            if (n) {
                std::memcpy(output.reserve(n), f + i, n * sizeof(Unit));
                output.setSize(output.size() + n);
            }
            i = runEnd;
            continue;
        }
        ++i; // the '%'
        if (i >= length)
            break;
        if (f[i] == '%') {
            *output.reserve(1) = '%';
            output.setSize(output.size() + 1);
            ++i;
            continue;
        }

        kyFormatDirective<Unit> d;
        bool badPosition = false;
        const bool complete =
            kyReadFormatDirective(f, length, i, d, [&args] { return args.nextCount(); }, maximum, badPosition);
        if (badPosition && !sink.acceptsBadPosition())
            return false;
        if (!complete)
            break; // an incomplete directive at the end produces nothing
        if (!sink.acceptsConversion(d.conversion))
            return false;
        const kyArgument* arg = args.of(d);
        if (!arg || arg->isVoid())
            continue; // a missing argument formats as nothing
        // Precision 0 and a zero value: nothing at all, not even padding.
        if (d.precision == 0 && !arg->isString() && static_cast<double>(*arg) == 0.0)
            continue;
        const Out* text = nullptr;
        unsigned int textSize = 0;
        if (!sink.convert(d, *arg, text, textSize))
            return false;
        // The field, cut at the room left.
        const unsigned int room = maximum - output.size();
        const kyFormatField<Out> field = kyFormatMeasureField<Out>(d, textSize);
        Out* out = output.reserve(field.total < room ? static_cast<unsigned int>(field.total) : room);
        output.setSize(output.size() + kyFormatWriteField(d, field, text, textSize, out, room));
    }
    return true;
}

#endif
