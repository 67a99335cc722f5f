/*
 * Checks which graphics calls a texture makes when it is activated for a context, and what state
 * it leaves behind. A typical test builds a context, a texture and an image, empties the call log,
 * activates, and compares the log and the return value with what is expected. Expected texture
 * names count up from 1 in the order they are generated, so reordering activations changes the
 * numbers. The engine flags are static and shared by the whole program, so the fixture sets them
 * before a test and restores them afterwards. Later tests cover the pre-cache, mip chains, fitting
 * to size limits and the thread that destroys replaced images.
 */
#include "kyTexture.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyRefPointer.h"
#include "kyTexturePreCache.h"
#include "kyThreadDeallocator.h"
#include "kyVideo.h"

#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyTextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The recording layer with naming GenTextures, and the engine flags the
/// upload reads set to a plain engine (non-power-of-two textures only);
/// the flags are put back afterwards.
class kyTextureActivation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The recorder is a member, so it already exists when SetUp runs and asks for numbered
        // names. The flags are saved before setFlags overwrites them; the other way round,
        // TearDown would restore the test values.
        kyTestSupport::useTextureNames();
        // The order of this list must match the indexes in setFlags, because TearDown passes the
        // saved list straight back to it. A new flag has to be added in both places and in the
        // literal below.
        m_saved = {kyGraphicsEngine::s_compare_func, kyGraphicsEngine::s_auto_mipmap,
                   kyGraphicsEngine::s_npot_texture, kyGraphicsEngine::s_compressed_textures,
                   kyGraphicsEngine::s_advanced_pixel_storage, kyGraphicsEngine::s_has_3d_texture,
                   kyGraphicsEngine::s_compressed_s3tc, kyGraphicsEngine::s_compressed_etc2};
        m_savedMax = kyGraphicsEngine::s_maxtexturesize;
        setFlags({0, 0, 1, 0, 0, 0, 0, 0});
        kyGraphicsEngine::s_maxtexturesize = 8192;
    }
    // Tests write some statics directly, for example s_auto_mipmap, s_npot_texture and
    // s_maxtexturesize. GoogleTest runs TearDown after a failed ASSERT too, so those changes do
    // not reach the next test.
    void TearDown() override
    {
        setFlags(m_saved);
        kyGraphicsEngine::s_maxtexturesize = m_savedMax;
    }
    // Reads eight entries by position without a size check, so a shorter list would be read past
    // its end.
    static void setFlags(const std::vector<unsigned char>& f)
    {
        kyGraphicsEngine::s_compare_func = f[0];
        kyGraphicsEngine::s_auto_mipmap = f[1];
        kyGraphicsEngine::s_npot_texture = f[2];
        kyGraphicsEngine::s_compressed_textures = f[3];
        kyGraphicsEngine::s_advanced_pixel_storage = f[4];
        kyGraphicsEngine::s_has_3d_texture = f[5];
        kyGraphicsEngine::s_compressed_s3tc = f[6];
        kyGraphicsEngine::s_compressed_etc2 = f[7];
    }
    /// The calls so far, then a fresh log.
    std::vector<std::string> take()
    {
        // Copies before clearing, so the returned list stays valid. Tests also call this and
        // ignore the result, to drop calls made during preparation.
        std::vector<std::string> calls = m_recorder.calls();
        m_recorder.clear();
        return calls;
    }
    // Counts calls that start with the prefix: rfind with position 0 can only match at the very
    // beginning. "TexImage2D" therefore does not count a "TexSubImage2D" call, and a prefix ending
    // in ")" such as "BindTexture(0xde1,0x3)" cannot match a longer name like 0x30.
    static std::size_t countOf(const std::vector<std::string>& calls, const std::string& prefix)
    {
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.rfind(prefix, 0) == 0;
        }));
    }

    kyTestSupport::GraphicsRecorder m_recorder;
    std::vector<unsigned char> m_saved;
    int m_savedMax = 8192;
};

// The four settings a 2D texture with untouched wrap modes and filters sends. Whole call lists are
// compared as vectors, so the order here counts: 0x2803 goes out before 0x2802.
const std::vector<std::string> kTextureParameters2D = {
    "TexParameteri(0xde1,0x2803,33071)", "TexParameteri(0xde1,0x2802,33071)", "TexParameteri(0xde1,0x2800,9729)",
    "TexParameteri(0xde1,0x2801,9729)"};

