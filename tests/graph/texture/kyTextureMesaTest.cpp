/*
 * Uploads images through kyTexture into a live OpenGL context and reads pixels and level sizes
 * back to compare them with the source image. The fixture lets its base class bring up the engine,
 * then creates the kyContext that the tests pass to activate. The read-back helpers query whatever
 * is bound to the target, so each of them has to follow the activate call of the texture it
 * checks. Some tests first set static limits and switches of kyGraphicsEngine, because these
 * decide how the upload is done.
 */
#include "kyTexture.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyRefPointer.h"

#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"
#include "kyTextureTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

typedef void (*TextureGetTexImage)(unsigned int, int, unsigned int, unsigned int, void*);
typedef void (*TextureGetTexLevelParameteriv)(unsigned int, int, unsigned int, int*);
typedef void (*TexturePixelStorei)(unsigned int, int);
typedef unsigned int (*TextureGetError)();

constexpr unsigned int kTexturePackAlignment = 0x0D05;
constexpr unsigned int kTextureWidth = 0x1000;
constexpr unsigned int kTextureHeight = 0x1001;
constexpr unsigned int kTextureDepth = 0x8071;
constexpr unsigned int kTextureInternalFormat = 0x1003;

/// The headless context with the loader's engine and a render context.
class kyTextureOnMesa : public kyTestSupport::MesaEngineTest
{
protected:
    void SetUp() override
    {
        kyTestSupport::MesaEngineTest::SetUp();
        // A skip or fatal failure in googletest only leaves the function it occurs in, so control
        // comes back here even when the base gave up. Without this check the calls below would run
        // without a usable engine.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_context = new kyContext();
        // OpenGL pads read-back rows to 4 bytes by default. A luminance block 3 pixels wide would
        // then come back with a gap after its first row; alignment 1 packs 3 x 2 pixels into
        // exactly 6 bytes.
        gl<TexturePixelStorei>("glPixelStorei")(kTexturePackAlignment, 1);
        // Reading the error also clears it, so a leftover from the setup is not blamed on the
        // first check in a test.
        gl<TextureGetError>("glGetError")();
    }
    void TearDown() override
    {
        // Googletest runs TearDown after a skipped SetUp too; the pointer is null then and the
        // assignment does nothing. Otherwise the context reference is dropped before the base
        // class tears down.
        m_context = nullptr;
        kyTestSupport::MesaEngineTest::TearDown();
    }
    /// Level of the texture bound to target, read as format and type.
    std::vector<unsigned char> readBack(unsigned int target, int level, unsigned int format, unsigned int type,
                                        std::size_t bytes)
    {
        // The 64 extra bytes give room to a read that returns more than expected, and resize cuts
        // them off again. Bytes that OpenGL never wrote keep the value 0xCD, so a failed read
        // shows up as a mismatch.
        std::vector<unsigned char> out(bytes + 64, 0xCD);
        gl<TextureGetTexImage>("glGetTexImage")(target, level, format, type, out.data());
        out.resize(bytes);
        return out;
    }
    int levelParameter(unsigned int target, int level, unsigned int name)
    {
        // A query that fails leaves its output alone, so -1 marks it and cannot be mistaken for a
        // size.
        int value = -1;
        gl<TextureGetTexLevelParameteriv>("glGetTexLevelParameteriv")(target, level, name, &value);
        return value;
    }
    unsigned int error() { return gl<TextureGetError>("glGetError")(); }

    kyRefPointer<kyContext> m_context;
};

// One upload: the image's type and size, the target it goes to, and the internal format that
// setImage must pick for it.
struct TextureReadBackCase : kyTestSupport::NamedRow
{
    kyImageType type;
    unsigned int target;
    unsigned int width, height, depth;
    unsigned int internalFormat;
};

