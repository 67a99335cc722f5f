/*
 * Checks the validation of dotted IPv4-style addresses against a table of texts, and the console
 * and beep helpers against the terminal the test process has.
 */
#include "kyString.h"
#include "kyUtility.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct IpCase : kyTestSupport::NamedRow
{
    const char* address;
    // The number of fields the text must have, which need not be four: "10.1" is valid for a count
    // of 2.
    unsigned int count;
    bool valid;
};

const IpCase kIpCases[] = {
    {"Private", "192.168.0.1", 4, true},
    {"AllZero", "0.0.0.0", 4, true},
    {"Broadcast", "255.255.255.255", 4, true},
    {"WrongCount", "192.168.0.1", 3, false},
    {"TwoFields", "10.1", 2, true},
    {"LeadingZeros", "192.168.000.1", 4, false},
    {"LeadingZero", "01.1.1.1", 4, false},
    {"Above255", "256.1.1.1", 4, false},
    {"LongNumber", "1.2.3.1000", 4, false},
    {"TooFewFields", "1.2.3", 4, false},
    {"TrailingDot", "1.2.3.4.", 4, false},
    {"LeadingDot", ".1.2.3", 4, false},
    {"DoubleDot", "1..2.3", 4, false},
    {"TooManyFields", "1.2.3.4.5", 4, false},
    {"Space", "1.2.3. 4", 4, false},
    {"Sign", "1.2.3.+4", 4, false},
    {"Negative", "1.2.3.-4", 4, false},
    {"Letters", "a.b.c.d", 4, false},
    {"EmptyWithZeroCount", "", 0, true},
    {"EmptyWithCount", "", 4, false},
    {"TextWithZeroCount", "1", 0, false},
};

class kyUtilityIpAddress : public ::testing::TestWithParam<IpCase>
{
};

TEST_P(kyUtilityIpAddress, Validates)
{
    const IpCase& c = GetParam();
    EXPECT_EQ(kyIsValidIpAddress(kyString(c.address), c.count), c.valid);
}

INSTANTIATE_TEST_SUITE_P(kyUtility, kyUtilityIpAddress, ::testing::ValuesIn(kIpCases), kyTestSupport::RowName());

TEST(kyUtility, ConsoleFollowsTheControllingTerminal)
{
    // Opening /dev/tty succeeds when the process has a controlling terminal, so the test finds out
    // the expected answer itself and works both in a shell and in a build job.
    const int tty = ::open("/dev/tty", O_RDWR);
    const bool haveTerminal = tty >= 0;
    if (tty >= 0)
        ::close(tty);
    EXPECT_EQ(kyAttachConsole(), haveTerminal);
    // A beep of every kind is harmless, with or without a terminal.
    for (int type = 0; type <= 6; ++type)
        kyBeep(static_cast<kyBeepType>(type));
}

} // namespace
