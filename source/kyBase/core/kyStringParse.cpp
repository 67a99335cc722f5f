// The parsing members of kyString: numbers, dotted values, yes/no and number
// lists. Numbers are read by the system's lexer, so that every text format
// of the system agrees on what a number is.
#include "kyArray.h"
#include "kyDynamicArray.h"
#include "kyMath.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeLex.h"
#include "kyString.h"
#include "kyStringTokenizer.h"
#include "kyUTF8.h"

namespace {

/// The first token of the text that is not white space, read by a lexer with
/// default options (and the given decimal point, when not 0).
kyLexDataType firstToken(const kyString& text, unsigned short decimalPoint, kySerializeLex& lex)
{
    kySerializeAdapterMemory adapter(const_cast<char*>(text.getString()), text.length());
    if (decimalPoint)
        lex.useDecimalToken(decimalPoint);
    for (;;) {
        lex.read(&adapter);
        const kyLexDataType type = lex.getDataType();
        if (type != KY_LEX_WHITE_SPACE)
            return type;
    }
}

/// The common plain forms, read without building a lexer: optional blanks,
/// an optional '-', then digits without a leading zero and, for reals, one
/// decimal point followed by digits; nothing after them. The lexer reads
/// these forms to the same values: integers of up to 18 digits exactly, and
/// reals of up to 15 significant digits as one correctly rounded division
/// of two exact doubles. Anything else goes to the lexer.
struct PlainNumber
{
    unsigned long long digits = 0; ///< all digits as one integer
    int fractionDigits = 0;
    bool negative = false;
};

bool plainNumber(const kyString& text, unsigned short decimalPoint, bool allowFraction, PlainNumber& number)
{
    const char* p = text.getString();
    const char* end = p + text.length();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    if (p < end && *p == '-') {
        number.negative = true;
        ++p;
    }
    if (p >= end || *p < '1' || *p > '9')
        return false;
    int count = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        number.digits = number.digits * 10 + static_cast<unsigned int>(*p++ - '0');
        if (++count > 18)
            return false;
    }
    if (p < end && allowFraction) {
        const bool point = *p == decimalPoint || (decimalPoint == 9999 && (*p == '.' || *p == ','));
        if (!point)
            return false;
        ++p;
        if (p >= end)
            return false;
        while (p < end && *p >= '0' && *p <= '9') {
            number.digits = number.digits * 10 + static_cast<unsigned int>(*p++ - '0');
            ++number.fractionDigits;
            if (++count > 15)
                return false;
        }
        if (number.fractionDigits == 0)
            return false;
    }
    return p == end;
}

/// The one-digit shortcut: a text of exactly one digit is that digit.
inline bool singleDigit(const kyString& text, int& digit)
{
    if (text.length() != 1)
        return false;
    const char c = text.getString()[0];
    if (c < '0' || c > '9')
        return false;
    digit = c - '0';
    return true;
}

} // namespace

long long kyString::num() const
{
    int digit;
    if (singleDigit(*this, digit))
        return digit;
    PlainNumber plain;
    if (plainNumber(*this, '.', false, plain))
        return plain.negative ? -static_cast<long long>(plain.digits) : static_cast<long long>(plain.digits);
    kySerializeLex lex(0, 0);
    switch (firstToken(*this, 0, lex)) {
    case KY_LEX_INTEGER:
    case KY_LEX_REAL: return kyArgument::truncateToInt64(lex.getNumber());
    case KY_LEX_LONG_INTEGER: return lex.getInt64();
    default: return 0;
    }
}

double kyString::real(unsigned short decimalPoint) const
{
    int digit;
    if (singleDigit(*this, digit))
        return digit;
    PlainNumber plain;
    if (plainNumber(*this, decimalPoint, true, plain)) {
        double value = static_cast<double>(plain.digits);
        if (plain.fractionDigits)
            value /= kyPow10(static_cast<short>(plain.fractionDigits));
        return plain.negative ? -value : value;
    }
    kySerializeLex lex(0, 0);
    switch (firstToken(*this, decimalPoint, lex)) {
    case KY_LEX_INTEGER:
    case KY_LEX_REAL: return lex.getNumber();
    case KY_LEX_LONG_INTEGER: return static_cast<double>(lex.getInt64());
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
    // The text as 16-bit units, read by a tokenizer in 16-bit mode.
    kyArray<char16_t> units(m_length + 1u);
    const unsigned short count = getWideString(&units[0], 1);
    kyStringTokenizer tokenizer(&units[0], count);

    kyDynamicArray<char16_t>& out = kyGetWideStringRingBuffer();
    out.setSize(0);
    for (;;) {
        const kyLexDataType type = tokenizer.getDataType(1);
        if (type == KY_LEX_NONE)
            break;
        if (type == KY_LEX_INTEGER || type == KY_LEX_TOKEN) {
            const unsigned long long code = kyArgument::truncateToUInt64(tokenizer.getNumber());
            if (type == KY_LEX_TOKEN && code == ',')
                continue;
            out[out.getSize()] = static_cast<char16_t>(code);
            continue;
        }
        const kyString scanned = tokenizer.getScannedBuffer();
        const unsigned short scannedCount = scanned.getWideStringLength();
        const unsigned int at = out.getSize();
        out.setSize(at + scannedCount + 1u);
        scanned.getWideString(&out[at], 1);
        out.setSize(at + scannedCount);
    }
    const unsigned int size = out.getSize();
    if (size == 0)
        return kyString();
    return kyString(&out[0], static_cast<unsigned short>(size > MAX_LENGTH ? MAX_LENGTH : size), 0);
}
