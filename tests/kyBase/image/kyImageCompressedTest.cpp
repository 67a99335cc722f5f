/*
 * Tests how images in DXT, EAC and ETC2 block formats are decoded, accessed and flipped. Most
 * tests assemble compressed blocks as bytes, wrap them in an image through kyImageBlockSupport,
 * and compare decoded pixels, raw bytes or layout fields with worked values. Reading or writing a
 * pixel decodes the whole image for good, so checks on the compressed state have to come before
 * pixel access. Where change flags matter, the mask of consumer 0 is cleared after the setup, so
 * that a flag seen later comes from the call under test.
 */
#include "kyImage.h"

#include "kyImageBlockSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

/// One DXT1 colour word: c0, c1 and the same 2-bit code for every pixel.
unsigned long long compressedTestColourWord(unsigned int c0, unsigned int c1, unsigned int code)
{
    // The code fills sixteen 2-bit fields and must lie in 0 to 3, or it would spill into the next
    // pixel's field. Code 2, for example, gives 0xAAAAAAAA, which then moves to the upper half of
    // the word above the two colours.
    unsigned long long indices = 0;
    for (unsigned int i = 0; i < 16; ++i)
        indices |= static_cast<unsigned long long>(code) << (2 * i);
    return c0 | (static_cast<unsigned long long>(c1) << 16) | (indices << 32);
}

// DXT blocks store their words with the low byte first, so c0 comes first in memory. The EAC and
// ETC2 tests use putBig64 instead, as those formats put the high byte first.
kyImageBlockSupport::Blocks compressedTestLittle(std::initializer_list<unsigned long long> words)
{
    kyImageBlockSupport::Blocks blocks;
    for (const unsigned long long w : words)
        kyImageBlockSupport::putLittle64(blocks, w);
    return blocks;
}

/// The decoded pixel (0, 0) of a one-block image as bytes.
std::vector<int> compressedTestFirstPixel(kyImageType type, const kyImageBlockSupport::Blocks& blocks)
{
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(type, 4, 4, blocks);
    // No explicit uncompress is needed, since getPixel decodes the image first.
    const kyRGBA colour = image->getPixel(0, 0, 0);
    return {colour.getRedByte(), colour.getGreenByte(), colour.getBlueByte(), colour.getAlphaByte()};
}

// --- Worked values -------------------------------------------------------------------------

struct WorkedCase : kyTestSupport::NamedRow
{
    kyImageType type;
    kyImageBlockSupport::Blocks blocks;
    std::vector<int> rgba;
};

// Results are cut off, not rounded: the midpoint of red and blue, 127.5, is stored as 127, and 6 /
// 7 of 255, about 218.57, as 218. The order of c0 and c1 selects the DXT1 mode, so 0xF800 before
// 0x001F has four colours and the reverse order has three. The DXT5 pattern 0x492492492492 is the
// 3-bit code 2 repeated for 16 pixels.
const WorkedCase kWorkedCases[] = {
    // Red and blue, four-colour mode: (2 c0 + c1) / 3 and (c0 + 2 c1) / 3 in floats.
    {{"Dxt1Code2"}, KY_IMAGE_TYPE_RGB_DXT1, compressedTestLittle({compressedTestColourWord(0xF800, 0x001F, 2)}),
     {170, 0, 85, 255}},
    {{"Dxt1Code3"}, KY_IMAGE_TYPE_RGB_DXT1, compressedTestLittle({compressedTestColourWord(0xF800, 0x001F, 3)}),
     {85, 0, 170, 255}},
    // The 5-bit value 16 gives trunc(16 / 31 x 255) = 131 (bit replication would give 132).
    {{"Dxt1FloatExpansion"}, KY_IMAGE_TYPE_RGB_DXT1,
     compressedTestLittle({compressedTestColourWord(16u << 11, 0, 0)}), {131, 0, 0, 255}},
    // c0 = c1: three-colour mode, code 3 is black, opaque or transparent.
    {{"Dxt1ThreeColourBlack"}, KY_IMAGE_TYPE_RGB_DXT1,
     compressedTestLittle({compressedTestColourWord(0x07E0, 0x07E0, 3)}), {0, 0, 0, 255}},
    {{"RgbaDxt1ThreeColourBlack"}, KY_IMAGE_TYPE_RGBA_DXT1,
     compressedTestLittle({compressedTestColourWord(0x07E0, 0x07E0, 3)}), {0, 0, 0, 0}},
    {{"RgbaDxt1ThreeColourMiddle"}, KY_IMAGE_TYPE_RGBA_DXT1,
     compressedTestLittle({compressedTestColourWord(0x001F, 0xF800, 2)}), {127, 0, 127, 255}},
    // DXT3 always decodes four colours: code 3 is (c0 + 2 c1) / 3, alpha 5 / 15.
    {{"Dxt3NeverBlack"}, KY_IMAGE_TYPE_RGBA_DXT3,
     compressedTestLittle({0x5555555555555555ull, compressedTestColourWord(0x07E0, 0x07E0, 3)}), {0, 255, 0, 85}},
    // a0 = 255, a1 = 0, code 2: 6 / 7 stored as 218.
    {{"Dxt5AlphaSixSevenths"}, KY_IMAGE_TYPE_RGBA_DXT5,
     compressedTestLittle({0x00FFull | (0x492492492492ull << 16), compressedTestColourWord(0xFFFF, 0xFFFF, 0)}),
     {255, 255, 255, 218}},
    // a0 <= a1: codes 6 and 7 are 0 and 1.
    {{"Dxt5AlphaCode7"}, KY_IMAGE_TYPE_RGBA_DXT5,
     compressedTestLittle({0x5010ull | (0xFFFFFFFFFFFFull << 16), compressedTestColourWord(0, 0, 0)}), {0, 0, 0, 255}},
};