// Puts call lists together in the given order, so that the shared 2D settings can stand between
// the calls particular to one test.
std::vector<std::string> textureJoin(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(kyTextureActivation, FirstAndSecondActivation)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 256, 256);
    texture->setImage(image.get());
    take();

    // The first activation has to create the name, bind it and send the settings before the
    // pixels, since the settings and the upload act on the bound object. The result is true
    // because something was sent.
    EXPECT_TRUE(texture->activate(context.get()));
    EXPECT_EQ(take(), textureJoin({{"GenTextures(1)", "BindTexture(0xde1,0x1)"},
                                   kTextureParameters2D,
                                   {"PixelStorei(0xcf5,4)", "TexImage2D(0xde1,0,6407,256,256,0,0x1907,0x1401,ptr)",
                                    "Enable(0xde1)", "Disable(0x806f)"}}));
    // The texture remembers per context ID which image update it has sent. The second activation
    // below finds that number unchanged, so it only binds and enables, and returns false.
    EXPECT_EQ(texture->getAppliedUpdateID(context->getContextID()), image->getUpdateID());
    EXPECT_EQ(texture->getTextureMemory(), 256u * 256u * 3u);

    EXPECT_FALSE(texture->activate(context.get()));
    EXPECT_EQ(take(), (std::vector<std::string>{"BindTexture(0xde1,0x1)", "Enable(0xde1)", "Disable(0x806f)"}));
}

TEST_F(kyTextureActivation, WrapChangeResendsEverythingIntoTheSameName)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 256, 256);
    texture->setImage(image.get());
    texture->activate(context.get());
    take();
    // 0x2901 is 10497 in decimal, the value expected for 0x2802 below. Changing one setting makes
    // the next activation send all four again, and the pixels too. The pixels go through
    // TexSubImage2D because the existing storage still has the right size and format.
    texture->setWrapS(0x2901);
    EXPECT_TRUE(texture->activate(context.get()));
    EXPECT_EQ(take(), (std::vector<std::string>{"BindTexture(0xde1,0x1)", "TexParameteri(0xde1,0x2803,33071)",
                                                "TexParameteri(0xde1,0x2802,10497)",
                                                "TexParameteri(0xde1,0x2800,9729)", "TexParameteri(0xde1,0x2801,9729)",
                                                "PixelStorei(0xcf5,4)",
                                                "TexSubImage2D(0xde1,0,0,0,256,256,0x1907,0x1401,ptr)",
                                                "Enable(0xde1)", "Disable(0x806f)"}));
    // The name was kept, so nothing may have been queued for deletion.
    EXPECT_EQ(context->getTextureStorage()->getSize(), 0u);
}

TEST_F(kyTextureActivation, NewInternalFormatQueuesTheOldNameAndUploadsInFull)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 8, 8);
    texture->setImage(image.get());
    texture->activate(context.get());
    take();
    // The setter itself queues the old name in the context's storage, before any further
    // activation. A different internal format needs new storage, so the texture continues with
    // name 2 and a full TexImage2D. 0x8051 is the 32849 in the expected call.
    texture->setInternalFormat(0x8051);
    unsigned int queued = 0;
    ASSERT_TRUE(context->getTextureStorage()->getID(queued));
    EXPECT_EQ(queued, 1u);
    EXPECT_TRUE(texture->activate(context.get()));
    const std::vector<std::string> calls = take();
    // Stops here if the log is too short, because the next checks index into it.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "GenTextures(1)");
    EXPECT_EQ(calls[1], "BindTexture(0xde1,0x2)");
    EXPECT_EQ(countOf(calls, "TexImage2D(0xde1,0,32849,8,8,0,"), 1u);
}

TEST_F(kyTextureActivation, ReusedContextIDWithAnotherSerialDropsTheOldName)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 8, 8);
    texture->setImage(image.get());
    // Holds the first context's queue beyond the life of that context, so it can still be
    // inspected at the end.
    kyRefPointer<kyRefIdStorage> oldQueue;
    unsigned int id = 0;
    unsigned int serial = 0;
    {
        kyRefPointer<kyContext> first = new kyContext();
        id = first->getContextID();
        serial = first->getSerialNumber();
        oldQueue = first->getTextureStorage();
        texture->activate(first.get());
    }
    // The first context ended with the block above, which frees its ID for this one. The two
    // asserts confirm the situation the test depends on: same ID, different serial number. A
    // texture that compared IDs alone would take itself for up to date and bind name 1, which was
    // generated for the first context.
    kyRefPointer<kyContext> second = new kyContext();
    ASSERT_EQ(second->getContextID(), id);
    ASSERT_NE(second->getSerialNumber(), serial);
    take();
    EXPECT_TRUE(texture->activate(second.get()));
    const std::vector<std::string> calls = take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "GenTextures(1)");
    EXPECT_EQ(calls[1], "BindTexture(0xde1,0x2)");
    EXPECT_EQ(countOf(calls, "TexImage2D("), 1u);
    // Name 1 may be queued in neither context. The one that generated it is gone, and in the new
    // one the same number could belong to another object.
    EXPECT_EQ(oldQueue->getSize(), 0u) << "the old context's name is not deleted";
    EXPECT_EQ(second->getTextureStorage()->getSize(), 0u);
}

