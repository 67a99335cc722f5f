#ifndef KYXMLCHARACTERS_H
#define KYXMLCHARACTERS_H

// Character classes of the XML reader and the small helpers its production
// files share. Private to the library.
#include "kyBasicParser.h"

namespace kyXmlCharacters {

// Bits of the ASCII class table.
enum : unsigned char {
    NAME_START = 0x01, ///< letter, "_" or ":"
    NAME_CHAR = 0x02,  ///< letter, digit, "-", ".", ":" or "_"
    SPACE = 0x04,      ///< 0x20, 0x9, 0xD, 0xA
    TEXT_STOP = 0x08,  ///< "<", "&" and "]": where character data may end
    PUBID = 0x10,      ///< the public-identifier characters
    VERSION = 0x20,    ///< a-z, A-Z, 0-9, "_", ".", ":", "-"
    HEX = 0x40,        ///< 0-9, A-F, a-f
};

struct AsciiTable
{
    unsigned char bits[128];
    constexpr AsciiTable() : bits()
    {
        for (int c = 'A'; c <= 'Z'; ++c)
            bits[c] = NAME_START | NAME_CHAR | PUBID | VERSION;
        for (int c = 'a'; c <= 'z'; ++c)
            bits[c] = NAME_START | NAME_CHAR | PUBID | VERSION;
        for (int c = '0'; c <= '9'; ++c)
            bits[c] = NAME_CHAR | PUBID | VERSION | HEX;
        for (int c = 'A'; c <= 'F'; ++c)
            bits[c] |= HEX;
        for (int c = 'a'; c <= 'f'; ++c)
            bits[c] |= HEX;
        bits[static_cast<int>('_')] = NAME_START | NAME_CHAR | PUBID | VERSION;
        bits[static_cast<int>(':')] = NAME_START | NAME_CHAR | PUBID | VERSION;
        bits[static_cast<int>('-')] = NAME_CHAR | PUBID | VERSION;
        bits[static_cast<int>('.')] = NAME_CHAR | PUBID | VERSION;
        bits[0x20] = SPACE | PUBID;
        bits[0x09] = SPACE;
        bits[0x0D] = SPACE | PUBID;
        bits[0x0A] = SPACE | PUBID;
        bits[static_cast<int>('<')] = TEXT_STOP;
        bits[static_cast<int>('&')] = TEXT_STOP;
        bits[static_cast<int>(']')] = TEXT_STOP;
        for (const char c : {'\'', '(', ')', '+', ',', '/', '=', '?', ';', '!', '*', '#', '@', '$', '%'})
            bits[static_cast<int>(c)] |= PUBID;
    }
};

inline constexpr AsciiTable ascii;

inline bool hasBits(unsigned short c, unsigned char bits)
{
    return c < 0x80 && (ascii.bits[c] & bits) != 0;
}

inline bool isSpace(unsigned short c)
{
    return hasBits(c, SPACE);
}

// The first ranges of the character classes of XML 1.0 (second edition),
// Appendix B, that the reader accepts.
inline bool isBaseChar(unsigned short c)
{
    return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x131);
}

inline bool isIdeographic(unsigned short c)
{
    return (c >= 0x4E00 && c <= 0x9FA5) || c == 0x3007 || (c >= 0x3021 && c <= 0x3029);
}

inline bool isCombiningChar(unsigned short c)
{
    return (c >= 0x300 && c <= 0x345) || (c >= 0x360 && c <= 0x361) || (c >= 0x483 && c <= 0x486) ||
           (c >= 0x591 && c <= 0x5A1) || (c >= 0x5A3 && c <= 0x5B9) || (c >= 0x5BB && c <= 0x5BD);
}

inline bool isDigit(unsigned short c)
{
    return (c >= 0x30 && c <= 0x39) || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9) ||
           (c >= 0x966 && c <= 0x96F) || (c >= 0x9E6 && c <= 0x9EF) || (c >= 0xA66 && c <= 0xA6F);
}

inline bool isExtender(unsigned short c)
{
    return c == 0xB7 || c == 0x2D0;
}

inline bool isNameStart(unsigned short c)
{
    if (c < 0x80)
        return (ascii.bits[c] & NAME_START) != 0;
    return isBaseChar(c) || isIdeographic(c);
}

inline bool isNameChar(unsigned short c)
{
    if (c < 0x80)
        return (ascii.bits[c] & NAME_CHAR) != 0;
    return isBaseChar(c) || isIdeographic(c) || isDigit(c) || isCombiningChar(c) || isExtender(c);
}

/// [2] Char for one 16-bit unit; surrogates are not characters on their own.
inline bool isCharUnit(unsigned short c)
{
    return c >= 0x20 ? (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFD)) : (c == 0x9 || c == 0xA || c == 0xD);
}

inline bool isHighSurrogate(unsigned short c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

inline bool isLowSurrogate(unsigned short c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

/// [2] Char for a code point (the value of a character reference).
inline bool isCharValue(unsigned int v)
{
    return v >= 0x20 ? (v < 0xD800 || (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF))
                     : (v == 0x9 || v == 0xA || v == 0xD);
}

inline unsigned int hexValue(unsigned short c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

/// Keeps the tokens from a position in the token history while it lives
/// (kyBasicParser::setKeepFrom), restoring the previous hold at the end; an
/// inner hold never releases an outer one.
class Hold
{
public:
    Hold(kyBasicParser& parser, unsigned int position) : m_parser(parser), m_saved(parser.getKeepFrom())
    {
        if (position < m_saved)
            parser.setKeepFrom(position);
    }
    ~Hold() { m_parser.setKeepFrom(m_saved); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    kyBasicParser& m_parser;
    unsigned int m_saved;
};

} // namespace kyXmlCharacters

/// Records the location of the failing check and returns KY_PARSE_ERROR.
#define KY_XML_FAIL() return locationError(__FILE_NAME__, __LINE__)

#endif
