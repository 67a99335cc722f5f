/*
 * Checks the DDS image manager on fixture files and on files built in memory, comparing its levels
 * with OpenSceneGraph's reading and libsquish's decoding of the same data. DdsBuild keeps header
 * fields and level bytes apart, so a test can let them contradict each other; its bytes() gives
 * the file, which goes straight to the loader or through the fixture folder, where OpenSceneGraph
 * can open it too. Tables of rows drive the parameterised tests for formats, levels and refusals.
 * A loaded image is the top level itself, and its sub images are the smaller levels in falling
 * order.
 */
#include "kyImageManager_dds.h"

#include "ddsHeader.h"
#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageOracles.h"
#include "kyImagePixelLimit.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"
#include "kyTextureOracles.h"

#include <gtest/gtest.h>

#include <squish.h>

#include <string>
#include <vector>

namespace {

namespace ddsSupport = kyTextureTestSupport;

// --- Building DDS files in the tests ------------------------------------------------------

void ddsPut(std::vector<unsigned char>& out, unsigned int value)
{
    // Least significant byte first, as DDS files store their numbers: 124 becomes 124, 0, 0, 0.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

/// A DDS file: magic, the 124-byte header and the levels' data as given.
struct DdsBuild
{
    // The defaults describe a 4 x 4 DXT1 file of one level, without its data. The fields go into
    // the header as they stand and nothing is derived from levels, so mipMapCount has to be set to
    // match unless a mismatch is the point of the test.
    unsigned int width = 4;
    unsigned int height = 4;
    unsigned int mipMapCount = 1;
    unsigned int pixelFlags = ddsPixelFormat::FLAG_FOURCC;
    unsigned int fourCC = ddsPixelFormat::FOURCC_DXT1;
    unsigned int bits = 0;
    unsigned int masks[4] = {0, 0, 0, 0};
    std::vector<std::vector<unsigned char>> levels;

    std::vector<unsigned char> bytes() const
    {
        // The fields follow the file's order, with height before width. Seven numbers make 28
        // bytes, then 44 zeros, 32 bytes of pixel format, 4 and 16 make 124. With the magic the
        // level data starts at byte 128, which the test of cut files relies on.
        std::vector<unsigned char> out = {'D', 'D', 'S', ' '};
        ddsPut(out, 124);
        ddsPut(out, 0x1007 | (mipMapCount > 1 ? 0x20000 : 0));
        ddsPut(out, height);
        ddsPut(out, width);
        ddsPut(out, 0);
        ddsPut(out, 0);
        ddsPut(out, mipMapCount);
        out.insert(out.end(), 44, 0);
        ddsPut(out, 32);
        ddsPut(out, pixelFlags);
        ddsPut(out, fourCC);
        ddsPut(out, bits);
        for (unsigned int mask : masks)
            ddsPut(out, mask);
        ddsPut(out, 0x1000);
        out.insert(out.end(), 16, 0);
        for (const std::vector<unsigned char>& level : levels)
            out.insert(out.end(), level.begin(), level.end());
        return out;
    }
};

/// An uncompressed build of bits per pixel with the four masks.
DdsBuild ddsRgb(unsigned int bits, unsigned int red, unsigned int green, unsigned int blue, unsigned int alpha)
{
    DdsBuild build;
    build.pixelFlags = ddsPixelFormat::FLAG_RGB | (alpha ? ddsPixelFormat::FLAG_ALPHA_PIXELS : 0);
    // The default is DXT1, so the FourCC has to be cleared. An alpha mask of 0 also leaves out the
    // alpha flag, as in the 24-bit builds. No level is added: the caller sets the size and the
    // data.
    build.fourCC = 0;
    build.bits = bits;
    build.masks[0] = red;
    build.masks[1] = green;
    build.masks[2] = blue;
    build.masks[3] = alpha;
    return build;
}

/// RGBA pixels of width x height: ramps, a checker of alpha where asked.
std::vector<unsigned char> ddsPicture(unsigned int width, unsigned int height, unsigned int seed, bool alpha)
{
    std::vector<unsigned char> rgba;
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            // Red grows with x and green with y, each from 0 to 255; in a picture 16 wide x = 5
            // gives 85. A side of 1 divides by 1 instead of 0.
            rgba.push_back(static_cast<unsigned char>(x * 255 / (width > 1 ? width - 1 : 1)));
            rgba.push_back(static_cast<unsigned char>(y * 255 / (height > 1 ? height - 1 : 1)));
            // The seed moves the blue values, so the levels of one chain differ. Alpha changes
            // every 2 texels, so a full 4 x 4 block holds both opaque and transparent texels, and
            // the first texel is transparent even in a 1 x 1 picture.
            rgba.push_back(static_cast<unsigned char>((x * 7 + y * 13 + seed * 31) % 256));
            rgba.push_back(static_cast<unsigned char>(alpha ? ((x / 2 + y / 2) % 2 ? 255 : 0) : 255));
        }
    return rgba;
}

/// libsquish's blocks of a picture.
std::vector<unsigned char> ddsSquish(const std::vector<unsigned char>& rgba, unsigned int width, unsigned int height,
                                     int flags)
{
    // libsquish counts whole blocks, so a 2 x 1 picture still gets one: 8 bytes for DXT1, 16 for
    // DXT3 and DXT5.
    std::vector<unsigned char> blocks(
        static_cast<std::size_t>(squish::GetStorageRequirements(static_cast<int>(width), static_cast<int>(height), flags)));
    squish::CompressImage(rgba.data(), static_cast<int>(width), static_cast<int>(height), blocks.data(), flags);
    return blocks;
}

/// A chain of levels from width x height down to 1 x 1, each libsquish's
/// blocks of its own picture.
DdsBuild ddsSquishChain(unsigned int width, unsigned int height, int flags, bool alpha)
{
    DdsBuild build;
    build.width = width;
    build.height = height;
    build.fourCC = flags & squish::kDxt1 ? ddsPixelFormat::FOURCC_DXT1
                   : flags & squish::kDxt3 ? ddsPixelFormat::FOURCC_DXT3
                                           : ddsPixelFormat::FOURCC_DXT5;
    unsigned int w = width;
    unsigned int h = height;
    // Halves both sides, keeping a side that has reached 1, until both are 1: 16 x 8, 8 x 4, 4 x
    // 2, 2 x 1 and 1 x 1 make five levels. The check comes after the push, so a 1 x 1 start still
    // gives one level.
    for (unsigned int level = 0;; ++level) {
        build.levels.push_back(ddsSquish(ddsPicture(w, h, level, alpha), w, h, flags));
        if (w == 1 && h == 1)
            break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    build.mipMapCount = static_cast<unsigned int>(build.levels.size());
    return build;
}

/// A DXT1 block: the two colours and the sixteen 2-bit codes.
std::vector<unsigned char> ddsDxt1Block(unsigned int colour0, unsigned int colour1, unsigned int codes)
{
    // The order of the colours decides the mode a decoder picks: colour 0 greater than colour 1
    // means four colours, otherwise three colours with code 3 for transparent. The lowest 2 bits
    // of codes belong to the first texel.
    std::vector<unsigned char> block;
    block.push_back(static_cast<unsigned char>(colour0));
    block.push_back(static_cast<unsigned char>(colour0 >> 8));
    block.push_back(static_cast<unsigned char>(colour1));
    block.push_back(static_cast<unsigned char>(colour1 >> 8));
    for (int i = 0; i < 4; ++i)
        block.push_back(static_cast<unsigned char>(codes >> (8 * i)));
    return block;
}

/// Whether some block is in three-colour mode with a code 3.
bool ddsHasCode3(const std::vector<unsigned char>& blocks)
{
    for (std::size_t b = 0; b + 8 <= blocks.size(); b += 8) {
        const unsigned int c0 = blocks[b] | blocks[b + 1] << 8;
        const unsigned int c1 = blocks[b + 2] | blocks[b + 3] << 8;
        // The top byte is made unsigned before the shift, since 24 places could push an int into
        // its sign bit.
        const unsigned int codes = blocks[b + 4] | blocks[b + 5] << 8 | blocks[b + 6] << 16 |
                                   static_cast<unsigned int>(blocks[b + 7]) << 24;
        // The shifted AND keeps a bit where it and its upper neighbour are set, and 0x55555555
        // limits this to the lower bit of each pair, so the result is non-zero exactly when some
        // texel has code 3. With 0xC0, the fourth texel: 0xC0 & 0x60 = 0x40, which the mask keeps.
        if (c0 <= c1 && (codes & (codes >> 1) & 0x55555555u))
            return true;
    }
    return false;
}

// Returns the bare pointer of the loaded image, null on refusal; callers put it into a
// kyRefPointer at once. The default name shows up in the message expected by the test of cut
// files.
kyImage* ddsLoad(const std::vector<unsigned char>& bytes, unsigned long long flags = 0,
                 const std::string& name = "bytes")
{
    kyImageManager_dds manager;
    return ddsSupport::loadWithFlags(manager, bytes, flags, name);
}

/// Writes the build into the fixture folder (for OpenSceneGraph) and answers its path.
std::string ddsWrite(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const std::string path = ddsSupport::textureFixture(name);
    kyWriteWholeFile(path, bytes);
    return path;
}

/// The squish flag of our compressed format.
int ddsSquishFlag(unsigned int format)
{
    switch (format) {
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT3:
        return squish::kDxt3;
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT5:
        return squish::kDxt5;
    default:
        return squish::kDxt1;
    }
}

/// Every compressed level of the image, decoded by the base library, equals
/// libsquish's decode of the same blocks.
void ddsExpectDecodesAsSquish(kyImage& image)
{
    // Collects the top and the smaller levels so one loop handles both. A failed ASSERT in here
    // ends this helper but not the calling test.
    std::vector<kyImage*> levels = {&image};
    for (unsigned int i = 0; i < image.getNumberOfSubImages(); ++i)
        levels.push_back(image.getSubImage(i));
    for (kyImage* level : levels) {
        ASSERT_TRUE(level->isCompressed());
        const unsigned char* data = reinterpret_cast<const unsigned char*>(level->getArray().getData());
        const std::vector<unsigned char> blocks(data, data + level->getArray().getSize());
        const std::vector<unsigned char> theirs =
            ddsSupport::squishDecode(blocks, level->getWidth(), level->getHeight(), ddsSquishFlag(level->getFormat()));
        // Opaque DXT1 has no alpha to compare: libsquish gives 0 for code 3.
        const unsigned int mask = level->getFormat() == KY_IMAGE_FORMAT_RGB_S3TC_DXT1 ? 7 : 15;
        // The mask picks the components, 7 for red, green and blue and 15 for all four. A
        // difference of 1 leaves room for the rounding of two separate decoders.
        EXPECT_LE(ddsSupport::largestDifference(ddsSupport::ourDecode(*level), theirs, mask), 1)
            << level->getWidth() << "x" << level->getHeight();
    }
}

// --- Files of ImageMagick and libsquish, against OpenSceneGraph and libsquish --------------

struct DdsFixtureCase : kyTestSupport::NamedRow
{
    const char* file;
    unsigned int format;
    unsigned int levels;
};

// The inner braces fill the NamedRow base. The names end up as test name suffixes, so they must be
// unique and made of letters, digits and underscores.
const DdsFixtureCase kDdsFixtureCases[] = {
    {{"ImageMagickDxt1FiveLevels"}, "im_dxt1.dds", KY_IMAGE_FORMAT_RGB_S3TC_DXT1, 5},
    {{"ImageMagickDxt1OneLevel"}, "im_dxt1_flat.dds", KY_IMAGE_FORMAT_RGB_S3TC_DXT1, 1},
    {{"ImageMagickDxt5FiveLevels"}, "im_dxt5.dds", KY_IMAGE_FORMAT_RGBA_S3TC_DXT5, 5},
    {{"ImageMagickBgraFiveLevels"}, "im_bgra.dds", KY_IMAGE_FORMAT_BGRA, 5},
    {{"ImageMagickBgr"}, "im_bgr.dds", KY_IMAGE_FORMAT_BGR, 1},
    {{"ImageMagickBgra13x7"}, "im_odd.dds", KY_IMAGE_FORMAT_BGRA, 1},
};

class kyImageManager_ddsFixture : public ::testing::TestWithParam<DdsFixtureCase>
{
};

TEST_P(kyImageManager_ddsFixture, LevelsEqualOpenSceneGraphsAndDecodeAsLibsquish)
{
    const DdsFixtureCase& row = GetParam();
    ASSERT_FALSE(ddsSupport::textureFixtureDirectory().empty());
    const std::string path = ddsSupport::textureFixture(row.file);
    kyImageManager_dds manager;
    kyRefPointer<kyImage> image(kyImageTestSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFormat(), row.format);
    EXPECT_EQ(image->getNumberOfSubImages() + 1, row.levels);
    const ddsSupport::Texture ours = ddsSupport::levelsOf(*image);
    // An empty string means no difference. The last argument says whether the formats are compared
    // as well, which is done here for the compressed files.
    EXPECT_EQ(ddsSupport::compareTextures(ours, ddsSupport::osgLoad(path, "dds"), image->isCompressed()), "");
    if (image->isCompressed())
        ddsExpectDecodesAsSquish(*image);
}

INSTANTIATE_TEST_SUITE_P(kyImageManager_dds, kyImageManager_ddsFixture, ::testing::ValuesIn(kDdsFixtureCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_dds, LibsquishDxt3ChainEqualsOpenSceneGraphAndDecodesAsLibsquish)
{
    ASSERT_FALSE(ddsSupport::textureFixtureDirectory().empty());
    const DdsBuild build = ddsSquishChain(16, 8, squish::kDxt3, true);
    const std::string path = ddsWrite("squish_dxt3.dds", build.bytes());
    kyImageManager_dds manager;
    kyRefPointer<kyImage> image(kyImageTestSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFormat(), KY_IMAGE_FORMAT_RGBA_S3TC_DXT3);
    ASSERT_EQ(image->getNumberOfSubImages(), 4u);
    EXPECT_EQ(ddsSupport::compareTextures(ddsSupport::levelsOf(*image), ddsSupport::osgLoad(path, "dds")), "");
    ddsExpectDecodesAsSquish(*image);
}

TEST(kyImageManager_dds, LibsquishDxt1WithCode3InThreeColourBlocksBecomesRgbaWithItsLevels)
{
    ASSERT_FALSE(ddsSupport::textureFixtureDirectory().empty());
    // libsquish marks the transparent texels with code 3 in three-colour blocks.
    const DdsBuild build = ddsSquishChain(16, 8, squish::kDxt1, true);
    // Without such a block in the top level the test would show nothing, so this is checked on the
    // input first.
    ASSERT_TRUE(ddsHasCode3(build.levels[0]));
    const std::string path = ddsWrite("squish_dxt1_alpha.dds", build.bytes());
    kyImageManager_dds manager;
    kyRefPointer<kyImage> image(kyImageTestSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFormat(), KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
    EXPECT_EQ(image->getComponents(), 4);
    ASSERT_EQ(image->getNumberOfSubImages(), 4u);
    // The smaller levels must change format along with the top, since a mipmapped texture needs
    // the same format in all its levels.
    for (unsigned int i = 0; i < 4; ++i)
        EXPECT_EQ(image->getSubImage(i)->getFormat(), KY_IMAGE_FORMAT_RGBA_S3TC_DXT1) << i;
    // The blocks are OpenSceneGraph's; its format may differ for DXT1.
    EXPECT_EQ(ddsSupport::compareTextures(ddsSupport::levelsOf(*image), ddsSupport::osgLoad(path, "dds"), false), "");
    ddsExpectDecodesAsSquish(*image);
}

TEST(kyImageManager_dds, ThreeColourBlocksWithoutCode3StayOpaque)
{
    ASSERT_FALSE(ddsSupport::textureFixtureDirectory().empty());
    // Colour 0 <= colour 1 with codes 0, 1 and 2 only: three opaque colours.
    DdsBuild build;
    build.width = 8;
    build.height = 4;
    // In 0x24924924 the codes run 0, 1, 2 from the lowest pair up, in 0x18618618 they run 0, 2, 1,
    // so neither holds a 3. An 8 x 4 picture is two blocks side by side in one level; the second
    // block is therefore appended to the first and its own entry removed.
    build.levels = {ddsDxt1Block(0x1234, 0xF81F, 0x24924924), ddsDxt1Block(0x0000, 0xFFFF, 0x18618618)};
    build.levels[0].insert(build.levels[0].end(), build.levels[1].begin(), build.levels[1].end());
    build.levels.pop_back();
    ASSERT_FALSE(ddsHasCode3(build.levels[0]));
    const std::string path = ddsWrite("dxt1_three_colour.dds", build.bytes());
    kyImageManager_dds manager;
    kyRefPointer<kyImage> image(kyImageTestSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFormat(), KY_IMAGE_FORMAT_RGB_S3TC_DXT1);
    EXPECT_EQ(ddsSupport::compareTextures(ddsSupport::levelsOf(*image), ddsSupport::osgLoad(path, "dds")), "");
    ddsExpectDecodesAsSquish(*image);
}

struct DdsPackedCase : kyTestSupport::NamedRow
{
    unsigned int masks[4];
    kyImageFormat format;
    kyComponentType componentType;
    unsigned char components;
    // Two bytes are shared by the components: 2 / 4 = 0.5, or 2 / 3 for the layout without alpha.
    float bytesPerComponent;
};

const DdsPackedCase kDdsPackedCases[] = {
    {{"Packed4444"}, {0x0F00, 0xF0, 0x0F, 0xF000}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV, 4, 0.5f},
    {{"Packed1555"}, {0x7C00, 0x3E0, 0x1F, 0x8000}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV, 4, 0.5f},
    {{"Packed565"}, {0xF800, 0x7E0, 0x1F, 0}, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, 3, 0.6666667f},
};

class kyImageManager_ddsPacked : public ::testing::TestWithParam<DdsPackedCase>
{
};

TEST_P(kyImageManager_ddsPacked, LevelsOfAnySizeAreReadAtTheirTrueSize)
{
    const DdsPackedCase& row = GetParam();
    ASSERT_FALSE(ddsSupport::textureFixtureDirectory().empty());
    // 6 x 3, 3 x 1, 1 x 1: no side a multiple of 4, rows of 12, 6 and 2 bytes.
    DdsBuild build = ddsRgb(16, row.masks[0], row.masks[1], row.masks[2], row.masks[3]);
    build.width = 6;
    build.height = 3;
    build.mipMapCount = 3;
    // Pixels take 2 bytes: 6 * 3 * 2 = 36, 3 * 1 * 2 = 6 and 1 * 1 * 2 = 2. If sizes were rounded
    // up to blocks, or rows to 4 bytes, the later levels would be read from the wrong place.
    build.levels = {kyPatternBytes(36, 1), kyPatternBytes(6, 2), kyPatternBytes(2, 3)};
    const std::string path = ddsWrite(std::string("packed_") + row.name + ".dds", build.bytes());
    kyImageManager_dds manager;
    kyRefPointer<kyImage> image(kyImageTestSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFormat(), row.format);
    EXPECT_EQ(image->getComponentType(), row.componentType);
    EXPECT_EQ(image->getComponents(), row.components);
    EXPECT_FLOAT_EQ(image->getBytesPerComponent(), row.bytesPerComponent);
    EXPECT_EQ(image->getAlignment(), 1);
    EXPECT_TRUE(image->getLSBFirst());
    ASSERT_EQ(image->getNumberOfSubImages(), 2u);
    EXPECT_EQ(image->getSubImage(1)->getComponentType(), row.componentType);
    const ddsSupport::Texture ours = ddsSupport::levelsOf(*image);
    for (std::size_t l = 0; l < build.levels.size(); ++l)
        EXPECT_EQ(ours.levels[l].bytes, build.levels[l]) << l;
    EXPECT_EQ(ddsSupport::compareTextures(ours, ddsSupport::osgLoad(path, "dds"), false), "");
}

INSTANTIATE_TEST_SUITE_P(kyImageManager_dds, kyImageManager_ddsPacked, ::testing::ValuesIn(kDdsPackedCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_dds, BgrRowsArePaddedToFourBytesInTheImage)
{
    // 2 x 2 and 1 x 1 BGR levels: 6 file bytes a row, 8 in the image.
    DdsBuild build = ddsRgb(24, 0xFF0000, 0xFF00, 0xFF, 0);
    build.width = 2;
    build.height = 2;
    build.mipMapCount = 2;
    build.levels = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15}};
    kyRefPointer<kyImage> image(ddsLoad(build.bytes()));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getRowSize(2), 8u);
    // The second row starts at byte 8, not 6, so the rows cannot be taken over in one piece.
    // levelsOf gives rows without the padding, which is why the 1 x 1 level shows 3 bytes.
    const unsigned char* top = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    EXPECT_EQ(std::vector<unsigned char>(top, top + image->getArray().getSize()),
              (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
    ASSERT_EQ(image->getNumberOfSubImages(), 1u);
    EXPECT_EQ(ddsSupport::levelsOf(*image).levels[1].bytes, (std::vector<unsigned char>{13, 14, 15}));
}

// --- Layouts, levels and flags -------------------------------------------------------------

struct DdsLevelCase : kyTestSupport::NamedRow
{
    DdsBuild build;
    unsigned long long flags;
    unsigned int format;
    /// Width x height of each level, top first.
    std::vector<std::pair<unsigned int, unsigned int>> sizes;
    /// Bytes of each level's array, top first.
    std::vector<unsigned int> arrayBytes;
};

DdsBuild ddsBlocks(unsigned int fourCC, unsigned int width, unsigned int height, unsigned int count,
                   unsigned int alphaFlag = 0)
{
    DdsBuild build;
    build.fourCC = fourCC;
    build.pixelFlags |= alphaFlag;
    build.width = width;
    build.height = height;
    build.mipMapCount = count;
    const unsigned int blockBytes = fourCC == ddsPixelFormat::FOURCC_DXT1 ? 8 : 16;
    unsigned int w = width;
    unsigned int h = height;
    // A count of 0 still gets one level of data although the header says 0. Sides are rounded up
    // to whole blocks: 2 x 1 in DXT5 is 1 * 1 * 16 = 16 bytes. The seed level + 1 varies the
    // pattern from level to level, so that mixed-up levels can be noticed.
    for (unsigned int level = 0; level < (count ? count : 1); ++level) {
        build.levels.push_back(kyPatternBytes((w + 3) / 4 * ((h + 3) / 4) * blockBytes, level + 1));
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return build;
}

/// Opaque DXT1 blocks (colour 0 > colour 1) of width x height with count levels.
DdsBuild ddsOpaqueDxt1(unsigned int width, unsigned int height, unsigned int count)
{
    DdsBuild build = ddsBlocks(ddsPixelFormat::FOURCC_DXT1, width, height, count);
    for (std::vector<unsigned char>& level : build.levels)
        for (std::size_t b = 0; b + 8 <= level.size(); b += 8) {
            // These are the high bytes of the two colours, so colour 0 is at least 0xF000 and
            // colour 1 at most 0x10FF whatever the pattern left in the low bytes. In the
            // four-colour mode this selects, code 3 is a colour and not transparent.
            level[b + 1] = 0xF0;
            level[b + 3] = 0x10;
        }
    return build;
}

/// The opaque 8 x 8 DXT1 of two levels with code 3 in a three-colour block
/// (the last whole block of the top level).
DdsBuild ddsDxt1WithCode3(unsigned int width)
{
    // 0x0010 is below 0x0020, so the block is in three-colour mode, and 0xC0 gives its fourth
    // texel code 3. With a width of 8 the top level has 4 blocks and the changed one comes last,
    // so a scan that stops early would miss it. A width of 2 gives 2 blocks.
    DdsBuild build = ddsOpaqueDxt1(width, 8, 2);
    std::vector<unsigned char>& top = build.levels[0];
    const std::vector<unsigned char> block = ddsDxt1Block(0x0010, 0x0020, 0x000000C0);
    std::copy(block.begin(), block.end(), top.end() - 8);
    return build;
}

DdsBuild ddsBgraChain()
{
    DdsBuild build = ddsRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    build.width = 4;
    build.height = 2;
    build.mipMapCount = 3;
    build.levels = {kyPatternBytes(32, 1), kyPatternBytes(8, 2), kyPatternBytes(4, 3)};
    return build;
}

typedef std::vector<std::pair<unsigned int, unsigned int>> DdsSizes;

// These builds are made during static initialisation, so the helpers above must not depend on
// objects of other files set up in the same phase. The sizes and array bytes are the result
// wanted, not the input: with TopLevelOnlyFlag the file has five levels and the image one. A DXT1
// level of 16 x 8 has 4 * 2 blocks of 8 bytes, 64 in all.
const DdsLevelCase kDdsLevelCases[] = {
    {{"OneByOneDxt1IsOneBlock"}, ddsBlocks(ddsPixelFormat::FOURCC_DXT1, 1, 1, 1), 0, KY_IMAGE_FORMAT_RGB_S3TC_DXT1,
     DdsSizes{{1, 1}}, {8}},
    {{"TwoByOneDxt5IsOneBlock"}, ddsBlocks(ddsPixelFormat::FOURCC_DXT5, 2, 1, 1), 0, KY_IMAGE_FORMAT_RGBA_S3TC_DXT5,
     DdsSizes{{2, 1}}, {16}},
    {{"AlphaPixelsFlagMakesDxt1Rgba"},
     ddsBlocks(ddsPixelFormat::FOURCC_DXT1, 8, 4, 2, ddsPixelFormat::FLAG_ALPHA_PIXELS), 0,
     KY_IMAGE_FORMAT_RGBA_S3TC_DXT1, DdsSizes{{8, 4}, {4, 2}}, {16, 8}},
    {{"Code3SwitchesTheFileAndItsLevelsToRgba"}, ddsDxt1WithCode3(8), 0, KY_IMAGE_FORMAT_RGBA_S3TC_DXT1,
     DdsSizes{{8, 8}, {4, 4}}, {32, 8}},
    {{"KeepDxt1OpaqueFlag"}, ddsDxt1WithCode3(8), KY_IMAGE_LOAD_DXT1_OPAQUE, KY_IMAGE_FORMAT_RGB_S3TC_DXT1,
     DdsSizes{{8, 8}, {4, 4}}, {32, 8}},
    {{"TwoWideDxt1IsNotScanned"}, ddsDxt1WithCode3(2), 0, KY_IMAGE_FORMAT_RGB_S3TC_DXT1, DdsSizes{{2, 8}, {1, 4}},
     {16, 8}},
    {{"MipMapCount0"}, ddsOpaqueDxt1(16, 8, 0), 0, KY_IMAGE_FORMAT_RGB_S3TC_DXT1, DdsSizes{{16, 8}}, {64}},
    {{"MipMapCount1"}, ddsOpaqueDxt1(16, 8, 1), 0, KY_IMAGE_FORMAT_RGB_S3TC_DXT1, DdsSizes{{16, 8}}, {64}},
    {{"MipMapCount5"}, ddsOpaqueDxt1(16, 8, 5), 0, KY_IMAGE_FORMAT_RGB_S3TC_DXT1,
     DdsSizes{{16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}, {64, 16, 8, 8, 8}},
    {{"TopLevelOnlyFlag"}, ddsOpaqueDxt1(16, 8, 5), KY_IMAGE_LOAD_TOP_LEVEL_ONLY, KY_IMAGE_FORMAT_RGB_S3TC_DXT1,
     DdsSizes{{16, 8}}, {64}},
    {{"BgraWithLevels"}, ddsBgraChain(), 0, KY_IMAGE_FORMAT_BGRA, DdsSizes{{4, 2}, {2, 1}, {1, 1}}, {32, 8, 4}},
};

class kyImageManager_ddsLevels : public ::testing::TestWithParam<DdsLevelCase>
{
};

TEST_P(kyImageManager_ddsLevels, FormatSizesAndBytesOfEveryLevel)
{
    const DdsLevelCase& row = GetParam();
    kyRefPointer<kyImage> image(ddsLoad(row.build.bytes(), row.flags, "levels.dds"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(kyTestSupport::text(image->getName()), "levels.dds");
    ASSERT_EQ(image->getNumberOfSubImages() + 1, row.sizes.size());
    const ddsSupport::Texture ours = ddsSupport::levelsOf(*image);
    for (std::size_t l = 0; l < row.sizes.size(); ++l) {
        kyImage& level = l ? *image->getSubImage(static_cast<unsigned int>(l - 1)) : *image;
        EXPECT_EQ(level.getFormat(), row.format) << l;
        EXPECT_EQ(level.getWidth(), row.sizes[l].first) << l;
        EXPECT_EQ(level.getHeight(), row.sizes[l].second) << l;
        EXPECT_EQ(level.getArray().getSize(), row.arrayBytes[l]) << l;
        // The blocks or rows are the file's, unchanged.
        if (l < row.build.levels.size()) {
            EXPECT_EQ(ours.levels[l].bytes, row.build.levels[l]) << l;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kyImageManager_dds, kyImageManager_ddsLevels, ::testing::ValuesIn(kDdsLevelCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_dds, FlipFlagEqualsFlipVerticalOfEveryLevel)
{
    // DXT5 blocks of 8 x 8 down to 1 x 1 (heights 8, 4, 2, 1), and BGRA rows.
    for (const DdsBuild& build : {ddsSquishChain(8, 8, squish::kDxt5, true), ddsBgraChain()}) {
        kyRefPointer<kyImage> plain(ddsLoad(build.bytes()));
        kyRefPointer<kyImage> flipped(ddsLoad(build.bytes(), KY_IMAGE_LOAD_FLIP_LEVELS));
        ASSERT_TRUE(plain.valid() && flipped.valid());
        ASSERT_EQ(flipped->getNumberOfSubImages(), plain->getNumberOfSubImages());
        std::vector<kyImage*> expected = {plain.get()};
        for (unsigned int i = 0; i < plain->getNumberOfSubImages(); ++i)
            expected.push_back(plain->getSubImage(i));
        for (std::size_t l = 0; l < expected.size(); ++l) {
            // Flips the plain load in place, level by level, to serve as the expected result. In
            // compressed levels of height 2 and 1 the picture fills less than a block, so the
            // chain goes down to 1 x 1 to cover them.
            ASSERT_TRUE(expected[l]->flipVertical());
            kyImage& level = l ? *flipped->getSubImage(static_cast<unsigned int>(l - 1)) : *flipped;
            EXPECT_EQ(level.getFormat(), expected[l]->getFormat()) << l;
            const ddsSupport::Texture a = ddsSupport::levelsOf(level);
            const ddsSupport::Texture b = ddsSupport::levelsOf(*expected[l]);
            EXPECT_EQ(a.levels[0].bytes, b.levels[0].bytes) << l;
        }
    }
}

// --- Refusals and broken files -------------------------------------------------------------

struct DdsRefusalCase : kyTestSupport::NamedRow
{
    DdsBuild build;
    // The whole text of the log; an empty string means the file is refused without a message.
    const char* warning;
};

DdsBuild ddsWithFourCC(unsigned int fourCC)
{
    DdsBuild build = ddsBlocks(ddsPixelFormat::FOURCC_DXT1, 4, 4, 1);
    // Size and data stay those of a complete DXT1 file, so the FourCC is the one reason to refuse.
    build.fourCC = fourCC;
    return build;
}

DdsBuild ddsFourCCOverRgb()
{
    // The FourCC test comes first: RGB flag and masks are not looked at.
    DdsBuild build = ddsRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    build.pixelFlags |= ddsPixelFormat::FLAG_FOURCC;
    build.fourCC = 0x30315844; // "DX10"
    build.levels = {kyPatternBytes(64)};
    return build;
}

DdsBuild ddsNoLayout()
{
    DdsBuild build = ddsRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // Replaces the flags set by ddsRgb, leaving neither the FourCC nor the RGB flag. The 64 bytes
    // are 4 * 4 * 4, so the data is complete and cannot be the cause of the refusal.
    build.pixelFlags = ddsPixelFormat::FLAG_ALPHA_PIXELS;
    build.levels = {kyPatternBytes(64)};
    return build;
}

// The three rows made directly with ddsRgb carry no level data, yet the warning wanted is about
// the layout or bit count, so these must be judged before the data is read; otherwise the message
// would be that of data cut short. RgbLayoutOfOtherMasks swaps red and blue against the 32-bit
// order that loads.
const DdsRefusalCase kDdsRefusalCases[] = {
    {{"UnknownFourCC"}, ddsWithFourCC(0x31495441), "Unknown dxt compression format in 'refused.dds'"},
    {{"FourCCBeforeRgb"}, ddsFourCCOverRgb(), "Unknown dxt compression format in 'refused.dds'"},
    {{"RgbLayoutOfOtherMasks"}, ddsRgb(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), "Unknown rgb layout in 'refused.dds'"},
    {{"Rgb16OfOtherMasks"}, ddsRgb(16, 0x1F, 0x7E0, 0xF800, 0), "Unknown rgb layout in 'refused.dds'"},
    {{"RgbBitCount8"}, ddsRgb(8, 0xE0, 0x1C, 0x3, 0), "Unknown rgb bit count in 'refused.dds'"},
    {{"NeitherFlag"}, ddsNoLayout(), ""},
};

class kyImageManager_ddsRefusal : public ::testing::TestWithParam<DdsRefusalCase>
{
};

TEST_P(kyImageManager_ddsRefusal, NullWithTheWarningNamingTheAdapter)
{
    const DdsRefusalCase& row = GetParam();
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyImage> image(ddsLoad(row.build.bytes(), 0, "refused.dds"));
    EXPECT_FALSE(image.valid());
    EXPECT_EQ(capture.text(), row.warning);
    for (const kyMessageCapture::Line& line : capture.lines())
        EXPECT_EQ(line.level, KY_MESSAGE_WARNING);
}

INSTANTIATE_TEST_SUITE_P(kyImageManager_dds, kyImageManager_ddsRefusal, ::testing::ValuesIn(kDdsRefusalCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_dds, WrongMagicIsRefusedWithItsWarning)
{
    std::vector<unsigned char> bytes = ddsOpaqueDxt1(4, 4, 1).bytes();
    // Changes the space that ends the magic, so a check of the three letters alone would let the
    // file through.
    bytes[3] = 'X';
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyImage> image(ddsLoad(bytes, 0, "magic.dds"));
    EXPECT_FALSE(image.valid());
    EXPECT_EQ(capture.text(), "Wrong magic header in 'magic.dds'");
}

TEST(kyImageManager_dds, EveryCutOfAFileGivesWholeLevelsOrNothing)
{
    // DXT5 16 x 8 with five levels (64, 16, 16, 16 and 16 bytes after the
    // 32 of the top's right half) and a BGR chain with padded rows.
    DdsBuild bgr = ddsRgb(24, 0xFF0000, 0xFF00, 0xFF, 0);
    bgr.width = 3;
    bgr.height = 2;
    bgr.mipMapCount = 2;
    bgr.levels = {kyPatternBytes(18, 4), kyPatternBytes(3, 5)};
    for (const DdsBuild& build : {ddsSquishChain(16, 8, squish::kDxt5, true), bgr}) {
        const std::vector<unsigned char> whole = build.bytes();
        // ends holds the file offset behind each level. For DXT5 these are 256, 288, 304, 320 and
        // 336, for the BGR chain 146 and 149; a cut at 290 must give two levels.
        std::size_t levelEnd = 128;
        std::vector<std::size_t> ends;
        for (const std::vector<unsigned char>& level : build.levels)
            ends.push_back(levelEnd += level.size());
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            kyMessageCapture capture(KY_MESSAGE_DEBUG);
            kyRefPointer<kyImage> image;
            if (cut < 128) {
                // A header cut short fails as the binary reads fail.
                EXPECT_THROW(image = ddsLoad(part), kyBaseError) << cut;
                continue;
            }
            image = ddsLoad(part);
            if (cut < ends[0]) {
                EXPECT_FALSE(image.valid()) << cut;
                EXPECT_EQ(capture.text(), "Image data cut short in 'bytes'") << cut;
                continue;
            }
            ASSERT_TRUE(image.valid()) << cut;
            unsigned int whole_levels = 0;
            // A level counts when its end is at or before the cut, so a partly present level is
            // dropped and the ones above it stay.
            while (whole_levels < ends.size() && ends[whole_levels] <= cut)
                ++whole_levels;
            EXPECT_EQ(image->getNumberOfSubImages() + 1, whole_levels) << cut;
            const ddsSupport::Texture ours = ddsSupport::levelsOf(*image);
            for (unsigned int l = 0; l < whole_levels; ++l)
                EXPECT_EQ(ours.levels[l].bytes, build.levels[l]) << cut << " " << l;
        }
    }
}

TEST(kyImageManager_dds, OversizedHeaderFieldsAskForNothing)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // Sides of 2^32 - 1 are over the pixel limit before any array is made.
    DdsBuild huge = ddsOpaqueDxt1(4, 4, 1);
    huge.width = 0xFFFFFFFF;
    huge.height = 0xFFFFFFFF;
    kyRefPointer<kyImage> image(ddsLoad(huge.bytes(), 0, "huge.dds"));
    EXPECT_FALSE(image.valid());
    EXPECT_EQ(capture.text(), "Image size (4294967295 x 4294967295) of 'huge.dds' is over the pixel limit (" +
                                  std::to_string(kyImagePixelLimit::get()) + ")");
    // Sides within the limit whose blocks the stream does not hold.
    capture.clear();
    DdsBuild big = ddsOpaqueDxt1(4, 4, 1);
    // 16384 x 16384 in DXT1 would take 4096 * 4096 * 8 = 134217728 bytes, and the stream has 8.
    big.width = 16384;
    big.height = 16384;
    image = ddsLoad(big.bytes(), 0, "big.dds");
    EXPECT_FALSE(image.valid());
    EXPECT_EQ(capture.text(), "Image data cut short in 'big.dds'");
    // A mipmap count past the full chain stops at 1 x 1, even with data left.
    DdsBuild many = ddsOpaqueDxt1(4, 2, 3);
    // After 4 x 2, 2 x 1 and 1 x 1 no smaller level exists, so neither the count of 2^32 - 1 nor
    // the 64 surplus bytes may add a fourth.
    many.mipMapCount = 0xFFFFFFFF;
    many.levels.push_back(kyPatternBytes(64));
    image = ddsLoad(many.bytes());
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getNumberOfSubImages(), 2u);
}

// --- The records -----------------------------------------------------------------------------

TEST(kyImageManager_dds, HeaderRecordsReadAndWriteTheFilesBytesAndRefusePushBack)
{
    ASSERT_FALSE(ddsSupport::textureFixtureDirectory().empty());
    const std::vector<unsigned char> file = kyReadWholeFile(ddsSupport::textureFixture("im_bgra.dds"));
    ASSERT_GE(file.size(), 128u);
    kyRefPointer<kySerializeAdapterMemory> in(
        new kySerializeAdapterMemory(const_cast<unsigned char*>(file.data()) + 4, 124));
    ddsHeader header;
    EXPECT_EQ(header.getDataSize(in.get()), 124u);
    EXPECT_EQ(header.m_pixelFormat.getDataSize(in.get()), 32u);
    header.read(in.get());
    EXPECT_EQ(static_cast<unsigned int>(header.m_width), 16u);
    EXPECT_EQ(static_cast<unsigned int>(header.m_height), 8u);
    EXPECT_EQ(static_cast<unsigned int>(header.m_mipMapCount), 5u);
    EXPECT_EQ(static_cast<unsigned int>(header.m_pixelFormat.m_alphaMask), 0xFF000000u);
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    header.write(out.get());
    std::vector<unsigned char> written(124);
    ASSERT_EQ(out->read(written.data(), 124), 124u);
    // Writing must give back the same 124 bytes, so read has to keep header fields that the loader
    // has no use for as well.
    EXPECT_EQ(written, std::vector<unsigned char>(file.begin() + 4, file.begin() + 128));

    // The pixel format is part of the header but a record of its own, so both are tried. Reaching
    // ADD_FAILURE means the call did not throw.
    for (kySerializeData* record : std::vector<kySerializeData*>{&header, &header.m_pixelFormat}) {
        try {
            record->pushBack(out.get());
            ADD_FAILURE() << "pushBack returned";
        } catch (const kyBaseError& error) {
            EXPECT_EQ(kyTestSupport::text(error.getErrorString()), record == &header
                                                                   ? "pushBack not supported in ddsHeader class"
                                                                   : "pushBack not supported in ddsPixelFormat class");
        }
    }
}

TEST(kyImageManager_dds, RegistryLoadsTheDdsCopyOfAnImageItCannotRead)
{
    ASSERT_FALSE(ddsSupport::textureFixtureDirectory().empty());
    // This test writes no converted.tga; the DDS file with the same base name beside it is what
    // the registry has to fall back on.
    const std::string copy = ddsSupport::textureFixture("converted.dds");
    kyWriteWholeFile(copy, kyReadWholeFile(ddsSupport::textureFixture("im_dxt5.dds")));
    // Held by a kyRefPointer, unlike the local managers elsewhere, because the registry refers to
    // it too while it is registered.
    kyRefPointer<kyImageManager_dds> manager(new kyImageManager_dds());
    kyImageManager::registerManager(manager.get());
    // The registry tries the file itself first and reports that it is missing.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyImage> image(kyImageManager::loadImage(
        kyString(("file:" + ddsSupport::textureFixture("converted.tga")).c_str()), kyString(), KY_IMAGE_LOAD_NO_CACHE));
    // Taken off before the result is asserted, so a failure there does not leave the manager
    // registered for the tests that follow.
    kyImageManager::unregisterManager(manager.get());
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFormat(), KY_IMAGE_FORMAT_RGBA_S3TC_DXT5);
    EXPECT_EQ(image->getNumberOfSubImages(), 4u);
}

} // namespace
