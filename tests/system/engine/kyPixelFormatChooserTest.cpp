// The pixel-format choice against a scripted platform: the attribute lists
// it sends, the lowering order, the read-back and the default context's
// fatal errors.
#include "kyPixelFormatChooser.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsFormat.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

/// Answers each look-up from a script: NONE until the attempt numbered
/// foundAt (FAILED when failAt), then the counts given; records every list.
class ScriptedChooser : public kyPixelFormatChooser
{
public:
    // Attempts count from 0, so the default -1 matches none: an untouched script answers NONE each
    // time, which drives the chooser through its whole lowering order.
    int foundAt = -1;
    int failAt = -1;
    bool describeFails = false;
    bool applyFails = false;
    bool contextFails = false;
    // Brace lists in the tests fill this in the order double buffer, stereo, red, green, blue,
    // alpha, depth, stencil, four accumulation counts, sample buffers, samples.
    kyPixelFormatCounts counts;
    std::vector<std::map<int, int>> requests;
    bool describedSamples = false;
    // Counts the calls to createContext, including those that the script makes fail.
    int contexts = 0;

    kyPixelFormatOutcome choose(const int* attributes) override
    {
        // The list is read as attribute and value pairs up to the end mark, which is looked for
        // only in the attribute place. The map loses the order of the pairs, and a repeated
        // attribute would keep its last value.
        std::map<int, int> request;
        for (const int* pair = attributes; *pair != KY_PIXEL_END; pair += 2)
            request[pair[0]] = pair[1];
        requests.push_back(request);
        const int attempt = static_cast<int>(requests.size()) - 1;
        // Tested before foundAt, so a script that sets both to the same attempt fails.
        if (attempt == failAt)
            return KY_PIXEL_FORMAT_FAILED;
        return attempt == foundAt ? KY_PIXEL_FORMAT_FOUND : KY_PIXEL_FORMAT_NONE;
    }
    bool describe(kyPixelFormatCounts& out, bool withSamples) override
    {
        // Remembers whether the last read-back asked for sample counts. The counts are written
        // even when the script then reports failure.
        describedSamples = withSamples;
        out = counts;
        return !describeFails;
    }
    bool apply() override { return !applyFails; }
    bool createContext() override
    {
        ++contexts;
        return !contextFails;
    }
    kyPixelFormatOutcome chooseDescriptor(kyPixelDescriptor& descriptor) override
    {
        // The copy has to be taken first, because the same object is overwritten with the answer
        // below and the test would lose what was sent.
        asked.push_back(descriptor);
        // Here foundAt serves as a switch: 0 means found, and other values mean none, however many
        // calls were made.
        if (foundAt != 0)
            return KY_PIXEL_FORMAT_NONE;
        descriptor = described;
        return KY_PIXEL_FORMAT_FOUND;
    }
    std::vector<kyPixelDescriptor> asked;
    kyPixelDescriptor described;

    /// One word per request for what changed: the attribute's value, or -1 when absent.
    int value(std::size_t request, int attribute) const
    {
        // at() throws for a request that was not made, so the tests check the number of requests
        // or the success of the choice before they look here. An attribute sent as 0 returns 0 and
        // stays distinct from an absent one.
        const auto found = requests.at(request).find(attribute);
        return found == requests.at(request).end() ? -1 : found->second;
    }
};

/// Stereo, alpha, 32 depth bits, 8 samples, stencil and double buffering with 8-bit colour.
kyRefPointer<kyGraphicsFormat> DemandingFormat()
{
    // The arguments are red, green, blue, alpha, stencil and depth bits, in that order. The use
    // functions set a flag when given an argument and read it when given none.
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 8, 8, 32));
    format->useStereo(1);
    format->useMultisample(1);
    format->setMultisamples(8);
    return format;
}