TEST_F(kyTextureActivation, ReBindOverTwoContextsQueuesOneNameInEach)
{
    kyRefPointer<kyContext> a = new kyContext();
    kyRefPointer<kyContext> b = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 8, 8);
    texture->setImage(image.get());
    texture->activate(a.get());
    texture->activate(b.get());
    // Each context has its own name for the texture, 1 in the first and 2 in the second, because
    // names are numbered across contexts here. reBind must put each name in the queue of the
    // context that made it, and the next activations then take names 3 and 4.
    texture->reBind();
    unsigned int name = 0;
    ASSERT_EQ(a->getTextureStorage()->getSize(), 1u);
    ASSERT_EQ(b->getTextureStorage()->getSize(), 1u);
    a->getTextureStorage()->getID(name);
    EXPECT_EQ(name, 1u);
    b->getTextureStorage()->getID(name);
    EXPECT_EQ(name, 2u);
    take();
    EXPECT_TRUE(texture->activate(a.get()));
    EXPECT_TRUE(texture->activate(b.get()));
    const std::vector<std::string> calls = take();
    EXPECT_EQ(countOf(calls, "GenTextures(1)"), 2u);
    EXPECT_EQ(countOf(calls, "BindTexture(0xde1,0x3)"), 1u);
    EXPECT_EQ(countOf(calls, "BindTexture(0xde1,0x4)"), 1u);
    EXPECT_EQ(countOf(calls, "TexImage2D("), 2u);
}

TEST_F(kyTextureActivation, TextureIDMadeBeforeActivationIsKept)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    // Asking for the ID generates a name ahead of activation, and asking again returns the same
    // one. Activation must adopt that name: a second GenTextures would leave the caller with a
    // number the texture no longer uses.
    const unsigned int name = texture->getTextureID(context.get());
    EXPECT_EQ(name, 1u);
    EXPECT_EQ(texture->getTextureID(context.get()), 1u);
    take();
    texture->activate(context.get());
    const std::vector<std::string> calls = take();
    EXPECT_EQ(countOf(calls, "GenTextures"), 0u);
    EXPECT_EQ(calls[0], "BindTexture(0xde1,0x1)");
}

TEST_F(kyTextureActivation, NoImageSendsTheSettingsOnce)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    // Without an image there are no pixels to send, but the settings still go out and count as an
    // update, so the result is true. The texture records 9999 as the applied update ID, and that
    // record lets the second activation skip the settings and return false.
    EXPECT_TRUE(texture->activate(context.get()));
    EXPECT_EQ(take(), textureJoin({{"GenTextures(1)", "BindTexture(0xde1,0x1)"},
                                   kTextureParameters2D,
                                   {"Enable(0xde1)", "Disable(0x806f)"}}));
    EXPECT_EQ(texture->getAppliedUpdateID(context->getContextID()), 9999u);
    EXPECT_FALSE(texture->activate(context.get()));
    EXPECT_EQ(take(), (std::vector<std::string>{"BindTexture(0xde1,0x1)", "Enable(0xde1)", "Disable(0x806f)"}));
}

