// The block decoders against a reference: Mesa's software rasteriser
// (llvmpipe) decodes the same blocks, uploaded with glCompressedTexImage2D
// and read back with glGetTexImage, in a desktop OpenGL context made through
// EGL without a surface (OpenGL ES has no glGetTexImage). The S3TC decoders
// work in floats and truncate, so they may be one step below the driver's
// integer decode per channel; ETC2 colours and the EAC alpha match exactly,
// R11 and RG11 within one 11-bit step.
#include "kyImage.h"

#include "kyByteTestSupport.h"
#include "kyImageBlockSupport.h"
#include "kyTestSupport.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// The GL functions the comparison needs, all looked up through EGL.
struct DecodeReferenceGL
{
    // The headers give no pointer types for the functions of GL 1.0 and 1.1.
    typedef void(APIENTRY* GenTextures)(GLsizei, GLuint*);
    typedef void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
    typedef void(APIENTRY* BindTexture)(GLenum, GLuint);
    typedef void(APIENTRY* PixelStorei)(GLenum, GLint);
    typedef void(APIENTRY* GetTexImage)(GLenum, GLint, GLenum, GLenum, void*);
    typedef GLenum(APIENTRY* GetError)();
    typedef const GLubyte*(APIENTRY* GetString)(GLenum);

    // These stay null until decodeReferenceGL looks them up, and the lookup comes after every EGL
    // step. They may be called only while failure is empty and on the thread that made the context
    // current.
    GenTextures genTextures;
    DeleteTextures deleteTextures;
    BindTexture bindTexture;
    PixelStorei pixelStorei;
    PFNGLCOMPRESSEDTEXIMAGE2DPROC compressedTexImage2D;
    GetTexImage getTexImage;
    GetError getError;
    GetString getString;
    // Empty when the context and the functions are usable. Otherwise it holds the text that the
    // test prints when it stops.
    std::string failure;
};

/// Makes the context current once per process; failure says why.
DecodeReferenceGL& decodeReferenceGL()
{
    // The lambda runs on the first call only, and its result is kept for the whole process. A
    // failed setup is therefore not tried again: every later case sees the same failure text. The
    // display and context are not released here, since the last case still needs them.
    static DecodeReferenceGL gl = [] {
        DecodeReferenceGL made{};
        // An EGL extension function has to be looked up at run time, and this one must be found
        // before any display exists.
        const auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            made.failure = "no eglGetPlatformDisplayEXT";
            return made;
        }
        // The surfaceless platform needs no window system, so the test can run on a machine
        // without a display server.
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0;
        EGLint minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            made.failure = "no surfaceless EGL display";
            return made;
        }
        // Must come before eglCreateContext, which creates a context for the API bound at that
        // moment. EGL starts with OpenGL ES bound, and that has no glGetTexImage.
        if (!eglBindAPI(EGL_OPENGL_API)) {
            made.failure = "no desktop OpenGL through EGL";
            return made;
        }
        // No config is chosen because no surface will ever be bound to this context: textures are
        // uploaded and read back without drawing.
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            made.failure = "no current context without a surface";
            return made;
        }
        const auto get = [](const char* name) { return eglGetProcAddress(name); };
        made.genTextures = reinterpret_cast<DecodeReferenceGL::GenTextures>(get("glGenTextures"));
        made.deleteTextures = reinterpret_cast<DecodeReferenceGL::DeleteTextures>(get("glDeleteTextures"));
        made.bindTexture = reinterpret_cast<DecodeReferenceGL::BindTexture>(get("glBindTexture"));
        made.pixelStorei = reinterpret_cast<DecodeReferenceGL::PixelStorei>(get("glPixelStorei"));
        made.compressedTexImage2D = reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DPROC>(get("glCompressedTexImage2D"));
        made.getTexImage = reinterpret_cast<DecodeReferenceGL::GetTexImage>(get("glGetTexImage"));
        made.getError = reinterpret_cast<DecodeReferenceGL::GetError>(get("glGetError"));
        made.getString = reinterpret_cast<DecodeReferenceGL::GetString>(get("glGetString"));
        if (!made.genTextures || !made.compressedTexImage2D || !made.getTexImage || !made.getError) {
            made.failure = "GL functions missing";
            return made;
        }
        // glGetString answers only with a current context, so this follows eglMakeCurrent. The
        // tolerances in the table are set against llvmpipe; another renderer may round its decode
        // differently, so it counts as a failed setup.
        const char* renderer = reinterpret_cast<const char*>(made.getString(GL_RENDERER));
        if (!renderer || std::string(renderer).find("llvmpipe") == std::string::npos)
            made.failure = std::string("the renderer is not llvmpipe: ") + (renderer ? renderer : "(none)");
        return made;
    }();
    return gl;
}

