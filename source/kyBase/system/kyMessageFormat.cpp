// The message hub's byte formatter. It follows the general formatter
// (kyString::format) step by step, directive syntax, argument order, padding
// and number texts included, but only for texts that are 7-bit throughout:
// there a work unit and a byte are the same, so the text is written straight
// into the caller's buffer. At the first thing beyond that (a byte or
// character above 0x7f, a case the general formatter warns about, a
// precision larger than the local conversion room) it gives up before any
// side effect, and the caller formats with kyString::format instead.
#include "implementation/kyMessageFormat.h"
#include "implementation/kyFormatDirective.h"

#include "implementation/kyNumberText.h"
#include "kyString.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace kyNumberTextImplementation;

namespace kyMessageImplementation {

kyMessageTextBuffer::~kyMessageTextBuffer()
{
    if (m_data)
        std::free(m_data);
}

void kyMessageTextBuffer::grow(unsigned int extra)
{
    const unsigned long long need = static_cast<unsigned long long>(m_size) + extra;
    unsigned long long capacity = m_capacity ? m_capacity * 2ull : 256ull;
    if (capacity < need)
        capacity = need + 64;
    char* data = static_cast<char*>(std::realloc(m_data, capacity));
    if (!data)
        throw std::bad_alloc();
    m_data = data;
    m_capacity = static_cast<unsigned int>(capacity);
}

namespace {

/// The most bytes one result may hold, as for a kyString.
constexpr unsigned int MAX_UNITS = kyString::MAX_LENGTH;
/// Room for one number's text; larger precisions go to the general formatter.
constexpr unsigned int CONVERSION_ROOM = 512;
constexpr int MAX_INTEGER_PRECISION = 400;
constexpr int MAX_NUMBER_PRECISION = 200;

typedef kyFormatDirective<unsigned char> Directive;

/// Whether none of the n bytes at p has its top bit set.
bool sevenBit(const unsigned char* p, std::size_t n)
{
    unsigned char all = 0;
    for (std::size_t k = 0; k < n; ++k)
        all |= p[k];
    return all < 0x80u;
}

/// Whether every one of the n bytes at p lies in 1..0x7f. Eight bytes at a
/// time: in (x - 0x01..01) | x a byte's top bit is set when the byte is 0 or
/// above 0x7f; a borrow out of a zero byte can set bits above it too, but
/// only behind a byte that already failed.
bool plainBytes(const unsigned char* p, std::size_t n)
{
    constexpr unsigned long long ONES = 0x0101010101010101ull;
    constexpr unsigned long long TOPS = 0x8080808080808080ull;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        unsigned long long x;
        std::memcpy(&x, p + k, 8);
        if (((x - ONES) | x) & TOPS)
            return false;
    }
    for (; k < n; ++k)
        if (p[k] == 0 || p[k] >= 0x80u)
            return false;
    return true;
}

/// Decimal digits of a value below 2^32, at least minimum of them (zeros in
/// front): the text writeInteger gives for base 10, with 32-bit divisions.
unsigned int decimalText(char* out, unsigned int value, int minimum)
{
    static const char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                "8081828384858687888990919293949596979899";
    char digits[10];
    unsigned int n = 10;
    while (value >= 100) {
        const unsigned int r = value % 100;
        value /= 100;
        digits[--n] = pairs[2 * r + 1];
        digits[--n] = pairs[2 * r];
    }
    if (value >= 10) {
        digits[--n] = pairs[2 * value + 1];
        digits[--n] = pairs[2 * value];
    } else {
        digits[--n] = static_cast<char>('0' + value);
    }
    const unsigned int count = 10 - n;
    unsigned int zeros = minimum > static_cast<int>(count) ? static_cast<unsigned int>(minimum) - count : 0;
    std::memset(out, '0', zeros);
    std::memcpy(out + zeros, digits + n, count);
    return zeros + count;
}

class SevenBitFormatter
{
public:
    SevenBitFormatter(kyMessageTextBuffer& out, const kyArgument* const* args) : m_out(out), m_args(args) {}

    bool run(const unsigned char* f, unsigned int length);

private:
    /// The next argument in sequence; null past the sixteenth.
    const kyArgument* next() { return m_sequence < 16 ? m_args[m_sequence++] : nullptr; }
    /// The next argument as a count for '*': missing gives 0.
    long long nextCount()
    {
        const kyArgument* arg = next();
        return arg ? arg->getInt64() : 0;
    }
    bool convert(Directive& d, const kyArgument& arg);
    bool numberText(Directive& d, const kyArgument& arg);
    static unsigned int exponentText(char* out, double magnitude, int precision);
    bool stringText(Directive& d, const kyArgument& arg);
    void emit(const Directive& d);

