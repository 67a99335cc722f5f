#ifndef KYXMLTEXT_H
#define KYXMLTEXT_H

// Text helpers of the XML writer and the XML bindings: the checks of the
// pieces the writer writes, the output conversions (UTF-16 little-endian, and
// surrogate pairs encoded unit by unit made four-byte sequences) and the
// decoding of the five predefined and the character references. Private to
// the library.
//
// The checks scan the UTF-8 bytes of a text directly. Each has two forms:
// - loose: accepts exactly what the reader's production accepts for the
//   piece ([5] Name, [10] AttValue, [14] CharData, [15] Comment, [16] PI,
//   [20] CData) on the 16-bit tokens the lexer makes of valid UTF-8;
// - strict (the writer's): the loose verdict, and besides every character
//   must be an XML character (a surrogate only as half of a pair, no faulty
//   UTF-8), an attribute value may hold only the five predefined entity
//   references and character references to XML characters, and a PI target
//   must be exactly one Name. What passes is what other XML parsers accept.
#include "implementation/kyXmlCharacters.h"

#include <cstring>
#include <string>

namespace kyXmlText {

/// One character of a UTF-8 text as the reader's lexer delivers it: one
/// 16-bit unit, or a surrogate pair for a four-byte sequence. A surrogate
/// encoded on its own (three bytes ED A0..BF xx) is that unit.
struct Character
{
    unsigned int size;         ///< bytes taken (1 for a faulty byte)
    unsigned int code;         ///< the code point (the unit of a lone encoded surrogate)
    bool fault;                ///< faulty UTF-8: overlong, cut, stray or out of range
    bool encodedSurrogate;     ///< a surrogate encoded on its own
};

/// Decodes the character at p (p < end).
inline void decode(const unsigned char* p, const unsigned char* end, Character& c)
{
    const unsigned char b0 = p[0];
    c.fault = false;
    c.encodedSurrogate = false;
    if (b0 < 0x80) {
        c.size = 1;
        c.code = b0;
        return;
    }
    unsigned int size;
    unsigned int code;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        size = 2;
        code = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        size = 3;
        code = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        size = 4;
        code = b0 & 0x07u;
    } else {
        c.size = 1;
        c.code = 0;
        c.fault = true;
        return;
    }
    if (static_cast<unsigned int>(end - p) < size) {
        c.size = 1;
        c.code = 0;
        c.fault = true;
        return;
    }
    for (unsigned int i = 1; i < size; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) {
            c.size = 1;
            c.code = 0;
            c.fault = true;
            return;
        }
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms and code points beyond Unicode are faults.
    if ((size == 3 && code < 0x800) || (size == 4 && (code < 0x10000 || code > 0x10FFFF))) {
        c.size = 1;
        c.code = 0;
        c.fault = true;
        return;
    }
    c.size = size;
    c.code = code;
    c.encodedSurrogate = size == 3 && code >= 0xD800 && code <= 0xDFFF;
}

/// Walks the characters of a text for the checks: an encoded high surrogate
/// directly followed by an encoded low one is taken as one character (the pair).
class Walker
{
public:
    Walker(const char* text, unsigned int length)
        : m_p(reinterpret_cast<const unsigned char*>(text)), m_end(m_p + length), m_pairs(false)
    {
    }

    bool atEnd() const { return m_p >= m_end; }
    const unsigned char* here() const { return m_p; }
    /// The byte at the position (the position must not be at the end).
    unsigned char byte() const { return *m_p; }
    /// The next character; valid tells whether it is an XML character.
    unsigned int next(bool& valid)
    {
        const unsigned char b = *m_p;
        if (b < 0x80) {
            ++m_p;
            valid = b >= 0x20 || b == 0x9 || b == 0xA || b == 0xD;
            return b;
        }
        Character c;
        decode(m_p, m_end, c);
        m_p += c.size;
        if (c.fault) {
            valid = false;
            return 0;
        }
        if (c.encodedSurrogate) {
            if (c.code <= 0xDBFF && m_p < m_end) {
                Character low;
                decode(m_p, m_end, low);
                if (!low.fault && low.encodedSurrogate && low.code >= 0xDC00) {
                    m_p += low.size;
                    m_pairs = true;
                    valid = true;
                    return 0x10000 + ((c.code - 0xD800) << 10) + (low.code - 0xDC00);
                }
            }
            valid = false;
            return c.code;
        }
        valid = c.code <= 0xD7FF || (c.code >= 0xE000 && c.code <= 0xFFFD) || c.code >= 0x10000;
        return c.code;
    }
    /// Moves on by count bytes (ASCII bytes the caller has read itself).
    void skip(unsigned int count) { m_p += count; }
    /// Whether a surrogate pair encoded unit by unit was met.
    bool sawEncodedPairs() const { return m_pairs; }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
    bool m_pairs;
};