class kyImageWorkedBlock : public ::testing::TestWithParam<WorkedCase>
{
};

TEST_P(kyImageWorkedBlock, DecodesToTheWorkedValue)
{
    const WorkedCase& row = GetParam();
    EXPECT_EQ(compressedTestFirstPixel(row.type, row.blocks), row.rgba);
}

INSTANTIATE_TEST_SUITE_P(kyImage, kyImageWorkedBlock, ::testing::ValuesIn(kWorkedCases), kyTestSupport::RowName());

TEST(kyImageCompressed, R11WithMultiplierZeroAddsTheModifierOnce)
{
    // B = 128, M = 0, T = 0, every index 0 (modifier -3).
    kyImageBlockSupport::Blocks blocks;
    // The base 128 scales to 128 x 8 = 1024, and 4 is added for rounding. With multiplier 0 the
    // modifier -3 is added as it is instead of being scaled by 8, which gives 1025 / 2047.
    kyImageBlockSupport::putBig64(blocks, 0x8000000000000000ull);
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_R11_EAC, 4, 4, blocks);
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 4; ++x)
            EXPECT_FLOAT_EQ(image->getPixel(x, y, 0).getRed(), (1024.0f + 4.0f - 3.0f) / 2047.0f) << x << "," << y;
}

// --- The decoded image -----------------------------------------------------------------------

struct DecodedLayoutCase : kyTestSupport::NamedRow
{
    kyImageType type;
    // Size of one compressed 4 x 4 block; the fields after it describe the image once it is
    // decoded.
    unsigned int blockBytes;
    kyImageFormat format;
    kyComponentType componentType;
    unsigned int components;
    unsigned int alignment;
    float bytesPerComponent;
};

// The DXT and ETC2 colour formats decode to bytes with rows aligned to 4, the R11 and RG11 formats
// to floats. RG11 has two stored channels but decodes to three components, so its alignment of 12
// is one pixel of 3 x 4 bytes.
const DecodedLayoutCase kDecodedLayoutCases[] = {
    {{"RgbDxt1"}, KY_IMAGE_TYPE_RGB_DXT1, 8, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f},
    {{"RgbaDxt1"}, KY_IMAGE_TYPE_RGBA_DXT1, 8, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f},
    {{"RgbaDxt3"}, KY_IMAGE_TYPE_RGBA_DXT3, 16, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f},
    {{"RgbaDxt5"}, KY_IMAGE_TYPE_RGBA_DXT5, 16, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f},
    {{"R11"}, KY_IMAGE_TYPE_R11_EAC, 8, KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_FLOAT, 1, 1, 4.0f},
    {{"Rg11"}, KY_IMAGE_TYPE_RG11_EAC, 16, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_FLOAT, 3, 12, 4.0f},
    {{"Rgb8Etc2"}, KY_IMAGE_TYPE_RGB8_ETC2, 8, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f},
    {{"Rgb8A1Etc2"}, KY_IMAGE_TYPE_RGB8A1_ETC2, 8, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f},
    {{"Rgba8Etc2Eac"}, KY_IMAGE_TYPE_RGBA8_ETC2_EAC, 16, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4,
     1.0f},
};

