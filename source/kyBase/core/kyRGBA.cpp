/*
 * Builds colours from bytes, packed words, floats and pixel memory, does arithmetic on them and
 * writes them out again as pixels. Each component is a union word whose meaning hangs on its two
 * bits in m_flags, so a store to the word must agree with those bits. Code that needs floats in
 * place goes through component() or convertToFloat(), which rewrite the word and clear its bits
 * even in const methods. The pixel writers and the swizzle test isInteger, or use peek or byteOf,
 * and leave the object as it was.
 */
#include "kyRGBA.h"

#include "kyHalf.h"
#include "kyString.h"

namespace {

/// Truncation of a float to a 64-bit integer; NaN and values outside the
/// 64-bit range give the processor's "integer indefinite" value, whose low
/// bits are all zero.
inline long long truncate64(float v)
{
    // Written as a negated range test so that NaN, which fails both comparisons, lands here too;
    // casting such values directly is undefined in C++. The bound -2^63 itself also takes this
    // path and gets the value the cast would give.
    if (!(v > -9223372036854775808.0f && v < 9223372036854775808.0f))
        return static_cast<long long>(0x8000000000000000ull);
    return static_cast<long long>(v);
}

/// Bit k of an 8-bit value moved to bit 3k.
inline unsigned int spread3(unsigned int x)
{
    // Each step copies the bits further up and masks off the overlap, widening the gaps until
    // neighbouring bits are three apart. For x = 5 the steps give 5, 0x41 and 0x41, which is bits
    // 0 and 6.
    x &= 0xFF;
    x = (x | (x << 8)) & 0x00F00F;
    x = (x | (x << 4)) & 0x0C30C3;
    x = (x | (x << 2)) & 0x249249;
    return x;
}

/// Bit 3k of a 24-bit value moved to bit k.
inline unsigned int compact3(unsigned int x)
{
    // The first mask drops the bits of the other two colours, which would otherwise be folded into
    // the result. The steps then undo spread3 in reverse order: 0x41 stays 0x41, then becomes 5.
    x &= 0x249249;
    x = (x | (x >> 2)) & 0x0C30C3;
    x = (x | (x >> 4)) & 0x00F00F;
    x = (x | (x >> 8)) & 0xFF;
    return x;
}

/// Bit k of each byte to bit 3k+2 (red), 3k+1 (green) and 3k (blue).
inline unsigned int interleave(unsigned int r, unsigned int g, unsigned int b)
{
    return (spread3(r) << 2) | (spread3(g) << 1) | spread3(b);
}

/// The byte made of every third bit of u starting at bit first.
inline unsigned int deinterleave(unsigned long long u, unsigned int first)
{
    return compact3(static_cast<unsigned int>(u >> first));
}

} // namespace

kyRGBA::kyRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a) : m_flags(255)
{
    m_c[0].i = r;
    m_c[1].i = g;
    m_c[2].i = b;
    m_c[3].i = a;
}

kyRGBA::kyRGBA(unsigned int packed) : m_flags(255)
{
    m_c[0].i = (packed >> 24) & 0xFF;
    m_c[1].i = (packed >> 16) & 0xFF;
    m_c[2].i = (packed >> 8) & 0xFF;
    m_c[3].i = packed & 0xFF;
}

kyRGBA::kyRGBA(const float& r, const float& g, const float& b, const float& a) : m_flags(0)
{
    m_c[0].f = r;
    m_c[1].f = g;
    m_c[2].f = b;
    m_c[3].f = a;
}

kyRGBA::kyRGBA(const kyVec4_<float>& v) : m_flags(0)
{
    m_c[0].f = v.x;
    m_c[1].f = v.y;
    m_c[2].f = v.z;
    m_c[3].f = v.w;
}

kyRGBA::kyRGBA(const unsigned char* data, unsigned char count, unsigned char r, unsigned char g, unsigned char b,
               unsigned char a)
    : m_flags(255)
{
    const unsigned char defaults[4] = {r, g, b, a};
    for (unsigned int c = 0; c < 4; ++c)
        m_c[c].i = c < count ? data[c] : defaults[c];
}

