/*
 * Checks that trace messages are filtered by the message threshold, formatted once and tagged
 * "[TRACE]" on their way to the receivers. Two tests read the delivered lines back through a
 * kyMessageCapture built with a threshold; the last one reads standard output instead. The
 * threshold is set through static calls, so that test saves it and puts it back.
 */
#include "kyTrace.h"

#include "kyMessageCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(kyTrace, LevelAndThreshold)
{
    {
        // The inner block ends this capture before the next one begins, so the two do not overlap.
        kyMessageCapture capture(KY_MESSAGE_NOTICE);
        kyTrace::TraceMessage("filtered %d", 1);
        EXPECT_EQ(capture.size(), 0u);
    }
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyTrace::TraceMessage("value %d of %s", 5, kyString("x"));
    kyTrace::TraceMessageSender(kyString("Tolvane3D"), "from %s", kyString("graph"));
    kyTrace::NoTraceMessage("never %d", 1);
    kyTrace::NoTraceMessageSender(kyString("Tolvane3D"), "never");
    const auto lines = capture.lines();
    // Four calls give two lines, because the NoTrace variants deliver nothing even at the debug
    // threshold. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].sender, "TolvaneSDK");
    EXPECT_EQ(lines[0].level, 0x2201);
    EXPECT_EQ(lines[0].text, "[TRACE] value 5 of x");
    EXPECT_EQ(lines[1].sender, "Tolvane3D");
    EXPECT_EQ(lines[1].text, "[TRACE] from graph");
    // Masked, every debug-class threshold is at most 0x2201: 0x2202 keeps
    // only 0x2002. An internal debug threshold shows trace lines too.
    kyMessage::setMessageLevel(0x2202);
    kyTrace::TraceMessage("masked threshold");
    kyMessage::setMessageLevel(0x2800);
    kyTrace::TraceMessage("internal threshold");
    kyMessage::setMessageLevel(0x3000);
    kyTrace::TraceMessage("filtered");
    // The two earlier lines plus those sent at 0x2202 and 0x2800 make 4; the one at 0x3000 is
    // dropped.
    EXPECT_EQ(capture.size(), 4u);
}

TEST(kyTrace, FormattedOnce)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // A '%' sequence brought in by an argument is text, not a directive.
    kyTrace::TraceMessage("rate %s", kyString("100%d %s"));
    // A message without arguments is still run through the formatter, so "%%" comes out as a
    // single "%".
    kyTrace::TraceMessage("literal 50%%");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "[TRACE] rate 100%d %s");
    EXPECT_EQ(lines[1].text, "[TRACE] literal 50%");
}

TEST(kyTrace, ConsoleLineCarriesPlainTag)
{
    const kyMessageLevel previous = kyMessage::getMessageLevel();
    kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
    kyMessage::setMessageLevel(KY_MESSAGE_DEBUG);
    testing::internal::CaptureStdout();
    kyTrace::TraceMessage("step %d", 3);
    const std::string out = testing::internal::GetCapturedStdout();
    kyMessage::setMessageLevel(previous);
    EXPECT_EQ(out, "\rTolvaneSDK::[TRACE] step 3\n");
}

} // namespace