class kyImageDecodedLayout : public ::testing::TestWithParam<DecodedLayoutCase>
{
};

TEST_P(kyImageDecodedLayout, UncompressSetsTheLayoutDropsSubImagesAndRaisesBothFeatures)
{
    const DecodedLayoutCase& row = GetParam();
    kyImageBlockSupport::Words words(31);
    kyImageBlockSupport::Blocks blocks;
    // An 8 x 8 image has 2 x 2 blocks, and the words are 8 bytes long: 4 words for 8-byte blocks,
    // 8 words for 16-byte blocks.
    for (unsigned int i = 0; i < 4 * row.blockBytes / 8; ++i)
        kyImageBlockSupport::putLittle64(blocks, words.next());
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(row.type, 8, 8, blocks);
    // Added so that the checks below can see uncompress drop it.
    image->addSubImage(kyImageBlockSupport::image(row.type, 4, 4, blocks).get());
    ASSERT_TRUE(image->isCompressed());
    // Clears what creating the image and adding the sub-image may have raised; otherwise the
    // feature checks below would prove nothing about uncompress.
    image->resetFeatureMask(0xFFFFFFFFu, 0);

    ASSERT_TRUE(image->uncompress());
    EXPECT_FALSE(image->isCompressed());
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_CUSTOM);
    EXPECT_EQ(image->getFormat(), row.format);
    EXPECT_EQ(image->getComponentType(), row.componentType);
    EXPECT_EQ(image->getComponents(), row.components);
    EXPECT_EQ(image->getAlignment(), row.alignment);
    EXPECT_EQ(image->getBytesPerComponent(), row.bytesPerComponent);
    EXPECT_TRUE(image->hasCreatedArray());
    EXPECT_EQ(image->getArray().getSize(), image->getArraySize(8, 8, 1));
    EXPECT_FALSE(image->hasSubImage());
    EXPECT_EQ(image->getSubImage(0), nullptr);
    EXPECT_TRUE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT | KY_IMAGE_FEATURE_LAYOUT, 0));
    EXPECT_TRUE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
    EXPECT_TRUE(image->checkFeature(KY_IMAGE_FEATURE_LAYOUT, 0));
    // A second call has nothing to do.
    const std::vector<unsigned char> decoded(reinterpret_cast<const unsigned char*>(image->getArray().getData()),
                                             reinterpret_cast<const unsigned char*>(image->getArray().getData()) +
                                                 image->getArray().getSize());
    // The bytes were copied before this call because the image's own array could be changed by it.
    EXPECT_TRUE(image->uncompress());
    EXPECT_EQ(std::memcmp(image->getArray().getData(), decoded.data(), decoded.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(kyImage, kyImageDecodedLayout, ::testing::ValuesIn(kDecodedLayoutCases),
                         kyTestSupport::RowName());

TEST(kyImageCompressed, Rg11LeavesBlueAtZero)
{
    kyImageBlockSupport::Blocks blocks;
    // The first word is red, with base 128: 1024 + 4 - 3 = 1025. The second is green, with base
    // 64: 512 + 4 - 3 = 513. The indices are 0 throughout, so the far corner pixel shows the same
    // values as the rest.
    kyImageBlockSupport::putBig64(blocks, 0x8000000000000000ull);
    kyImageBlockSupport::putBig64(blocks, 0x4000000000000000ull);
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_RG11_EAC, 4, 4, blocks);
    const kyRGBA colour = image->getPixel(3, 3, 0);
    EXPECT_FLOAT_EQ(colour.getRed(), 1025.0f / 2047.0f);
    EXPECT_FLOAT_EQ(colour.getGreen(), 513.0f / 2047.0f);
    EXPECT_EQ(colour.getBlue(), 0.0f);
    EXPECT_EQ(colour.getAlpha(), 1.0f);
}

TEST(kyImageCompressed, EdgeBlocksAreDecodedClippedToTheImage)
{
    // 5 x 3: two blocks in one block row, as files store them. Block 0 is
    // red, block 1 blue.
    const kyImageBlockSupport::Blocks blocks =
        compressedTestLittle({compressedTestColourWord(0xF800, 0xF800, 0), compressedTestColourWord(0x001F, 0x001F, 0)});
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB_DXT1, 5, 3, blocks);
    ASSERT_TRUE(image->uncompress());
    // A row of 5 RGB pixels takes 15 bytes and is padded to 16 by the alignment of 4.
    EXPECT_EQ(image->getArray().getSize(), 3u * 16u);
    for (unsigned int y = 0; y < 3; ++y) {
        // Columns 3 and 4 lie on either side of the block border: the last column of the red block
        // and the only visible column of the blue one.
        EXPECT_EQ(image->getPixel(3, y, 0).getRedByte(), 255) << y;
        EXPECT_EQ(image->getPixel(4, y, 0).getBlueByte(), 255) << y;
        EXPECT_EQ(image->getPixel(4, y, 0).getRedByte(), 0) << y;
    }

    // Smaller than one block: the block's top-left corner.
    kyRefPointer<kyImage> tiny = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB8_ETC2, 1, 1, {0xF0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(tiny->uncompress());
    ASSERT_TRUE(tiny->hasCreatedArray());
    // Individual mode, red 15 and table 0: index 0 adds 2 to each channel.
    const kyRGBA corner = tiny->getPixel(0, 0, 0);
    // The 4-bit red 15 expands to 255, and adding 2 is clamped there, while green goes from 0 to
    // 2.
    EXPECT_EQ(corner.getRedByte(), 255);
    EXPECT_EQ(corner.getGreenByte(), 2);
}

// A failed decode must leave the image exactly as it was: format, bytes, sub-images and change
// flags. Otherwise a caller could end up with a decoded layout over compressed data.
TEST(kyImageCompressed, AShortBlockArrayLeavesTheImageAsItWas)
{
    // 8 x 5 needs 2 x 2 blocks; only 3 are there.
    kyImageBlockSupport::Words words(5);
    kyImageBlockSupport::Blocks blocks;
    for (unsigned int i = 0; i < 3; ++i)
        kyImageBlockSupport::putLittle64(blocks, words.next());
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGBA_DXT1, 8, 5, blocks);
    image->addSubImage(new kyImage());
    image->resetFeatureMask(0xFFFFFFFFu, 0);

    // These three calls all need decoded pixels: DXT5 is not the stored format, and a height of 5
    // does not fill whole block rows. They fail together because 24 bytes are present where 32 are
    // needed.
    EXPECT_FALSE(image->uncompress());
    EXPECT_FALSE(image->compress(KY_IMAGE_FORMAT_RGBA_S3TC_DXT5));
    EXPECT_FALSE(image->flipVertical());
    EXPECT_EQ(image->getFormat(), KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_RGBA_DXT1);
    EXPECT_TRUE(image->hasCreatedArray());
    EXPECT_TRUE(image->hasSubImage());
    // The size is asserted first, so that the memcmp cannot read past a shorter array.
    ASSERT_EQ(image->getArray().getSize(), blocks.size());
    EXPECT_EQ(std::memcmp(image->getArray().getData(), blocks.data(), blocks.size()), 0);
    EXPECT_FALSE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
    EXPECT_FALSE(image->checkFeature(KY_IMAGE_FEATURE_LAYOUT, 0));

    kyMessageCapture capture;
    // A failed read still returns a colour, with alpha 1, and reports the problem through a
    // message. The failed write below sends its own message and leaves the blocks alone.
    const kyRGBA colour = image->getPixel(0, 0, 0);
    EXPECT_EQ(colour.getAlpha(), 1.0f);
    image->setPixel(0, 0, colour, 0);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "getPixel failed to uncompress image");
    EXPECT_EQ(lines[1].text, "setPixel failed to uncompress image");
    EXPECT_EQ(std::memcmp(image->getArray().getData(), blocks.data(), blocks.size()), 0);
}

