#ifndef KYNUMBERSCAN_H
#define KYNUMBERSCAN_H

// The one number scanner of the base library: the lexer's number tokens and
// the number conversions of kyString (num, real, dotValue, yesNo, number
// lists) take what counts as a number, how far it reaches and its value from
// here, so that every text format of the system reads numbers alike.
//
// The scanner sees one character at a time (of any width) and answers
// whether the character still belongs to the number; the caller keeps the
// characters and hands them back when the value of a real is asked for. A
// number ends either at the end of the data or just before the first
// character that does not belong to it; it never needs to look further.
//
// The forms, in the order characters are tested:
//   start      a decimal digit, "+" or "-"; in hexadecimal mode any
//              hexadecimal digit starts a hexadecimal number (so "10" is 16)
//   sign       "+"/"-" followed by a digit, else the sign alone (KIND_SIGN)
//   "0x"/"0X"  a hexadecimal number follows ("0x" alone is 0)
//   integer    decimal digits; a leading 0 is not octal
//   fraction   the decimal point (or "." and "," with DECIMAL_POINT_OR_COMMA)
//              after the digits, then any number of digits
//   exponent   "E"/"e", an optional sign, then at least one digit
//              (KIND_EXPONENT_ERROR without one)
// Integers whose magnitude fits in 32 bits are KIND_INTEGER; larger ones are
// KIND_LONG_INTEGER up to the signed 64-bit range (a hexadecimal number is a
// 64-bit pattern of up to 16 digits); beyond that KIND_RANGE_ERROR. Reals are
// correctly rounded; beyond the double range they are infinity or zero with
// the number's sign.
//
// A leaf: nothing of the library but the hexadecimal digit reader.

#include "implementation/kyHexDigits.h"

#include <charconv>
#include <cmath>

