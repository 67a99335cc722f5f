// The parsing members of kyString: numbers, dotted values, yes/no and number
// lists. Numbers are read by the number scanner the lexer uses as well, so
// that every text format of the system agrees on what a number is; a text is
// read as the lexer reads it with its default options: white space first,
// then the first token decides.
#include "implementation/kyNumberScan.h"
#include "kyArray.h"
#include "kyDynamicArray.h"
#include "kyString.h"
#include "kyUTF8.h"

namespace {

/// The number the text starts with after white space (tab, line feed,
/// carriage return, space); false when the first other character does not
/// start a number. decimalPoint 0 stands for ".".
bool leadingNumber(const char* text, unsigned int length, unsigned int decimalPoint, kyNumberScan::Value& value)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    return kyNumberScan::scan(p, static_cast<unsigned int>(end - p), decimalPoint ? decimalPoint : '.', false,
                              value) != 0;
}

bool leadingNumber(const kyString& text, unsigned int decimalPoint, kyNumberScan::Value& value)
{
    return leadingNumber(text.getString(), text.length(), decimalPoint, value);
}

} // namespace

long long kyString::num() const
{
    kyNumberScan::Value value;
    if (!leadingNumber(*this, '.', value))
        return 0;
    switch (value.kind) {
    case kyNumberScan::KIND_INTEGER:
    case kyNumberScan::KIND_REAL: return kyArgument::truncateToInt64(value.number);
    case kyNumberScan::KIND_LONG_INTEGER: return value.int64;
    default: return 0;
    }
}

double kyString::real(unsigned short decimalPoint) const
{
    return realOf(getString(), length(), decimalPoint);
}

double kyString::realOf(const char* text, unsigned int length, unsigned short decimalPoint)
{
    // A whole text of a sign, digits and at most one "." with digits after
    // it (what text formats mostly hold) gets the scanner's value in one
    // walk: an integer of up to 15 significant digits exactly (-0 reading
    // 0), a real through the exact shortcut of the real conversion the
    // scanner hands its reals to. Anything else goes to the scanner.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const bool hasSign = length && (*p == '+' || *p == '-');
    const bool negative = hasSign && *p == '-';
    const unsigned int first = hasSign ? 1u : 0u;
    const bool pointIsDot = decimalPoint == '.' || decimalPoint == 0;
    unsigned long long digits = 0;
    int significant = 0;
    int scale = 0;
    int fractionStep = 0;
    unsigned int i = first;
    for (; i < length; ++i) {
        const unsigned int digit = static_cast<unsigned int>(p[i] - '0');
        if (digit < 10u) {
            scale -= fractionStep;
            if (digits == 0 && digit == 0)
                continue;
            if (++significant > 15)
                break;
            digits = digits * 10 + digit;
        } else if (p[i] == '.' && pointIsDot && !fractionStep && i > first) {
            fractionStep = 1;
        } else {
            break;
        }
    }
    if (i == length && i > first) {
        if (!fractionStep) {
            const long long magnitude = static_cast<long long>(digits);
            return static_cast<double>(negative ? -magnitude : magnitude);
        }
        double value;
        if (kyNumberScan::exactReal(digits, scale, negative, value))
            return value;
    }
    kyNumberScan::Value value;
    if (!leadingNumber(text, length, decimalPoint, value))
        return 0.0;
    switch (value.kind) {
    case kyNumberScan::KIND_INTEGER:
    case kyNumberScan::KIND_REAL: return value.number;
    case kyNumberScan::KIND_LONG_INTEGER: return static_cast<double>(value.int64);
    default: return 0.0;
    }
}

long long kyString::dotValue(unsigned int base, unsigned int* parts) const
{
    // Unsigned arithmetic: large bases or many parts wrap instead of overflowing.
    unsigned long long result = 0;
    unsigned int count = 0;
    kyString rest(*this);
    for (;;) {
        const unsigned short dot = rest.find('.');
        if (dot < rest.length() && dot != 0) {
            ++count;
            result = static_cast<unsigned long long>(rest(0, dot).num()) + base * result;
            rest = rest(static_cast<unsigned short>(dot + 1), static_cast<unsigned short>(rest.length() - dot - 1));
            continue;
        }
        if (!rest.isEmpty()) {
            ++count;
            result = static_cast<unsigned long long>(rest.num()) + base * result;
        }
        break;
    }
    if (parts)
        *parts = count;
    return static_cast<long long>(result);
}

bool kyString::yesNo() const
{
    const kyString trimmed = stripWhiteSpace(1, 1).toLower();
    return trimmed == "yes" || trimmed == "true" || trimmed.num() > 0;
}

kyString kyString::convertNumListToUTF8() const
{
    // The text as 16-bit units, read token by token as the lexer reads them
    // with its default options: an integer stands for the character with its
    // code, a single character for itself (a comma for nothing), and every
    // other token (identifier, real, comment, white space, ...) for its text.
    kyArray<char16_t> units(m_length + 1u);
    const unsigned int count = getWideString(&units[0], 1);
    const char16_t* const text = &units[0];

    kyDynamicArray<char16_t>& out = kyGetWideStringRingBuffer();
    out.setSize(0);
    auto copy = [&](unsigned int from, unsigned int to) {
        const unsigned int at = out.getSize();
        out.setSize(at + (to - from));
        for (unsigned int i = from; i < to; ++i)
            out[at + (i - from)] = text[i];
    };
    auto isWhite = [](char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; };
    auto isLetter = [](char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128; };
    auto isDigit = [](char16_t c) { return c >= '0' && c <= '9'; };

    unsigned int i = 0;
    while (i < count) {
        const char16_t c = text[i];
        unsigned int next = i + 1;
        if (isLetter(c) || c == '_') {
            while (next < count && (isLetter(text[next]) || isDigit(text[next]) || text[next] == '_'))
                ++next;
            copy(i, next);
        } else if (kyNumberScan::Scanner::startsNumber(c, false)) {
            kyNumberScan::Value value;
            next = i + kyNumberScan::scan(text + i, count - i, '.', false, value);
            if (value.kind == kyNumberScan::KIND_INTEGER) {
                // The code modulo 2^16, negative numbers in two's complement.
                out[out.getSize()] = static_cast<char16_t>(static_cast<long long>(value.number));
            } else {
                // A sign alone is that character; reals, 64-bit integers and
                // malformed numbers keep their text.
                copy(i, next);
            }
        } else if (isWhite(c)) {
            while (next < count && isWhite(text[next]))
                ++next;
            copy(i, next);
        } else if (c == '/' && next < count && text[next] == '/') {
            // A line comment, up to the line feed (which is white space).
            while (next < count && text[next] != 10)
                ++next;
            copy(i, next);
        } else if (c == '/' && next < count && text[next] == '*') {
            // A block comment, up to its end or the end of the text.
            next = i + 2;
            while (next < count && !(text[next] == '*' && next + 1 < count && text[next + 1] == '/'))
                ++next;
            next = next < count ? next + 2 : count;
            copy(i, next);
        } else if (c != ',') {
            out[out.getSize()] = c;
        }
        i = next;
    }
    const unsigned int size = out.getSize();
    if (size == 0)
        return kyString();
    return kyString(&out[0], static_cast<unsigned short>(size > MAX_LENGTH ? MAX_LENGTH : size), 0);
}