/// The driver's decode of the blocks: RGBA bytes, or (fetchFloats) the red
/// and green channels as floats, row by row.
bool decodeReferenceFetch(unsigned int glFormat, unsigned int width, unsigned int height,
                          const kyImageBlockSupport::Blocks& blocks, bool fetchFloats,
                          std::vector<unsigned char>& bytes, std::vector<float>& floats, std::string& error)
{
    // The caller must have checked that failure is empty, because the function pointers are used
    // here without a further test.
    DecodeReferenceGL& gl = decodeReferenceGL();
    GLuint texture = 0;
    gl.genTextures(1, &texture);
    gl.bindTexture(GL_TEXTURE_2D, texture);
    // With alignment 1 the rows that are read back follow each other without padding. The test
    // relies on this when it indexes pixels as y * width + x.
    gl.pixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.pixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL accepts only the exact byte count for the format and size, with partial blocks counted as
    // whole ones. A 6x6 DXT1 image takes 2 * 2 blocks of 8 bytes, 32 in all. A table row whose
    // generator yields another amount ends in a GL error, not in a wrong comparison.
    gl.compressedTexImage2D(GL_TEXTURE_2D, 0, glFormat, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                            static_cast<GLsizei>(blocks.size()), blocks.data());
    // Read before the fetch, so that a rejected upload is reported as such and no image is asked
    // for that was never stored.
    GLenum code = gl.getError();
    if (code == GL_NO_ERROR) {
        if (fetchFloats) {
            // Two floats per pixel, also for R11, where GL fills the absent green with 0. One
            // index formula then serves both EAC formats.
            floats.assign(static_cast<std::size_t>(width) * height * 2, 0.0f);
            gl.getTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, floats.data());
        } else {
            // GL writes width * height * 4 bytes whatever the format. For formats without alpha it
            // supplies 255, so alpha can be compared there too.
            bytes.assign(static_cast<std::size_t>(width) * height * 4, 0);
            gl.getTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        }
        code = gl.getError();
    }
    // Done before the error check so that the texture is freed on both paths; the context is
    // shared by all cases.
    gl.deleteTextures(1, &texture);
    if (code != GL_NO_ERROR) {
        std::ostringstream text;
        text << "GL error 0x" << std::hex << code;
        error = text.str();
        return false;
    }
    return true;
}

// One row of the table. The type and glFormat must name the same block format, since the same
// bytes go to both decoders. Width and height are in pixels and need not be multiples of 4.
struct DecodeReferenceCase : kyTestSupport::NamedRow
{
    kyImageType type;
    unsigned int glFormat;
    unsigned int width;
    unsigned int height;
    // A function and not the data itself, so the blocks are built, and the DDS files read, when
    // the case runs and not while the table is initialised.
    std::function<kyImageBlockSupport::Blocks()> blocks;
    /// Steps a channel may differ by: bytes, or 11-bit steps for EAC floats.
    int tolerance;
};

/// Seeded random block bytes.
kyImageBlockSupport::Blocks decodeReferenceRandom(unsigned int bytes, unsigned int seed)
{
    kyImageBlockSupport::Words words(seed);
    kyImageBlockSupport::Blocks blocks;
    // Each draw adds 8 bytes, so bytes should be a multiple of 8: 32 * 8 = 256 takes 32 draws.
    while (blocks.size() < bytes)
        kyImageBlockSupport::putBig64(blocks, words.next());
    return blocks;
}

/// The blocks of a DDS file of the test data (after its 128-byte header).
kyImageBlockSupport::Blocks decodeReferenceDDS(const char* name)
{
    const kyTestSupport::Bytes file = kyTestSupport::readDataFile(name);
    // A file with nothing after the header gives empty blocks, which the test then rejects by its
    // check of the bytes per block.
    return file.size() > 128 ? kyImageBlockSupport::Blocks(file.begin() + 128, file.end()) : kyImageBlockSupport::Blocks();
}