TEST(kyImageCompressed, PixelAccessDecodesForGood)
{
    const kyImageBlockSupport::Blocks blocks = compressedTestLittle({compressedTestColourWord(0xF800, 0x001F, 2)});
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB_DXT1, 4, 4, blocks);
    // Even a read changes the storage: the image is plain RGB afterwards, so code that still needs
    // the blocks must copy them before it asks for a pixel.
    EXPECT_EQ(image->getPixel(2, 2, 0).getRedByte(), 170);
    EXPECT_FALSE(image->isCompressed());
    EXPECT_EQ(image->getFormat(), KY_IMAGE_FORMAT_RGB);

    kyRefPointer<kyImage> written = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGBA_DXT1, 4, 4, blocks);
    // The write also has to decode first; otherwise the other 15 pixels of the block would be
    // lost.
    written->setPixel(0, 0, kyRGBA(static_cast<unsigned char>(1), 2, 3, 4), 0);
    EXPECT_EQ(written->getFormat(), KY_IMAGE_FORMAT_RGBA);
    EXPECT_EQ(written->getPixel(0, 0, 0), kyRGBA(static_cast<unsigned char>(1), 2, 3, 4));
    // The rest of the block is the decoded colour, not a cleared array.
    EXPECT_EQ(written->getPixel(1, 0, 0).getRedByte(), 170);
}