/// The 16-bit unit a name test sees for a code point (none for a pair).
inline bool isNameStartCode(unsigned int code)
{
    return code <= 0xFFFF && kyXmlCharacters::isNameStart(static_cast<unsigned short>(code));
}

inline bool isNameCharCode(unsigned int code)
{
    return code <= 0xFFFF && kyXmlCharacters::isNameChar(static_cast<unsigned short>(code));
}

/// [5] Name: the whole text is one Name (an empty text is none).
inline bool isName(const char* text, unsigned int length)
{
    if (length == 0)
        return false;
    Walker w(text, length);
    bool valid;
    if (!isNameStartCode(w.next(valid)) || !valid)
        return false;
    while (!w.atEnd()) {
        if (!isNameCharCode(w.next(valid)) || !valid)
            return false;
    }
    return true;
}

/// [14] CharData: no "<", no "&", no "]]>"; strict: XML characters only.
/// pairs tells whether surrogate pairs encoded unit by unit were met.
inline bool isCharData(const char* text, unsigned int length, bool strict, bool* pairs = nullptr)
{
    Walker w(text, length);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text) + length;
    while (!w.atEnd()) {
        const unsigned char b = w.byte();
        if (b == '<' || b == '&')
            return false;
        if (b == ']' && end - w.here() >= 3 && w.here()[1] == ']' && w.here()[2] == '>')
            return false;
        bool valid;
        w.next(valid);
        if (strict && !valid)
            return false;
    }
    if (pairs)
        *pairs = w.sawEncodedPairs();
    return true;
}

/// The five predefined entities: the character each stands for, 0 for any other name.
inline char predefinedEntity(const char* name, unsigned int length)
{
    if (length == 2 && name[0] == 'l' && name[1] == 't')
        return '<';
    if (length == 2 && name[0] == 'g' && name[1] == 't')
        return '>';
    if (length == 3 && std::memcmp(name, "amp", 3) == 0)
        return '&';
    if (length == 4 && std::memcmp(name, "apos", 4) == 0)
        return '\'';
    if (length == 4 && std::memcmp(name, "quot", 4) == 0)
        return '"';
    return 0;
}

/// A reference at p ("&" already checked): entity reference "&" Name ";" or
/// character reference "&#" digits ";" / "&#x" hexadecimal digits ";". Returns
/// the bytes it takes, 0 when none matches. name receives an entity's name
/// (length 0 for a character reference), value a character reference's value
/// (saturated at 0x110000).
inline unsigned int scanReference(const unsigned char* p, const unsigned char* end, const unsigned char*& name,
                                  unsigned int& nameLength, unsigned int& value)
{
    const unsigned char* q = p + 1;
    nameLength = 0;
    value = 0;
    if (q >= end)
        return 0;
    if (*q == '#') {
        ++q;
        if (q < end && *q == 'x') {
            ++q;
            const unsigned char* digits = q;
            while (q < end && kyXmlCharacters::hasBits(*q, kyXmlCharacters::HEX)) {
                value = value >= 0x110000 ? 0x110000 : value * 16 + kyXmlCharacters::hexValue(*q);
                ++q;
            }
            if (q == digits)
                return 0;
        } else {
            const unsigned char* digits = q;
            while (q < end && *q >= '0' && *q <= '9') {
                value = value >= 0x110000 ? 0x110000 : value * 10 + (*q - '0');
                ++q;
            }
            if (q == digits)
                return 0;
        }
        if (value > 0x110000)
            value = 0x110000;
        if (q >= end || *q != ';')
            return 0;
        return static_cast<unsigned int>(q + 1 - p);
    }
    Walker w(reinterpret_cast<const char*>(q), static_cast<unsigned int>(end - q));
    bool valid;
    if (!isNameStartCode(w.next(valid)) || !valid)
        return 0;
    const unsigned char* nameEnd = w.here();
    while (!w.atEnd()) {
        const unsigned char* before = w.here();
        if (!isNameCharCode(w.next(valid)) || !valid) {
            nameEnd = before;
            break;
        }
        nameEnd = w.here();
    }
    if (nameEnd >= end || *nameEnd != ';')
        return 0;
    name = q;
    nameLength = static_cast<unsigned int>(nameEnd - q);
    return static_cast<unsigned int>(nameEnd + 1 - p);
}

