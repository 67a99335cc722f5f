/*
 * Carries text across the bridge between the host's UTF-16 and the UTF-8 kyString. Each direction
 * makes two passes over its input, one that measures and one that writes, and both passes go
 * through the same decoder so that the measured size and the written size agree. Text from the
 * host becomes a kyString of its own, while text for the host is written into the thread's shared
 * ring of buffers, which the caller must not free.
 */
#include "implementation/kyBridgeText.h"

#include "kyDynamicArray.h"
#include "kyKeyDatabase.h"
#include "kyUTF8.h"

#include <string>

namespace {

// A pair is one unit from 0xD800 to 0xDBFF followed by one from 0xDC00 to 0xDFFF; the ranges do
// not overlap, so the order of the two units is unambiguous.
bool isHighSurrogate(unsigned int unit) { return unit >= 0xD800u && unit <= 0xDBFFu; }
bool isLowSurrogate(unsigned int unit) { return unit >= 0xDC00u && unit <= 0xDFFFu; }

/// The code point starting at text[i] and the number of units it takes.
unsigned int hostCodePoint(const char16_t* text, std::size_t i, unsigned int& units)
{
    const unsigned int unit = text[i];
    // Reading text[i + 1] stays inside the text: callers pass a nonzero text[i], so the next unit
    // is at worst the terminating 0, which is no low surrogate.
    if (isHighSurrogate(unit) && isLowSurrogate(text[i + 1])) {
        units = 2;
        // Each half carries ten bits. For 0xD83D 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        return 0x10000u + ((unit - 0xD800u) << 10) + (static_cast<unsigned int>(text[i + 1]) - 0xDC00u);
    }
    units = 1;
    return unit;
}

// These limits must stay the same as the branches of putUtf8, because kyBridgeFromHost sizes its
// buffer here and then writes there without a bounds check.
unsigned int utf8Size(unsigned int codePoint)
{
    return codePoint < 0x80u ? 1u : codePoint < 0x800u ? 2u : codePoint < 0x10000u ? 3u : 4u;
}

/// Writes the UTF-8 form of a code point below 0x110000.
char* putUtf8(char* out, unsigned int codePoint)
{
    if (codePoint < 0x80u) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800u) {
        *out++ = static_cast<char>(0xC0u | (codePoint >> 6));
        *out++ = static_cast<char>(0x80u | (codePoint & 0x3Fu));
    } else if (codePoint < 0x10000u) {
        *out++ = static_cast<char>(0xE0u | (codePoint >> 12));
        *out++ = static_cast<char>(0x80u | ((codePoint >> 6) & 0x3Fu));
        *out++ = static_cast<char>(0x80u | (codePoint & 0x3Fu));
    } else {
        *out++ = static_cast<char>(0xF0u | (codePoint >> 18));
        *out++ = static_cast<char>(0x80u | ((codePoint >> 12) & 0x3Fu));
        *out++ = static_cast<char>(0x80u | ((codePoint >> 6) & 0x3Fu));
        *out++ = static_cast<char>(0x80u | (codePoint & 0x3Fu));
    }
    return out;
}