/// DXT1 colour words with c0 <= c1 (three-colour mode), some with c0 = c1.
kyImageBlockSupport::Blocks decodeReferenceThreeColour(unsigned int count, unsigned int seed)
{
    kyImageBlockSupport::Words words(seed);
    kyImageBlockSupport::Blocks blocks;
    for (unsigned int i = 0; i < count; ++i) {
        unsigned long long w = words.next();
        unsigned int c0 = w & 0xFFFF;
        unsigned int c1 = (w >> 16) & 0xFFFF;
        // Blocks 0, 4, 8 and so on get equal colours, the boundary case, which still selects
        // three-colour mode. The others are swapped into ascending order when needed.
        if (i % 4 == 0)
            c1 = c0;
        else if (c0 > c1)
            std::swap(c0, c1);
        // The upper 32 bits, the pixel indices, stay random. The colours go into the low half with
        // c0 lowest: 0x12348765 has c0 = 0x8765 and c1 = 0x1234, is swapped, and becomes
        // 0x87651234. Written little-endian, c0 comes first, as DXT1 expects.
        w = (w & ~0xFFFFFFFFull) | c0 | (static_cast<unsigned long long>(c1) << 16);
        kyImageBlockSupport::putLittle64(blocks, w);
    }
    return blocks;
}

/// ETC2 colour blocks of every mode in turn, count of each; for
/// punch-through both values of the opaque flag. With alphaSeed the
/// blocks get a random EAC alpha block in front.
kyImageBlockSupport::Blocks decodeReferenceEtc(bool punchThrough, unsigned int count, unsigned int alphaSeed = 0)
{
    using kyImageBlockSupport::EtcMode;
    const EtcMode modes[] = {kyImageBlockSupport::ETC_INDIVIDUAL, kyImageBlockSupport::ETC_DIFFERENTIAL,
                             kyImageBlockSupport::ETC_T, kyImageBlockSupport::ETC_H, kyImageBlockSupport::ETC_PLANAR};
    kyImageBlockSupport::Words alpha(alphaSeed);
    kyImageBlockSupport::Blocks blocks;
    unsigned int seed = 100;
    for (const EtcMode mode : modes) {
        // Punch-through blocks have no individual mode: the bit that would select it holds the
        // opaque flag instead.
        if (punchThrough && mode == kyImageBlockSupport::ETC_INDIVIDUAL)
            continue;
        for (const bool opaque : {true, false}) {
            // Without punch-through the flag has no meaning, so one pass is enough. A second one
            // would double the 40 blocks that a 32x20 image takes.
            if (!punchThrough && !opaque)
                continue;
            // A new seed for each call keeps the modes from sharing random bits: 101 to 105 for
            // plain ETC2, 101 to 108 for punch-through.
            for (const unsigned long long w : kyImageBlockSupport::etcWords(mode, punchThrough, opaque, count, ++seed)) {
                // An alphaSeed of 0 means no alpha blocks. Otherwise each 16-byte block is alpha
                // first, then colour, the order of the RGBA8 format.
                if (alphaSeed)
                    kyImageBlockSupport::putBig64(blocks, alpha.next());
                kyImageBlockSupport::putBig64(blocks, w);
            }
        }
    }
    return blocks;
}

/// EAC blocks, every eighth with multiplier 0.
kyImageBlockSupport::Blocks decodeReferenceEac(unsigned int count, unsigned int seed)
{
    kyImageBlockSupport::Words words(seed);
    kyImageBlockSupport::Blocks blocks;
    for (unsigned int i = 0; i < count; ++i) {
        unsigned long long w = words.next();
        // Bits 52 to 55 hold the multiplier. Zero is a special case in the 11-bit formats, where
        // the modifier is then added without its usual scaling by 8. Taking remainder 3 means that
        // even the row with four blocks contains one.
        if (i % 8 == 3)
            w &= ~(0xFull << 52);
        kyImageBlockSupport::putBig64(blocks, w);
    }
    return blocks;
}