TEST(kyImageCompressed, CompressOnlyConfirmsAnExistingCompression)
{
    // Uncompressed: false and unchanged.
    kyRefPointer<kyImage> plain = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    plain->setSize(4, 4, 1);
    plain->createArray(true);
    EXPECT_FALSE(plain->compress(KY_IMAGE_FORMAT_RGB_S3TC_DXT1));
    EXPECT_EQ(plain->getFormat(), KY_IMAGE_FORMAT_RGB);
    EXPECT_EQ(plain->getImageType(), KY_IMAGE_TYPE_RGB_8);

    // Sixteen bytes are one DXT5 block, enough for a 4 x 4 image.
    kyImageBlockSupport::Blocks blocks(16, 0);
    // The same format: true, still compressed.
    kyRefPointer<kyImage> same = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGBA_DXT5, 4, 4, blocks);
    EXPECT_TRUE(same->compress(KY_IMAGE_FORMAT_RGBA_S3TC_DXT5));
    EXPECT_TRUE(same->isCompressed());
    // Another format: decoded, false.
    kyRefPointer<kyImage> other = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGBA_DXT5, 4, 4, blocks);
    // The result false does not mean that nothing happened: the image has lost its compression,
    // unlike the plain image above, which is returned untouched.
    EXPECT_FALSE(other->compress(KY_IMAGE_FORMAT_RGB_S3TC_DXT1));
    EXPECT_FALSE(other->isCompressed());
    EXPECT_EQ(other->getFormat(), KY_IMAGE_FORMAT_RGBA);
}

// --- The vertical flip ---------------------------------------------------------------------

struct FlipCase : kyTestSupport::NamedRow
{
    kyImageType type;
    unsigned int blockBytes;
    /// An ETC2 colour block at this byte offset of each block (-1: none),
    /// and whether it reads bit 33 as the opaque flag.
    int etcOffset;
    bool punchThrough;
};

// The RGBA8 row has offset 8 because the alpha block fills the first 8 bytes and the colour block
// follows it. The DXT and EAC rows need no filtering and use -1.
const FlipCase kFlipCases[] = {
    {{"RgbDxt1"}, KY_IMAGE_TYPE_RGB_DXT1, 8, -1, false},
    {{"RgbaDxt1"}, KY_IMAGE_TYPE_RGBA_DXT1, 8, -1, false},
    {{"RgbaDxt3"}, KY_IMAGE_TYPE_RGBA_DXT3, 16, -1, false},
    {{"RgbaDxt5"}, KY_IMAGE_TYPE_RGBA_DXT5, 16, -1, false},
    {{"R11"}, KY_IMAGE_TYPE_R11_EAC, 8, -1, false},
    {{"Rg11"}, KY_IMAGE_TYPE_RG11_EAC, 16, -1, false},
    {{"Rgb8Etc2"}, KY_IMAGE_TYPE_RGB8_ETC2, 8, 0, false},
    {{"Rgb8A1Etc2"}, KY_IMAGE_TYPE_RGB8A1_ETC2, 8, 0, true},
    {{"Rgba8Etc2Eac"}, KY_IMAGE_TYPE_RGBA8_ETC2_EAC, 16, 8, false},
};

