/*
 * Checks how compressed images reach the graphics library, partly on a real Mesa engine and partly
 * on the recording layer. On Mesa, blocks go into an image, a texture is activated, and the bound
 * texture is read back: with support for the format the blocks must arrive unchanged, and without
 * it they must arrive decoded. For the S3TC formats Mesa produces both the blocks and the
 * reference pixels; for ETC2 the blocks are fixed and our decoder is compared with Mesa's. The
 * recorder tests cover input that must not be uploaded, namely an unknown format and too little
 * block data.
 */
#include "kyTexture.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyRefPointer.h"

#include "kyGraphicsRecorder.h"
#include "kyMesaGraphicsEngine.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyTextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Signatures for the entry points that gl<>() finds by name. The compiler cannot compare them with
// the real functions, so each must match the library's own declaration exactly.
typedef void (*CompressedGenTextures)(int, unsigned int*);
typedef void (*CompressedBindTexture)(unsigned int, unsigned int);
typedef void (*CompressedDeleteTextures)(int, const unsigned int*);
typedef void (*CompressedTexImage2D)(unsigned int, int, int, int, int, int, unsigned int, unsigned int, const void*);
typedef void (*CompressedGetCompressedTexImage)(unsigned int, int, void*);
typedef void (*CompressedGetTexImage)(unsigned int, int, unsigned int, unsigned int, void*);
typedef void (*CompressedGetTexLevelParameteriv)(unsigned int, int, unsigned int, int*);
typedef void (*CompressedPixelStorei)(unsigned int, int);

// Two blocks of 4 x 4 pixels each way, four in all. That makes 32 bytes with 8-byte blocks and 64
// with 16-byte blocks. The gradients in pixels() are scaled for this size: at x = 8, x * 32 would
// wrap round to 0.
constexpr unsigned int kCompressedSide = 8;

/// An image class that calls its own format compressed.
class CompressedFormatImage : public kyImage
{
public:
    // Lets a format that a plain kyImage does not report as compressed enter the texture's
    // compressed path.
    bool isCompressed() const override { return true; }
};

class kyTextureCompressedOnMesa : public kyTestSupport::MesaEngineTest
{
protected:
    void SetUp() override
    {
        kyTestSupport::MesaEngineTest::SetUp();
        // A skip or fatal failure in the base SetUp does not end this function by itself, so it
        // has to be checked before the context and the library are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_context = new kyContext();
        // With alignment 1 rows are packed without padding in both directions, which is how the
        // vectors here are sized.
        gl<CompressedPixelStorei>("glPixelStorei")(0x0D05, 1); // pack alignment
        gl<CompressedPixelStorei>("glPixelStorei")(0x0CF5, 1); // unpack alignment
        ASSERT_TRUE(kyGraphicsEngine::s_compressed_s3tc);
    }
    void TearDown() override
    {
        // Released before the base class takes the engine down, so the context does not outlive
        // it.
        m_context = nullptr;
        kyTestSupport::MesaEngineTest::TearDown();
    }

    /// 8 x 8 RGBA pixels with gradients and varying alpha.
    static std::vector<unsigned char> pixels()
    {
        std::vector<unsigned char> out;
        for (unsigned int y = 0; y < kCompressedSide; ++y)
            for (unsigned int x = 0; x < kCompressedSide; ++x) {
                out.push_back(static_cast<unsigned char>(x * 32));
                out.push_back(static_cast<unsigned char>(255 - y * 30));
                out.push_back(static_cast<unsigned char>((x ^ y) * 20));
                out.push_back(static_cast<unsigned char>(x * 16 + y * 12));
            }
        return out;
    }