namespace kyNumberScan {

/// What a scanned number turned out to be.
enum Kind : unsigned char {
    /// An integer whose magnitude fits in 32 unsigned bits: Value::number.
    KIND_INTEGER,
    /// A larger integer within 64 bits: Value::int64.
    KIND_LONG_INTEGER,
    /// A number with a fraction or an exponent: Value::number.
    KIND_REAL,
    /// A "+" or "-" not followed by a digit: the sign alone, not a number.
    KIND_SIGN,
    /// "E"/"e" (and a sign) without an exponent digit.
    KIND_EXPONENT_ERROR,
    /// An integer beyond 64 bits (decimal: beyond the signed 64-bit range).
    KIND_RANGE_ERROR,
};

/// The code of a character of any type; 8-bit characters count as unsigned.
template <class C>
constexpr unsigned int codeOf(C c)
{
    if constexpr (sizeof(C) == 1)
        return static_cast<unsigned char>(c);
    else
        return static_cast<unsigned int>(c);
}

/// The decimal point value that accepts both "." and ",".
constexpr unsigned int DECIMAL_POINT_OR_COMMA = 9999;

/// A scanned number: its kind and value (number for KIND_INTEGER and
/// KIND_REAL, int64 for KIND_LONG_INTEGER; both 0 otherwise).
struct Value
{
    Kind kind;
    double number;
    long long int64;
};

template <class C>
double realValueSlow(const C* text, unsigned int count);

/// The exact shortcut of realValue: the value of digits (at most 15
/// significant decimal digits) times ten to scale, with the sign; false when
/// scale lies beyond 22 either way for digits that are not 0.
[[gnu::always_inline]] inline bool exactReal(unsigned long long digits, int scale, bool negative, double& value)
{
    if (digits != 0 && (scale < -22 || scale > 22))
        return false;
    static constexpr double powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double magnitude = static_cast<double>(digits);
    if (digits != 0)
        magnitude = scale < 0 ? magnitude / powers[-scale] : magnitude * powers[scale];
    value = negative ? -magnitude : magnitude;
    return true;
}

/// The value of a real written as characters: sign, digits, the decimal point
/// (any character that is not a digit, sign or exponent mark stands for it),
/// digits, exponent mark, exponent sign and digits. Correctly rounded; beyond
/// the double range infinity or zero with the number's sign.
template <class C>
double realValue(const C* text, unsigned int count)
{
    // Up to 15 significant digits and a decimal exponent within 22 either
    // way: the digits and the power of ten are exact doubles, so one
    // multiplication or division rounds correctly. Most texts are like that.
    unsigned long long digits = 0;
    int significant = 0;
    int scale = 0; // decimal exponent of the last digit taken
    int fractionStep = 0; // 1 once the decimal point is passed
    bool negative = false;
    unsigned int i = 0;
    for (; i < count; ++i) {
        const unsigned int c = codeOf(text[i]);
        const unsigned int digit = c - '0';
        if (digit < 10u) {
            scale -= fractionStep;
            if (digits == 0 && digit == 0)
                continue;
            if (++significant > 15)
                return realValueSlow(text, count);
            digits = digits * 10 + digit;
        } else if (c == '-') {
            negative = true;
        } else if (c == 'e' || c == 'E') {
            break;
        } else if (c != '+') {
            fractionStep = 1;
        }
    }
    if (i < count) {
        // The exponent: its sign and digits.
        int exponent = 0;
        bool negativeExponent = false;
        for (++i; i < count; ++i) {
            const unsigned int c = codeOf(text[i]);
            if (c == '-') {
                negativeExponent = true;
            } else if (c != '+') {
                exponent = exponent * 10 + static_cast<int>(c - '0');
                if (exponent > 1000)
                    return realValueSlow(text, count);
            }
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    double value;
    if (!exactReal(digits, scale, negative, value))
        return realValueSlow(text, count);
    return value;
}

/// realValue for the texts its exact shortcut does not cover.
template <class C>
[[gnu::noinline]] double realValueSlow(const C* text, unsigned int count)
{
    // Otherwise as ASCII with "." as the point, converted by from_chars.
    char small[128] = {};
    char* ascii = count <= sizeof(small) ? small : new char[count];
    unsigned int size = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int c = codeOf(text[i]);
        if (c - '0' < 10u)
            ascii[size++] = static_cast<char>(c);
        else if (c == '-')
            ascii[size++] = '-';
        else if (c == 'e' || c == 'E')
            ascii[size++] = 'e';
        else if (c != '+')
            ascii[size++] = '.';
    }
    const char* first = ascii;
    const char* last = ascii + size;
    double value = 0;
    const std::from_chars_result result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinity for a huge magnitude, zero for a
        // tiny one, with the sign of the number (as strtod gives them).
        const bool negative = size && ascii[0] == '-';
        const char* p = first + (negative ? 1 : 0);
        long long magnitude = 0; // decimal exponent of the leading digit, plus one
        bool significant = false;
        bool inFraction = false;
        long long fractionZeros = 0;
        for (; p < last && *p != 'e'; ++p) {
            if (*p == '.') {
                inFraction = true;
            } else if (!significant && *p == '0') {
                if (inFraction)
                    ++fractionZeros;
            } else if (!significant) {
                significant = true;
                magnitude = inFraction ? -fractionZeros : 1;
            } else if (!inFraction) {
                ++magnitude;
            }
        }
        long long exponent = 0;
        if (p < last && *p == 'e') {
            ++p;
            const bool negativeExponent = p < last && *p == '-';
            if (negativeExponent)
                ++p;
            for (; p < last; ++p) {
                if (exponent < 1000000000000LL)
                    exponent = exponent * 10 + (*p - '0');
            }
            if (negativeExponent)
                exponent = -exponent;
        }
        value = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
        if (negative)
            value = -value;
    }
    if (ascii != small)
        delete[] ascii;
    return value;
}

/// Scans one number, character by character. Construct it with the first
/// character (one for which startsNumber is true), then hand it each next
/// character with take() until take() answers false (that character is not
/// part of the number) or the data ends; then kind() and value() describe
/// it. run() does the same with a character source and keeps the digits of
/// an integer in a register while it reads them.
class Scanner
{
public:
    /// Whether c starts a number: a decimal digit, "+" or "-", and in
    /// hexadecimal mode also "A".."F" and "a".."f".
    [[gnu::always_inline]] static bool startsNumber(unsigned int c, bool hexMode)
    {
        return c - '0' < 10u || c == '+' || c == '-' || (hexMode && kyHexDigitValue(c) >= 0);
    }