const TextureReadBackCase kTextureReadBackCases[] = {
    {{"Luminance2D"}, KY_IMAGE_TYPE_LUMINANCE_8, 0x0DE1, 8, 4, 1, 0x1909},
    {{"RGB2D"}, KY_IMAGE_TYPE_RGB_8, 0x0DE1, 8, 4, 1, 0x1907},
    {{"RGBA2D"}, KY_IMAGE_TYPE_RGBA_8, 0x0DE1, 8, 4, 1, 0x1908},
    {{"RGBAHalf2D"}, KY_IMAGE_TYPE_RGBA_16F, 0x0DE1, 4, 4, 1, 0x881A},
    {{"RGBFloat2D"}, KY_IMAGE_TYPE_RGB_32F, 0x0DE1, 3, 5, 1, 0x8815},
    {{"LuminanceFloat2D"}, KY_IMAGE_TYPE_LUMINANCE_32F, 0x0DE1, 4, 2, 1, 0x8818},
    {{"RGBA1D"}, KY_IMAGE_TYPE_RGBA_8, 0x0DE0, 16, 1, 1, 0x1908},
    {{"RGB3D"}, KY_IMAGE_TYPE_RGB_8, 0x806F, 4, 4, 3, 0x1907},
};

class kyTextureReadBack : public kyTextureOnMesa, public ::testing::WithParamInterface<TextureReadBackCase>
{
};

// Follows one image through format choice, upload and read-back; the asserts stop early because a
// wrong format or a failed activate would make the later comparisons meaningless.
TEST_P(kyTextureReadBack, TextureEqualsItsImage)
{
    const TextureReadBackCase& row = GetParam();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(row.type, row.width, row.height, row.depth, 3);
    if (row.type == KY_IMAGE_TYPE_RGBA_16F || row.type == KY_IMAGE_TYPE_RGB_32F ||
        row.type == KY_IMAGE_TYPE_LUMINANCE_32F) {
        // Finite values only: halves and floats from small counters.
        const unsigned int count = row.width * row.height * row.depth * image->getComponents();
        for (unsigned int i = 0; i < count; ++i) {
            if (row.type == KY_IMAGE_TYPE_RGBA_16F) {
                // The RGBA half row has 4 x 4 x 4 = 64 values, so the largest is 0x3C00 + 189 =
                // 0x3CBD, still below 2.0 (0x4000). No pattern reaches the infinities or NaNs.
                const unsigned short half = static_cast<unsigned short>(0x3C00 + i * 3); // 1.0 and up
                std::memcpy(reinterpret_cast<unsigned char*>(image->getArray().getData()) + 2 * i, &half, 2);
            } else {
                // Steps of 0.25 are exact in a float. The 3 x 5 RGB row runs from -3.0 over 0.0 at
                // i = 12 to 8.0 at i = 44, so clamping to 0..1 would be noticed.
                const float value = 0.25f * static_cast<float>(i) - 3.0f;
                std::memcpy(reinterpret_cast<unsigned char*>(image->getArray().getData()) + 4 * i, &value, 4);
            }
        }
    }
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    texture->setTextureType(row.target);
    ASSERT_EQ(texture->getInternalFormat(), row.internalFormat);
    ASSERT_TRUE(texture->activate(m_context.get()));
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(levelParameter(row.target, 0, kTextureWidth), static_cast<int>(row.width));
    if (row.target == 0x806F) {
        EXPECT_EQ(levelParameter(row.target, 0, kTextureDepth), static_cast<int>(row.depth));
    }
    // Reading in the image's own format and component type makes the result comparable byte by
    // byte, for example 4 x 4 x 4 x 2 = 128 bytes for the half float row.
    const std::size_t bytes = image->getArray().getSize();
    const std::vector<unsigned char> out =
        readBack(row.target, 0, image->getFormat(), image->getComponentType(), bytes);
    EXPECT_EQ(std::memcmp(out.data(), image->getArray().getData(), bytes), 0);
}

INSTANTIATE_TEST_SUITE_P(kyTexture, kyTextureReadBack, ::testing::ValuesIn(kTextureReadBackCases),
                         kyTestSupport::RowName());