TEST_F(kyTextureActivation, DisposedImageLeavesOtherContextsOnlyTheSettings)
{
    kyRefPointer<kyContext> a = new kyContext();
    kyRefPointer<kyContext> b = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 8, 8);
    kyRefPointer<kyImage> mip = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    texture->setImage(image.get());
    kyRefList<kyImage> mips;
    mips.append(mip.get());
    texture->setMipMaps(mips);
    // Disposal takes effect during the next activation: once the pixels are sent for the first
    // context, the texture drops its image and mip maps. A reference count of 1 below shows that
    // only this test still holds the image.
    texture->disposeImage(true);
    texture->activate(a.get());
    EXPECT_EQ(texture->getImage(), nullptr);
    EXPECT_EQ(texture->getMipMaps().getSize(), 0u);
    EXPECT_EQ(image->getRef(), 1u);
    take();
    // The second context has never seen this texture and there is no image left to send. It still
    // gets a name and the settings, so activation returns true without a TexImage2D.
    EXPECT_TRUE(texture->activate(b.get()));
    const std::vector<std::string> calls = take();
    EXPECT_EQ(countOf(calls, "TexParameteri(0xde1,0x2802"), 1u);
    EXPECT_EQ(countOf(calls, "TexImage2D"), 0u);
}

TEST_F(kyTextureActivation, VideoAskingForMipMapsIsSwitchedToLinearFilters)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyVideo> video = new kyVideo();
    texture->setImage(video.get());
    // Both the mip map request and the 0x2703 filter have to be undone by activation. The
    // texture's own settings change, not just the calls sent: afterwards its getters report no mip
    // maps and 0x2601, which is the default 9729, for both filters.
    texture->useMipMaps(true);
    texture->setMinFilter(0x2703);
    texture->activate(context.get());
    EXPECT_FALSE(texture->useMipMaps());
    EXPECT_EQ(texture->getMinFilter(), 0x2601u);
    EXPECT_EQ(texture->getMagFilter(), 0x2601u);
}

TEST_F(kyTextureActivation, UnboundTextureUploadsIntoTheBoundObjectEveryTime)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 8, 8);
    texture->setImage(image.get());
    texture->setBind(false);
    take();
    // With binding off, the texture has no name and writes into whatever object is bound at the
    // time. It cannot know what that object holds, so the second round must upload in full again
    // and return true, unlike a bound texture that is up to date.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(texture->activate(context.get()));
        const std::vector<std::string> calls = take();
        EXPECT_EQ(countOf(calls, "GenTextures"), 0u);
        EXPECT_EQ(countOf(calls, "BindTexture"), 0u);
        EXPECT_EQ(countOf(calls, "TexImage2D(0xde1,0,6407,8,8,0,"), 1u) << round;
        EXPECT_EQ(calls.back(), "Disable(0x806f)");
    }
}

// One target and the exact calls it should produce. The inner braces fill the NamedRow base, whose
// text RowName turns into the test name, so each row needs its own.
struct TextureTargetCase : kyTestSupport::NamedRow
{
    unsigned int type;
    std::vector<std::string> calls;
};

// All rows use one 4 x 1 x 2 luminance image. Enabling a target also disables those of higher
// dimension, which would otherwise win over it: 1D turns off 2D and 3D, while 3D turns off
// nothing. The number of wrap settings follows the target too, one for 1D and three for the other
// rows. OtherTarget gets its settings and the pixel alignment but neither an upload nor an Enable.
const TextureTargetCase kTextureTargetCases[] = {
    {{"Texture1D"},
     0x0DE0,
     {"GenTextures(1)", "BindTexture(0xde0,0x1)", "TexParameteri(0xde0,0x2802,33071)",
      "TexParameteri(0xde0,0x2800,9729)", "TexParameteri(0xde0,0x2801,9729)", "PixelStorei(0xcf5,1)",
      "TexImage1D(0xde0,0,6409,4,0,0x1909,0x1401,ptr)", "Enable(0xde0)", "Disable(0xde1)", "Disable(0x806f)"}},
    {{"Texture3D"},
     0x806F,
     {"GenTextures(1)", "BindTexture(0x806f,0x1)", "TexParameteri(0x806f,0x8072,33071)",
      "TexParameteri(0x806f,0x2803,33071)", "TexParameteri(0x806f,0x2802,33071)",
      "TexParameteri(0x806f,0x2800,9729)", "TexParameteri(0x806f,0x2801,9729)", "PixelStorei(0xcf5,1)",
      "TexImage3D(0x806f,0,6409,4,1,2,0,0x1909,0x1401,ptr)", "Enable(0x806f)"}},
    {{"OtherTarget"},
     0x8513,
     {"GenTextures(1)", "BindTexture(0x8513,0x1)", "TexParameteri(0x8513,0x8072,33071)",
      "TexParameteri(0x8513,0x2803,33071)", "TexParameteri(0x8513,0x2802,33071)",
      "TexParameteri(0x8513,0x2800,9729)", "TexParameteri(0x8513,0x2801,9729)", "PixelStorei(0xcf5,1)"}},
};