// Nothing is ever found, so each feature is lowered in turn and the format shows what is left
// after giving up.
TEST(kyPixelFormatChooser, LowersInOrderAndGivesUpWithColourRestored)
{
    kyRefPointer<kyGraphicsFormat> format = DemandingFormat();
    ScriptedChooser chooser;
    EXPECT_FALSE(chooser.chooseFormat(nullptr, *format, true));

    // Each row: what the request held (stereo, alpha bits, depth, samples, red, green, blue, stencil, double).
    struct Step
    {
        int stereo, alpha, depth, samples, red, green, blue, stencil, doubleBuffer;
    };
    // Fifteen requests: the first asks for everything, then stereo goes, alpha goes and depth
    // falls from 32 to 24. Samples step from 8 down to 2 and then vanish, which takes seven
    // requests. Colour becomes 5-6-5, and last go stencil, depth and double buffering. Lowering
    // changes one feature at a time, and earlier losses stay.
    const Step expected[] = {
        {1, 8, 32, 8, 8, 8, 8, 8, 1},    {-1, 8, 32, 8, 8, 8, 8, 8, 1},   {-1, -1, 32, 8, 8, 8, 8, 8, 1},
        {-1, -1, 24, 8, 8, 8, 8, 8, 1},  {-1, -1, 24, 7, 8, 8, 8, 8, 1},  {-1, -1, 24, 6, 8, 8, 8, 8, 1},
        {-1, -1, 24, 5, 8, 8, 8, 8, 1},  {-1, -1, 24, 4, 8, 8, 8, 8, 1},  {-1, -1, 24, 3, 8, 8, 8, 8, 1},
        {-1, -1, 24, 2, 8, 8, 8, 8, 1},  {-1, -1, 24, -1, 8, 8, 8, 8, 1}, {-1, -1, 24, -1, 5, 6, 5, 8, 1},
        {-1, -1, 24, -1, 5, 6, 5, -1, 1}, {-1, -1, -1, -1, 5, 6, 5, -1, 1}, {-1, -1, -1, -1, 5, 6, 5, -1, -1},
    };
    ASSERT_EQ(chooser.requests.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const Step& step = expected[i];
        EXPECT_EQ(chooser.value(i, KY_PIXEL_STEREO), step.stereo);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_ALPHA_BITS), step.alpha);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_DEPTH_BITS), step.depth);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_SAMPLES), step.samples);
        // The sample buffer attribute goes with the sample count: it is 1 while samples are asked
        // and absent once they are dropped.
        EXPECT_EQ(chooser.value(i, KY_PIXEL_SAMPLE_BUFFERS), step.samples == -1 ? -1 : 1);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_RED_BITS), step.red);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_GREEN_BITS), step.green);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_BLUE_BITS), step.blue);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_STENCIL_BITS), step.stencil);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_DOUBLE_BUFFER), step.doubleBuffer);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_DRAW_TO_WINDOW), 1);
        EXPECT_EQ(chooser.value(i, KY_PIXEL_PIXEL_TYPE), KY_PIXEL_TYPE_RGBA);
    }
    // Only the colour bits return to the caller's values, although the last four requests asked
    // for 5-6-5. Stencil, depth and double buffering stay switched off in the format, so a caller
    // cannot reuse it unchanged after a failure.
    EXPECT_EQ(format->getRedBits(), 8);
    EXPECT_EQ(format->getGreenBits(), 8);
    EXPECT_EQ(format->getBlueBits(), 8);
    EXPECT_FALSE(format->useStencil());
    EXPECT_FALSE(format->useDepth());
    EXPECT_FALSE(format->useDoubleBuffer());
    EXPECT_EQ(chooser.contexts, 0);
}

TEST(kyPixelFormatChooser, AccumulationGoesAfterAlphaAndBeforeDepth)
{
    // The four trailing arguments are the accumulation bits. Without stereo or samples in the
    // format, those steps send no request: alpha goes in request 1, accumulation in request 2 and
    // the depth change in request 3, where the script answers.
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 8, 0, 32, 16, 16, 16, 16));
    format->useAccum(1);
    ScriptedChooser chooser;
    chooser.foundAt = 3;
    chooser.counts = {1, 0, 8, 8, 8, 0, 24, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(chooser.chooseFormat(nullptr, *format, true));
    ASSERT_EQ(chooser.requests.size(), 4u);
    EXPECT_EQ(chooser.value(1, KY_PIXEL_ALPHA_BITS), -1);
    EXPECT_EQ(chooser.value(1, KY_PIXEL_ACCUM_RED_BITS), 16);
    EXPECT_EQ(chooser.value(2, KY_PIXEL_ACCUM_RED_BITS), -1);
    EXPECT_EQ(chooser.value(2, KY_PIXEL_DEPTH_BITS), 32);
    EXPECT_EQ(chooser.value(3, KY_PIXEL_DEPTH_BITS), 24);
}

TEST(kyPixelFormatChooser, MultisamplingWithoutEngineSupportSendsNoSamples)
{
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 0, 24));
    format->useMultisample(1);
    format->setMultisamples(4);
    ScriptedChooser chooser;
    chooser.foundAt = 0;
    // The platform reports one sample buffer with four samples, yet multisampling must end up off,
    // because the last argument of chooseFormat says that the engine does not support it.
    chooser.counts = {1, 0, 8, 8, 8, 0, 24, 0, 0, 0, 0, 0, 1, 4};
    ASSERT_TRUE(chooser.chooseFormat(nullptr, *format, false));
    EXPECT_EQ(chooser.value(0, KY_PIXEL_SAMPLE_BUFFERS), -1);
    EXPECT_EQ(chooser.value(0, KY_PIXEL_SAMPLES), -1);
    EXPECT_FALSE(chooser.describedSamples);
    EXPECT_FALSE(format->useMultisample());
}

