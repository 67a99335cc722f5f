/*
 * Checks the KTX loader by feeding it fixture files and comparing the images it returns with
 * independent results: placed level data, OpenSceneGraph, a picture decoded elsewhere and a Mesa
 * read-back. Most tests read a file into bytes, may cut or patch a copy, then load it through one
 * shared helper; the fixture table loads by path instead. Failing inputs are judged by a null
 * image together with the captured message, so a capture has to exist before the load it observes.
 * The last group needs a live Mesa engine and follows an image through texture activation.
 */
#include "kyImageManager_ktx.h"

#include "kyContext.h"
#include "kyFileTestSupport.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyImageOracles.h"
#include "kyImagePixelLimit.h"
#include "kyMessageCapture.h"
#include "kyMesaGraphicsEngine.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyTexture.h"
#include "kyTextureOracles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ktxSupport = kyTextureTestSupport;

// The manager lives only for this call, so the returned image must not depend on it. Callers put
// the raw result straight into a kyRefPointer. The name is what warnings quote and what the image
// reports as its own name.
kyImage* ktxLoad(const std::vector<unsigned char>& bytes, unsigned long long flags = 0,
                 const std::string& name = "bytes")
{
    kyImageManager_ktx manager;
    return ktxSupport::loadWithFlags(manager, bytes, flags, name);
}

std::vector<unsigned char> ktxFile(const std::string& name)
{
    return kyReadWholeFile(ktxSupport::textureFixture(name));
}

