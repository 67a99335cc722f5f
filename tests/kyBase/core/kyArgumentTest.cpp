/*
 * Checks which kind kyArgument picks for each constructor type and how its value converts back to
 * numbers. Small integers and floating values are held as doubles, while 64-bit integers keep an
 * integer kind of their own. The conversions are tried above all where a plain C++ cast would be
 * undefined, as for NaN and doubles beyond the target's range.
 */
#include "kyArgument.h"
#include "kyError.h"
#include "kyString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

TEST(kyArgument, KindsAndConversions)
{
    EXPECT_TRUE(kyArgument().isVoid());
    EXPECT_TRUE(kyArgument(static_cast<unsigned char>(200)).isDouble());
    EXPECT_TRUE(kyArgument(-3).isDouble());
    EXPECT_TRUE(kyArgument(2.5).isDouble());
    EXPECT_TRUE(kyArgument(-3LL).isLongLong());
    EXPECT_TRUE(kyArgument(3ULL).isULongLong());
    int value = 0;
    EXPECT_TRUE(kyArgument(static_cast<const void*>(&value)).isPointer());
    kyString text("t");
    kyArgument s(text);
    EXPECT_TRUE(s.isString());
    // The argument refers to the caller's string and holds no copy, so the string must outlive it.
    EXPECT_EQ(&s.getString(), &text);

    EXPECT_EQ(kyArgument(-2.75).getInt64(), -2);
    // 1e19 is above the largest signed 64-bit value but fits the unsigned one, so it must not be
    // cut to the signed range.
    EXPECT_EQ(kyArgument(1e19).getUInt64(), 10000000000000000000ull);
    EXPECT_EQ(kyArgument(-5LL).getUInt64(), static_cast<unsigned long long>(-5LL));
    EXPECT_EQ(static_cast<double>(kyArgument(7ULL)), 7.0);
    EXPECT_EQ(static_cast<double>(kyArgument(-7LL)), -7.0);
}

TEST(kyArgument, StringOfOtherKindIsFatal)
{
    try {
        kyArgument(4).getString();
        FAIL();
    } catch (const kyFatalError& e) {
        EXPECT_STREQ(e.getErrorString().getString(), "Cant get kyString value out of non kyString kyArgument");
    }
}

TEST(kyArgument, ConversionsAreDefinedForEveryDouble)
{
    // NaN and values out of range give the lowest value instead of undefined behaviour.
    const double nan = std::nan("");
    EXPECT_EQ(kyArgument(nan).getInt64(), INT64_MIN);
    EXPECT_EQ(kyArgument(1e300).getInt64(), INT64_MIN);
    // Negative doubles take the signed route: -1e300 gives the bits of the lowest signed value,
    // and -1.0 gives all ones.
    EXPECT_EQ(kyArgument(-1e300).getUInt64(), 0x8000000000000000ull);
    EXPECT_EQ(kyArgument(-1.0).getUInt64(), ~0ull);
    EXPECT_EQ(kyArgument::truncateToInt32(3e9), INT32_MIN);
    EXPECT_EQ(kyArgument::truncateToInt32(-7.9), -7);
    // Unsigned payloads keep their value above 2^63 as doubles.
    EXPECT_EQ(static_cast<double>(kyArgument(0x8000000000000000ull)), 9223372036854775808.0);
    // No argument and string arguments have no number.
    kyString text("12");
    EXPECT_EQ(static_cast<double>(kyArgument()), 0.0);
    // The text "12" is not parsed; a string counts as 0.
    EXPECT_EQ(static_cast<double>(kyArgument(text)), 0.0);
    // long is 64-bit here and keeps its integer kind.
    EXPECT_TRUE(kyArgument(-1L).isLongLong());
    EXPECT_TRUE(kyArgument(1UL).isULongLong());
}

} // namespace