    [[gnu::always_inline]] Scanner(unsigned int first, unsigned int decimalPoint, bool hexMode)
        : m_accumulator(0), m_decimalPoint(decimalPoint), m_state(S_INTEGER), m_negative(false), m_overflow(false)
    {
        if (hexMode && kyHexDigitValue(first) >= 0) {
            m_accumulator = static_cast<unsigned int>(kyHexDigitValue(first));
            m_state = S_HEX;
        } else if (first == '0') {
            m_state = S_ZERO;
        } else if (first == '+') {
            m_state = S_PLUS;
        } else if (first == '-') {
            m_state = S_MINUS;
        } else {
            m_accumulator = first - '0';
        }
    }

    /// True when c belongs to the number (the scanner took it); false when
    /// the number ended before c.
    bool take(unsigned int c)
    {
        if (m_state == S_INTEGER) {
            const unsigned int digit = c - '0';
            if (digit < 10u) {
                addDecimalDigit(digit);
                return true;
            }
        }
        return takeOther(c);
    }

    /// Takes characters from next (a callable bool(unsigned int& c) that
    /// gives the next character, false at the end of the data) until the
    /// number ends. True when it ended before the last character next gave,
    /// which the caller then gives back to its input.
    template <class Next>
    [[gnu::always_inline]] bool run(Next&& next)
    {
        unsigned int c;
        for (;;) {
            if (!next(c))
                return false;
            if (m_state == S_INTEGER) {
                unsigned long long accumulator = m_accumulator;
                bool overflow = m_overflow;
                unsigned int digit;
                while ((digit = c - '0') < 10u) {
                    if (accumulator < DECIMAL_LIMIT || (accumulator == DECIMAL_LIMIT && digit <= 5))
                        accumulator = accumulator * 10 + digit;
                    else
                        overflow = true;
                    if (!next(c)) {
                        m_accumulator = accumulator;
                        m_overflow = overflow;
                        return false;
                    }
                }
                m_accumulator = accumulator;
                m_overflow = overflow;
            } else if (m_state == S_FRACTION || m_state == S_EXPONENT_DIGITS) {
                // The digits of a fraction or an exponent only count: the
                // value is read from the characters at the end.
                while (c - '0' < 10u) {
                    if (!next(c))
                        return false;
                }
            }
            if (!takeOther(c))
                return true;
        }
    }

    /// The kind of the number taken so far, as it stands when the number ends here.
    Kind kind() const
    {
        switch (m_state) {
        case S_PLUS:
        case S_MINUS:
            return KIND_SIGN;
        case S_FRACTION:
        case S_EXPONENT_DIGITS:
            return KIND_REAL;
        case S_EXPONENT:
        case S_EXPONENT_PLUS:
        case S_EXPONENT_MINUS:
            return KIND_EXPONENT_ERROR;
        default:
            return integerKind();
        }
    }

    /// The kind and value of the number. text holds the count characters the
    /// scanner took (the first one included); only a real reads them.
    template <class C>
    Value value(const C* text, unsigned int count) const
    {
        const Kind k = kind();
        switch (k) {
        case KIND_INTEGER: {
            const long long magnitude = static_cast<long long>(m_accumulator);
            return {k, static_cast<double>(m_negative ? -magnitude : magnitude), 0};
        }
        case KIND_LONG_INTEGER:
            return {k, 0.0, static_cast<long long>(m_negative ? 0ull - m_accumulator : m_accumulator)};
        case KIND_REAL:
            return {k, realValue(text, count), 0};
        default:
            return {k, 0.0, 0};
        }
    }

private:
    enum State : unsigned char {
        S_INTEGER,
        S_PLUS,
        S_MINUS,
        S_ZERO,
        S_HEX,
        S_FRACTION,
        S_EXPONENT,
        S_EXPONENT_PLUS,
        S_EXPONENT_MINUS,
        S_EXPONENT_DIGITS,
    };

    /// The largest value that a decimal digit can follow within 64 bits
    /// (then only the digits 0 to 5).
    static constexpr unsigned long long DECIMAL_LIMIT = 0xFFFFFFFFFFFFFFFFull / 10;