/// Sets the 32-bit little-endian header field at offset.
void ktxPatch(std::vector<unsigned char>& bytes, std::size_t offset, unsigned int value)
{
    // Writes the lowest byte first whatever the host's byte order, so 16 becomes 10 00 00 00 in
    // hex. The vector must already hold offset + 4 bytes, as nothing is resized here. It suits
    // only files whose header is little-endian.
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

/// Offsets of the little-endian header fields.
constexpr std::size_t kKtxPixelWidth = 36;
constexpr std::size_t kKtxPixelHeight = 40;
constexpr std::size_t kKtxMipmapLevels = 56;
constexpr std::size_t kKtxKeyValueBytes = 60;

// --- The script's files in both byte orders, against the placed levels and OpenSceneGraph ---

struct KtxFixtureCase : kyTestSupport::NamedRow
{
    const char* stem;
    // True when the stem exists as a _le and a _be file; false when there is a single file named
    // by the bare stem.
    bool bothOrders;
    unsigned int format;
    // Counts the top level too, so it is one more than the number of sub-images.
    unsigned int levels;
};

// The inner braces fill the NamedRow base, whose name becomes part of the test's name and so must
// be unique in the table. The ETC1 row expects the ETC2 RGB format, since that is how its blocks
// are loaded.
const KtxFixtureCase kKtxFixtureCases[] = {
    {{"Etc1"}, "etc1", true, KY_IMAGE_FORMAT_RGB8_ETC2, 1},
    {{"Rgb8Etc2"}, "rgb8", true, KY_IMAGE_FORMAT_RGB8_ETC2, 5},
    {{"R11Eac"}, "r11", true, KY_IMAGE_FORMAT_R11_EAC, 5},
    {{"Rg11Eac"}, "rg11", true, KY_IMAGE_FORMAT_RG11_EAC, 5},
    {{"Rgb8PunchthroughAlpha1Etc2"}, "rgb8a1", true, KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 5},
    {{"Rgba8Etc2Eac"}, "rgba8", true, KY_IMAGE_FORMAT_RGBA8_ETC2_EAC, 5},
    {{"Rgba8Etc2Eac64x32SevenLevels"}, "rgba8_64x32", false, KY_IMAGE_FORMAT_RGBA8_ETC2_EAC, 7},
    {{"LevelCount0IsTheOneLevelHeld"}, "levels0", false, KY_IMAGE_FORMAT_RGB8_ETC2, 1},
};

class kyImageManager_ktxFixture : public ::testing::TestWithParam<KtxFixtureCase>
{
};

TEST_P(kyImageManager_ktxFixture, BothByteOrdersGiveThePlacedLevelsAsOpenSceneGraphLoadsThem)
{
    const KtxFixtureCase& row = GetParam();
    // Without the fixture directory the test fails here; it is not skipped.
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    // For example, "rgb8" gives rgb8_le.ktx with rgb8_le.levels, while "levels0" gives levels0.ktx
    // with levels0.levels.
    const std::string stem = row.bothOrders ? std::string(row.stem) + "_le" : row.stem;
    const std::string path = ktxSupport::textureFixture(stem + ".ktx");
    kyImageManager_ktx manager;
    kyRefPointer<kyImage> image(kyImageTestSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getFormat(), row.format);
    EXPECT_EQ(image->getNumberOfSubImages() + 1, row.levels);
    const ktxSupport::Texture ours = ktxSupport::levelsOf(*image);
    EXPECT_EQ(ktxSupport::compareTextures(
                  ours, ktxSupport::placedTexture(path, ktxSupport::textureFixture(stem + ".levels")), false),
              "");
    // OpenSceneGraph keeps ETC1's own enumerant.
    EXPECT_EQ(ktxSupport::compareTextures(ours, ktxSupport::osgLoad(path, "ktx"), std::string(row.stem) != "etc1"), "");
    // The big-endian file is compared with the little-endian result, which was itself checked
    // against the placed levels and OpenSceneGraph above, so it needs no comparison of its own
    // with either.
    if (row.bothOrders) {
        const std::string bigEndian = ktxSupport::textureFixture(std::string(row.stem) + "_be.ktx");
        kyRefPointer<kyImage> other(kyImageTestSupport::loadFile(manager, bigEndian));
        ASSERT_TRUE(other.valid());
        EXPECT_EQ(ktxSupport::compareTextures(ktxSupport::levelsOf(*other), ours), "");
    }
}

INSTANTIATE_TEST_SUITE_P(kyImageManager_ktx, kyImageManager_ktxFixture, ::testing::ValuesIn(kKtxFixtureCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_ktx, SixtyFourByThirtyTwoHasSevenLevelsDownToOneByOne)
{
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    kyRefPointer<kyImage> image(ktxLoad(ktxFile("rgba8_64x32.ktx"), 0, "chain.ktx"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(kyTestSupport::text(image->getName()), "chain.ktx");
    // Each side halves and stays at 1 once it gets there: 2 x 1 is followed by 1 x 1. Seven sizes
    // mean the image itself plus six sub-images.
    const unsigned int sizes[7][2] = {{64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}};
    ASSERT_EQ(image->getNumberOfSubImages(), 6u);
    for (unsigned int l = 0; l < 7; ++l) {
        // Level 0 is the image itself, and level l is sub-image l - 1. The same mapping is used in
        // the flip test.
        kyImage& level = l ? *image->getSubImage(l - 1) : *image;
        EXPECT_EQ(level.getWidth(), sizes[l][0]) << l;
        EXPECT_EQ(level.getHeight(), sizes[l][1]) << l;
        EXPECT_EQ(level.getImageType(), KY_IMAGE_TYPE_RGBA8_ETC2_EAC) << l;
    }
}

TEST(kyImageManager_ktx, Etc1BlocksDecodeAsEtc1toolDecodesThem)
{
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    kyRefPointer<kyImage> image(ktxLoad(ktxFile("etc1_le.ktx")));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_RGB8_ETC2);
    const std::vector<unsigned char> ours = ktxSupport::ourDecode(*image);
    const kyImageTestSupport::Picture theirs = kyImageTestSupport::pillowDecode(
        ktxSupport::textureFixture("etc1_decoded.png"), ktxSupport::textureFixture("etc1_decoded.pillow"));
    ASSERT_TRUE(theirs.valid());
    ASSERT_EQ(theirs.width, 64u);
    ASSERT_EQ(theirs.height, 32u);
    // Four bytes for each pixel, 8192 in all. The size is asserted before the loops because they
    // index the vector directly.
    ASSERT_EQ(ours.size(), 64u * 32u * 4u);
    // The blocks are stored top row first, as etc1tool wrote them.
    int largest = 0;
    for (unsigned int y = 0; y < 32; ++y)
        for (unsigned int x = 0; x < 64; ++x)
            for (unsigned int c = 0; c < 3; ++c) {
                // Only the three colour channels are compared; the fourth byte of each pixel is
                // stepped over.
                const int a = ours[(y * 64 + x) * 4 + c];
                // The reference holds fractions of 1, so scaling by 255 and adding 0.5 rounds to
                // the nearest byte. A value stored as 127.9999 after scaling gives 128, where
                // plain truncation would give 127 and a false difference.
                const int b = static_cast<int>(theirs.at(x, y, c) * 255.0 + 0.5);
                largest = std::max(largest, std::abs(a - b));
            }
    EXPECT_EQ(largest, 0);
}

TEST(kyImageManager_ktx, FlipFlagEqualsFlipVerticalOfEveryLevel)
{
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    // 16 x 8 keeps its top level's blocks; 16 x 2 is decoded by the flip,
    // and its smaller levels still hold their own blocks until flipped.
    for (const char* file : {"rgba8_le.ktx", "rgba8_16x2.ktx"}) {
        const std::vector<unsigned char> bytes = ktxFile(file);
        kyRefPointer<kyImage> plain(ktxLoad(bytes));
        // Loaded a second time from the same bytes so that the two images are separate: the loop
        // below flips the plain one in place to build the expected result.
        kyRefPointer<kyImage> flipped(ktxLoad(bytes, KY_IMAGE_LOAD_FLIP_LEVELS));
        ASSERT_TRUE(plain.valid() && flipped.valid()) << file;
        ASSERT_EQ(flipped->getNumberOfSubImages(), plain->getNumberOfSubImages()) << file;
        for (unsigned int l = 0; l <= plain->getNumberOfSubImages(); ++l) {
            kyImage& expected = l ? *plain->getSubImage(l - 1) : *plain;
            kyImage& level = l ? *flipped->getSubImage(l - 1) : *flipped;
            // Flips this one level just before it is compared. The format is compared as well as
            // the bytes, because a flip that has to decode the blocks changes the format.
            ASSERT_TRUE(expected.flipVertical()) << file << " " << l;
            EXPECT_EQ(level.getFormat(), expected.getFormat()) << file << " " << l;
            // levelsOf on the top image may return the whole chain, so only its first entry is
            // compared; the smaller levels get their own turn in the loop.
            EXPECT_EQ(ktxSupport::levelsOf(level).levels[0].bytes, ktxSupport::levelsOf(expected).levels[0].bytes)
                << file << " " << l;
        }
    }
}

// --- Refusals and broken files ---------------------------------------------------------------

struct KtxRefusalCase : kyTestSupport::NamedRow
{
    const char* file;
    // The complete expected text, compared for equality. It quotes refused.ktx because the test
    // loads every row under that name, whatever the fixture is called.
    const char* warning;
};

const KtxRefusalCase kKtxRefusalCases[] = {
    {{"Uncompressed"}, "uncompressed.ktx", "Unknown KTX format in 'refused.ktx'"},
    {{"CubeMap"}, "cube.ktx", "Unknown KTX format in 'refused.ktx'"},
    {{"TextureArray"}, "array.ktx", "Unknown KTX format in 'refused.ktx'"},
    {{"OtherCompressedFormat"}, "astc.ktx", "Unknown KTX compression format in 'refused.ktx'"},
    {{"PngIsNotKtx"}, "source.png", "Wrong magic header in 'refused.ktx'"},
};

class kyImageManager_ktxRefusal : public ::testing::TestWithParam<KtxRefusalCase>
{
};

TEST_P(kyImageManager_ktxRefusal, NullWithTheWarningNamingTheAdapter)
{
    const KtxRefusalCase& row = GetParam();
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    // Captures from debug level up, so the count of one below also rules out extra messages of
    // lower severity. The count is asserted before the first line is read.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyImage> image(ktxLoad(ktxFile(row.file), 0, "refused.ktx"));
    EXPECT_FALSE(image.valid());
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, row.warning);
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING);
}

INSTANTIATE_TEST_SUITE_P(kyImageManager_ktx, kyImageManager_ktxRefusal, ::testing::ValuesIn(kKtxRefusalCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_ktx, EveryCutOfAFileGivesWholeLevelsOrNothingAndNeverThrows)
{
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    for (const char* stem : {"rgba8_be", "r11_le"}) {
        const std::vector<unsigned char> whole = ktxFile(std::string(stem) + ".ktx");
        const std::vector<ktxSupport::PlacedLevel> placed =
            ktxSupport::readPlacedLevels(ktxSupport::textureFixture(std::string(stem) + ".levels"));
        ASSERT_FALSE(placed.empty());
        // Tries every length from 0, an empty file, to one byte short of the whole.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            // A copy of exactly cut bytes, so the loader is given no sign of the data that follows
            // in the whole file.
            const std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            // A new capture for each cut, so that the count belongs to this load alone.
            kyMessageCapture capture(KY_MESSAGE_DEBUG);
            kyRefPointer<kyImage> image;
            ASSERT_NO_THROW(image = ktxLoad(part)) << cut;
            unsigned int wholeLevels = 0;
            // Counts the leading levels that end at or before the cut. A level at offset 68 with
            // 64 bytes would count from cut 132 on, and not at 131. Counting stops at the first
            // incomplete level, so the placed levels must be listed in file order, top level
            // first.
            while (wholeLevels < placed.size() && placed[wholeLevels].offset + placed[wholeLevels].size <= cut)
                ++wholeLevels;
            if (!wholeLevels) {
                EXPECT_FALSE(image.valid()) << cut;
                EXPECT_EQ(capture.size(), 1u) << cut;
                continue;
            }
            ASSERT_TRUE(image.valid()) << cut;
            const ktxSupport::Texture ours = ktxSupport::levelsOf(*image);
            ASSERT_EQ(ours.levels.size(), wholeLevels) << cut;
            // The expected top level is taken straight from the file's bytes, even for the
            // big-endian file: byte order concerns the header and size fields, not the compressed
            // blocks. Smaller levels are checked here by number only.
            const std::vector<unsigned char> top(whole.begin() + static_cast<long>(placed[0].offset),
                                                 whole.begin() + static_cast<long>(placed[0].offset + placed[0].size));
            EXPECT_EQ(ours.levels[0].bytes, top) << cut;
        }
    }
}

TEST(kyImageManager_ktx, OversizedOrShortHeaderFieldsAskForNothing)
{
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    const std::vector<unsigned char> file = ktxFile("rgb8_le.ktx");
    kyMessageCapture capture(KY_MESSAGE_DEBUG);

    // Each case patches its own copy, so the header changes do not add up. The unpatched file is
    // 16 x 8 with five levels.
    std::vector<unsigned char> huge = file;
    ktxPatch(huge, kKtxPixelWidth, 0xFFFFFFFF);
    EXPECT_FALSE(kyRefPointer<kyImage>(ktxLoad(huge, 0, "huge.ktx")).valid());
    // The height stays 8, and the limit is read at run time so the text follows the configured
    // value. Expecting this message alone means the size is refused before any shortage of data is
    // reported.
    EXPECT_EQ(capture.text(), "Image size (4294967295 x 8) of 'huge.ktx' is over the pixel limit (" +
                                  std::to_string(kyImagePixelLimit::get()) + ")");

    // Key/value data longer than the file: the top level is not there.
    capture.clear();
    std::vector<unsigned char> keyValues = file;
    // The field ends the 64-byte header. Added to 64 in 32 bits, this value would wrap to 48, an
    // offset inside the file, so the sum has to be made without wrapping for the data to be found
    // missing.
    ktxPatch(keyValues, kKtxKeyValueBytes, 0xFFFFFFF0);
    EXPECT_FALSE(kyRefPointer<kyImage>(ktxLoad(keyValues, 0, "kv.ktx")).valid());
    EXPECT_EQ(capture.text(), "Image data cut short in 'kv.ktx'");

    // A top level whose imageSize does not cover its blocks (16 x 8 needs 64).
    capture.clear();
    std::vector<unsigned char> small = file;
    // At 16 x 16 the level has 4 x 4 blocks of 8 bytes, 128 in all, while the file's imageSize
    // still says 64.
    ktxPatch(small, kKtxPixelHeight, 16);
    EXPECT_FALSE(kyRefPointer<kyImage>(ktxLoad(small, 0, "small.ktx")).valid());
    EXPECT_EQ(capture.text(), "Image data cut short in 'small.ktx'");

    // A level count past the chain stops at 1 x 1.
    std::vector<unsigned char> many = file;
    ktxPatch(many, kKtxMipmapLevels, 0xFFFFFFFF);
    kyRefPointer<kyImage> image(ktxLoad(many));
    ASSERT_TRUE(image.valid());
    // 16 x 8, 8 x 4, 4 x 2, 2 x 1 and 1 x 1: the top level and four sub-images, despite the count
    // in the header.
    EXPECT_EQ(image->getNumberOfSubImages(), 4u);
}

// --- Upload to Mesa through the graph's texture path ---------------------------------------

typedef void (*KtxGetTexImage)(unsigned int, int, unsigned int, unsigned int, void*);
typedef void (*KtxGetTexLevelParameteriv)(unsigned int, int, unsigned int, int*);
typedef void (*KtxPixelStorei)(unsigned int, int);

class kyImageManager_ktxOnMesa : public kyTestSupport::MesaEngineTest
{
};

TEST_F(kyImageManager_ktxOnMesa, UploadedEtc2BlocksReadBackAsTheBaseLibraryDecodesThem)
{
    ASSERT_FALSE(ktxSupport::textureFixtureDirectory().empty());
    // The uploads below hand over compressed ETC2 blocks, so support is required before the first
    // file is tried.
    ASSERT_TRUE(kyGraphicsEngine::s_compressed_etc2);
    for (const char* file : {"rgb8_le.ktx", "rgba8_64x32.ktx", "etc1_be.ktx"}) {
        // Only level 0 is read back, so the smaller levels are not loaded.
        kyRefPointer<kyImage> image(ktxLoad(ktxFile(file), KY_IMAGE_LOAD_TOP_LEVEL_ONLY));
        ASSERT_TRUE(image.valid()) << file;
        const std::vector<unsigned char> ours = ktxSupport::ourDecode(*image);
        // The read-back buffer takes its size from this result, and glGetTexImage writes through a
        // bare pointer without knowing the length.
        ASSERT_FALSE(ours.empty()) << file;
        kyRefPointer<kyContext> context(new kyContext());
        kyRefPointer<kyTexture> texture(new kyTexture());
        texture->setImage(image.get());
        // Activation uploads the image and leaves the texture bound; the GL queries below name no
        // texture object and read whichever is bound.
        ASSERT_TRUE(texture->activate(context.get())) << file;
        int internalFormat = 0;
        gl<KtxGetTexLevelParameteriv>("glGetTexLevelParameteriv")(0x0DE1, 0, 0x1003, &internalFormat);
        // Shows that the driver kept the compressed format it was given and did not substitute
        // another.
        EXPECT_EQ(static_cast<unsigned int>(internalFormat), image->getFormat()) << file;
        // Rows are then written without padding, matching the layout of our decode. It must be set
        // before the read.
        gl<KtxPixelStorei>("glPixelStorei")(0x0D05, 1); // pack alignment
        std::vector<unsigned char> mesa(ours.size(), 0);
        gl<KtxGetTexImage>("glGetTexImage")(0x0DE1, 0, 0x1908, 0x1401, mesa.data());
        // Mesa's decode, first stored row first, equals ours (alpha of RGB is 255 in both).
        EXPECT_LE(ktxSupport::largestDifference(mesa, ours), 1) << file;
        // The texture is released before the context it was activated with, and each file starts
        // with a new pair.
        texture = nullptr;
        context = nullptr;
    }
}

} // namespace
