/*
 * Checks a colour whose four components are each held either as an integer or as a float, with a
 * flag byte telling which. Reading a component as a float, comparing colours and some arithmetic
 * can change that form, even on a const object, whereas byte reads and pixel output leave it
 * alone; many checks therefore look at the flags as well as the values. Float results are often
 * compared exactly, so expected values are written with the factor K. Tables drive the rounding
 * cases, and a last loop covers the whole 24-bit colour range.
 */
#include "kyHalf.h"
#include "kyRGBA.h"
#include "kyString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The factor from byte to float: the float nearest 1/255, fixed bit for bit in ConstructionForms.
const float K = kyRGBA::K;

// Copies the bits instead of converting the value, so 1.0f gives 0x3F800000. This lets a test tell
// apart floats that print alike.
unsigned int bitsOf(float f)
{
    unsigned int i;
    std::memcpy(&i, &f, 4);
    return i;
}

kyRGBA fromBytes(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    return kyRGBA(r, g, b, a);
}

kyRGBA floats(float r, float g, float b, float a)
{
    return kyRGBA(r, g, b, a);
}

TEST(kyRGBA, ConstructionForms)
{
    EXPECT_EQ(bitsOf(K), 0x3B808081u);
    EXPECT_EQ(255.0f * K, 1.0f);

    // The default colour is integer opaque black; reading alpha converts only it.
    const kyRGBA black;
    EXPECT_EQ(black.getFlags(), 255);
    EXPECT_EQ(black.getAlpha(), 1.0f);
    // Each component owns two flag bits, alpha the top two: 0xFF without 0xC0 is 0x3F. The getter
    // works on a const object and still changes the stored form.
    EXPECT_EQ(black.getFlags(), 0x3F);
    EXPECT_EQ(black.getRedByte(), 0);

    const kyRGBA packed(0x11223344u);
    EXPECT_EQ(packed.getRedByte(), 0x11);
    EXPECT_EQ(packed.getGreenByte(), 0x22);
    EXPECT_EQ(packed.getBlueByte(), 0x33);
    EXPECT_EQ(packed.getAlphaByte(), 0x44);
    EXPECT_EQ(packed.getFlags(), 255);

    const kyRGBA fromVector(kyVec4_<float>(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(fromVector.getFlags(), 0);
    EXPECT_EQ(fromVector.getBlue(), 0.3f);

    // Pixel memory: count components from data, the rest from the arguments.
    const unsigned char byteData[4] = {10, 20, 30, 40};
    kyRGBA b2(byteData, 2, 1, 2, 3, 4);
    EXPECT_EQ(b2.getRedByte(), 10);
    EXPECT_EQ(b2.getGreenByte(), 20);
    EXPECT_EQ(b2.getBlueByte(), 3);
    EXPECT_EQ(b2.getFlags(), 255);
    kyRGBA b0(byteData, 0, 1, 2, 3, 4);
    EXPECT_EQ(b0.getRedByte(), 1);
    // A count above 4 acts as 4: alpha comes from the data, not from the last argument.
    kyRGBA bMany(byteData, 9, 1, 2, 3, 4);
    EXPECT_EQ(bMany.getAlphaByte(), 40);

    const unsigned short shortData[1] = {65535};
    kyRGBA s1(shortData, 1, 0, 0, 32768, 65535);
    EXPECT_EQ(s1.getFlags(), 0);
    // Shorts are stored as floats scaled by K16, which is why the flags are 0. 32768 comes to
    // about 0.500008, hence the wider tolerance for blue.
    EXPECT_EQ(s1.getRed(), 65535.0f * kyRGBA::K16);
    EXPECT_NEAR(s1.getRed(), 1.0f, 1e-7f);
    EXPECT_EQ(s1.getGreen(), 0.0f);
    EXPECT_NEAR(s1.getBlue(), 0.5f, 1e-5f);

    const float floatData[3] = {0.5f, -1.0f, 2.0f};
    kyRGBA f3(floatData, 3, 0, 0, 0, 1.0f);
    EXPECT_EQ(f3.getGreen(), -1.0f);
    EXPECT_EQ(f3.getAlpha(), 1.0f);

    const kyHalf halfData[2] = {kyHalf(0.25f), kyHalf(-2.0f)};
    kyRGBA h2(halfData, 2, 9.0f, 8.0f, 7.0f, 6.0f);
    EXPECT_EQ(h2.getRed(), 0.25f);
    EXPECT_EQ(h2.getGreen(), -2.0f);
    EXPECT_EQ(h2.getBlue(), 7.0f);
}

TEST(kyRGBA, SettersMarkTheirComponent)
{
    kyRGBA c = floats(0, 0, 0, 0);
    // The cast selects the byte overload. Green's mark is bit 2, the lower of its two flag bits,
    // and the float setter below clears it.
    c.setGreen(static_cast<unsigned char>(7));
    EXPECT_EQ(c.getFlags(), 0x04);
    EXPECT_TRUE(c.isInteger(1));
    EXPECT_EQ(c.getGreenByte(), 7);
    c.setGreen(0.5f);
    EXPECT_EQ(c.getFlags(), 0);
    c.setComponents(static_cast<unsigned char>(1), 2, 3, 4);
    EXPECT_EQ(c.getFlags(), 255);
    c.setComponents(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(c.getFlags(), 0);
    c.resetByte();
    EXPECT_EQ(c.getFlags(), 255);
    EXPECT_FALSE(c.isAlphaNonZero());
    c.resetFloat();
    EXPECT_EQ(c.getFlags(), 0);
    EXPECT_FALSE(c.isAlphaNonZero());
    c.setAlpha(NAN);
    EXPECT_TRUE(c.isAlphaNonZero());

    kyRGBA v = fromBytes(255, 0, 51, 255);
    // Converts all four components first, because the returned pointer gives direct access to them
    // as floats.
    const float* p = v.getColorVector();
    EXPECT_EQ(v.getFlags(), 0);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 51.0f * K);
    EXPECT_EQ(v.getColor(), kyVec4_<float>(1, 0, 51.0f * K, 1));
}

struct ByteCase : kyTestSupport::NamedRow
{
    float value;
    unsigned char byte;
    unsigned short word;
};

// Scaling cuts off the fraction: 0.5 * 255 = 127.5 gives 127 and 0.003 * 65535 = 196.6 gives 196.
// The byte form is limited to 0..255, while the word form is not limited and keeps the low 16
// bits, so 1.5 gives 98302 - 65536 = 32766.
const ByteCase kByteCases[] = {
    {"Half", 0.5f, 127, 32767},        {"One", 1.0f, 255, 65535},
    {"AboveOneLimitsByteOnly", 1.5f, 255, 32766}, // low 16 bits of 98302
    {"Negative", -0.2f, 0, 52429},     // low 16 bits of -13107
    {"NaN", NAN, 0, 0},                {"Tiny", 0.003f, 0, 196},
};

class kyRGBAFloatBytes : public ::testing::TestWithParam<ByteCase>
{
};

TEST_P(kyRGBAFloatBytes, ByteAndWordForms)
{
    const ByteCase& c = GetParam();
    const kyRGBA colour = floats(c.value, 0, 0, 1);
    EXPECT_EQ(colour.getRedByte(), c.byte);
    unsigned char b[4];
    colour.getRGBA(b, 4);
    EXPECT_EQ(b[0], c.byte);
    unsigned short w[4];
    colour.getRGBA(w, 4);
    EXPECT_EQ(w[0], c.word);
    EXPECT_EQ(w[3], 65535);
}

INSTANTIATE_TEST_SUITE_P(kyRGBA, kyRGBAFloatBytes, ::testing::ValuesIn(kByteCases), kyTestSupport::RowName());

TEST(kyRGBA, PixelOutputNeverConverts)
{
    const kyRGBA c = fromBytes(255, 0x80, 1, 0);
    unsigned short w[4];
    c.getRGBA(w, 4);
    EXPECT_EQ(w[0], 65535);
    // A byte is widened by 257, so 0x80 * 257 = 0x8080 and 255 reaches exactly 65535.
    EXPECT_EQ(w[1], 0x8080);
    float f[4] = {9, 9, 9, 9};
    c.getRGBA(f, 3);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[2], K);
    EXPECT_EQ(f[3], 9.0f);
    kyHalf h[4];
    c.getRGBA(h, 4);
    EXPECT_EQ(h[0].bits(), 0x3C00);
    EXPECT_EQ(h[3].bits(), 0x0000);
    EXPECT_EQ(c.getFlags(), 255);

    // A count outside 1..4 writes nothing.
    unsigned char b[6] = {7, 7, 7, 7, 7, 7};
    c.getRGBA(b, 0);
    // Too large a count is refused here, whereas the pixel constructor treats 9 as 4.
    c.getRGBA(b, 5);
    EXPECT_EQ(b[0], 7);
    const kyRGBA fl = floats(0.5f, 0.25f, 3, 4);
    fl.getRGBA(f, 2);
    EXPECT_EQ(f[0], 0.5f);
    EXPECT_EQ(f[1], 0.25f);
    EXPECT_EQ(f[2], K);

    // An integer above 255 keeps its low bits in the byte and word forms.
    kyRGBA big = fromBytes(200, 0, 0, 0);
    big.add(fromBytes(100, 0, 0, 0));
    big.getRGBA(w, 1);
    // 300 * 257 = 77100, of which the low 16 bits are 11564.
    EXPECT_EQ(w[0], static_cast<unsigned short>(300 * 257));
}

TEST(kyRGBA, AddKeepsIntegersUnlimited)
{
    kyRGBA c = fromBytes(200, 10, 0, 255);
    c.add(fromBytes(100, 20, 0, 255));
    EXPECT_TRUE(c.isInteger(0));
    // The sum 300 is stored whole; only the byte view is cut to 300 - 256 = 44.
    EXPECT_EQ(c.getRedByte(), 44);
    EXPECT_EQ(c.getRed(), 300.0f * K);

    // This float, other integer: the other's value is added, the other stays.
    kyRGBA f = floats(0.5f, 0.5f, 0.5f, 0.5f);
    const kyRGBA other = fromBytes(255, 0, 0, 0);
    // Mixed forms meet as floats: 255 counts as 1.0, giving 0.5 + 1.0 = 1.5, and the integer
    // operand is read without being converted.
    f.add(other);
    EXPECT_EQ(f.getRed(), 1.5f);
    EXPECT_EQ(other.getFlags(), 255);
    // Other float: this converts.
    kyRGBA i = fromBytes(255, 0, 0, 0);
    i.add(floats(0.5f, 0, 0, 0));
    EXPECT_FALSE(i.isInteger(0));
    EXPECT_EQ(i.getRed(), 1.5f);
}

struct MulCase : kyTestSupport::NamedRow
{
    float factor;
    unsigned char flagsAfter;
    float redAfter; // as float value
};

// Integer components stay integers and drop the fraction: 255 * 0.3 = 76.5 gives 76. They may grow
// past 255, as 510 does, but a negative factor turns the colour into floats.
const MulCase kMulCases[] = {
    {"Half", 0.5f, 255, 127 * K},
    {"Quarter", 0.25f, 255, 63 * K},
    {"Truncating", 0.3f, 255, 76 * K},
    {"Enlarging", 2.0f, 255, 510 * K},
    {"One", 1.0f, 255, 1.0f},
    {"ZeroKeepsFlags", 0.0f, 255, 0.0f},
    {"NegativeConverts", -1.0f, 0, -1.0f},
};

class kyRGBAMul : public ::testing::TestWithParam<MulCase>
{
};

TEST_P(kyRGBAMul, IntegerColour)
{
    const MulCase& c = GetParam();
    kyRGBA colour = fromBytes(255, 0, 0, 255);
    colour.mul(c.factor);
    EXPECT_EQ(colour.getFlags(), c.flagsAfter);
    EXPECT_EQ(colour.getRed(), c.redAfter);
}

INSTANTIATE_TEST_SUITE_P(kyRGBA, kyRGBAMul, ::testing::ValuesIn(kMulCases), kyTestSupport::RowName());

TEST(kyRGBA, MulOfFloatComponents)
{
    kyRGBA c = floats(0.5f, 0.25f, 1, 1);
    c.setBlue(static_cast<unsigned char>(200));
    c.mul(0.5f);
    EXPECT_EQ(c.getRed(), 0.25f);
    EXPECT_EQ(c.getBlueByte(), 100);
    c.mul(0.0f);
    EXPECT_EQ(c.getGreen(), 0.0f);
    EXPECT_TRUE(c.isInteger(2));
}

TEST(kyRGBA, AlphaOperations)
{
    // Integer alpha 255: nothing changes, not even the flags.
    kyRGBA opaque = fromBytes(10, 20, 30, 255);
    opaque.divAlpha();
    EXPECT_EQ(opaque.getFlags(), 255);
    opaque.mulAlpha();
    EXPECT_EQ(opaque.getFlags(), 255);

    // An alpha of 0 has no quotient, so both divisions leave the colour as it is.
    kyRGBA clear = floats(0.5f, 0.5f, 0.5f, 0.0f);
    clear.divAlpha();
    EXPECT_EQ(clear.getRed(), 0.5f);
    clear.alphaDiv();
    EXPECT_EQ(clear.getRed(), 0.5f);

    kyRGBA half = fromBytes(255, 0, 51, 0);
    half.setAlpha(0.5f);
    // Only alpha is a float before this; the multiplication converts the rest, so red 255 becomes
    // 1.0 * 0.5.
    half.mulAlpha();
    EXPECT_EQ(half.getRed(), 0.5f);
    EXPECT_EQ(half.getFlags(), 0);
    half.divAlpha();
    EXPECT_EQ(half.getRed(), 1.0f);

    // divAlpha accepts a negative alpha, alphaDiv needs alpha > 0.
    kyRGBA negative = floats(0.5f, 0, 0, -0.5f);
    negative.alphaDiv();
    EXPECT_EQ(negative.getRed(), 0.5f);
    negative.divAlpha();
    EXPECT_EQ(negative.getRed(), -1.0f);
    kyRGBA byAlpha = fromBytes(51, 0, 0, 0);
    byAlpha.setAlpha(0.2f);
    byAlpha.alphaDiv();
    EXPECT_EQ(byAlpha.getFlags(), 0);
    EXPECT_EQ(byAlpha.getRed(), 51.0f * K / 0.2f);
}

TEST(kyRGBA, GrayInvertClampAndOperators)
{
    EXPECT_EQ(floats(1, 1, 1, 1).gray(), 1.0f);
    // The result is limited to 0..1, and NaN lands on the upper end, 1.
    EXPECT_EQ(floats(NAN, 0, 0, 1).gray(), 1.0f);
    EXPECT_EQ(floats(-1, -1, -1, 1).gray(), 0.0f);
    EXPECT_EQ(floats(0, 1, 0, 1).gray(), 0.614f);
    const kyRGBA white = fromBytes(255, 255, 255, 255);
    EXPECT_EQ(white.grayByte(), 255);
    EXPECT_EQ(white.getFlags(), 255);
    EXPECT_EQ(fromBytes(0, 100, 0, 0).grayByte(), 61);
    kyRGBA g = fromBytes(0, 255, 0, 0);
    // Sets alpha to 1 as well, although it was 0 before.
    g.toGray();
    EXPECT_EQ(g, floats(0.614f, 0.614f, 0.614f, 1));

    kyRGBA c = fromBytes(255, 0, 0, 255);
    c.invert();
    EXPECT_EQ(c, floats(0, 1, 1, 0));
    kyRGBA out = floats(1.5f, -0.5f, NAN, 0.5f);
    out.clamp();
    EXPECT_EQ(out, floats(1, 0, 1, 0.5f));

    // Comparison converts both operands; NaN is never equal.
    const kyRGBA red = fromBytes(255, 0, 0, 255);
    EXPECT_TRUE(red == floats(1, 0, 0, 1));
    // red is const, yet the comparison has turned its stored form into floats.
    EXPECT_EQ(red.getFlags(), 0);
    EXPECT_TRUE(floats(NAN, 0, 0, 0) != floats(NAN, 0, 0, 0));
    EXPECT_EQ(fromBytes(255, 0, 0, 0) + floats(0, 0.5f, 0, 1), floats(1, 0.5f, 0, 1));
    EXPECT_EQ(fromBytes(255, 255, 0, 255) * 0.5f, floats(0.5f, 0.5f, 0, 0.5f));
    EXPECT_EQ(floats(1, 2, 3, 4) / 2.0f, floats(0.5f, 1, 1.5f, 2));
}

TEST(kyRGBA, AsString)
{
    // The system's %f writes the shortest form of each value.
    EXPECT_STREQ(fromBytes(255, 0, 0, 255).asString("{%f,%f,%f,%f}").getString(), "{1,0,0,1}");
    EXPECT_STREQ(floats(0.5f, 0.25f, 2, -1).asString("{%f,%f,%f,%f}").getString(), "{0.5,0.25,2,-1}");
}

TEST(kyRGBA, Swizzles)
{
    // The identity with unit factors is an exact copy, integer flags included.
    const kyRGBA c = fromBytes(10, 20, 30, 40);
    // The selector has one hex digit per target, red in the lowest. Within a digit the bits 1, 2,
    // 4 and 8 pick red, green, blue and alpha as sources, so 0x8421 sends each component to
    // itself. The four factors follow, then the offset.
    const kyRGBA copy = c.getSwizzledRGBA(0x8421, 1, 1, 1, 1, 0);
    EXPECT_EQ(copy.getFlags(), 255);
    // Four component words and the flag byte.
    EXPECT_EQ(std::memcmp(&copy, &c, 17), 0);
    const kyRGBA doubled = c.getSwizzledRGBA(0x8421, 2, 1, 1, 1, 0);
    EXPECT_EQ(doubled.getFlags(), 0);
    EXPECT_EQ(doubled.getRed(), 10.0f * 2.0f * K);
    EXPECT_EQ(doubled.getGreen(), 20.0f * K);

    // Reversed order, f5 offsets, sums of several sources.
    const kyRGBA reversed = c.getSwizzledRGBA(0x1248, 1, 1, 1, 1, 0);
    EXPECT_EQ(reversed.getRed(), 40.0f * K);
    EXPECT_EQ(reversed.getAlpha(), 10.0f * K);
    // Digit 3 adds red and green, 0.25 + 0.5 = 0.75. Bit 19 adds the offset to alpha alone; red
    // gets none.
    const kyRGBA offset = floats(0.25f, 0.5f, 0, 0).getSwizzledRGBA(0x80003, 1, 1, 1, 1, 0.125f);
    EXPECT_EQ(offset.getRed(), 0.75f);
    EXPECT_EQ(offset.getGreen(), 0.0f);
    EXPECT_EQ(offset.getAlpha(), 0.125f);
    EXPECT_EQ(c.getSwizzledRGBA(1, 1, 1, 1, 1, 0), floats(10 * K, 0, 0, 0));

    // Index packing and unpacking.
    const kyRGBA packed = fromBytes(1, 0, 0, 255).getSwizzledRGBA(0x2000000, 1, 0, 0, 0, 0);
    EXPECT_EQ(packed.getRed(), 4.0f / 16777215.0f);
    EXPECT_EQ(packed.getGreen(), 0.0f);
    EXPECT_EQ(packed.getAlpha(), 0.0f);
    const kyRGBA unpacked = packed.getSwizzledRGBA(0x100000, 1, 0, 0, 0, 0);
    EXPECT_EQ(unpacked, floats(K, 0, 0, 0));
    // Unpacking replaces red, green and blue; alpha keeps its own sum.
    const kyRGBA withAlpha = packed.getSwizzledRGBA(0x101111, 1, 0, 0, 0, 0);
    EXPECT_EQ(withAlpha.getAlpha(), packed.getRed());
    // Float sources pack by their truncated byte forms.
    const kyRGBA floatPacked = floats(1.0f, 0.5f, 0, 0).getSwizzledRGBA(0x2000000, 1, 0, 0, 0, 0);
    const kyRGBA floatUnpacked = floatPacked.getSwizzledRGBA(0x100000, 1, 0, 0, 0, 0);
    EXPECT_EQ(floatUnpacked, floats(255 * K, 127 * K, 0, 0));
}

TEST(kyRGBA, EveryByteTripleRoundTrips)
{
    // Packed integer form, byte and word output, and the 24-bit index packing
    // and unpacking, for all 2^24 colours.
    unsigned int failures = 0;
    unsigned int firstFailure = 0;
    float unpackedFloats[3];
    unsigned char out[4];
    unsigned short words[4];
    // Over 16 million passes, so failures are counted and only the first colour is kept for one
    // report at the end.
    for (unsigned int rgb = 0; rgb < (1u << 24); ++rgb) {
        const kyRGBA c(rgb << 8 | 0x7F);
        c.getRGBA(out, 4);
        c.getRGBA(words, 3);
        // An index up to 16777215 fits the 24-bit significand of a float, which lets the round
        // trip be exact.
        const kyRGBA unpacked =
            c.getSwizzledRGBA(0x2000000, 1, 0, 0, 0, 0).getSwizzledRGBA(0x100000, 1, 0, 0, 0, 0);
        unpacked.getRGBA(unpackedFloats, 3);
        const unsigned int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        const bool ok = out[0] == r && out[1] == g && out[2] == b && out[3] == 0x7F && words[0] == r * 257 &&
                        words[2] == b * 257 && unpackedFloats[0] == static_cast<float>(r) * K &&
                        unpackedFloats[1] == static_cast<float>(g) * K &&
                        unpackedFloats[2] == static_cast<float>(b) * K;
        // failures++ runs only for a bad colour, and its old value is 0 for the first one alone.
        if (!ok && failures++ == 0)
            firstFailure = rgb;
    }
    EXPECT_EQ(failures, 0u) << "first failing colour 0x" << std::hex << firstFailure;
}

} // namespace