// Each generator must yield exactly the blocks its size needs. 32x16 is 8 by 4 blocks, so DXT1
// asks for 32 * 8 bytes and DXT5 for 32 * 16. RG11 uses two EAC words per block, hence 64 words
// for the size at which R11 takes 32. The sizes 6x6 and 5x3 cover blocks that are cut off at the
// right and bottom edges.
const DecodeReferenceCase kDecodeReferenceCases[] = {
    {{"Dxt1File"}, KY_IMAGE_TYPE_RGB_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 16, 8,
     [] { return decodeReferenceDDS("image/kyImage_dxt1_16x8.dds"); }, 1},
    {{"Dxt1Random"}, KY_IMAGE_TYPE_RGB_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 32, 16,
     [] { return decodeReferenceRandom(32 * 8, 1); }, 1},
    {{"Dxt1ThreeColour"}, KY_IMAGE_TYPE_RGB_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 16, 16,
     [] { return decodeReferenceThreeColour(16, 2); }, 1},
    {{"RgbaDxt1ThreeColour"}, KY_IMAGE_TYPE_RGBA_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 16, 16,
     [] { return decodeReferenceThreeColour(16, 3); }, 1},
    {{"RgbaDxt1Random"}, KY_IMAGE_TYPE_RGBA_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 32, 16,
     [] { return decodeReferenceRandom(32 * 8, 4); }, 1},
    {{"Dxt3Random"}, KY_IMAGE_TYPE_RGBA_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 32, 16,
     [] { return decodeReferenceRandom(32 * 16, 5); }, 1},
    {{"Dxt5File"}, KY_IMAGE_TYPE_RGBA_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, 8,
     [] { return decodeReferenceDDS("image/kyImage_dxt5_16x8.dds"); }, 1},
    {{"Dxt5Random"}, KY_IMAGE_TYPE_RGBA_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 32, 16,
     [] { return decodeReferenceRandom(32 * 16, 6); }, 1},
    {{"Dxt1Size6x6"}, KY_IMAGE_TYPE_RGB_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 6, 6,
     [] { return decodeReferenceRandom(4 * 8, 7); }, 1},
    {{"Dxt5Size5x3"}, KY_IMAGE_TYPE_RGBA_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 5, 3,
     [] { return decodeReferenceRandom(2 * 16, 8); }, 1},
    // Five modes of eight blocks: 40 blocks, 8 block columns.
    {{"Etc2EveryMode"}, KY_IMAGE_TYPE_RGB8_ETC2, GL_COMPRESSED_RGB8_ETC2, 32, 20, [] { return decodeReferenceEtc(false, 8); },
     0},
    // Four modes, opaque and not, of eight blocks: 64 blocks.
    {{"PunchThroughEveryMode"}, KY_IMAGE_TYPE_RGB8A1_ETC2, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 32, 32,
     [] { return decodeReferenceEtc(true, 8); }, 0},
    {{"Rgba8EveryMode"}, KY_IMAGE_TYPE_RGBA8_ETC2_EAC, GL_COMPRESSED_RGBA8_ETC2_EAC, 32, 20,
     [] { return decodeReferenceEtc(false, 8, 9); }, 0},
    {{"Etc2Size6x6"}, KY_IMAGE_TYPE_RGB8_ETC2, GL_COMPRESSED_RGB8_ETC2, 6, 6,
     [] { return decodeReferenceRandom(4 * 8, 10); }, 0},
    {{"Rgba8Size5x3"}, KY_IMAGE_TYPE_RGBA8_ETC2_EAC, GL_COMPRESSED_RGBA8_ETC2_EAC, 5, 3,
     [] { return decodeReferenceRandom(2 * 16, 11); }, 0},
    {{"R11"}, KY_IMAGE_TYPE_R11_EAC, GL_COMPRESSED_R11_EAC, 32, 16, [] { return decodeReferenceEac(32, 12); }, 1},
    {{"Rg11"}, KY_IMAGE_TYPE_RG11_EAC, GL_COMPRESSED_RG11_EAC, 32, 16, [] { return decodeReferenceEac(64, 13); }, 1},
    {{"R11Size6x6"}, KY_IMAGE_TYPE_R11_EAC, GL_COMPRESSED_R11_EAC, 6, 6, [] { return decodeReferenceEac(4, 14); }, 1},
};

class kyImageDecodeReference : public ::testing::TestWithParam<DecodeReferenceCase>
{
};