    kyMessageTextBuffer& m_out;
    const kyArgument* const* m_args;
    unsigned int m_sequence = 0;
    /// The text of the current conversion: m_room, or the argument's own bytes.
    const char* m_text = nullptr;
    unsigned int m_textSize = 0;
    char m_room[CONVERSION_ROOM];
};

bool SevenBitFormatter::run(const unsigned char* f, unsigned int length)
{
    m_out.setSize(0);
    unsigned int i = 0;
    while (i < length) {
        if (m_out.size() >= MAX_UNITS)
            break;
        // Copy the literal run up to the next '%'. Literal runs are the only
        // place where a byte above 0x7f can stand without ending a
        // directive as an unknown conversion (which declines anyway).
        unsigned int runEnd = i;
        unsigned char all = 0;
        while (runEnd < length && f[runEnd] != '%')
            all |= f[runEnd++];
        if (all >= 0x80u)
            return false;
        if (runEnd > i) {
            unsigned int n = runEnd - i;
            if (n > MAX_UNITS - m_out.size())
                n = MAX_UNITS - m_out.size();
            if (n) {
                std::memcpy(m_out.reserve(n), f + i, n);
                m_out.setSize(m_out.size() + n);
            }
            i = runEnd;
            continue;
        }
        ++i; // the '%'
        if (i >= length)
            break;
        if (f[i] == '%') {
            *m_out.reserve(1) = '%';
            m_out.setSize(m_out.size() + 1);
            ++i;
            continue;
        }

        Directive d;
        bool badPosition = false;
        const bool complete =
            kyReadFormatDirective(f, length, i, d, [this] { return nextCount(); }, MAX_UNITS, badPosition);
        if (badPosition)
            return false; // the general formatter warns
        if (!complete)
            break; // an incomplete directive at the end produces nothing
        if (d.conversion >= 0x80u)
            return false; // part of a character beyond 7 bits
        const kyArgument* arg = d.position >= 0 ? m_args[d.position] : next();
        if (!arg || arg->isVoid())
            continue; // a missing argument formats as nothing
        // Precision 0 and a zero value: nothing at all, not even padding.
        if (d.precision == 0 && !arg->isString() && static_cast<double>(*arg) == 0.0)
            continue;
        if (!convert(d, *arg))
            return false;
        emit(d);
    }
    return true;
}

unsigned int SevenBitFormatter::exponentText(char* out, double v, int precision)
{
    const double lg = std::log10(v);
    if (!(std::fabs(lg) <= 400)) {
        std::memcpy(out, "<inf>", 5);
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

bool SevenBitFormatter::numberText(Directive& d, const kyArgument& arg)
{
    if (d.precision > MAX_NUMBER_PRECISION)
        return false;
    double value = arg;
    if (d.bits == 16) {
        // Single precision; out-of-range values become infinite.
        if (std::fabs(value) > FLT_MAX && !std::isinf(value))
            value = value < 0 ? -INFINITY : INFINITY;
        else
            value = static_cast<float>(value);
    }
    const int precision = d.precision;
    char* out = m_room;
    m_text = m_room;
    if (std::isnan(value)) {
        std::memcpy(out, "<nan>", 5);
        m_textSize = 5;
        return true;
    }
    d.negative = value < 0;
    const double m = std::fabs(value);
    const bool outside = m > 1e18 || m < 1e-9;
    unsigned char kind = d.conversion;
    if (kind == 'f' && outside && m != 0)
        kind = 'e';
    else if (kind == 'g' && outside)
        kind = 'e';
    if (kind == 'e' && m == 0)
        kind = 'f';
    unsigned int count;
    if (kind == 'f') {
        count = writeFixed(out, m, precision, 15);
    } else if (kind == 'e') {
        count = exponentText(out, m, precision);
    } else {
        count = writeFixed(out, m, precision, 15);
        // The exponent text goes behind the fixed one; it wins only when strictly shorter.
        const unsigned int exponent = exponentText(out + count, m, precision);
        if (exponent < count) {
            std::memmove(out, out + count, exponent);
            count = exponent;
        }
    }
    m_textSize = count;
    return true;
}

bool SevenBitFormatter::stringText(Directive& d, const kyArgument& arg)
{
    const bool wide = d.conversion == 'S';
    if (!wide && d.width > 0 && (d.precision < 0 || static_cast<unsigned int>(d.precision) > d.width))
        d.precision = static_cast<int>(d.width);
    const unsigned int limit = d.precision < 0 ? MAX_UNITS : static_cast<unsigned int>(d.precision);
    m_text = m_room;
    m_textSize = 0;
    if (arg.isString()) {
        // The text's own bytes, up to the limit. With a zero byte among them
        // the general formatter's result depends on whether the whole text
        // is valid UTF-8; that rare case goes to it.
        const kyString& text = arg.getString();
        const unsigned int n = text.length() < limit ? text.length() : limit;
        if (!plainBytes(reinterpret_cast<const unsigned char*>(text.getString()), n))
            return false;
        m_text = text.getString();
        m_textSize = n;
        return true;
    }
    if (arg.isPointer()) {
        if (!wide) {
            const char* p = reinterpret_cast<const char*>(arg.getUInt64());
            if (p) {
                const unsigned int n = static_cast<unsigned int>(strnlen(p, limit));
                if (!sevenBit(reinterpret_cast<const unsigned char*>(p), n))
                    return false;
                m_text = p;
                m_textSize = n;
            }
        } else {
            const char16_t* p = reinterpret_cast<const char16_t*>(arg.getUInt64());
            if (p) {
                unsigned int n = 0;
                while (n < limit && p[n] != 0) {
                    if (p[n] >= 0x80u)
                        return false;
                    if (n == CONVERSION_ROOM)
                        return false;
                    m_room[n] = static_cast<char>(p[n]);
                    ++n;
                }
                m_textSize = n;
            }
        }
        return true;
    }
    return false; // the general formatter warns about the argument
}

bool SevenBitFormatter::convert(Directive& d, const kyArgument& arg)
{
    const unsigned char c = d.conversion;
    if (arg.isString() && c != 's' && c != 'S') {
        // A string given to a number conversion prints its text.
        d.conversion = 'S';
        const bool done = stringText(d, arg);
        d.conversion = c;
        return done;
    }
    switch (c) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'O':
    case 'b':
    case 'B': {
        if (d.precision > MAX_INTEGER_PRECISION)
            return false;
        bool negative;
        const unsigned long long value = kyFormatIntegerValue(d, arg, negative);
        const unsigned char base = (c == 'x' || c == 'X') ? 16 : (c == 'o' || c == 'O') ? 8 : (c == 'b' || c == 'B') ? 2 : 10;
        // At least precision digits; the sign is added by emit.
        const int minimum = d.precision > 0 ? d.precision : 0;
        m_text = m_room;
        m_textSize = base == 10 && value <= 0xffffffffull
                         ? decimalText(m_room, static_cast<unsigned int>(value), minimum)
                         : writeInteger(m_room, value, false, base, minimum, c == 'X' ? 1 : 0);
        d.negative = negative;
        return true;
    }
    case 'c': {
        const unsigned long long value = arg.isDouble() ? kyArgument::truncateToUInt64(arg) : arg.getUInt64();
        const char16_t unit = static_cast<char16_t>(value);
        if (unit >= 0x80u)
            return false;
        m_room[0] = static_cast<char>(unit);
        m_text = m_room;
        m_textSize = 1;
        return true;
    }
    case 'f':
    case 'e':
    case 'g': return numberText(d, arg);
    case 's':
    case 'S': return stringText(d, arg);
    default: return false; // the general formatter warns about the conversion
    }
}

void SevenBitFormatter::emit(const Directive& d)
{
    const unsigned int room = MAX_UNITS - m_out.size();
    const kyFormatField<char> field = kyFormatMeasureField<char>(d, m_textSize);
    char* out = m_out.reserve(field.total < room ? static_cast<unsigned int>(field.total) : room);
    const unsigned int count = kyFormatWriteField(d, field, m_text, m_textSize, out, room);
    m_out.setSize(m_out.size() + count);
}

} // namespace

bool formatSevenBit(kyMessageTextBuffer& out, const char* format, unsigned int length, const kyArgument* const* args)
{
    const unsigned char* f = reinterpret_cast<const unsigned char*>(format);
    SevenBitFormatter formatter(out, args);
    return formatter.run(f, length);
}

} // namespace kyMessageImplementation
