#ifndef KYRGBA_H
#define KYRGBA_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"
#include "kyVec.h"

class kyHalf;

/// Mask of kyRGBA::getSwizzledRGBA. Bits 0-15: four nibbles (output red,
/// green, blue, alpha), each selecting source red x f1, green x f2, blue x f3,
/// alpha x f4. Bits 16-19: add f5 to output red, green, blue, alpha. Bits
/// 20-24: index unpacking from source red x f1, green x f2, blue x f3,
/// alpha x f4 and f5. Bits 25-28: the packed 24-bit index times f1..f4 added
/// to output red, green, blue, alpha. 0x8421 is the identity.
typedef unsigned int kyRGBASwizzle;

/// The colour and pixel value of the system: red, green, blue and alpha, each
/// either a float (nominally 0..1) or an integer byte value (nominally
/// 0..255, unclamped after add and mul). A flag byte holds two bits per
/// component (bits 0-1 red ... 6-7 alpha); either bit set means integer.
///
/// Integer components stay integers through copies, byte reads and the
/// identity swizzle, so 8-bit pixels need no float arithmetic. Reading a
/// component as float converts it in place, with the factor K, the float
/// nearest to 1/255 (255 gives exactly 1.0): this happens in const
/// operations too, so a colour that several threads read must be converted
/// with convertToFloat() first.
class KYBASE_EXPORT kyRGBA
{
public:
    /// Integer components, all flags set; the default is opaque black.
    kyRGBA(unsigned char r = 0, unsigned char g = 0, unsigned char b = 0, unsigned char a = 255);
    /// Integer components from 0xRRGGBBAA.
    kyRGBA(unsigned int packed);
    kyRGBA(const float& r, const float& g, const float& b, const float& a);
    /// x, y, z, w as red, green, blue, alpha.
    kyRGBA(const kyVec4_<float>& v);
    /// Pixel memory: the first count components come from data, the rest from
    /// the arguments. A count above 4 reads all four from data. 16-bit values
    /// v become the float v x (float nearest 1/65535); halves convert exactly.
    kyRGBA(const unsigned char* data, unsigned char count, unsigned char r, unsigned char g, unsigned char b,
           unsigned char a);
    kyRGBA(const unsigned short* data, unsigned char count, unsigned short r, unsigned short g, unsigned short b,
           unsigned short a);
    kyRGBA(const float* data, unsigned char count, float r, float g, float b, float a);
    kyRGBA(const kyHalf* data, unsigned char count, float r, float g, float b, float a);

    /// The float value; converts the component in place.
    float getRed() const { return component(0); }
    float getGreen() const { return component(1); }
    float getBlue() const { return component(2); }
    float getAlpha() const { return component(3); }
    /// Integer: its low 8 bits; float: trunc(v x 255) limited to 0..255. Never converts.
    unsigned char getRedByte() const { return byteOf(0); }
    unsigned char getGreenByte() const { return byteOf(1); }
    unsigned char getBlueByte() const { return byteOf(2); }
    unsigned char getAlphaByte() const { return byteOf(3); }