TEST(kyPixelFormatChooser, FiveSixFiveAttemptThatMatchesIsKept)
{
    // With no stereo, alpha, accumulation or samples, and depth already at 24, the first thing
    // left to lower is colour. Request 1 is therefore the 5-6-5 one, with the stencil still in it.
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 8, 24));
    ScriptedChooser chooser;
    chooser.foundAt = 1;
    chooser.counts = {1, 0, 5, 6, 5, 0, 24, 8, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(chooser.chooseFormat(nullptr, *format, true));
    EXPECT_EQ(chooser.value(1, KY_PIXEL_RED_BITS), 5);
    EXPECT_EQ(chooser.value(1, KY_PIXEL_STENCIL_BITS), 8);
    // A successful choice keeps the lowered colour; the original bits come back only when the
    // chooser gives up.
    EXPECT_EQ(format->getRedBits(), 5);
    EXPECT_EQ(format->getGreenBits(), 6);
    EXPECT_EQ(chooser.contexts, 1);
}

TEST(kyPixelFormatChooser, ReadBackTakesEachCountFromItsOwnAttribute)
{
    // One-bit colour, stencil and depth differ from the scripted counts, so a field that was not
    // written back would show. Multisampling must be asked for and supported here, or no samples
    // would be read.
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(1, 1, 1, 0, 1, 1));
    format->useMultisample(1);
    format->setMultisamples(4);
    kyRefPointer<kyContext> context(new kyContext());
    ScriptedChooser chooser;
    chooser.foundAt = 0;
    // The accumulation counts 7, 9, 11 and 13 are all different, so a channel filled from its
    // neighbour's attribute would be caught.
    chooser.counts = {0, 1, 3, 4, 5, 6, 16, 5, 7, 9, 11, 13, 1, 4};
    ASSERT_TRUE(chooser.chooseFormat(context.get(), *format, true));
    EXPECT_TRUE(chooser.describedSamples);
    EXPECT_FALSE(format->useDoubleBuffer());
    EXPECT_TRUE(format->useStereo());
    EXPECT_EQ(format->getRedBits(), 3);
    EXPECT_EQ(format->getGreenBits(), 4);
    EXPECT_EQ(format->getBlueBits(), 5);
    EXPECT_EQ(format->getAlphaBits(), 6);
    // Alpha was not asked for; the flag comes on because the chosen format has alpha bits.
    EXPECT_TRUE(format->useAlpha());
    EXPECT_EQ(format->getDepthBits(), 16);
    EXPECT_EQ(format->getStencilBits(), 5);
    EXPECT_EQ(format->getAccumRedBits(), 7);
    EXPECT_EQ(format->getAccumGreenBits(), 9);
    EXPECT_EQ(format->getAccumBlueBits(), 11);
    EXPECT_EQ(format->getAccumAlphaBits(), 13);
    EXPECT_TRUE(format->useAccum());
    EXPECT_TRUE(format->useMultisample());
    EXPECT_EQ(format->getMultisamples(), 4);
    // The mask has one bit set for each stencil bit: five bits give 2 to the power 5, less 1,
    // which is 31.
    EXPECT_EQ(context->getStencilMask(), 31u);
    EXPECT_EQ(context->getStereoBuffers(), 1);
}

// A look-up that finds nothing leads to lowering, but an error in the look-up or in a later stage
// ends the choice at once.
TEST(kyPixelFormatChooser, FailuresAfterAChoiceStopWithoutLowering)
{
    struct Case
    {
        const char* name;
        bool failLookUp, describeFails, applyFails, contextFails;
    };
    const Case cases[] = {
        {"look-up", true, false, false, false},
        {"describe", false, true, false, false},
        {"apply", false, false, true, false},
        {"context", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 0, 24));
        // Stereo gives the chooser something to lower. Without it, a single request would prove
        // less, since a wrong retry would have to start at another feature.
        format->useStereo(1);
        // The conditional expression below selects a member to assign: the look-up row sets failAt
        // to 0 and leaves foundAt at -1, while the other rows find a format at the first attempt
        // and fail later.
        ScriptedChooser chooser;
        (c.failLookUp ? chooser.failAt : chooser.foundAt) = 0;
        chooser.describeFails = c.describeFails;
        chooser.applyFails = c.applyFails;
        chooser.contextFails = c.contextFails;
        EXPECT_FALSE(chooser.chooseFormat(nullptr, *format, true));
        EXPECT_EQ(chooser.requests.size(), 1u);
    }
}

