/*
 * Checks that a pixel format keeps its bit counts apart from the flag word that says which
 * features are on. The constructor and the switch setters change flags, setting a count does not,
 * and the switch getters read the flags back. The default format is shared by the whole process,
 * so the test that replaces it clears it before and after. The last test reads the line a format
 * reports through the message system.
 */
#include "kyGraphicsFormat.h"

#include "kyRefPointer.h"

#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(kyGraphicsFormat, DefaultsAndConstructorFlags)
{
    kyRefPointer<kyGraphicsFormat> format = new kyGraphicsFormat();
    EXPECT_EQ(format->getFlags(), 0x011);
    EXPECT_EQ(format->getColorBits(), 24) << "red + green + blue";
    EXPECT_EQ(format->getDepthBits(), 32);
    EXPECT_EQ(format->getMultisamples(), 2);
    EXPECT_EQ(format->getFullScreenWidth(), 1024);
    EXPECT_EQ(format->getScreenPart(), 15);
    EXPECT_EQ(format->useDepth(), 16);
    EXPECT_EQ(format->useDoubleBuffer(), 1);

    // Non-zero alpha, stencil and depth counts switch their flags on: 0x01B is 1 (double buffer) +
    // 2 (alpha) + 8 (stencil) + 16 (depth).
    kyRefPointer<kyGraphicsFormat> full = new kyGraphicsFormat(8, 8, 8, 8, 8, 24);
    EXPECT_EQ(full->getFlags(), 0x01B);
    EXPECT_EQ(full->getColorBits(), 24) << "alpha is not counted";
    EXPECT_EQ(full->useAlpha(), 2);
    EXPECT_EQ(full->useStencil(), 8);

    // The accumulation counts add up to 1 + 2 + 3 + 4 = 10 but set no flag, so only the double
    // buffer bit is left.
    kyRefPointer<kyGraphicsFormat> none = new kyGraphicsFormat(5, 6, 5, 0, 0, 0, 1, 2, 3, 4);
    EXPECT_EQ(none->getFlags(), 0x001);
    EXPECT_EQ(none->getAccumBits(), 10);
}

TEST(kyGraphicsFormat, SwitchingOnRaisesAZeroCountToOne)
{
    kyRefPointer<kyGraphicsFormat> format = new kyGraphicsFormat();
    format->useStencil(1);
    EXPECT_EQ(format->getStencilBits(), 1);
    EXPECT_EQ(format->useStencil(), 8);
    // Switching off clears the flag only; the count raised to 1 stays.
    format->useStencil(0);
    EXPECT_EQ(format->getStencilBits(), 1);
    EXPECT_EQ(format->useStencil(), 0);

    format->setAlphaBits(4);
    format->useAlpha(1);
    EXPECT_EQ(format->getAlphaBits(), 4) << "a count that is set stays";
    format->setDepthBits(0);
    EXPECT_EQ(format->useDepth(), 16) << "setting a count changes no flag";
}

TEST(kyGraphicsFormat, SwitchGettersGiveTheFlagBitInPlace)
{
    kyRefPointer<kyGraphicsFormat> format = new kyGraphicsFormat();
    format->useStereo(1);
    format->useAccum(1);
    format->useMultisample(1);
    format->useFullScreen(1);
    // Setting the colour also switches transparency on, with no call to useTransparentColor(1).
    format->setTransparentColor(kyRGBA(static_cast<unsigned char>(1), 2, 3, 4));
    EXPECT_EQ(format->useStereo(), 32);
    EXPECT_EQ(format->useAccum(), 4);
    EXPECT_EQ(format->useMultisample(), 64);
    // Full screen and transparent colour are the exceptions: their bits are 0x080 and 0x100, yet
    // their getters give 1.
    EXPECT_EQ(format->useFullScreen(), 1);
    EXPECT_EQ(format->useTransparentColor(), 1);
    EXPECT_EQ(format->getFlags(), 0x1F5);
    format->useDoubleBuffer(0);
    format->useTransparentColor(0);
    EXPECT_EQ(format->useDoubleBuffer(), 0);
    EXPECT_EQ(format->useTransparentColor(), 0);
    EXPECT_EQ(format->getFlags(), 0x0F4);
}

TEST(kyGraphicsFormat, DefaultIsHandedOutAsCopies)
{
    kyGraphicsFormat::clearDefault();
    kyRefPointer<kyGraphicsFormat> first = kyGraphicsFormat::getDefault();
    kyRefPointer<kyGraphicsFormat> second = kyGraphicsFormat::getDefault();
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->getFlags(), second->getFlags());
    EXPECT_EQ(first->getColorBits(), second->getColorBits());

    first->setStencilBits(8);
    first->useStereo(1);
    EXPECT_EQ(kyRefPointer<kyGraphicsFormat>(kyGraphicsFormat::getDefault())->getStencilBits(), 0)
        << "a copy does not change the default";

    // The object itself becomes the default, not a copy, which is why its count rises to 2 below.
    // Callers still receive copies of it.
    first->setDefault();
    kyRefPointer<kyGraphicsFormat> third = kyGraphicsFormat::getDefault();
    EXPECT_NE(third.get(), first.get());
    EXPECT_EQ(third->getStencilBits(), 8);
    EXPECT_EQ(third->useStereo(), 32);
    EXPECT_EQ(first->getRef(), 2u) << "the default holds one reference";

    kyGraphicsFormat::clearDefault();
    EXPECT_EQ(first->getRef(), 1u);
    // With no default set, getDefault builds one with the ordinary values again, so the 8 stencil
    // bits are gone.
    kyRefPointer<kyGraphicsFormat> fresh = kyGraphicsFormat::getDefault();
    EXPECT_EQ(fresh->getStencilBits(), 0);
    kyGraphicsFormat::clearDefault();
}

TEST(kyGraphicsFormat, NotifyReportsStereoAsItsBitAndMultisamplesOnlyWhenOn)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyGraphicsFormat> format = new kyGraphicsFormat(8, 8, 8, 8, 8, 24, 1, 2, 3, 4);
    format->useStereo(1);
    // The count is stored while the switch is off, so the first report shows MS:0 and the second,
    // after useMultisample(1), shows MS:4.
    format->setMultisamples(4);
    format->notifyFormat();
    format->useMultisample(1);
    format->useDoubleBuffer(0);
    format->notifyFormat();
    const std::vector<std::string> lines = capture.linesWith("Visual Format:");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Visual Format:(RGBA:8:8:8:8)(DB:1)(Z:24)(S:8)(SO:32)(ACCUM:1:2:3:4)(MS:0)");
    EXPECT_EQ(lines[1], "Visual Format:(RGBA:8:8:8:8)(DB:0)(Z:24)(S:8)(SO:32)(ACCUM:1:2:3:4)(MS:4)");
}

} // namespace