    void setRed(unsigned char v) { setInteger(0, v); }
    void setGreen(unsigned char v) { setInteger(1, v); }
    void setBlue(unsigned char v) { setInteger(2, v); }
    void setAlpha(unsigned char v) { setInteger(3, v); }
    void setRed(float v) { setFloat(0, v); }
    void setGreen(float v) { setFloat(1, v); }
    void setBlue(float v) { setFloat(2, v); }
    void setAlpha(float v) { setFloat(3, v); }
    void setComponents(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
    void setComponents(float r, float g, float b, float a);
    /// All four integer 0 / float 0.0.
    void resetByte();
    void resetFloat();
    void convertToFloat() const;

    /// The four float values; converts in place.
    kyVec4_<float> getColor() const;
    /// Converts in place and returns the four floats red, green, blue, alpha.
    float* getColorVector() const;
    /// Integer alpha not 0, float alpha not 0.0 (NaN counts as non-zero).
    bool isAlphaNonZero() const;
    /// Whether the component (0 red .. 3 alpha) holds an integer.
    bool isInteger(unsigned int component) const { return (m_flags >> (2 * component)) & 3; }
    unsigned char getFlags() const { return m_flags; }

    /// count components (1..4, anything else writes nothing) to pixel memory.
    /// Bytes: integer low 8 bits, float byte value. 16-bit: integer (low 16
    /// bits) x 257; float trunc(v x 65535), its low 16 bits. Floats and
    /// halves: the float value. None of these converts in place.
    void getRGBA(unsigned char* out, unsigned char count) const;
    void getRGBA(unsigned short* out, unsigned char count) const;
    void getRGBA(float* out, unsigned char count) const;
    void getRGBA(kyHalf* out, unsigned char count) const;

    /// Convert both operands in place; all four floats equal (NaN never).
    bool operator==(const kyRGBA& other) const;
    bool operator!=(const kyRGBA& other) const { return !(*this == other); }
    /// Float results; each converts its operands in place.
    kyRGBA operator+(const kyRGBA& other) const;
    kyRGBA operator*(const float& f) const;
    kyRGBA operator/(const float& f) const;
    /// Per component: two integers give an integer sum (unlimited); otherwise
    /// this becomes float and the other's float value is added.
    void add(const kyRGBA& other);
    /// Multiplies every component, alpha included: integers stay integers
    /// (f = 0.25 and 0.5 shift; other f truncate (float)i x f), except for a
    /// negative f, which converts everything to float. f = 1 changes nothing;
    /// f = 0 zeroes the words and keeps the flags.
    void mul(const float& f);
    /// 1.0 - value for every component.
    void invert();
    /// Every component limited to 0..1 (NaN becomes 1).
    void clamp();
    /// Premultiply red, green, blue by alpha (nothing for integer alpha 255).
    void mulAlpha();
    /// Red, green, blue times 1/alpha (nothing for integer alpha 255 or alpha 0).
    void divAlpha();
    /// Red, green, blue divided by alpha when alpha > 0.
    void alphaDiv();
    /// g x 0.614 + r x 0.311 + b x 0.075 limited to 0..1 (NaN gives 1); converts in place.
    float gray() const;
    /// The same weights over the byte forms, truncated. Never converts.
    unsigned char grayByte() const;
    /// red = green = blue = gray(), alpha = 1.0.
    void toGray();
    /// The format (for example "{%f,%f,%f,%f}") applied to the four float values.
    kyString asString(const kyString& format) const;
    /// Recombines the components under mask (see kyRGBASwizzle). The
    /// identity mask with f1..f4 all 1 returns an exact copy; every other
    /// result is float. Never converts in place.
    kyRGBA getSwizzledRGBA(kyRGBASwizzle mask, float f1, float f2, float f3, float f4, float f5) const;

    /// The float nearest to 1/255.
    static constexpr float K = __builtin_bit_cast(float, 0x3B808081u);
    /// The float nearest to 1/65535.
    static constexpr float K16 = __builtin_bit_cast(float, 0x37800080u);

private:
    union Component
    {
        float f;
        unsigned int i;
    };

    float component(unsigned int c) const
    {
        const unsigned char mask = static_cast<unsigned char>(3u << (2 * c));
        if (m_flags & mask) {
            m_c[c].f = static_cast<float>(m_c[c].i) * K;
            m_flags = static_cast<unsigned char>(m_flags & ~mask);
        }
        return m_c[c].f;
    }
    /// The float value without converting.
    float peek(unsigned int c) const
    {
        return isInteger(c) ? static_cast<float>(m_c[c].i) * K : m_c[c].f;
    }
    unsigned char byteOf(unsigned int c) const
    {
        return isInteger(c) ? static_cast<unsigned char>(m_c[c].i) : floatByte(m_c[c].f);
    }
    void setInteger(unsigned int c, unsigned char v)
    {
        m_c[c].i = v;
        m_flags = static_cast<unsigned char>((m_flags & ~(3u << (2 * c))) | (1u << (2 * c)));
    }
    void setFloat(unsigned int c, float v)
    {
        m_c[c].f = v;
        m_flags = static_cast<unsigned char>(m_flags & ~(3u << (2 * c)));
    }
    /// trunc(v x 255) limited to 0..255 (NaN gives 0).
    static unsigned char floatByte(float v)
    {
        const float t = v * 255.0f;
        if (!(t > 0.0f))
            return 0;
        if (t >= 255.0f)
            return 255;
        return static_cast<unsigned char>(static_cast<int>(t));
    }

    mutable Component m_c[4];
    mutable unsigned char m_flags;
};

#endif