    void addDecimalDigit(unsigned int digit)
    {
        // Exact: the first digit that would carry the value past 64 bits
        // marks the number as out of range.
        if (m_accumulator < DECIMAL_LIMIT || (m_accumulator == DECIMAL_LIMIT && digit <= 5))
            m_accumulator = m_accumulator * 10 + digit;
        else
            m_overflow = true;
    }

    bool isDecimalPoint(unsigned int c) const
    {
        return c == m_decimalPoint || (m_decimalPoint == DECIMAL_POINT_OR_COMMA && (c == '.' || c == ','));
    }

    Kind integerKind() const
    {
        if (!m_overflow && m_accumulator <= 0xFFFFFFFFull)
            return KIND_INTEGER;
        // A hexadecimal number is a 64-bit pattern; a decimal one must fit in
        // the signed 64-bit range. A negative one may reach -2^63.
        const bool hexadecimal = m_state == S_HEX;
        const bool fits = !m_overflow && (m_negative ? m_accumulator <= 0x8000000000000000ull
                                                     : (hexadecimal || m_accumulator <= 0x7FFFFFFFFFFFFFFFull));
        return fits ? KIND_LONG_INTEGER : KIND_RANGE_ERROR;
    }

    bool takeOther(unsigned int c)
    {
        const bool digit = c - '0' < 10u;
        switch (m_state) {
        case S_INTEGER:
            // Not a digit (take() handled those).
            if (isDecimalPoint(c)) {
                m_state = S_FRACTION;
                return true;
            }
            if (c == 'E' || c == 'e') {
                m_state = S_EXPONENT;
                return true;
            }
            return false;
        case S_PLUS:
        case S_MINUS:
            if (!digit)
                return false;
            m_negative = m_state == S_MINUS;
            m_accumulator = c - '0';
            m_state = c == '0' ? S_ZERO : S_INTEGER;
            return true;
        case S_ZERO:
            if (c == 'X' || c == 'x') {
                m_state = S_HEX;
                return true;
            }
            // Anything else is read as the continuation of a decimal integer.
            m_state = S_INTEGER;
            return take(c);
        case S_HEX: {
            const int value = kyHexDigitValue(c);
            if (value < 0)
                return false;
            if (m_accumulator >> 60)
                m_overflow = true;
            m_accumulator = (m_accumulator << 4) | static_cast<unsigned int>(value);
            return true;
        }
        case S_FRACTION:
            if (c == 'E' || c == 'e') {
                m_state = S_EXPONENT;
                return true;
            }
            return digit;
        case S_EXPONENT:
            if (digit) {
                m_state = S_EXPONENT_DIGITS;
                return true;
            }
            if (c == '+' || c == '-') {
                m_state = c == '+' ? S_EXPONENT_PLUS : S_EXPONENT_MINUS;
                return true;
            }
            return false;
        case S_EXPONENT_PLUS:
        case S_EXPONENT_MINUS:
            if (!digit)
                return false;
            m_state = S_EXPONENT_DIGITS;
            return true;
        case S_EXPONENT_DIGITS:
            return digit;
        }
        return false;
    }

    unsigned long long m_accumulator;
    unsigned int m_decimalPoint;
    State m_state;
    bool m_negative;
    bool m_overflow;
};

/// Scans the number at the start of text (length characters). Returns how
/// many characters belong to it, and its kind and value; 0 when text does
/// not start a number.
template <class C>
unsigned int scan(const C* text, unsigned int length, unsigned int decimalPoint, bool hexMode, Value& value)
{
    if (length == 0 || !Scanner::startsNumber(codeOf(text[0]), hexMode))
        return 0;
    Scanner scanner(codeOf(text[0]), decimalPoint, hexMode);
    unsigned int count = 1;
    const bool stopped = scanner.run([&](unsigned int& c) {
        if (count == length)
            return false;
        c = codeOf(text[count++]);
        return true;
    });
    if (stopped)
        --count;
    value = scanner.value(text, count);
    return count;
}

} // namespace kyNumberScan

#endif
