#ifndef KYHEXDIGITS_H
#define KYHEXDIGITS_H

// Hexadecimal digits as the readers of GUID texts, machine identifiers, hex
// filters and the lexer take them: either case, nothing else.

/// The value of one hexadecimal digit (a character code of any width), or
/// -1 when c is not one.
constexpr int kyHexDigitValue(unsigned int c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return -1;
}

/// Reads count hexadecimal digits (at most 16), most significant first;
/// false at the first character that is not one.
template <class C>
bool kyReadHexDigits(const C* text, unsigned int count, unsigned long long& value)
{
    value = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const int digit = kyHexDigitValue(static_cast<unsigned int>(text[i]));
        if (digit < 0)
            return false;
        value = (value << 4) | static_cast<unsigned int>(digit);
    }
    return true;
}

#endif