    /// Mesa compresses the pixels itself: returns its blocks and its own
    /// decode of them (RGBA bytes).
    void mesaCompress(unsigned int format, std::vector<unsigned char>& blocks, std::vector<unsigned char>& decoded)
    {
        unsigned int name = 0;
        gl<CompressedGenTextures>("glGenTextures")(1, &name);
        gl<CompressedBindTexture>("glBindTexture")(0x0DE1, name);
        const std::vector<unsigned char> source = pixels();
        gl<CompressedTexImage2D>("glTexImage2D")(0x0DE1, 0, static_cast<int>(format), kCompressedSide,
                                                 kCompressedSide, 0, 0x1908, 0x1401, source.data());
        const int size = levelParameter(0x86A0);
        ASSERT_EQ(levelParameter(0x86A1), 1);
        // Four blocks of 8 bytes for 0x83F0 and 0x83F1, of 16 bytes for the others.
        ASSERT_EQ(size, format == 0x83F0 || format == 0x83F1 ? 32 : 64);
        blocks.assign(static_cast<std::size_t>(size), 0);
        gl<CompressedGetCompressedTexImage>("glGetCompressedTexImage")(0x0DE1, 0, blocks.data());
        // Must be read before the texture is deleted, since it comes from the bound object.
        decoded = readRGBA();
        gl<CompressedDeleteTextures>("glDeleteTextures")(1, &name);
    }
    int levelParameter(unsigned int name)
    {
        // If the query fails the value stays -1, which matches none of the expected results.
        int value = -1;
        gl<CompressedGetTexLevelParameteriv>("glGetTexLevelParameteriv")(0x0DE1, 0, name, &value);
        return value;
    }
    // Reads whichever 2D texture is bound, so it has to follow directly on the upload or
    // activation of interest. 8 x 8 x 4 gives 256 bytes.
    std::vector<unsigned char> readRGBA()
    {
        std::vector<unsigned char> out(kCompressedSide * kCompressedSide * 4);
        gl<CompressedGetTexImage>("glGetTexImage")(0x0DE1, 0, 0x1908, 0x1401, out.data());
        return out;
    }
    // Returns a bare pointer; the callers here put it into a kyRefPointer at once.
    static kyImage* blockImage(kyImageType type, const std::vector<unsigned char>& blocks)
    {
        kyImage* image = kyImage::createImage(type);
        image->setSize(kCompressedSide, kCompressedSide, 1);
        image->setArray(blocks.data(), static_cast<unsigned int>(blocks.size()));
        return image;
    }
    static int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
    {
        int largest = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            largest = std::max(largest, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
        // Two bytes differ by 255 at most, so 999 marks lists of different length and fails the
        // tolerance checks.
        return a.size() == b.size() ? largest : 999;
    }

    kyRefPointer<kyContext> m_context;
};

// The library's format number and the image type that must describe the same blocks. If they
// disagreed, the upload would label the data as another format.
struct CompressedCase : kyTestSupport::NamedRow
{
    unsigned int format;
    kyImageType type;
};

const CompressedCase kCompressedCases[] = {
    {{"DXT1"}, 0x83F0, KY_IMAGE_TYPE_RGB_DXT1},
    {{"DXT3"}, 0x83F2, KY_IMAGE_TYPE_RGBA_DXT3},
    {{"DXT5"}, 0x83F3, KY_IMAGE_TYPE_RGBA_DXT5},
};

class kyTextureS3TC : public kyTextureCompressedOnMesa, public ::testing::WithParamInterface<CompressedCase>
{
};

TEST_P(kyTextureS3TC, BlocksPassThroughByteForByte)
{
    const CompressedCase& row = GetParam();
    std::vector<unsigned char> blocks;
    std::vector<unsigned char> mesaDecoded;
    mesaCompress(row.format, blocks, mesaDecoded);
    kyRefPointer<kyImage> image = blockImage(row.type, blocks);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    ASSERT_TRUE(texture->activate(m_context.get()));
    // The stored format must be the one Mesa used. Together with the identical bytes and the image
    // still being compressed, this shows that nothing was decoded and compressed again on the way.
    EXPECT_EQ(levelParameter(0x1003), static_cast<int>(row.format));
    std::vector<unsigned char> back(blocks.size(), 0);
    gl<CompressedGetCompressedTexImage>("glGetCompressedTexImage")(0x0DE1, 0, back.data());
    EXPECT_EQ(back, blocks);
    EXPECT_TRUE(image->isCompressed());
}

TEST_P(kyTextureS3TC, WithoutS3TCTheBlocksAreDecodedAsMesaDecodesThem)
{
    const CompressedCase& row = GetParam();
    std::vector<unsigned char> blocks;
    std::vector<unsigned char> mesaDecoded;
    mesaCompress(row.format, blocks, mesaDecoded);
    // Switched off before the texture sees the image, so activation has to decode. Mesa itself
    // still supports the format, which is why its decode can serve as the reference.
    kyGraphicsEngine::s_compressed_s3tc = 0;
    kyRefPointer<kyImage> image = blockImage(row.type, blocks);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    ASSERT_TRUE(texture->activate(m_context.get()));
    // The image itself is decoded, not a copy, and the texture level is stored uncompressed. The
    // tolerance of 1 leaves room for different rounding of interpolated colours.
    EXPECT_FALSE(image->isCompressed());
    EXPECT_EQ(levelParameter(0x86A1), 0);
    EXPECT_EQ(levelParameter(0x1003), static_cast<int>(texture->getInternalFormat()));
    EXPECT_LE(largestDifference(readRGBA(), mesaDecoded), 1);
}

INSTANTIATE_TEST_SUITE_P(kyTexture, kyTextureS3TC, ::testing::ValuesIn(kCompressedCases), kyTestSupport::RowName());

TEST_F(kyTextureCompressedOnMesa, ETC2PassesThroughAndDecodesAsOurDecoder)
{
    ASSERT_TRUE(kyGraphicsEngine::s_compressed_etc2);
    // Four blocks of varied modes (individual, differential, T/H/planar bits).
    const std::vector<unsigned char> blocks = {0x84, 0x52, 0x18, 0x00, 0x1B, 0x6C, 0xE4, 0x39,
                                               0x7B, 0x3A, 0x95, 0x02, 0xA5, 0x5A, 0x0F, 0xF0,
                                               0xF8, 0x0E, 0x41, 0x27, 0x33, 0xCC, 0x81, 0x7E,
                                               0x12, 0xF4, 0x6B, 0x03, 0x00, 0xFF, 0x55, 0xAA};
    kyRefPointer<kyImage> image = blockImage(KY_IMAGE_TYPE_RGB8_ETC2, blocks);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    ASSERT_TRUE(texture->activate(m_context.get()));
    EXPECT_EQ(levelParameter(0x1003), 0x9274);
    EXPECT_TRUE(image->isCompressed());
    const std::vector<unsigned char> mesa = readRGBA();

    // A second image from the same blocks, because the first has to stay compressed for the check
    // above.
    kyRefPointer<kyImage> ours = blockImage(KY_IMAGE_TYPE_RGB8_ETC2, blocks);
    ASSERT_TRUE(ours->uncompress());
    std::vector<unsigned char> oursRGBA;
    // Our decoder gives three bytes per pixel. The library returns full alpha for a format without
    // it, so 255 is added to each pixel before comparing.
    for (unsigned int i = 0; i < kCompressedSide * kCompressedSide; ++i) {
        for (unsigned int c = 0; c < 3; ++c)
            oursRGBA.push_back(ours->getArray()[i * 3 + c]);
        oursRGBA.push_back(255);
    }
    EXPECT_LE(largestDifference(mesa, oursRGBA), 1);
}

TEST(kyTextureCompressed, UnknownCompressedFormatWarnsAndEnablesNothing)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyTestSupport::useTextureNames();
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<CompressedFormatImage> image = new CompressedFormatImage();
    // 0x8C4C is the 35916 that appears in the warning.
    image->setFormat(static_cast<kyImageFormat>(0x8C4C));
    image->setSize(4, 4, 1);
    image->setArray(std::vector<unsigned char>(16, 0).data(), 16);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    recorder.clear();
    EXPECT_FALSE(texture->activate(context.get()));
    EXPECT_EQ(capture.linesWith("Unknown texture compression format (35916)").size(), 1u);
    const std::vector<std::string> calls = recorder.calls();
    for (const std::string& call : calls) {
        EXPECT_EQ(call.rfind("Enable", 0), std::string::npos) << call;
        // Searches the whole call, so it catches CompressedTexImage2D as well as TexImage2D.
        EXPECT_EQ(call.find("TexImage"), std::string::npos) << call;
    }
    // Not retried until the image changes.
    recorder.clear();
    EXPECT_FALSE(texture->activate(context.get()));
    // The capture was not cleared, so a total of 1 means the second activation did not warn again.
    EXPECT_EQ(capture.linesWith("Unknown texture compression format").size(), 1u);