/// Random blocks for a flip comparison: ETC2 colour blocks in planar mode,
/// and differential ones with a top and bottom half whose green, red or
/// blue delta is -4 (which the flip cannot keep exactly), are redrawn.
kyImageBlockSupport::Blocks compressedTestFlipBlocks(const FlipCase& row, unsigned int count, unsigned int seed)
{
    // The seed makes the blocks repeatable, so a failing case can be run again with the same data.
    kyImageBlockSupport::Words words(seed);
    kyImageBlockSupport::Blocks blocks;
    // Runs until enough blocks are accepted; a rejected one is skipped and the next random words
    // are tried, so the number of words drawn varies.
    while (blocks.size() < count * row.blockBytes) {
        kyImageBlockSupport::Blocks block;
        for (unsigned int i = 0; i < row.blockBytes / 8; ++i)
            kyImageBlockSupport::putBig64(block, words.next());
        if (row.etcOffset >= 0) {
            const unsigned long long w = kyImageBlockSupport::big64(block.data() + row.etcOffset);
            const kyImageBlockSupport::EtcMode mode = kyImageBlockSupport::etcMode(w, row.punchThrough);
            if (mode == kyImageBlockSupport::ETC_PLANAR)
                continue;
            // The deltas are 3-bit two's complement numbers from -4 to 3, so the stored value 4
            // means -4. Its opposite, +4, does not fit. Red, green and blue sit at bits 56, 48 and
            // 40.
            const bool minusFour = ((w >> 56) & 7) == 4 || ((w >> 48) & 7) == 4 || ((w >> 40) & 7) == 4;
            // Bit 32 set means that the halves lie on top of each other. Only then does a vertical
            // flip exchange them and negate the deltas, so side-by-side blocks may keep a delta of
            // -4.
            if (mode == kyImageBlockSupport::ETC_DIFFERENTIAL && ((w >> 32) & 1) && minusFour)
                continue;
        }
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    return blocks;
}

class kyImageBlockFlip : public ::testing::TestWithParam<FlipCase>
{
};

TEST_P(kyImageBlockFlip, EqualsDecodeThenFlip)
{
    const FlipCase& row = GetParam();
    struct Size
    {
        unsigned int width;
        unsigned int height;
    };
    // Two block rows, three (a middle row flipped in place), one, and a
    // width that leaves a partial block column.
    for (const Size size : {Size{8, 8}, Size{4, 12}, Size{8, 4}, Size{6, 8}}) {
        // The width is rounded up to whole blocks, while the heights used here are multiples of
        // four: 6 x 8 gives ((6 + 3) / 4) x (8 / 4) = 2 x 2 = 4 blocks.
        const unsigned int count = ((size.width + 3) / 4) * (size.height / 4);
        // The seed is built from the size, 808 for 8 x 8 and 412 for 4 x 12, so that the sizes do
        // not share the same blocks.
        const kyImageBlockSupport::Blocks blocks = compressedTestFlipBlocks(row, count, size.width * 100 + size.height);
        kyRefPointer<kyImage> flipped = kyImageBlockSupport::image(row.type, size.width, size.height, blocks);
        kyRefPointer<kyImage> expected = kyImageBlockSupport::image(row.type, size.width, size.height, blocks);
        flipped->resetFeatureMask(0xFFFFFFFFu, 0);

        ASSERT_TRUE(flipped->flipVertical());
        // Block-wise: still compressed, nothing raised.
        EXPECT_TRUE(flipped->isCompressed());
        EXPECT_EQ(flipped->getImageType(), row.type);
        EXPECT_FALSE(flipped->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
        EXPECT_FALSE(flipped->checkFeature(KY_IMAGE_FEATURE_LAYOUT, 0));

        // The two images take opposite routes: one was flipped as blocks and is now decoded, the
        // other is decoded and then flipped row by row. Equal bytes show that the block flip moves
        // pixels exactly as the plain flip does.
        ASSERT_TRUE(flipped->uncompress());
        ASSERT_TRUE(expected->uncompress());
        ASSERT_TRUE(expected->flipVertical());
        ASSERT_EQ(flipped->getArray().getSize(), expected->getArray().getSize());
        EXPECT_EQ(std::memcmp(flipped->getArray().getData(), expected->getArray().getData(),
                              expected->getArray().getSize()),
                  0)
            << size.width << " x " << size.height;
    }
}

INSTANTIATE_TEST_SUITE_P(kyImage, kyImageBlockFlip, ::testing::ValuesIn(kFlipCases), kyTestSupport::RowName());

TEST(kyImageCompressed, FlipOfTwoDxt1BlockRowsExchangesAndReversesThem)
{
    // Colour words: c0 and c1 in the low 32 bits, then one index byte per pixel row.
    const unsigned long long top = 0xFFAA55000000F800ull;
    // Stored low byte first, the index rows of this block are 1B, 2B, 3B, 4B. Reversed, they read
    // back as the upper half 0x1B2B3B4B in the expected word, which also moves to the front.
    const unsigned long long bottom = 0x4B3B2B1B001F0000ull;
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB_DXT1, 4, 8, compressedTestLittle({top, bottom}));
    ASSERT_TRUE(image->flipVertical());
    // Colours stay, the index bytes (one per pixel row) are reversed.
    EXPECT_EQ(std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(image->getArray().getData()),
                                         reinterpret_cast<const unsigned char*>(image->getArray().getData()) + 16),
              compressedTestLittle({0x1B2B3B4B001F0000ull, 0x0055AAFF0000F800ull}));
}

