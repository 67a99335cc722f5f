// The working operations of kyString: searching, substrings, ASCII case,
// trimming, substitution, escapes, code-page conversions, character lists,
// byte arrays and scrambling. Case-insensitive work folds only A-Z and a-z.
#include "implementation/kyStringLimit.h"
#include "implementation/kyUTF8Decode.h"
#include "kyArray.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyString.h"

#include <cstring>

using namespace kyUTF8Implementation;

namespace {

// Takes an unsigned byte so that values from 128 up stay positive and fall outside the range test;
// they come back unchanged.
inline unsigned char lowerAscii(unsigned char c)
{
    // Upper and lower case letters lie 32 apart in ASCII: 'A' is 65 and becomes 97, 'a'.
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

inline unsigned char upperAscii(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

inline bool sameByte(unsigned char a, unsigned char b, bool caseSensitive)
{
    // Folding both sides to lower case makes the test symmetric, so callers may pass the two bytes
    // in either order.
    return a == b || (!caseSensitive && lowerAscii(a) == lowerAscii(b));
}

// Compares exactly n bytes, zero bytes included, and gives true for n of 0. The caller must make
// sure that both sides hold n bytes, since no length is checked here.
bool sameBytes(const char* a, const char* b, unsigned int n, bool caseSensitive)
{
    if (caseSensitive)
        return std::memcmp(a, b, n) == 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (lowerAscii(static_cast<unsigned char>(a[i])) != lowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

inline bool isWhiteSpace(char c)
{
    // Tab, line feed, carriage return and space count; vertical tab (11) and form feed (12) do
    // not, so stripWhiteSpace() stops at them.
    return c == 9 || c == 10 || c == 13 || c == 32;
}


/// The escape letter of a byte, 0 when the byte is not escaped.
char escapeLetter(unsigned char c)
{
    // This table and the one in escapedByte() must stay exact inverses, or a text escaped by
    // convertCtrlToText() would not come back the same from convertTextToCtrl().
    switch (c) {
    case 0: return '0';
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    case 34: return '"';
    case 39: return '\'';
    case 63: return '?';
    case 92: return '\\';
    default: return 0;
    }
}

/// The byte an escape letter stands for, -1 when the letter is none.
int escapedByte(char letter)
{
    switch (letter) {
    case '0': return 0;
    case 'a': return 7;
    case 'b': return 8;
    case 't': return 9;
    case 'n': return 10;
    case 'v': return 11;
    case 'f': return 12;
    case 'r': return 13;
    case '"': return 34;
    case '\'': return 39;
    case '?': return 63;
    case '\\': return 92;
    // -1 rather than 0 marks "no escape", because 0 is the proper result for the letter '0'.
    default: return -1;
    }
}

inline bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

/// Decodes [p, end) one 16-bit unit per UTF-8 sequence (code point cut to 16
/// bits) into out, up to the first faulty sequence (with the warning).
/// Returns the units written; out must hold end - p units.
unsigned int decodeUnits(const unsigned char* p, const unsigned char* end, char16_t* out)
{
    unsigned int count = 0;
    while (p < end) {
        unsigned int codePoint = 0;
        // A size of 0 reports a faulty sequence; without the break below, p would stand still and
        // the loop would not end.
        const unsigned int size = decode(p, end, codePoint);
        if (size == 0) {
            kyMessage::message(KY_MESSAGE_WARNING, "Utf encoding on faulty data set");
            break;
        }
        // Each unit uses up at least one byte, so count cannot pass the number of bytes. A code
        // point above 0xFFFF keeps its low 16 bits: U+1F600 becomes the single unit 0xF600.
        out[count++] = static_cast<char16_t>(codePoint);
        p += size;
    }
    return count;
}

} // namespace

// Has to run before a method writes into m_text in place, as substitute(char, char) and reverse()
// do. An m_uniqueID of 0 marks a text the string owns already; otherwise the bytes are copied into
// a buffer of its own and the id is set to 0.
void kyString::makePrivate()
{
    if (m_uniqueID == 0)
        return;
    char* buffer = allocate(m_length, __FILE__, __LINE__);
    // The extra byte is the terminating zero.
    std::memcpy(buffer, m_text, m_length + 1u);
    const unsigned int hashValue = m_hash;
    const unsigned short length = m_length;
    // The shared text is only dropped, never freed.
    m_text = buffer;
    m_uniqueID = 0;
    m_length = length;
    // The copy has the same content, so the hash stays good; a caller that then changes bytes sets
    // HASH_PENDING itself.
    m_hash = hashValue;
}

// ---------------------------------------------------------------------------
// Searching and testing

unsigned short kyString::find(unsigned char c, unsigned short start) const
{
    // A start at or past the end is handed back as it came, while a miss gives m_length. Both are
    // at least m_length, so callers test for "result < length" and not for equality: start 7 in a
    // text of 5 bytes returns 7.
    if (start >= m_length)
        return start;
    const void* hit = std::memchr(m_text + start, c, m_length - start);
    return hit ? static_cast<unsigned short>(static_cast<const char*>(hit) - m_text) : m_length;
}

// Finds the first occurrence at or after start. On false, *position is left untouched, so callers
// may read it only after true.
bool kyString::contains(const kyString& text, unsigned short start, unsigned char caseSensitive,
                        unsigned short* position) const
{
    // An empty text is found at 0 whatever start is, even in an empty string; a caller that
    // advances start in a loop must handle this case itself.
    if (text.m_length == 0) {
        if (position)
            *position = 0;
        return true;
    }
    if (m_length == 0 || start >= m_length || text.m_length > m_length)
        return false;
    // The last place where text still fits: 5 bytes searched for 2 give 3. The length test above
    // keeps the subtraction from wrapping, and a start beyond this value just skips the loop.
    const unsigned int last = m_length - text.m_length;
    const unsigned char first = static_cast<unsigned char>(text.m_text[0]);
    for (unsigned int i = start; i <= last; ++i) {
        if (caseSensitive) {
            // Jump to the next candidate of the first byte.
            const void* hit = std::memchr(m_text + i, first, last - i + 1);
            if (!hit)
                return false;
            // If the rest does not match here, the loop's own increment resumes the search one
            // byte after this candidate.
            i = static_cast<unsigned int>(static_cast<const char*>(hit) - m_text);
        } else if (!sameByte(static_cast<unsigned char>(m_text[i]), first, false)) {
            continue;
        }
        // The first byte is known to match, so only the remaining bytes are compared; for a text
        // of one byte that is none, which counts as equal.
        if (sameBytes(m_text + i + 1, text.m_text + 1, text.m_length - 1u, caseSensitive != 0)) {
            if (position)
                *position = static_cast<unsigned short>(i);
            return true;
        }
    }
    return false;
}

// True when this string begins with text, not only when both are equal; count receives the length
// of the common start. "abcd" against "ab" gives true and 2, against "abX" false and 2.
bool kyString::compare(const kyString& text, unsigned char caseSensitive, unsigned short* count) const
{
    const unsigned int shorter = m_length < text.m_length ? m_length : text.m_length;
    unsigned int n = 0;
    while (n < shorter && sameByte(static_cast<unsigned char>(m_text[n]), static_cast<unsigned char>(text.m_text[n]),
                                   caseSensitive != 0))
        ++n;
    if (count)
        *count = static_cast<unsigned short>(n);
    return n == text.m_length;
}

bool kyString::isFirst(const kyString& text, unsigned char caseSensitive) const
{
    if (m_length < text.m_length)
        return false;
    // The length test above must come first, because sameBytes() would otherwise read past the end
    // of the shorter string.
    return text.m_length == 0 || sameBytes(m_text, text.m_text, text.m_length, caseSensitive != 0);
}

bool kyString::isLast(const kyString& text, unsigned char caseSensitive) const
{
    if (m_length < text.m_length)
        return false;
    return text.m_length == 0 ||
           sameBytes(m_text + (m_length - text.m_length), text.m_text, text.m_length, caseSensitive != 0);
}

bool kyString::isFirst(char c, unsigned char caseSensitive) const
{
    return m_length != 0 && sameByte(static_cast<unsigned char>(m_text[0]), static_cast<unsigned char>(c), caseSensitive != 0);
}

bool kyString::isLast(char c, unsigned char caseSensitive) const
{
    return m_length != 0 &&
           sameByte(static_cast<unsigned char>(m_text[m_length - 1]), static_cast<unsigned char>(c), caseSensitive != 0);
}

// ---------------------------------------------------------------------------
// Substrings

kyString kyString::left(unsigned short count, unsigned char rest) const
{
    // A count beyond the length is cut to it, so the subtraction below cannot go negative. With
    // rest set, the part after those bytes is returned: for "abcde" and 2, "cde" instead of "ab".
    const unsigned short n = count < m_length ? count : m_length;
    return rest ? (*this)(n, static_cast<unsigned short>(m_length - n)) : (*this)(0, n);
}

kyString kyString::right(unsigned short count, unsigned char rest) const
{
    const unsigned short n = count < m_length ? count : m_length;
    // Start of the right part: "abcde" with count 2 gives 3, so the result is "de", or "abc" with
    // rest set.
    const unsigned short before = static_cast<unsigned short>(m_length - n);
    return rest ? (*this)(0, before) : (*this)(before, n);
}

namespace {

/// Position of the first (or, with last set, the last) occurrence of text;
/// false when there is none. An empty text occurs at position 0 only.
bool occurrence(const kyString& s, const kyString& text, bool last, unsigned char caseSensitive, unsigned short& at)
{
    if (!s.contains(text, 0, caseSensitive, &at))
        return false;
    // The empty text must leave here: contains() would report it at 0 again and again, and the
    // loop below would never end.
    if (!last || text.isEmpty())
        return true;
    unsigned short next;
    // The search moves on by one byte, not by the length of text, so overlapping occurrences
    // count: the last "aa" in "aaa" is at 1.
    while (at + 1u < s.length() && s.contains(text, static_cast<unsigned short>(at + 1), caseSensitive, &next))
        at = next;
    return true;
}

} // namespace

// The flag picks the first occurrence here but the last one in rightOf(). For "a.b.c" and ".",
// first set gives "a" and first 0 gives "a.b". Without an occurrence the result is empty, not the
// whole string.
kyString kyString::leftOf(const kyString& text, unsigned char first, unsigned char caseSensitive) const
{
    unsigned short at;
    if (!occurrence(*this, text, !first, caseSensitive, at))
        return kyString();
    return (*this)(0, at);
}

// For "a.b.c" and ".", last set gives "c" and last 0 gives "b.c". An empty text is at position 0,
// so the whole string is returned.
kyString kyString::rightOf(const kyString& text, unsigned char last, unsigned char caseSensitive) const
{
    unsigned short at;
    if (!occurrence(*this, text, last != 0, caseSensitive, at))
        return kyString();
    const unsigned int after = at + text.m_length;
    return (*this)(static_cast<unsigned short>(after), static_cast<unsigned short>(m_length - after));
}

// ---------------------------------------------------------------------------
// Case, trimming, substitution, filling

kyString kyString::toLower() const
{
    kyString result;
    if (m_length == 0)
        return result;
    // The result is built in a buffer of its own, with the terminating zero written by hand, and
    // then handed to result through adoptOwned(); the source stays unchanged.
    char* buffer = allocate(m_length, __FILE__, __LINE__);
    for (unsigned int i = 0; i < m_length; ++i)
        buffer[i] = static_cast<char>(lowerAscii(static_cast<unsigned char>(m_text[i])));
    buffer[m_length] = 0;
    result.adoptOwned(buffer, m_length);
    return result;
}

kyString kyString::toUpper() const
{
    kyString result;
    if (m_length == 0)
        return result;
    char* buffer = allocate(m_length, __FILE__, __LINE__);
    for (unsigned int i = 0; i < m_length; ++i)
        buffer[i] = static_cast<char>(upperAscii(static_cast<unsigned char>(m_text[i])));
    buffer[m_length] = 0;
    result.adoptOwned(buffer, m_length);
    return result;
}

kyString kyString::strip(char c, unsigned char front, unsigned char back) const
{
    unsigned int begin = 0;
    unsigned int end = m_length;
    if (front) {
        while (begin < end && m_text[begin] == c)
            ++begin;
    }
    if (back) {
        // The bound is begin, not 0, so the two walks cannot cross: for a text made up of c alone
        // both end at m_length and the count below is 0.
        while (end > begin && m_text[end - 1] == c)
            --end;
    }
    // Nothing was cut, so the string itself is returned instead of building a new one from its
    // bytes.
    if (begin == 0 && end == m_length)
        return *this;
    return kyString(m_text + begin, static_cast<unsigned short>(end - begin));
}

kyString kyString::stripWhiteSpace(unsigned char front, unsigned char back) const
{
    unsigned int begin = 0;
    unsigned int end = m_length;
    if (front) {
        while (begin < end && isWhiteSpace(m_text[begin]))
            ++begin;
    }
    if (back) {
        while (end > begin && isWhiteSpace(m_text[end - 1]))
            --end;
    }
    if (begin == 0 && end == m_length)
        return *this;
    return kyString(m_text + begin, static_cast<unsigned short>(end - begin));
}

// Replaces the first occurrence only, with case respected: "a-b-c" with "-" and "+" gives "a+b-c".
// An empty oldText puts newText in front.
kyString kyString::substitute(const kyString& oldText, const kyString& newText) const
{
    if (oldText.m_length == 0)
        return newText + *this;
    unsigned short at;
    if (!contains(oldText, 0, 1, &at))
        return *this;
    const unsigned int after = at + oldText.m_length;
    return (*this)(0, at) + newText + (*this)(static_cast<unsigned short>(after), static_cast<unsigned short>(m_length - after));
}

unsigned short kyString::substitute(char oldChar, char newChar)
{
    if (m_length == 0)
        return 0;
    // Detaches before the scan, so a shared text is copied even when oldChar turns out not to
    // occur.
    makePrivate();
    unsigned int count = 0;
    for (unsigned int i = 0; i < m_length; ++i) {
        if (m_text[i] == oldChar) {
            m_text[i] = newChar;
            ++count;
        }
    }
    // The stored hash belongs to the old bytes; it stays when no byte was replaced.
    if (count)
        m_hash = HASH_PENDING;
    return static_cast<unsigned short>(count);
}

void kyString::reverse()
{
    if (m_length == 0)
        return;
    makePrivate();
    // Bytes trade places, not characters. The return for an empty string is needed here, since
    // m_length - 1u would wrap to a huge index.
    for (unsigned int i = 0, j = m_length - 1u; i < j; ++i, --j) {
        const char t = m_text[i];
        m_text[i] = m_text[j];
        m_text[j] = t;
    }
    m_hash = HASH_PENDING;
}

kyString kyString::spaces(unsigned short count, char fill)
{
    kyString result;
    if (count == 0)
        return result;
    char* buffer = allocate(count, __FILE__, __LINE__);
    std::memset(buffer, fill, count);
    buffer[count] = 0;
    result.adoptOwned(buffer, count);
    return result;
}

// ---------------------------------------------------------------------------
// Escapes

kyString kyString::convertCtrlToText(unsigned char spacesToo) const
{
    // A zero byte followed by an octal digit is written "\000", so that the
    // reverse conversion does not read the digit as part of the escape.
    unsigned int size = 0;
    // This pass only counts. Its cases must match those of the writing pass below byte for byte,
    // because the buffer gets exactly this size.
    for (unsigned int i = 0; i < m_length; ++i) {
        const unsigned char c = static_cast<unsigned char>(m_text[i]);
        if (c == 0 && i + 1 < m_length && isOctal(m_text[i + 1]))
            size += 4;
        else if (escapeLetter(c) || (c == 0))
            size += 2;
        else if (c == ' ' && spacesToo)
            size += 4;
        else
            size += 1;
    }
    // Each escape makes the text longer, so an equal size proves that there is nothing to escape.
    if (size == m_length)
        return *this;
    // The escaped text goes through a bounds-checked work array of the
    // string's maximum size.
    if (size > MAX_LENGTH)
        throwFatalTemplateError("kyArray [] index out of bounds");
    char* buffer = allocate(size, __FILE__, __LINE__);
    char* out = buffer;
    for (unsigned int i = 0; i < m_length; ++i) {
        const unsigned char c = static_cast<unsigned char>(m_text[i]);
        // Must be tested before the general escape, which would write the short "\0". The bytes 0
        // and '1' become "\0001", which reads back as "\000" and then '1'.
        if (c == 0 && i + 1 < m_length && isOctal(m_text[i + 1])) {
            std::memcpy(out, "\\000", 4);
            out += 4;
        } else if (c == ' ' && spacesToo) {
            // 040 is octal for 32, the space; convertTextToCtrl() reads it back through its
            // three-digit case.
            std::memcpy(out, "\\040", 4);
            out += 4;
        } else if (const char letter = escapeLetter(c); letter || c == 0) {
            *out++ = '\\';
            *out++ = letter;
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = 0;
    kyString result;
    result.adoptOwned(buffer, static_cast<unsigned short>(size));
    return result;
}

// Undoes the escapes of convertCtrlToText(). A backslash that starts no known escape stays in the
// text, and so does one at the very end.
kyString kyString::convertTextToCtrl() const
{
    if (!std::memchr(getString(), '\\', m_length))
        return *this;
    // Escapes only shrink when decoded, so the source length is enough.
    char* buffer = allocate(m_length, __FILE__, __LINE__);
    unsigned int size = 0;
    for (unsigned int i = 0; i < m_length; ++i) {
        const char c = m_text[i];
        if (c == '\\' && i + 1 < m_length) {
            // Three octal digits ("\040") stand for one byte up to 0377.
            if (i + 3 < m_length && isOctal(m_text[i + 1]) && isOctal(m_text[i + 2]) && isOctal(m_text[i + 3]) &&
                m_text[i + 1] <= '3') {
                // Tried before the single letters, or "\040" would be read as "\0" followed by
                // "40". Each digit gives three bits: "\101" is 1 * 64 + 0 * 8 + 1 = 65, 'A'. A
                // first digit above 3 would not fit into a byte and is not taken as octal.
                buffer[size++] = static_cast<char>(((m_text[i + 1] - '0') << 6) | ((m_text[i + 2] - '0') << 3) |
                                                   (m_text[i + 3] - '0'));
                // Skips the three digits; the loop's increment passes the backslash.
                i += 3;
                continue;
            }
            const int byte = escapedByte(m_text[i + 1]);
            if (byte >= 0) {
                buffer[size++] = static_cast<char>(byte);
                ++i;
                continue;
            }
        }
        // For an unknown escape such as "\q" only the backslash is copied here; the letter follows
        // in the next round as an ordinary byte.
        buffer[size++] = c;
    }
    buffer[size] = 0;
    kyString result;
    result.adoptOwned(buffer, static_cast<unsigned short>(size));
    return result;
}

// ---------------------------------------------------------------------------
// Code pages and character lists

kyString kyString::convertAsciiToUTF8() const
{
    // isAsciiString() is true for bytes that are not valid UTF-8, so a text that is valid already
    // is returned as it is and not encoded twice.
    if (!isAsciiString())
        return *this;
    unsigned int size = 0;
    // Each byte is taken as the code point of the same value; from 0x80 on that needs two bytes in
    // UTF-8, so 0xE9 becomes 0xC3 0xA9. The sum can reach twice the length, hence the limit test
    // below.
    for (unsigned int i = 0; i < m_length; ++i)
        size += static_cast<unsigned char>(m_text[i]) < 0x80u ? 1 : 2;
    if (size > MAX_LENGTH)
        kyStringLimit::throwTooMany();
    char* buffer = allocate(size, __FILE__, __LINE__);
    char* out = buffer;
    for (unsigned int i = 0; i < m_length; ++i)
        out += encode(out, static_cast<unsigned char>(m_text[i]));
    *out = 0;
    kyString result;
    result.adoptOwned(buffer, static_cast<unsigned short>(size));
    return result;
}

kyString kyString::convertUTF8ToAscii() const
{
    // Skips texts that are not valid UTF-8, which the loop below relies on, and texts without high
    // bytes, which would come out the same.
    if (isAsciiString() || !hasEscapedUTF8Chars())
        return *this;
    char* buffer = allocate(m_length, __FILE__, __LINE__);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_text);
    const unsigned char* end = p + m_length;
    unsigned int size = 0;
    while (p < end) {
        unsigned int codePoint = 0;
        p += decode(p, end, codePoint); // valid UTF-8: never 0
        // One byte per code point, so m_length bytes suffice. Code points above 255 keep only
        // their low byte: U+20AC becomes 0xAC.
        buffer[size++] = static_cast<char>(codePoint & 0xFFu);
    }
    buffer[size] = 0;
    kyString result;
    result.adoptOwned(buffer, static_cast<unsigned short>(size));
    return result;
}

kyString kyString::convertUTF8ToNumList(const kyString& formatText, const kyString& separator) const
{
    // The extra element keeps &units[0] within bounds for an empty string.
    kyArray<char16_t> units(m_length + 1u);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(getString());
    // A faulty sequence ends the list, so the numbers before it are still written.
    const unsigned int count = decodeUnits(p, p + m_length, &units[0]);
    kyString result;
    for (unsigned int i = 0; i < count; ++i) {
        if (i)
            result += separator;
        result += kyString(static_cast<double>(units[i]), formatText);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Byte arrays and scrambling

kyArray<unsigned char> kyString::getBSTR() const
{
    // The first byte holds the length, so 255 is the longest text that fits whole.
    if (m_length < 256) {
        kyArray<unsigned char> result(m_length + 1u);
        result[0] = static_cast<unsigned char>(m_length);
        for (unsigned int i = 0; i < m_length; ++i)
            result[i + 1] = static_cast<unsigned char>(m_text[i]);
        return result;
    }
    kyArray<unsigned char> result(256);
    result[0] = 255;
    // Longer texts are cut to 252 bytes plus three dots, which together make up the 255 announced
    // in the first byte.
    for (unsigned int i = 0; i < 252; ++i)
        result[i + 1] = static_cast<unsigned char>(m_text[i]);
    result[253] = result[254] = result[255] = '.';
    return result;
}

kyArray<char16_t> kyString::getWideBSTR() const
{
    const unsigned short count = getWideStringLength();
    kyArray<char16_t> result(count + 1u);
    // One element more than count, because getWideString() also writes a terminating zero; that
    // zero is not copied into the result.
    kyArray<char16_t> units(count + 1u);
    getWideString(&units[0], 1);
    result[0] = static_cast<char16_t>(count);
    for (unsigned int i = 0; i < count; ++i)
        result[i + 1] = units[i];
    return result;
}

// Works in place on 16-bit units and returns the string itself, so calls can be chained.
kyString& kyString::scramble(unsigned int key)
{
    if (m_length == 0)
        return *this;
    kyArray<char16_t> units(m_length + 1u);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_text);
    const unsigned int count = decodeUnits(p, p + m_length, &units[0]);
    if (count == 0)
        return *this; // nothing decodes: the text stays as it is
    // Only the low 16 bits of the key count, so keys that differ only above them give the same
    // result.
    const unsigned short m = static_cast<unsigned short>(key & 0xFFFFu);
    unsigned short s = m;
    for (unsigned int k = 0; k < count; ++k) {
        // The mask grows by m for each unit and wraps at 65536: with a key of 3 the first three
        // units are combined with 3, 6 and 9.
        units[k] = static_cast<char16_t>(units[k] ^ s);
        s = static_cast<unsigned short>(s + m);
    }
    // Encoded back unit by unit, up to the first zero unit.
    unsigned int n = 0;
    while (n < count && units[n] != 0)
        ++n;
    *this = kyString(&units[0], static_cast<unsigned short>(n), 0);
    return *this;
}
