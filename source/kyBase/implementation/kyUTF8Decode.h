#ifndef KYUTF8DECODE_H
#define KYUTF8DECODE_H

// Inline UTF-8 decoding shared by the string code of the base library. The
// exported forms (kyUTF8Size, kyUTF8ToULong in kyUTF8.h) wrap these.

namespace kyUTF8Implementation {

/// Size of the sequence announced by a lead byte (1 to 6), 0 for a
/// continuation byte, 0xFE and 0xFF.
inline unsigned int leadSize(unsigned char lead)
{
    if (lead < 0x80u)
        return 1;
    if (lead < 0xC0u)
        return 0;
    if (lead < 0xE0u)
        return 2;
    if (lead < 0xF0u)
        return 3;
    if (lead < 0xF8u)
        return 4;
    if (lead < 0xFCu)
        return 5;
    if (lead < 0xFEu)
        return 6;
    return 0;
}

/// Decodes the sequence of size bytes (2 to 6) whose lead byte is at p, all
/// of which may be read. Returns size (0 when a continuation byte is
/// missing) and stores the code point.
inline unsigned int decodeSequence(const unsigned char* p, unsigned int size, unsigned int& codePoint)
{
    // The lead byte keeps 6 - size bits of payload (for size 2: 5 bits).
    unsigned int value = p[0] & (0x7Fu >> size);
    for (unsigned int i = 1; i < size; ++i) {
        const unsigned char c = p[i];
        if ((c & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (c & 0x3Fu);
    }
    codePoint = value;
    return size;
}

/// Decodes the sequence at p. Returns its size (0 for a faulty sequence) and
/// stores the code point. The text must be terminated (a terminator is never
/// a continuation byte, so decoding never reads past it).
inline unsigned int decode(const unsigned char* p, unsigned int& codePoint)
{
    const unsigned char lead = p[0];
    if (lead < 0x80u) {
        codePoint = lead;
        return 1;
    }
    const unsigned int size = leadSize(lead);
    if (size == 0)
        return 0;
    return decodeSequence(p, size, codePoint);
}

/// Decodes the sequence at p, which lies within [p, end). Sequences cut by end
/// are faulty. For texts that carry explicit lengths.
inline unsigned int decode(const unsigned char* p, const unsigned char* end, unsigned int& codePoint)
{
    const unsigned char lead = p[0];
    if (lead < 0x80u) {
        codePoint = lead;
        return 1;
    }
    const unsigned int size = leadSize(lead);
    if (size == 0 || static_cast<unsigned int>(end - p) < size)
        return 0;
    return decodeSequence(p, size, codePoint);
}

/// True when the bytes [p, end) hold a byte 0x80 or above.
inline bool hasHighBytes(const unsigned char* p, const unsigned char* end)
{
    // A reduction without an early exit, so that the compiler can vectorise it.
    unsigned char all = 0;
    for (; p < end; ++p)
        all |= *p;
    return (all & 0x80u) != 0;
}

/// True when [p, end) decodes completely as UTF-8.
inline bool isValid(const unsigned char* p, const unsigned char* end)
{
    while (p < end) {
        if (*p < 0x80u) {
            ++p;
            continue;
        }
        unsigned int codePoint;
        const unsigned int size = decode(p, end, codePoint);
        if (size == 0)
            return false;
        p += size;
    }
    return true;
}

/// Encodes a code point below 2^31 (1 to 6 bytes) and returns the size.
inline unsigned int encode(char* out, unsigned int codePoint)
{
    if (codePoint < 0x80u) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800u) {
        out[0] = static_cast<char>(0xC0u | (codePoint >> 6));
        out[1] = static_cast<char>(0x80u | (codePoint & 0x3Fu));
        return 2;
    }
    if (codePoint < 0x10000u) {
        out[0] = static_cast<char>(0xE0u | (codePoint >> 12));
        out[1] = static_cast<char>(0x80u | ((codePoint >> 6) & 0x3Fu));
        out[2] = static_cast<char>(0x80u | (codePoint & 0x3Fu));
        return 3;
    }
    static const unsigned char prefix[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const unsigned int size = codePoint <= 0x1FFFFFu ? 4 : codePoint <= 0x3FFFFFFu ? 5 : 6;
    for (unsigned int i = size - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80u | (codePoint & 0x3Fu));
        codePoint >>= 6;
    }
    out[0] = static_cast<char>(prefix[size] | codePoint);
    return size;
}

/// UTF-8 size of a code point below 2^31.
inline unsigned int encodedSize(unsigned int codePoint)
{
    return codePoint < 0x80u ? 1 : codePoint < 0x800u ? 2 : codePoint < 0x10000u ? 3 : codePoint <= 0x1FFFFFu ? 4
                                                                                     : codePoint <= 0x3FFFFFFu ? 5 : 6;
}

} // namespace kyUTF8Implementation

#endif