kyRGBA::kyRGBA(const unsigned short* data, unsigned char count, unsigned short r, unsigned short g,
               unsigned short b, unsigned short a)
    : m_flags(0)
{
    const unsigned short defaults[4] = {r, g, b, a};
    for (unsigned int c = 0; c < 4; ++c)
        m_c[c].f = static_cast<float>(c < count ? data[c] : defaults[c]) * K16;
}

kyRGBA::kyRGBA(const float* data, unsigned char count, float r, float g, float b, float a) : m_flags(0)
{
    const float defaults[4] = {r, g, b, a};
    for (unsigned int c = 0; c < 4; ++c)
        m_c[c].f = c < count ? data[c] : defaults[c];
}

kyRGBA::kyRGBA(const kyHalf* data, unsigned char count, float r, float g, float b, float a) : m_flags(0)
{
    const float defaults[4] = {r, g, b, a};
    for (unsigned int c = 0; c < 4; ++c)
        m_c[c].f = c < count ? static_cast<float>(data[c]) : defaults[c];
}

void kyRGBA::setComponents(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    *this = kyRGBA(r, g, b, a);
}

void kyRGBA::setComponents(float r, float g, float b, float a)
{
    *this = kyRGBA(r, g, b, a);
}

void kyRGBA::resetByte()
{
    for (Component& c : m_c)
        c.i = 0;
    // Sets both bits of each pair, while setInteger sets just the lower one. isInteger accepts
    // either, so raw flag bytes of two integer colours may differ.
    m_flags = 255;
}

void kyRGBA::resetFloat()
{
    for (Component& c : m_c)
        c.f = 0.0f;
    m_flags = 0;
}

void kyRGBA::convertToFloat() const
{
    for (unsigned int c = 0; c < 4; ++c)
        component(c);
}

kyVec4_<float> kyRGBA::getColor() const
{
    convertToFloat();
    return kyVec4_<float>(m_c[0].f, m_c[1].f, m_c[2].f, m_c[3].f);
}

float* kyRGBA::getColorVector() const
{
    if (m_flags)
        convertToFloat();
    // The pointer leads into this object, so writes through it change the colour. A later setter
    // with a byte argument makes the word an integer again, and a float read through an old
    // pointer no longer gives the component's value.
    return &m_c[0].f;
}

bool kyRGBA::isAlphaNonZero() const
{
    return isInteger(3) ? m_c[3].i != 0 : m_c[3].f != 0.0f;
}

void kyRGBA::getRGBA(unsigned char* out, unsigned char count) const
{
    if (count < 1 || count > 4)
        return;
    for (unsigned int c = 0; c < count; ++c)
        out[c] = byteOf(c);
}

void kyRGBA::getRGBA(unsigned short* out, unsigned char count) const
{
    if (count < 1 || count > 4)
        return;
    for (unsigned int c = 0; c < count; ++c) {
        // 255 x 257 is 65535, so a full byte becomes a full 16-bit value, and 128 gives 32896.
        // Floats are not limited: 1.5 truncates to 98302, whose low 16 bits are 32766.
        if (isInteger(c))
            out[c] = static_cast<unsigned short>((m_c[c].i & 0xFFFF) * 257);
        else
            out[c] = static_cast<unsigned short>(truncate64(m_c[c].f * 65535.0f));
    }
}

void kyRGBA::getRGBA(float* out, unsigned char count) const
{
    if (count < 1 || count > 4)
        return;
    for (unsigned int c = 0; c < count; ++c)
        out[c] = peek(c);
}

void kyRGBA::getRGBA(kyHalf* out, unsigned char count) const
{
    if (count < 1 || count > 4)
        return;
    for (unsigned int c = 0; c < count; ++c)
        out[c] = kyHalf(peek(c));
}

bool kyRGBA::operator==(const kyRGBA& other) const
{
    convertToFloat();
    other.convertToFloat();
    for (unsigned int c = 0; c < 4; ++c)
        if (!(m_c[c].f == other.m_c[c].f))
            return false;
    return true;
}