// A planar block describes a colour gradient by three colours and has no index rows to reverse, so
// the flip can move it but leaves its content alone. That is why the random flip comparison avoids
// planar blocks.
TEST(kyImageCompressed, FlipKeepsPlanarBlocksAsTheyAre)
{
    const std::vector<unsigned long long> planar =
        kyImageBlockSupport::etcWords(kyImageBlockSupport::ETC_PLANAR, false, true, 2, 17);
    kyImageBlockSupport::Blocks blocks;
    for (const unsigned long long w : planar)
        kyImageBlockSupport::putBig64(blocks, w);
    // At 4 x 8 the image is one block wide and two high, so the two words are exactly the two
    // block rows that trade places.
    kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB8_ETC2, 4, 8, blocks);
    ASSERT_TRUE(image->flipVertical());
    const unsigned char* data = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    // The two blocks changed places, their bits did not.
    EXPECT_EQ(kyImageBlockSupport::big64(data), planar[1]);
    EXPECT_EQ(kyImageBlockSupport::big64(data + 8), planar[0]);
}

TEST(kyImageCompressed, FlipExchangesTheHalvesOfTopAndBottomEtc2Blocks)
{
    // Fields of a big-endian ETC2 word: bases and deltas (or the second
    // bases) at 59/56, 51/48, 43/40, tables at 37 and 34, bit 33
    // differential, bit 32 the flip bit (halves on top of each other).
    const auto word = [](unsigned long long r, unsigned long long dr, unsigned long long g, unsigned long long dg,
                         unsigned long long b, unsigned long long db, unsigned long long t1, unsigned long long t2,
                         unsigned long long differential) {
        // The values are not masked, so each must fit its field: 5 bits for a base, 3 for a delta
        // or a table. The low 32 bits, the pixel indices, stay 0, and reversing their rows changes
        // nothing; the comparison is thus about colours and tables alone.
        return (r << 59) | (dr << 56) | (g << 51) | (dg << 48) | (b << 43) | (db << 40) | (t1 << 37) | (t2 << 34) |
               (differential << 33) | (1ull << 32);
    };
    struct FlipWordCase
    {
        const char* what;
        unsigned long long before;
        unsigned long long after;
    };
    // In the differential case green starts at 5 with delta 2: the new base is 5 + 2 = 7, and the
    // delta becomes -2, stored as 6. The table numbers 1 and 5 trade places, since each belongs to
    // one half.
    const FlipWordCase cases[] = {
        // Differential: the second colour becomes the base, the deltas change
        // sign; -4 cannot become +4 and is stored as +3 (red 10 - 4 = 6, then 6 + 3).
        {"differential", word(10, 4, 5, 2, 20, 0, 1, 5, 1), word(6, 3, 7, 6, 20, 0, 5, 1, 1)},
        // Individual (4-bit halves: red at 60 and 56, and so on): the halves change places.
        {"individual", (0x1ull << 60) | (0x2ull << 56) | (0x3ull << 52) | (0x4ull << 48) | (0x5ull << 44) |
                           (0x6ull << 40) | (2ull << 37) | (3ull << 34) | (1ull << 32),
         (0x2ull << 60) | (0x1ull << 56) | (0x4ull << 52) | (0x3ull << 48) | (0x6ull << 44) | (0x5ull << 40) |
             (3ull << 37) | (2ull << 34) | (1ull << 32)},
    };
    for (const FlipWordCase& c : cases) {
        kyImageBlockSupport::Blocks blocks;
        kyImageBlockSupport::putBig64(blocks, c.before);
        // A single block row has no partner to trade with, so this covers the flip of a block in
        // place.
        kyRefPointer<kyImage> image = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB8_ETC2, 4, 4, blocks);
        ASSERT_TRUE(image->flipVertical());
        EXPECT_EQ(kyImageBlockSupport::big64(reinterpret_cast<const unsigned char*>(image->getArray().getData())),
                  c.after)
            << c.what;
    }
}