/// [10] AttValue of "'" value "'", and no double quote in the value (the
/// writer puts values between double quotes): no quote of either kind, no
/// "<", every "&" begins a reference. Strict: references to the five
/// predefined entities and to XML characters only, XML characters only.
inline bool isAttributeValue(const char* text, unsigned int length, bool strict, bool* pairs = nullptr)
{
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text) + length;
    Walker w(text, length);
    while (!w.atEnd()) {
        const unsigned char b = w.byte();
        if (b == '"' || b == '\'' || b == '<')
            return false;
        if (b == '&') {
            const unsigned char* name;
            unsigned int nameLength;
            unsigned int value;
            const unsigned int taken = scanReference(w.here(), end, name, nameLength, value);
            if (!taken)
                return false;
            if (strict) {
                if (nameLength ? !predefinedEntity(reinterpret_cast<const char*>(name), nameLength)
                               : !kyXmlCharacters::isCharValue(value))
                    return false;
            }
            w.skip(taken);
            continue;
        }
        bool valid;
        w.next(valid);
        if (strict && !valid)
            return false;
    }
    if (pairs)
        *pairs = w.sawEncodedPairs();
    return true;
}

/// [15] Comment of "<!--" text "-->": XML characters, no "--", not ending in "-".
inline bool isComment(const char* text, unsigned int length, bool* pairs = nullptr)
{
    Walker w(text, length);
    unsigned int previous = 0;
    while (!w.atEnd()) {
        bool valid;
        const unsigned int code = w.next(valid);
        if (!valid || (code == '-' && previous == '-'))
            return false;
        previous = code;
    }
    if (previous == '-')
        return false;
    if (pairs)
        *pairs = w.sawEncodedPairs();
    return true;
}

/// Whether the text holds XML characters only (valid UTF-8, surrogates only
/// in pairs).
inline bool isXmlCharacters(const char* text, unsigned int length)
{
    Walker w(text, length);
    while (!w.atEnd()) {
        bool valid;
        w.next(valid);
        if (!valid)
            return false;
    }
    return true;
}

/// [20] CData: XML characters, no "]]>".
inline bool isCData(const char* text, unsigned int length, bool* pairs = nullptr)
{
    Walker w(text, length);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text) + length;
    while (!w.atEnd()) {
        if (w.byte() == ']' && end - w.here() >= 3 && w.here()[1] == ']' && w.here()[2] == '>')
            return false;
        bool valid;
        w.next(valid);
        if (!valid)
            return false;
    }
    if (pairs)
        *pairs = w.sawEncodedPairs();
    return true;
}

/// Whether "?>" occurs in the bytes.
inline bool holdsPIEnd(const char* text, unsigned int length)
{
    for (unsigned int i = 0; i + 1 < length; ++i) {
        if (text[i] == '?' && text[i + 1] == '>')
            return true;
    }
    return false;
}