kyRGBA kyRGBA::operator+(const kyRGBA& other) const
{
    convertToFloat();
    other.convertToFloat();
    return kyRGBA(m_c[0].f + other.m_c[0].f, m_c[1].f + other.m_c[1].f, m_c[2].f + other.m_c[2].f,
                  m_c[3].f + other.m_c[3].f);
}

kyRGBA kyRGBA::operator*(const float& f) const
{
    convertToFloat();
    return kyRGBA(m_c[0].f * f, m_c[1].f * f, m_c[2].f * f, m_c[3].f * f);
}

kyRGBA kyRGBA::operator/(const float& f) const
{
    convertToFloat();
    return kyRGBA(m_c[0].f / f, m_c[1].f / f, m_c[2].f / f, m_c[3].f / f);
}

void kyRGBA::add(const kyRGBA& other)
{
    for (unsigned int c = 0; c < 4; ++c) {
        if (other.isInteger(c)) {
            // 200 + 100 is kept as 300; a byte read then returns 44, and a float read about 1.18.
            if (isInteger(c))
                m_c[c].i += other.m_c[c].i;
            else
                m_c[c].f += other.peek(c);
        } else {
            m_c[c].f = component(c) + other.m_c[c].f;
        }
    }
}

void kyRGBA::mul(const float& f)
{
    if (f < 0.0f) {
        convertToFloat();
        for (Component& c : m_c)
            c.f *= f;
        return;
    }
    if (f == 1.0f)
        return;
    // All-zero bits are also 0.0f, so one store serves both kinds. A float NaN or infinity becomes
    // 0 here, where a multiplication would give NaN.
    if (f == 0.0f) {
        // The words are cleared; integer components stay integer 0.
        for (Component& c : m_c)
            c.i = 0;
        return;
    }
    // Both factors are powers of two, so the shift drops the same fraction as a truncated product:
    // 201 becomes 100 for 0.5 and 50 for 0.25. A shift of 0 marks every other factor.
    const unsigned int shift = f == 0.25f ? 2 : f == 0.5f ? 1 : 0;
    for (unsigned int c = 0; c < 4; ++c) {
        if (!isInteger(c))
            m_c[c].f *= f;
        else if (shift)
            m_c[c].i >>= shift;
        else
            m_c[c].i = static_cast<unsigned int>(truncate64(static_cast<float>(m_c[c].i) * f));
    }
}

void kyRGBA::invert()
{
    convertToFloat();
    for (Component& c : m_c)
        c.f = 1.0f - c.f;
}

void kyRGBA::clamp()
{
    convertToFloat();
    for (Component& c : m_c) {
        if (c.f >= 1.0f || c.f != c.f)
            c.f = 1.0f;
        else if (c.f <= 0.0f)
            c.f = 0.0f;
    }
}

void kyRGBA::mulAlpha()
{
    if (isInteger(3) && m_c[3].i == 255)
        return;
    const float alpha = component(3);
    for (unsigned int c = 0; c < 3; ++c)
        m_c[c].f = component(c) * alpha;
}

void kyRGBA::divAlpha()
{
    if (isInteger(3) && m_c[3].i == 255)
        return;
    const float alpha = component(3);
    if (alpha == 0.0f)
        return;
    const float reciprocal = 1.0f / alpha;
    for (unsigned int c = 0; c < 3; ++c)
        m_c[c].f = component(c) * reciprocal;
}

void kyRGBA::alphaDiv()
{
    const float alpha = component(3);
    // Unlike divAlpha, this leaves red, green and blue alone for negative and NaN alpha too. It
    // has no early exit for integer alpha 255, so an opaque integer colour becomes float here.
    if (!(alpha > 0.0f))
        return;
    for (unsigned int c = 0; c < 3; ++c)
        m_c[c].f = component(c) / alpha;
    m_flags = 0;
}

float kyRGBA::gray() const
{
    const float r = component(0), g = component(1), b = component(2);
    const float v = g * 0.614f + r * 0.311f + b * 0.075f;
    if (v >= 1.0f || v != v)
        return 1.0f;
    if (v <= 0.0f)
        return 0.0f;
    return v;
}