TEST(kyPixelFormatChooser, ClassicChoiceSendsTheDescriptorAndWritesBackItsDescription)
{
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 8, 24, 16, 16, 16, 0));
    format->useAccum(1);
    format->useTransparentColor(1);
    kyRefPointer<kyContext> context(new kyContext());
    ScriptedChooser chooser;
    chooser.foundAt = 0;
    // The answer differs from the request on purpose: stereo is on though not asked for, and
    // double buffering is missing though asked for.
    chooser.described.flags = KY_DESCRIPTOR_DRAW_TO_WINDOW | KY_DESCRIPTOR_SUPPORT_OPENGL | KY_DESCRIPTOR_STEREO;
    chooser.described.red = 5;
    chooser.described.green = 6;
    chooser.described.blue = 7;
    chooser.described.alpha = 8;
    chooser.described.depth = 16;
    chooser.described.stencil = 4;
    ASSERT_TRUE(chooser.chooseClassic(context.get(), *format));
    ASSERT_EQ(chooser.asked.size(), 1u);
    const kyPixelDescriptor& sent = chooser.asked[0];
    EXPECT_EQ(sent.flags, KY_DESCRIPTOR_DRAW_TO_WINDOW | KY_DESCRIPTOR_SUPPORT_OPENGL | KY_DESCRIPTOR_DOUBLE_BUFFER |
                              KY_DESCRIPTOR_GENERIC_ACCELERATED | KY_DESCRIPTOR_SUPPORT_COMPOSITION);
    // The totals are sums of the channels: 8 + 8 + 8 gives 24 colour bits, and 16 + 16 + 16 + 0
    // gives 48 accumulation bits.
    EXPECT_EQ(sent.colorBits, 24);
    EXPECT_EQ(sent.alpha, 0) << "alpha not asked";
    EXPECT_EQ(sent.depth, 24);
    EXPECT_EQ(sent.stencil, 8);
    EXPECT_EQ(sent.accumBits, 48);
    EXPECT_EQ(sent.accumRed, 16);
    EXPECT_TRUE(chooser.requests.empty()) << "no attribute lists, no lowering";

    EXPECT_FALSE(format->useDoubleBuffer());
    EXPECT_TRUE(format->useStereo());
    EXPECT_EQ(format->getRedBits(), 5);
    EXPECT_EQ(format->getGreenBits(), 6);
    EXPECT_EQ(format->getBlueBits(), 7);
    EXPECT_EQ(format->getAlphaBits(), 8);
    EXPECT_TRUE(format->useAlpha());
    EXPECT_EQ(format->getDepthBits(), 16);
    EXPECT_EQ(format->getStencilBits(), 4);
    // The scripted description sets no accumulation bits, so the flag asked for above is cleared.
    EXPECT_FALSE(format->useAccum());
    // Four stencil bits in the description give the mask 15, not the 255 that the eight requested
    // bits would give.
    EXPECT_EQ(context->getStencilMask(), 15u);
    EXPECT_EQ(context->getStereoBuffers(), 1);

    // The default script finds nothing: the classic way gives up after a single look-up and
    // creates no context.
    ScriptedChooser none;
    EXPECT_FALSE(none.chooseClassic(nullptr, *format));
    EXPECT_EQ(none.asked.size(), 1u);
    EXPECT_EQ(none.contexts, 0);
}

// The default context has no fallback, so each stage that fails ends in a fatal error with a text
// of its own.
TEST(kyPixelFormatChooser, DefaultContextFailuresThrowTheirTexts)
{
    struct Case
    {
        int foundAt;
        bool applyFails, contextFails;
        const char* text;
    };
    const Case cases[] = {
        {-1, false, false, "Failed to create default pixel format for OpenGL extension"},
        {0, true, false, "Failed to set default pixel format for OpenGL extension"},
        {0, false, true, "Failed to create render context for default pixel format for OpenGL extension"},
    };
    for (const Case& c : cases) {
        ScriptedChooser chooser;
        chooser.foundAt = c.foundAt;
        chooser.applyFails = c.applyFails;
        chooser.contextFails = c.contextFails;
        try {
            chooser.chooseDefault();
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << "no fatal error for: " << c.text;
        } catch (const kyFatalError& error) {
            EXPECT_STREQ(error.getErrorString().getString(), c.text);
        }
        // Even the row that finds nothing sends a single request, so the default choice does no
        // lowering. It asks for just one bit of red and depth, with double buffering.
        ASSERT_EQ(chooser.requests.size(), 1u);
        EXPECT_EQ(chooser.value(0, KY_PIXEL_RED_BITS), 1);
        EXPECT_EQ(chooser.value(0, KY_PIXEL_DEPTH_BITS), 1);
        EXPECT_EQ(chooser.value(0, KY_PIXEL_DOUBLE_BUFFER), 1);
    }
    // The counterpart to the failing rows: when every stage works, nothing is thrown and one
    // context is created.
    ScriptedChooser working;
    working.foundAt = 0;
    EXPECT_NO_THROW(working.chooseDefault());
    EXPECT_EQ(working.contexts, 1);
}

} // namespace