    // A plain image reports only the nine formats it knows as compressed.
    kyRefPointer<kyImage> plain = new kyImage();
    plain->setFormat(static_cast<kyImageFormat>(0x8C4C));
    EXPECT_FALSE(plain->isCompressed());
}

TEST(kyTextureCompressed, ShortBlockDataIsRefused)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyTestSupport::useTextureNames();
    const unsigned char saved = kyGraphicsEngine::s_compressed_s3tc;
    // With the flag at 0 the blocks would go to the decoder instead of the compressed upload whose
    // size check is tested here.
    kyGraphicsEngine::s_compressed_s3tc = 1;
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_DXT5);
    image->setSize(8, 8, 1);
    image->setArray(std::vector<unsigned char>(48, 0).data(), 48); // four blocks need 64
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    recorder.clear();
    // An 8 x 8 image is 2 x 2 blocks of 16 bytes, so 64 are needed and one block is absent. The
    // upload must be refused before the library would read past the array.
    EXPECT_FALSE(texture->activate(context.get()));
    EXPECT_EQ(capture.linesWith("holds 48 bytes, the upload reads 64").size(), 1u);
    const std::vector<std::string> calls = recorder.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("CompressedTexImage2D", 0) == 0; }),
              0);
    // There is no fixture to restore the flag. This line is reached even when a check fails,
    // because the test uses only EXPECT; an ASSERT above would return early and leave the flag
    // changed.
    kyGraphicsEngine::s_compressed_s3tc = saved;
}

} // namespace