unsigned char kyRGBA::grayByte() const
{
    const float r = byteOf(0), g = byteOf(1), b = byteOf(2);
    return static_cast<unsigned char>(static_cast<int>(g * 0.614f + r * 0.311f + b * 0.075f));
}

void kyRGBA::toGray()
{
    const float v = gray();
    *this = kyRGBA(v, v, v, 1.0f);
}

kyString kyRGBA::asString(const kyString& format) const
{
    convertToFloat();
    return kyString::formatString(format, static_cast<double>(m_c[0].f), static_cast<double>(m_c[1].f),
                                  static_cast<double>(m_c[2].f), static_cast<double>(m_c[3].f));
}

kyRGBA kyRGBA::getSwizzledRGBA(kyRGBASwizzle mask, float f1, float f2, float f3, float f4, float f5) const
{
    // The comparison covers the whole mask, so no f5, unpack or pack bit is set and f5 may have
    // any value. Returning *this keeps integer components as integers.
    if (mask == 0x8421 && f1 == 1.0f && f2 == 1.0f && f3 == 1.0f && f4 == 1.0f)
        return *this;

    // Source components with their factors applied; an integer i contributes
    // ((float)i x f) x K.
    const float factors[4] = {f1, f2, f3, f4};
    float term[4];
    for (unsigned int c = 0; c < 4; ++c)
        term[c] = isInteger(c) ? static_cast<float>(m_c[c].i) * factors[c] * K : m_c[c].f * factors[c];

    float out[4];
    for (unsigned int o = 0; o < 4; ++o) {
        float sum = 0.0f;
        // Nibble o belongs to output o, and bit c in it selects source c. Mask 0x8124 has the
        // nibbles 4, 2, 1 and 8 from the lowest up, which swaps red and blue; several bits in one
        // nibble add their terms.
        const unsigned int nibble = (mask >> (4 * o)) & 0xF;
        for (unsigned int c = 0; c < 4; ++c)
            if (nibble & (1u << c))
                sum += term[c];
        if (mask & (0x10000u << o))
            sum += f5;
        out[o] = sum;
    }

    if (mask & 0x1F00000u) {
        // Unpack a 24-bit index: every third bit of it belongs to one byte.
        float m = 0.0f;
        for (unsigned int c = 0; c < 4; ++c)
            if (mask & (0x100000u << c))
                m += term[c];
        if (mask & 0x1000000u)
            m += f5;
        // A float holds whole numbers up to 16777215 exactly, so the scale loses no index bits by
        // itself. m = 1 gives 0xFFFFFF and three bytes of 255. These replace the nibble sums of
        // red, green and blue, while alpha keeps its own.
        const unsigned long long u = static_cast<unsigned long long>(truncate64(m * 16777215.0f));
        out[0] = static_cast<float>(deinterleave(u, 2)) * K;
        out[1] = static_cast<float>(deinterleave(u, 1)) * K;
        out[2] = static_cast<float>(deinterleave(u, 0)) * K;
    }

    // Runs after the unpacking, so the packed value is added to whatever out holds by then. The
    // bytes come from the unscaled sources, and the factors apply per output instead. Red 255 with
    // green and blue 0 packs to 0x924924, so q is about 0.571.
    if (mask & 0x1E000000u) {
        // Pack the three bytes into a 24-bit index scaled to 0..1.
        unsigned int bytes[3];
        for (unsigned int c = 0; c < 3; ++c)
            bytes[c] = isInteger(c) ? (m_c[c].i & 0xFF)
                                    : static_cast<unsigned int>(truncate64(m_c[c].f * 255.0f)) & 0xFF;
        const float q = static_cast<float>(interleave(bytes[0], bytes[1], bytes[2])) / 16777215.0f;
        for (unsigned int o = 0; o < 4; ++o)
            if (mask & (0x2000000u << o))
                out[o] += q * factors[o];
    }

    return kyRGBA(out[0], out[1], out[2], out[3]);
}