// With 6 rows the lower blocks are half filled, so a flip would have to move pixel rows across
// block borders. Exchanging whole blocks cannot do that, and the image ends up uncompressed.
TEST(kyImageCompressed, FlipOfAHeightThatIsNotAMultipleOfFourDecodesFirst)
{
    kyImageBlockSupport::Words words(9);
    kyImageBlockSupport::Blocks blocks;
    for (unsigned int i = 0; i < 4; ++i)
        kyImageBlockSupport::putLittle64(blocks, words.next());
    // Height 6 uses all four blocks, height 3 just the first two; a block array longer than needed
    // is accepted.
    for (const unsigned int height : {6u, 3u}) {
        kyRefPointer<kyImage> flipped = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB_DXT1, 8, height, blocks);
        kyRefPointer<kyImage> expected = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB_DXT1, 8, height, blocks);
        ASSERT_TRUE(flipped->flipVertical());
        EXPECT_FALSE(flipped->isCompressed());
        ASSERT_TRUE(expected->uncompress());
        // Row y must equal row height - 1 - y of the unflipped image; for height 6, row 0 is
        // compared with row 5.
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < 8; ++x)
                EXPECT_EQ(flipped->getPixel(x, y, 0), expected->getPixel(x, height - 1 - y, 0)) << x << "," << y;
    }
}

// Sizes of zero are a valid case, not an error: the flip reports success and must not touch the
// empty array.
TEST(kyImageCompressed, FlipOfRowsWithoutBytesChangesNothing)
{
    // No bytes per component: rows of size 0 over an empty array.
    kyImage plain;
    plain.setFormat(KY_IMAGE_FORMAT_RGB);
    plain.setComponentType(KY_COMPONENT_TYPE_FLOAT);
    plain.setComponents(3);
    plain.setSize(5, 3, 1);
    EXPECT_TRUE(plain.flipVertical());
    // No block columns.
    kyRefPointer<kyImage> blocks = kyImageBlockSupport::image(KY_IMAGE_TYPE_RGB_DXT1, 0, 8, {});
    // The width is 0 but the height is a multiple of four, so the image takes the block-wise way
    // and remains compressed.
    EXPECT_TRUE(blocks->flipVertical());
    EXPECT_TRUE(blocks->isCompressed());
}

TEST(kyImageCompressed, PlainFlipExchangesRowsOfEachLayout)
{
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    image->setSize(2, 3, 1);
    // Marks the rows with red 1, 2 and 3 in the second column. After the flip they read 3, 2, 1,
    // which is 3 - y, and the middle row keeps its 2.
    for (unsigned int y = 0; y < 3; ++y)
        image->setPixel(1, y, kyRGBA(static_cast<unsigned char>(y + 1), 0, 0, 255), 0);
    // Must follow the pixel writes, so that the content flag checked at the end can come from the
    // flip alone.
    image->resetFeatureMask(0xFFFFFFFFu, 0);
    ASSERT_TRUE(image->flipVertical());
    for (unsigned int y = 0; y < 3; ++y)
        EXPECT_EQ(image->getPixel(1, y, 0).getRedByte(), 3 - y);
    // As with the block-wise flip, no content change is raised, so a consumer that relies on the
    // feature mask does not learn of the flip from it.
    EXPECT_FALSE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
}

} // namespace