// The base fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class kyTextureTargets : public kyTextureActivation, public ::testing::WithParamInterface<TextureTargetCase>
{
};

TEST_P(kyTextureTargets, UploadAndEnableTheTarget)
{
    const TextureTargetCase& row = GetParam();
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 4, 1, 2);
    texture->setImage(image.get());
    texture->setTextureType(row.type);
    take();
    // True for OtherTarget as well: its settings were sent, even though no pixels followed.
    EXPECT_TRUE(texture->activate(context.get()));
    EXPECT_EQ(take(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(kyTexture, kyTextureTargets, ::testing::ValuesIn(kTextureTargetCases),
                         kyTestSupport::RowName());

TEST_F(kyTextureActivation, CompareFunctionBorderAndPixelStorage)
{
    kyGraphicsEngine::s_compare_func = 1;
    kyGraphicsEngine::s_advanced_pixel_storage = 1;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 4, 4);
    // These values describe a 2 x 3 window in the 4 x 4 array. Rows are 3 bytes apart and one is
    // skipped, so the upload reads 3 x 3 + 2 = 11 of the 16 bytes and passes the size check.
    // Alignment 0 is sent as 1.
    image->setSkipRows(1);
    image->setRowLength(3);
    image->setHeight(3);
    image->setWidth(2);
    image->setAlignment(0);
    // Marks the array as changed after the setters above.
    image->setCreatedArray(true);
    texture->setImage(image.get());
    texture->setTextureCompareMode(0x884E);
    take();
    EXPECT_TRUE(texture->activate(context.get()));
    const std::vector<std::string> expected = textureJoin(
        {{"GenTextures(1)", "BindTexture(0xde1,0x1)"},
         kTextureParameters2D,
         {"TexParameteri(0xde1,0x884d,519)", "TexParameteri(0xde1,0x884c,34894)", "PixelStorei(0xcf5,1)",
          "PixelStorei(0xcf0,0)", "PixelStorei(0xcf2,3)", "PixelStorei(0xcf3,1)", "PixelStorei(0xcf4,0)",
          "PixelStorei(0xcf1,0)", "TexImage2D(0xde1,0,6409,2,3,0,0x1909,0x1401,ptr)", "Enable(0xde1)",
          "Disable(0x806f)"}});
    EXPECT_EQ(take(), expected);
}

TEST_F(kyTextureActivation, UploadsReadingPastTheArrayAreRefused)
{
    kyGraphicsEngine::s_advanced_pixel_storage = 1;
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    // 4 x 4 luminance bytes (16), read with skip rows 1: 4 more bytes than there are.
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 4, 4);
    texture->setImage(image.get());
    image->setSkipRows(1);
    image->setCreatedArray(true);
    take();
    // One skipped row moves the end of the read to 4 x 4 + 4 = 20 bytes. The upload is refused,
    // the target is not enabled and the result is false. The message names both sizes.
    EXPECT_FALSE(texture->activate(context.get()));
    const std::vector<std::string> calls = take();
    EXPECT_EQ(countOf(calls, "TexImage2D"), 0u);
    EXPECT_EQ(countOf(calls, "Enable"), 0u);
    EXPECT_EQ(capture.linesWith("holds 16 bytes, the upload reads 20").size(), 1u);

    // Row length 5 with alignment 4 pads rows to 8 bytes: 8 x 3 + 4 = 28 > 16.
    image->setSkipRows(0);
    image->setAlignment(4);
    image->setRowLength(5);
    // Reports a change again, so that the next activation looks at the new layout instead of
    // relying on the earlier outcome.
    image->setCreatedArray(true);
    EXPECT_FALSE(texture->activate(context.get()));
    EXPECT_EQ(capture.linesWith("the upload reads 28").size(), 1u);
    // Within the array it goes through.
    image->setRowLength(4);
    image->setCreatedArray(true);
    EXPECT_TRUE(texture->activate(context.get()));
    // The log was last emptied before the second refusal, so a count of 1 also shows that the
    // refused attempt uploaded nothing.
    EXPECT_EQ(countOf(take(), "TexImage2D"), 1u);
}