TEST_F(kyTextureOnMesa, RowLengthAndSkipsPickTheSubRectangle)
{
    ASSERT_TRUE(kyGraphicsEngine::s_advanced_pixel_storage);
    // A 7 x 5 luminance picture of which the 3 x 2 block at (2, 1) is uploaded.
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 7, 5, 1, 10);
    // Copied while the image still describes all 7 x 5 = 35 bytes, as the expected values are
    // picked from the full picture.
    std::vector<unsigned char> picture(image->getArray().getData(), image->getArray().getData() + 35);
    // Width and height shrink to the block below, so the row length has to carry the 7 pixels from
    // one stored row to the next.
    image->setRowLength(7);
    image->setSkipRows(1);
    image->setSkipPixels(2);
    image->setWidth(3);
    image->setHeight(2);
    image->setCreatedArray(true);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    ASSERT_TRUE(texture->activate(m_context.get()));
    const std::vector<unsigned char> out = readBack(0x0DE1, 0, 0x1909, 0x1401, 6);
    // The block starts at 1 x 7 + 2 = 9, and its second row lies 7 bytes further on, at 16.
    const std::vector<unsigned char> expected = {picture[9], picture[10], picture[11],
                                                 picture[16], picture[17], picture[18]};
    EXPECT_EQ(out, expected);
    // The next upload without skips starts from the beginning again.
    kyRefPointer<kyImage> plain = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 2, 2, 1, 50);
    kyRefPointer<kyTexture> second = new kyTexture();
    second->setImage(plain.get());
    ASSERT_TRUE(second->activate(m_context.get()));
    // Had the skips of the first upload stayed in force, this one would start 9 bytes in, past the
    // end of a 4-byte picture.
    const std::vector<unsigned char> again = readBack(0x0DE1, 0, 0x1909, 0x1401, 4);
    EXPECT_EQ(std::memcmp(again.data(), plain->getArray().getData(), 4), 0);
}

TEST_F(kyTextureOnMesa, LimitsAndNonPowerOfTwoSizes)
{
    // Set by hand so that the expected sizes do not depend on the driver's own limit.
    kyGraphicsEngine::s_maxtexturesize = 8192;
    kyRefPointer<kyImage> wide = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 10000, 300);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->useMipMaps(true);
    texture->setImage(wide.get());
    ASSERT_TRUE(texture->activate(m_context.get()));
    // With mipmaps on, sizes become powers of two: 10000 is held at the limit of 8192, while 300
    // grows to 512 instead of dropping to the nearer 256.
    EXPECT_EQ(levelParameter(0x0DE1, 0, kTextureWidth), 8192);
    EXPECT_EQ(levelParameter(0x0DE1, 0, kTextureHeight), 512);

    ASSERT_TRUE(kyGraphicsEngine::s_npot_texture);
    kyRefPointer<kyImage> npot = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 300, 200);
    kyRefPointer<kyTexture> plain = new kyTexture();
    // Without mipmaps the image is kept as it is: setImage returns the same pointer and 300 x 200
    // reaches the driver unscaled.
    EXPECT_EQ(plain->setImage(npot.get()), npot.get());
    ASSERT_TRUE(plain->activate(m_context.get()));
    EXPECT_EQ(levelParameter(0x0DE1, 0, kTextureWidth), 300);
    EXPECT_EQ(levelParameter(0x0DE1, 0, kTextureHeight), 200);
}

