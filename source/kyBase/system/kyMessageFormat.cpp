// The message hub's byte formatter. It runs the general formatter's loop
// (kyFormatRun: directive syntax, argument order, padding and number texts
// of kyString::format), but only for texts that are 7-bit throughout: there
// a work unit and a byte are the same, so the text is written straight into
// the caller's buffer. At the first thing beyond that (a byte or character
// above 0x7f, a case the general formatter warns about, a precision larger
// than the local conversion room) it gives up before any side effect, and
// the caller formats with kyString::format instead.
#include "implementation/kyMessageFormat.h"
#include "implementation/kyFormatDirective.h"

#include "implementation/kyNumberText.h"
#include "kyString.h"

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

/// The sink of kyFormatRun for texts that are 7-bit throughout: it declines
/// everything else before any side effect.
class SevenBitFormatter
{
public:
    bool acceptsLiteral(unsigned char bits) { return bits < 0x80u; }
    bool acceptsBadPosition() { return false; } // the general formatter warns
    bool acceptsConversion(unsigned char c) { return c < 0x80u; } // else part of a character beyond 7 bits
    bool convert(Directive& d, const kyArgument& arg, const char*& text, unsigned int& size);

private:
    bool convertText(Directive& d, const kyArgument& arg);
    bool numberText(Directive& d, const kyArgument& arg);
    bool stringText(Directive& d, const kyArgument& arg);

    /// The text of the current conversion: m_room, or the argument's own bytes.
    const char* m_text = nullptr;
    unsigned int m_textSize = 0;
    char m_room[CONVERSION_ROOM];
};

bool SevenBitFormatter::numberText(Directive& d, const kyArgument& arg)
{
    if (d.precision > MAX_NUMBER_PRECISION)
        return false;
    m_text = m_room;
    m_textSize = kyFormatNumberText(m_room, d, arg);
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

bool SevenBitFormatter::convert(Directive& d, const kyArgument& arg, const char*& text, unsigned int& size)
{
    if (!convertText(d, arg))
        return false;
    text = m_text;
    size = m_textSize;
    return true;
}

bool SevenBitFormatter::convertText(Directive& d, const kyArgument& arg)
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
        // At least precision digits; the sign comes with the field.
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

} // namespace

bool formatSevenBit(kyMessageTextBuffer& out, const char* format, unsigned int length, const kyArgument* const* args)
{
    out.setSize(0);
    kyFormatArguments arguments(args);
    SevenBitFormatter formatter;
    return kyFormatRun(reinterpret_cast<const unsigned char*>(format), length, MAX_UNITS, arguments, out, formatter);
}

} // namespace kyMessageImplementation