TEST_F(kyTextureActivation, AlignmentsTheLibraryRejectsAreSentAsOnesItTakes)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    // RGB half floats: preset alignment 6, rows of 3 x 6 = 18 bytes.
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_16F, 3, 2);
    texture->setImage(image.get());
    take();
    EXPECT_TRUE(texture->activate(context.get()));
    const std::vector<std::string> calls = take();
    // The library accepts alignments 1, 2, 4 and 8 only. Rows of 18 bytes divide by 2 but not by
    // 4, so 2 is the largest that adds no padding; with 4 the library would expect 20 bytes per
    // row.
    EXPECT_EQ(countOf(calls, "PixelStorei(0xcf5,2)"), 1u);
    EXPECT_EQ(countOf(calls, "TexImage2D(0xde1,0,34843,3,2,0,0x1907,0x140b,ptr)"), 1u);
}

TEST_F(kyTextureActivation, PreCacheSpendsItsBudgetOnRealUploadsOnly)
{
    kyRefPointer<kyContext> context = new kyContext();
    // Held in place: copies of a kyRefPointer would clone the textures.
    kyRefPointer<kyTexture> textures[7];
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    kyTexturePreCache& cache = context->getTexturePreCache();
    EXPECT_EQ(cache.getMaxUploadsPerFrame(), 2u);
    for (int i = 0; i < 5; ++i) {
        textures[i] = new kyTexture();
        textures[i]->setImage(image.get());
        cache.addTexture(textures[i].get());
    }
    // One reference is the test's and one the cache's. A waiting texture therefore stays alive
    // even if its user lets go.
    EXPECT_EQ(textures[0]->getRef(), 2u);
    take();
    // Five textures at two uploads per frame leave 3, then 1, then 0. The last frame has one
    // upload left to do, hence the 1u in the loop.
    const unsigned int leftAfter[3] = {3, 1, 0};
    for (unsigned int frame = 0; frame < 3; ++frame) {
        cache.upload(context.get());
        EXPECT_EQ(cache.getSize(), leftAfter[frame]) << frame;
        EXPECT_EQ(countOf(take(), "TexImage2D"), frame < 2 ? 2u : 1u) << frame;
    }
    // The cache gives up its reference once the texture has left the queue.
    EXPECT_EQ(textures[0]->getRef(), 1u);

    // Up-to-date textures leave without cost: three of them and two new ones in one frame.
    for (int i = 0; i < 3; ++i)
        cache.addTexture(textures[i].get());
    for (int i = 5; i < 7; ++i) {
        textures[i] = new kyTexture();
        textures[i]->setImage(image.get());
        cache.addTexture(textures[i].get());
    }
    // If the three finished textures used up the budget, the two new ones would still be waiting.
    // An empty queue and exactly two uploads show that only real uploads are charged.
    cache.upload(context.get());
    EXPECT_EQ(cache.getSize(), 0u);
    EXPECT_EQ(countOf(take(), "TexImage2D"), 2u);

    // A null entry at the head stops the loop and stays.
    cache.addTexture(nullptr);
    cache.addTexture(textures[0].get());
    cache.upload(context.get());
    EXPECT_EQ(cache.getSize(), 2u);
    EXPECT_TRUE(take().empty());
}

TEST_F(kyTextureActivation, StatisticsCountWhenTheStateAsksForThem)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyStateAttribute attribute;
    // Mode 4 is the setting under which this test expects the context's counters to run.
    attribute.m_debugMode = 4;
    context->setCurrentStateAttribute(&attribute);
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    texture->setImage(image.get());
    texture->activate(context.get());
    texture->activate(context.get());
    // Activations are counted each time, uploads only when pixels are sent. The byte count belongs
    // to activations: 4 x 4 x 3 = 48 bytes, added twice although the image was uploaded once.
    EXPECT_EQ(context->getTextureUploads(), 1u);
    EXPECT_EQ(context->getTextureActivations(), 2u);
    EXPECT_EQ(context->getTextureBytes(), 2u * 48u);
    // The attribute is a local declared after the context, so it is destroyed first. The context
    // has to be detached from it before that happens.
    context->setCurrentStateAttribute(nullptr);
}

