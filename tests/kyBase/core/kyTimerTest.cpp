/*
 * Checks that a timer counts from its construction, can be set to a given reading and restarted,
 * and reports elapsed time on standard output. The report tests set the reading by hand, capture
 * the output of notifyTime and let parseTimerLine pull out the name, time and rate. Expected times
 * carry a tolerance because the clock keeps running between calls.
 */
#include "kyMessage.h"
#include "kyString.h"
#include "kyTimer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

/// The name, time and rate of the one timer line in out; false when there is none.
bool parseTimerLine(const std::string& out, std::string& name, double& time, double& rate)
{
    // The opening marker is 14 characters long including its quote, so the name starts at at + 14.
    const std::string::size_type at = out.find("--- KY_TIMER '");
    if (at == std::string::npos)
        return false;
    const std::string::size_type nameEnd = out.find('\'', at + 14);
    if (nameEnd == std::string::npos)
        return false;
    name = out.substr(at + 14, nameEnd - at - 14);
    // Scanning starts on the closing quote, which the format matches first; a result of 2 means
    // both numbers were read.
    return std::sscanf(out.c_str() + nameEnd, "' Time: %lg Freq: %lg ---", &time, &rate) == 2;
}

TEST(kyTimer, MeasuresFromItsStart)
{
    kyTimer timer;
    const double first = timer.getTime();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    EXPECT_GE(timer.getTime(), first);

    timer.setTime(2.0);
    EXPECT_NEAR(timer.getTime(), 2.0, 0.1);
    // Restart from the last reading: the next time counts from there.
    timer.reset(true);
    EXPECT_LT(timer.getTime(), 0.1);
    timer.setTime(5.0);
    timer.reset(false);
    EXPECT_LT(timer.getTime(), 0.1);
}

TEST(kyTimer, NotifyTimeReportsTimePerItemAndRate)
{
    kyTimer timer(kyString("load"));
    EXPECT_EQ(timer.getName(), kyString("load"));
    timer.setTime(2.0);
    testing::internal::CaptureStdout();
    // 2 seconds over 10 items give 0.2 seconds per item and 10 / 2 = 5 items per second.
    timer.notifyTime(0.0, KY_MESSAGE_NOTICE, 10);
    std::string out = testing::internal::GetCapturedStdout();
    std::string name;
    double time = 0, rate = 0;
    ASSERT_TRUE(parseTimerLine(out, name, time, rate)) << out;
    EXPECT_EQ(name, "load");
    EXPECT_NEAR(time, 0.2, 0.01);
    EXPECT_NEAR(rate, 5.0, 0.25);

    // Below the minimum (or a NaN minimum) nothing is sent.
    testing::internal::CaptureStdout();
    timer.notifyTime(10.0, KY_MESSAGE_NOTICE, 10);
    timer.notifyTime(NAN, KY_MESSAGE_NOTICE, 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    kyTimer unnamed;
    EXPECT_FALSE(unnamed.hasName());
    unnamed.setTime(4.0);
    testing::internal::CaptureStdout();
    // 4 seconds pass the minimum of 1, and one item gives a rate of 1 / 4 = 0.25.
    unnamed.notifyTime(1.0, KY_MESSAGE_NOTICE, 1);
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(parseTimerLine(out, name, time, rate)) << out;
    EXPECT_EQ(name, "");
    EXPECT_NEAR(time, 4.0, 0.1);
    EXPECT_NEAR(rate, 0.25, 0.01);
}

} // namespace