/// Decodes the sequence at p within [p, end) in the system's UTF-8 (lead
/// bytes announce 1 to 6 bytes); returns its size, 0 for a faulty one.
unsigned int decodeUtf8(const unsigned char* p, const unsigned char* end, unsigned int& codePoint)
{
    const unsigned int lead = *p;
    if (lead < 0x80u) {
        codePoint = lead;
        return 1;
    }
    // A continuation byte (0x80 to 0xBF) cannot lead a sequence, nor can 0xFE or 0xFF; all of them
    // get size 0.
    const unsigned int size = lead < 0xC0u ? 0u : lead < 0xE0u ? 2u : lead < 0xF0u ? 3u : lead < 0xF8u ? 4u
                            : lead < 0xFCu ? 5u : lead < 0xFEu ? 6u : 0u;
    if (size == 0 || static_cast<std::size_t>(end - p) < size)
        return 0;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x01 for six. E2
    // 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    unsigned int value = lead & (0x7Fu >> size);
    for (unsigned int i = 1; i < size; ++i) {
        if ((p[i] & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    codePoint = value;
    return size;
}

/// Units of the UTF-16 form of the bytes, or 0xFFFFFFFF when they are not
/// UTF-8 as a whole.
unsigned int utf16Units(const unsigned char* p, const unsigned char* end)
{
    unsigned int units = 0;
    while (p < end) {
        unsigned int codePoint = 0;
        const unsigned int size = decodeUtf8(p, end, codePoint);
        if (size == 0)
            return 0xFFFFFFFFu;
        // A value above 0x10FFFF counts as one unit because kyBridgeToHost writes a single
        // replacement character for it; the count and that loop must change together.
        units += (codePoint >= 0x10000u && codePoint <= 0x10FFFFu) ? 2u : 1u;
        p += size;
    }
    return units;
}

} // namespace

kyString kyBridgeFromHost(const char16_t* text)
{
    if (!text || text[0] == 0)
        return kyString();
    // First the size of the whole characters that fit, then the bytes.
    std::size_t bytes = 0;
    std::size_t units = 0;
    for (std::size_t i = 0; text[i] != 0;) {
        unsigned int taken = 0;
        const unsigned int size = utf8Size(hostCodePoint(text, i, taken));
        // Stopping before the limit is passed keeps the later cast of bytes to unsigned short
        // lossless. With 65,534 bytes taken, a two-byte character ends the text, even if a
        // one-byte one follows.
        if (bytes + size > kyString::MAX_LENGTH)
            break;
        bytes += size;
        i += taken;
        // Marks the end of the last character that fitted, where the writing pass stops.
        units = i;
    }
    std::string encoded(bytes, '\0');
    char* out = encoded.data();
    for (std::size_t i = 0; i < units;) {
        unsigned int taken = 0;
        out = putUtf8(out, hostCodePoint(text, i, taken));
        i += taken;
    }
    return kyString(encoded.data(), static_cast<unsigned short>(bytes));
}

kyString kyBridgeURLFromHost(const char16_t* url)
{
    return kyRegKeyExpandedString(kyBridgeFromHost(url));
}

const char16_t* kyBridgeToHost(const kyString& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.getString());
    const unsigned char* end = p + text.length();
    const unsigned int units = utf16Units(p, end);
    const bool eightBit = units == 0xFFFFFFFFu;
    kyDynamicArray<char16_t>& buffer = kyGetWideStringRingBuffer();
    buffer.setSize(0);
    // The extra unit holds the terminating 0, so an empty text still gets a buffer of one unit.
    buffer.setSize((eightBit ? text.length() : units) + 1u);
    char16_t* out = buffer.getData();
    if (eightBit) {
        while (p < end)
            *out++ = static_cast<char16_t>(*p++);
    } else {
        while (p < end) {
            unsigned int codePoint = 0;
            // The size cannot be 0 here, which would loop forever, since utf16Units has already
            // decoded these same bytes without a fault.
            p += decodeUtf8(p, end, codePoint);
            if (codePoint < 0x10000u) {
                *out++ = static_cast<char16_t>(codePoint);
            } else if (codePoint <= 0x10FFFFu) {
                // Removing 0x10000 leaves twenty bits, ten for each half: 0x1F600 becomes 0xF600,
                // giving 0xD83D and 0xDE00.
                codePoint -= 0x10000u;
                *out++ = static_cast<char16_t>(0xD800u + (codePoint >> 10));
                *out++ = static_cast<char16_t>(0xDC00u + (codePoint & 0x3FFu));
            } else {
                *out++ = u'\uFFFD';
            }
        }
    }
    *out = 0;
    return buffer.getData();
}