TEST_F(kyTextureActivation, SoftwareMipChainOfTwoFiftySixBySixtyFour)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_8, 256, 64);
    texture->setImage(image.get());
    texture->useMipMaps(true);
    take();
    EXPECT_TRUE(texture->activate(context.get()));
    // Each side halves until it reaches 1 and then stays there, while the chain goes on until both
    // are 1. From 256 x 64 the height arrives at 4 x 1, and the width needs two more levels, which
    // makes eight below the base.
    const unsigned int sizes[8][2] = {{128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    // An ASSERT, because the loop below dereferences one level for each entry in the table.
    ASSERT_EQ(texture->getMipMaps().getSize(), 8u);
    kyListIterator<kyImage> it(texture->getMipMaps());
    for (const auto& size : sizes) {
        kyImage* level = it.iterate();
        EXPECT_EQ(level->getWidth(), size[0]);
        EXPECT_EQ(level->getHeight(), size[1]);
    }
    const std::vector<std::string> calls = take();
    EXPECT_EQ(countOf(calls, "TexImage2D(0xde1,8,6408,1,1,0,"), 1u);
    // The base image plus the eight levels. 0x8191 must not be set here, since that would ask the
    // library to generate the levels as well.
    EXPECT_EQ(countOf(calls, "TexImage2D("), 9u);
    EXPECT_EQ(countOf(calls, "TexParameteri(0xde1,0x8191"), 0u);

    // With automatic mip maps the library makes them.
    kyGraphicsEngine::s_auto_mipmap = 1;
    kyRefPointer<kyTexture> automatic = new kyTexture();
    automatic->setImage(image.get());
    automatic->useMipMaps(true);
    automatic->activate(context.get());
    const std::vector<std::string> autoCalls = take();
    EXPECT_EQ(countOf(autoCalls, "TexParameteri(0xde1,0x8191,1)"), 1u);
    EXPECT_EQ(countOf(autoCalls, "TexImage2D("), 1u);
}

TEST_F(kyTextureActivation, SubImagesOfTheRightSizesAreTheMipChain)
{
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 2);
    image->addSubImage(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 2, 1));
    image->addSubImage(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 1, 1));
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    // A 4 x 2 image needs levels of 2 x 1 and 1 x 1, which are exactly the sub-images given. The
    // texture then uses those same objects, as the pointer comparison shows, instead of computing
    // its own.
    EXPECT_TRUE(texture->createMipMaps(false, false));
    EXPECT_TRUE(texture->hasSubMipMaps());
    EXPECT_EQ(texture->getMipMaps().getFirst(), image->getSubImage(0));

    // A mismatch falls back to a chain of its own.
    kyRefPointer<kyImage> odd = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 2);
    // The first level should be 2 x 1, so 3 x 1 rules out the sub-images as a whole, including the
    // matching 1 x 1. The texture builds two levels itself, starting at width 2.
    odd->addSubImage(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 3, 1));
    odd->addSubImage(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 1, 1));
    kyRefPointer<kyTexture> other = new kyTexture();
    other->setImage(odd.get());
    EXPECT_TRUE(other->createMipMaps(false, false));
    EXPECT_FALSE(other->hasSubMipMaps());
    ASSERT_EQ(other->getMipMaps().getSize(), 2u);
    EXPECT_EQ(other->getMipMaps().getFirst()->getWidth(), 2u);
    EXPECT_NE(other->getMipMaps().getFirst(), odd->getSubImage(0));
}

TEST_F(kyTextureActivation, ImagesAreFittedToTheLimits)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyImage> wide = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 10000, 300);
    wide->setName(kyString("wide"));
    kyRefPointer<kyTexture> texture = new kyTexture();
    // Has to come before setImage, which does the fitting. Mip maps require power of two sides
    // even though s_npot_texture is 1; without them the 300 x 200 image further down is accepted
    // as it is.
    texture->useMipMaps(true);
    kyImage* fitted = texture->setImage(wide.get());
    ASSERT_NE(fitted, nullptr);
    EXPECT_NE(fitted, wide.get());
    // The width is cut to the limit of 8192. The height of 300 goes up to 512, although 256 would
    // be nearer. The name is carried over to the fitted image.
    EXPECT_EQ(fitted->getWidth(), 8192u);
    EXPECT_EQ(fitted->getHeight(), 512u);
    EXPECT_EQ(kyTestSupport::text(fitted->getName()), "wide");
    EXPECT_EQ(texture->getTextureMemory(), 8192u * 512u);
    // Each side has its own reason and so its own message, width first. When both sides fail for
    // the same reason, as in the last case of this test, one message covers them.
    const std::vector<std::string> expected = {"Resample texture 'wide' (width (10000) to big (>8192))",
                                               "Resample texture 'wide' (height (300) not power of 2)"};
    std::vector<std::string> texts;
    for (const kyMessageCapture::Line& line : capture.lines()) {
        texts.push_back(line.text);
        EXPECT_EQ(line.level, static_cast<kyMessageLevel>(0x4800));
    }
    EXPECT_EQ(texts, expected);

    capture.clear();
    kyRefPointer<kyImage> npot = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 300, 200);
    kyRefPointer<kyTexture> plain = new kyTexture();
    EXPECT_EQ(plain->setImage(npot.get()), npot.get());
    EXPECT_EQ(capture.size(), 0u);

    // Without support for other sizes the same 300 x 200 image is resampled even though no mip
    // maps are wanted, to 512 x 256.
    kyGraphicsEngine::s_npot_texture = 0;
    kyRefPointer<kyTexture> old = new kyTexture();
    kyImage* pot = old->setImage(npot.get());
    EXPECT_EQ(pot->getWidth(), 512u);
    EXPECT_EQ(pot->getHeight(), 256u);
    EXPECT_EQ(capture.linesWith("(width (300) and height (200) not power of 2)").size(), 1u);
}