// Gives the same blocks to the driver and to kyImage, then compares every pixel channel by channel
// and reports the first one beyond the tolerance.
TEST_P(kyImageDecodeReference, MatchesTheDriver)
{
    const DecodeReferenceCase& row = GetParam();
    // Stops the case before any GL pointer is used. A machine without a suitable driver thus fails
    // the test and does not skip it.
    ASSERT_EQ(decodeReferenceGL().failure, "");
    const kyImageBlockSupport::Blocks blocks = row.blocks();
    // Rounds up to whole blocks: 5x3 gives (8 / 4) * (6 / 4) = 2 * 1 = 2 blocks.
    const unsigned int blockCount = ((row.width + 3) / 4) * ((row.height + 3) / 4);
    ASSERT_EQ(blocks.size() % blockCount, 0u);
    // The smallest block here has 8 bytes. This also catches empty data, which passes the
    // remainder check above.
    ASSERT_GE(blocks.size() / blockCount, 8u);

    // The EAC formats are fetched as floats because bytes would drop the lower bits of an 11-bit
    // channel.
    const bool eac = row.type == KY_IMAGE_TYPE_R11_EAC || row.type == KY_IMAGE_TYPE_RG11_EAC;
    std::vector<unsigned char> bytes;
    std::vector<float> floats;
    std::string error;
    ASSERT_TRUE(decodeReferenceFetch(row.glFormat, row.width, row.height, blocks, eac, bytes, floats, error)) << error;

    kyRefPointer<kyImage> image = kyImageBlockSupport::image(row.type, row.width, row.height, blocks);
    // Must come before getPixel, so that the pixels compared below are the result of our own block
    // decoder.
    ASSERT_TRUE(image->uncompress());
    int worst = 0;
    unsigned int mismatches = 0;
    std::string first;
    for (unsigned int y = 0; y < row.height; ++y) {
        for (unsigned int x = 0; x < row.width; ++x) {
            const kyRGBA ours = image->getPixel(x, y, 0);
            const std::size_t at = static_cast<std::size_t>(y) * row.width + x;
            int ourChannels[4];
            int theirChannels[4];
            unsigned int channels;
            if (eac) {
                // In 11-bit steps.
                channels = row.type == KY_IMAGE_TYPE_RG11_EAC ? 2 : 1;
                // 2047 is the largest 11-bit value, so a difference of 1 is one step. Rounding,
                // not truncating, keeps a float just under a whole step from dropping to the one
                // below.
                ourChannels[0] = static_cast<int>(std::lround(ours.getRed() * 2047.0f));
                ourChannels[1] = static_cast<int>(std::lround(ours.getGreen() * 2047.0f));
                theirChannels[0] = static_cast<int>(std::lround(floats[2 * at] * 2047.0f));
                theirChannels[1] = static_cast<int>(std::lround(floats[2 * at + 1] * 2047.0f));
            } else {
                // Alpha is compared for the RGB formats as well, so our decoder has to return
                // opaque pixels there, matching the 255 from the driver.
                channels = 4;
                ourChannels[0] = ours.getRedByte();
                ourChannels[1] = ours.getGreenByte();
                ourChannels[2] = ours.getBlueByte();
                ourChannels[3] = ours.getAlphaByte();
                for (unsigned int c = 0; c < 4; ++c)
                    theirChannels[c] = bytes[4 * at + c];
            }
            // For EAC only the first one or two entries count; the rest of the arrays is not set
            // and must not be read.
            for (unsigned int c = 0; c < channels; ++c) {
                const int difference = std::abs(ourChannels[c] - theirChannels[c]);
                // Tracks the largest difference, including those within the tolerance.
                worst = difference > worst ? difference : worst;
                // The counter rises only for differences beyond the tolerance, because the left
                // side is tested first. The text is built when the counter was still 0, so it
                // describes the first mismatch in row order.
                if (difference > row.tolerance && mismatches++ == 0) {
                    std::ostringstream text;
                    text << "pixel (" << x << ", " << y << ") channel " << c << ": ours " << ourChannels[c]
                         << ", driver " << theirChannels[c];
                    first = text.str();
                }
            }
        }
    }
    // Both checks are non-fatal, so a failing case shows the number of bad channels with the first
    // of them, and also how far off the worst one is.
    EXPECT_EQ(mismatches, 0u) << first;
    EXPECT_LE(worst, row.tolerance);
}

// RowName supplies the last part of each test's name. GoogleTest needs these to be unique and made
// of letters, digits and underscores, which limits the names in the table.
INSTANTIATE_TEST_SUITE_P(kyImage, kyImageDecodeReference, ::testing::ValuesIn(kDecodeReferenceCases),
                         kyTestSupport::RowName());

} // namespace