/// [16] PI of "<?" target " " data "?>": a Name that does not begin with
/// "xml" in any mix of case, white space, then text without "?>". Strict: the
/// target is exactly that Name and every character an XML character.
inline bool isPI(const char* target, unsigned int targetLength, const char* data, unsigned int dataLength, bool strict,
                 bool* pairs = nullptr)
{
    std::string s(target, targetLength);
    s += ' ';
    s.append(data, dataLength);
    static const char reserved[] = "xXmMlL";
    unsigned int matched = 0;
    while (matched < 3 && matched < s.size() &&
           (s[matched] == reserved[2 * matched] || s[matched] == reserved[2 * matched + 1]))
        ++matched;
    if (matched == 3)
        return false;
    Walker w(s.data(), static_cast<unsigned int>(s.size()));
    bool valid;
    if (!isNameStartCode(w.next(valid)) || !valid)
        return false;
    const char* nameEnd = s.data() + s.size();
    while (!w.atEnd()) {
        const char* before = reinterpret_cast<const char*>(w.here());
        if (!isNameCharCode(w.next(valid)) || !valid) {
            nameEnd = before;
            break;
        }
    }
    const char* sEnd = s.data() + s.size();
    // The Name ends at a character of the text: white space must follow.
    // (The text always holds the blank after the target.)
    if (nameEnd >= sEnd || !kyXmlCharacters::isSpace(static_cast<unsigned char>(*nameEnd)))
        return false;
    const char* rest = nameEnd;
    while (rest < sEnd && kyXmlCharacters::isSpace(static_cast<unsigned char>(*rest)))
        ++rest;
    if (holdsPIEnd(rest, static_cast<unsigned int>(sEnd - rest)))
        return false;
    if (!strict)
        return true;
    if (static_cast<unsigned int>(nameEnd - s.data()) != targetLength)
        return false;
    Walker all(s.data(), static_cast<unsigned int>(s.size()));
    while (!all.atEnd()) {
        all.next(valid);
        if (!valid)
            return false;
    }
    if (pairs)
        *pairs = all.sawEncodedPairs();
    return true;
}

/// [26] VersionNum: one or more of a-z, A-Z, 0-9, "_", ".", ":", "-".
inline bool isVersionNum(const char* text, unsigned int length)
{
    if (length == 0)
        return false;
    for (unsigned int i = 0; i < length; ++i) {
        if (!kyXmlCharacters::hasBits(static_cast<unsigned char>(text[i]), kyXmlCharacters::VERSION))
            return false;
    }
    return true;
}

/// [81] EncName: a letter, then letters, digits, ".", "_" and "-".
inline bool isEncName(const char* text, unsigned int length)
{
    if (length == 0)
        return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return false;
    for (unsigned int i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    }
    return true;
}

// --- Output ---------------------------------------------------------------------------

/// Appends the UTF-8 form of a code point (surrogate units as three bytes).
inline void appendUtf8(std::string& out, unsigned int code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

/// Appends the UTF-8 form of 16-bit units: a surrogate pair as one four-byte
/// sequence, a lone surrogate as its three bytes.
inline void appendUnitsUtf8(std::string& out, const char16_t* units, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned int u = units[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else {
            appendUtf8(out, u);
        }
    }
}

/// Appends text with every surrogate pair encoded unit by unit written as
/// its four-byte sequence; everything else is copied as it is.
inline void appendJoiningPairs(std::string& out, const char* text, unsigned int length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        const unsigned char* start = p;
        while (p < end && *p != 0xED)
            ++p;
        out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
        if (p >= end)
            break;
        Character high;
        decode(p, end, high);
        if (high.encodedSurrogate && high.code <= 0xDBFF && p + 3 < end) {
            Character low;
            decode(p + 3, end, low);
            if (low.encodedSurrogate && low.code >= 0xDC00) {
                appendUtf8(out, 0x10000 + ((high.code - 0xD800) << 10) + (low.code - 0xDC00));
                p += 6;
                continue;
            }
        }
        out += static_cast<char>(*p++);
    }
}

/// Appends the UTF-16 little-endian bytes of a UTF-8 text: code points above
/// U+FFFF as surrogate pairs, surrogates encoded unit by unit as their units,
/// and a faulty byte as U+FFFD.
inline void appendUtf16(std::string& out, const char* text, unsigned int length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    out.reserve(out.size() + 2 * length);
    while (p < end) {
        if (*p < 0x80) {
            out += static_cast<char>(*p++);
            out += '\0';
            continue;
        }
        Character c;
        decode(p, end, c);
        p += c.size;
        unsigned int code = c.fault ? 0xFFFD : c.code;
        if (code >= 0x10000) {
            code -= 0x10000;
            const unsigned int high = 0xD800 + (code >> 10);
            const unsigned int low = 0xDC00 + (code & 0x3FF);
            out += static_cast<char>(high & 0xFF);
            out += static_cast<char>(high >> 8);
            out += static_cast<char>(low & 0xFF);
            out += static_cast<char>(low >> 8);
        } else {
            out += static_cast<char>(code & 0xFF);
            out += static_cast<char>(code >> 8);
        }
    }
}

} // namespace kyXmlText

#endif