/// An image that counts its destructions, and those on a given thread.
class DeallocTrackedImage : public kyImage
{
public:
    DeallocTrackedImage(const kyImage& pixels, kyTestSupport::Signal& died, std::atomic<int>& diedOnCaller)
        : kyImage(pixels), m_caller(std::this_thread::get_id()), m_died(died), m_diedOnCaller(diedOnCaller)
    {
    }
    ~DeallocTrackedImage() override
    {
        // Compares with the thread that constructed the image. The counter is raised before the
        // signal, so a test that has seen all the signals also sees the final counter.
        if (std::this_thread::get_id() == m_caller)
            ++m_diedOnCaller;
        m_died.raise();
    }

private:
    std::thread::id m_caller;
    // References to the test's own objects, which therefore have to outlive every image, including
    // those still waiting on the deallocation thread.
    kyTestSupport::Signal& m_died;
    std::atomic<int>& m_diedOnCaller;
};

TEST_F(kyTextureActivation, ReplacedImagesDieOnTheDeallocationThreadAfterTheirLastHolder)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    // Makes each 64 x 16 image too wide, so setImage always replaces it with a 16 x 16 copy and
    // gives up the original.
    kyGraphicsEngine::s_maxtexturesize = 16;
    kyRefPointer<kyImage> pixels = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 64, 16);
    kyTestSupport::Signal died;
    std::atomic<int> diedOnCaller{0};
    kyRefPointer<kyTexture> texture = new kyTexture();
    constexpr int kImages = 100;
    for (int i = 0; i < kImages; ++i) {
        kyRefPointer<kyImage> held = new DeallocTrackedImage(*pixels, died, diedOnCaller);
        // Resampled: the texture hands its old image to the deallocation
        // thread and drops its own reference, while this test holds one.
        const kyImage* fitted = texture->setImage(held.get());
        ASSERT_NE(fitted, held.get());
        EXPECT_EQ(fitted->getWidth(), 16u);
        // The thread looks at the count while the last holder lets go on
        // this thread, as users do, without the deallocator's lock.
        kyThreadDeallocator::trigger();
        held = nullptr;
    }
    // An image that still had a holder when the thread looked has to wait for a later pass, so the
    // thread is started and triggered again on each try. The exact count also means that an image
    // destroyed twice would not go unnoticed.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        kyThreadDeallocator::startDeallocator();
        kyThreadDeallocator::trigger();
        return died.count() == kImages;
    }));
    // Setting held to null must never be what destroys an image, in any of the 100 rounds,
    // whichever thread gets there first.
    EXPECT_EQ(diedOnCaller.load(), 0);
}

TEST_F(kyTextureActivation, ContentChangeUploadsSubImageSizeChangeInFull)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 8, 8);
    texture->setImage(image.get());
    texture->activate(context.get());
    take();
    // Changes one pixel but not the size, so the existing storage can be refilled through
    // TexSubImage2D. The whole 8 x 8 area is sent, not just the changed pixel.
    image->setPixel(1, 1, kyRGBA(static_cast<unsigned char>(255), 0, 0, 255));
    EXPECT_TRUE(texture->activate(context.get()));
    EXPECT_EQ(countOf(take(), "TexSubImage2D(0xde1,0,0,0,8,8,"), 1u);
    // The new size no longer fits the storage made for 8 x 8, so a full TexImage2D is needed.
    image->setSize(16, 16, 1);
    image->createArray(true);
    EXPECT_TRUE(texture->activate(context.get()));
    EXPECT_EQ(countOf(take(), "TexImage2D(0xde1,0,6407,16,16,"), 1u);
}

} // namespace