TEST_F(kyTextureOnMesa, SoftwareAndAutomaticMipChains)
{
    // With the switch at 0 kyTexture builds the smaller images itself and uploads each level.
    kyGraphicsEngine::s_auto_mipmap = 0;
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_8, 256, 64);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    texture->useMipMaps(true);
    texture->setMinFilter(0x2703);
    ASSERT_TRUE(texture->activate(m_context.get()));
    // Each side halves until it reaches 1 and then stays there: the height gets there at level 6,
    // the width at level 8, which makes nine levels.
    const int sizes[9][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (int level = 0; level <= 8; ++level) {
        EXPECT_EQ(levelParameter(0x0DE1, level, kTextureWidth), sizes[level][0]) << level;
        EXPECT_EQ(levelParameter(0x0DE1, level, kTextureHeight), sizes[level][1]) << level;
    }
    // The uploads count every level: 4 x (256 x 64 + 128 x 32 + ... + 1).
    EXPECT_EQ(texture->getTextureMemory(), 4u * (16384u + 4096u + 1024u + 256u + 64u + 16u + 4u + 2u + 1u));
    // Building the chain alone estimates one and a half times the base.
    EXPECT_TRUE(texture->createMipMaps(false, true));
    // This estimate is 98304 bytes, against 87388 counted by the upload, so the upload's figure
    // has to be checked before createMipMaps replaces it.
    EXPECT_EQ(texture->getTextureMemory(), static_cast<unsigned int>(256 * 64 * 4 * 1.5));
    // The smallest level is the chain's last image.
    const std::vector<unsigned char> last = readBack(0x0DE1, 8, 0x1908, 0x1401, 4);
    EXPECT_EQ(std::memcmp(last.data(), texture->getMipMaps().getLast()->getArray().getData(), 4), 0);

    // Now the levels are generated on the OpenGL side: the texture's own list stays empty although
    // level 4 exists with a height of 64 / 16 = 4.
    kyGraphicsEngine::s_auto_mipmap = 1;
    kyRefPointer<kyTexture> automatic = new kyTexture();
    automatic->setImage(image.get());
    automatic->useMipMaps(true);
    ASSERT_TRUE(automatic->activate(m_context.get()));
    EXPECT_EQ(automatic->getMipMaps().getSize(), 0u);
    EXPECT_EQ(levelParameter(0x0DE1, 8, kTextureWidth), 1);
    EXPECT_EQ(levelParameter(0x0DE1, 4, kTextureHeight), 4);
    EXPECT_EQ(error(), 0u);
}

TEST_F(kyTextureOnMesa, CompressedOnTheGPUCountsTheDriversSize)
{
    ASSERT_TRUE(kyGraphicsEngine::s_compressed_textures);
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_8, 64, 64);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    texture->compressImageOnGPU(true);
    ASSERT_TRUE(texture->activate(m_context.get()));
    EXPECT_EQ(error(), 0u);
    // The driver may decline to compress, so both outcomes are accepted: its reported size if it
    // did, otherwise the plain 64 x 64 x 4 = 16384 bytes.
    const int compressed = levelParameter(0x0DE1, 0, 0x86A1);
    const int driverSize = levelParameter(0x0DE1, 0, 0x86A0);
    if (compressed)
        EXPECT_EQ(texture->getTextureMemory(), static_cast<unsigned int>(driverSize));
    else
        EXPECT_EQ(texture->getTextureMemory(), 64u * 64u * 4u);
    EXPECT_NE(levelParameter(0x0DE1, 0, kTextureInternalFormat), 0);
}

TEST_F(kyTextureOnMesa, ContentUpdateReachesTheSameTextureObject)
{
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_8, 4, 4, 1, 0);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    ASSERT_TRUE(texture->activate(m_context.get()));
    const unsigned int name = texture->getTextureID(m_context.get());
    // Only the image is touched, not the texture, so the next activate has to notice the change by
    // itself and refill the existing texture name.
    image->setPixel(2, 1, kyRGBA(static_cast<unsigned char>(1), 2, 3, 4));
    ASSERT_TRUE(texture->activate(m_context.get()));
    EXPECT_EQ(texture->getTextureID(m_context.get()), name);
    const std::vector<unsigned char> out = readBack(0x0DE1, 0, 0x1908, 0x1401, 64);
    EXPECT_EQ(std::memcmp(out.data(), image->getArray().getData(), 64), 0);
    // Pixel (2, 1) is number 1 x 4 + 2 = 6, and its fourth component is byte 27.
    EXPECT_EQ(out[(1 * 4 + 2) * 4 + 3], 4);
}

} // namespace
