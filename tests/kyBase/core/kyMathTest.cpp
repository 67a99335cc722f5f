/*
 * Checks the scalar math helpers against hand-picked values and against results recomputed on the
 * spot. Rounding to powers of two and cutting decimals run from row tables: a parameterised test
 * body reads one row through GetParam() and compares the calls with the row's expected fields.
 * Powers of ten, factorials and combinations are compared exactly with running products, so the
 * order and number of roundings behind the table entries is part of what is tested. NaN results
 * get their own test, as NaN compares unequal to itself.
 */
#include "kyMath.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(kyMath, PowersOfTwo)
{
    EXPECT_FALSE(kyIsPowerOfTwo(0));
    EXPECT_TRUE(kyIsPowerOfTwo(1));
    EXPECT_TRUE(kyIsPowerOfTwo(0x8000000000000000ull));
    EXPECT_FALSE(kyIsPowerOfTwo(0x8000000000000001ull));
    EXPECT_FALSE(kyIsPowerOfTwo(6));
}

struct DoublePowerCase : kyTestSupport::NamedRow
{
    double x;
    bool isPower;
    double upper;
    int exponent;
};

// For a positive finite x, upper is the smallest power of two not below it and exponent its base-2
// logarithm: 48 lies between 32 and 64, giving 64 and 6, while 0.3 gives 0.5 and -1. Zero,
// negative numbers and NaN give 0 and 0.
const DoublePowerCase kDoublePowerCases[] = {
    {"One", 1.0, true, 1.0, 0},
    {"Five", 5.0, false, 8.0, 3},
    {"Eight", 8.0, true, 8.0, 3},
    {"SixtyFour", 64.0, true, 64.0, 6},
    {"FortyEight", 48.0, false, 64.0, 6},
    {"Zero", 0.0, false, 0.0, 0},
    {"NegativeThree", -3.0, false, 0.0, 0},
    {"NegativePower", -2.0, false, 0.0, 0},
    {"NonIntegral", 4.5, false, 8.0, 3},
    {"TwoAndAHalf", 2.5, false, 4.0, 2},
    {"BelowOne", 0.3, false, 0.5, -1},
    {"Quarter", 0.25, true, 0.25, -2},
    {"Huge", 0x1p100, true, 0x1p100, 100},
    {"AboveTwoTo64", 0x1p64 + 0x1p12, false, 0x1p65, 65},
    {"Infinity", kInf, false, kInf, 1024},
    {"NaN", kNan, false, 0.0, 0},
};

class kyMathDoublePower : public ::testing::TestWithParam<DoublePowerCase>
{
};

TEST_P(kyMathDoublePower, TestAndRoundUp)
{
    const DoublePowerCase& c = GetParam();
    EXPECT_EQ(kyIsDoublePowerOfTwo(c.x), c.isPower);
    EXPECT_EQ(kyGetUpperPowerOfTwo(c.x), c.upper);
    EXPECT_EQ(kyGetUpperPowerOfTwoExponent(c.x), c.exponent);
}

INSTANTIATE_TEST_SUITE_P(kyMath, kyMathDoublePower, ::testing::ValuesIn(kDoublePowerCases), kyTestSupport::RowName());

TEST(kyMath, Pow10TableAndSaturation)
{
    EXPECT_EQ(kyPow10(0), 1.0);
    EXPECT_EQ(kyPow10(3), 1000.0);
    EXPECT_TRUE(std::isfinite(kyPow10(308)));
    EXPECT_GT(kyPow10(-307), 0.0);
    // The entries are the products of repeated multiplication, negative
    // powers by 0.1 with its accumulated rounding.
    volatile double ten = 10.0, tenth = 0.1;
    double up = 1.0, down = 1.0;
    for (short k = 1; k <= 308; ++k) {
        up *= ten;
        ASSERT_EQ(kyPow10(k), up) << k;
        // The negative side ends one step earlier, at -307, so k = 308 checks the positive power
        // alone.
        if (k <= 307) {
            down *= tenth;
            ASSERT_EQ(kyPow10(static_cast<short>(-k)), down) << -k;
        }
    }
    // Twenty multiplications by 0.1 land on a different double than the literal, so correctly
    // rounded constants could not replace the entries.
    EXPECT_NE(kyPow10(-20), 1e-20);
    // Beyond the table the first or last entry is returned.
    EXPECT_EQ(kyPow10(309), kyPow10(308));
    EXPECT_EQ(kyPow10(32767), kyPow10(308));
    EXPECT_EQ(kyPow10(-308), kyPow10(-307));
    EXPECT_EQ(kyPow10(-32768), kyPow10(-307));
}

struct PrecisionCase : kyTestSupport::NamedRow
{
    double x;
    unsigned int decimals;
    bool round;
    double result;
};

// 0.125 is exact in binary, so its row is a true tie: 12.5 hundredths become 13.
const PrecisionCase kPrecisionCases[] = {
    {"RoundPi", 3.14159, 2, true, 3.14},
    {"TruncateBelowRepresentation", 2.675, 2, false, 2.67},
    {"RoundHalfUp", 0.125, 2, true, 0.13},
    {"NoDecimals", 7.9, 0, false, 7.0},
    {"TruncateNegativeTowardZero", -2.675, 2, false, -2.67},
    {"RoundNegativeDown", -1.26, 1, true, -1.3},
    {"RoundNegativeUp", -1.24, 1, true, -1.2},
    {"TooLargeForDecimals", 1e300, 2, false, 1e300},
    {"Infinity", kInf, 3, true, kInf},
};

class kyMathPrecision : public ::testing::TestWithParam<PrecisionCase>
{
};

TEST_P(kyMathPrecision, Cuts)
{
    const PrecisionCase& c = GetParam();
    EXPECT_DOUBLE_EQ(kyPrecision(c.x, c.decimals, c.round), c.result);
}

INSTANTIATE_TEST_SUITE_P(kyMath, kyMathPrecision, ::testing::ValuesIn(kPrecisionCases), kyTestSupport::RowName());

TEST(kyMath, PrecisionOfNanIsNan)
{
    EXPECT_TRUE(std::isnan(kyPrecision(kNan, 2, false)));
}

TEST(kyMath, FacultyAndCombinationTables)
{
    EXPECT_EQ(kyFaculty(0), 1.0);
    EXPECT_EQ(kyFaculty(5), 120.0);
    // 169 is the last index held; 170 gives 1.0 although 170! would still fit a double.
    EXPECT_EQ(kyFaculty(170), 1.0);
    EXPECT_NEAR(kyFaculty(169) / 4.269068009004705e304, 1.0, 1e-12);
    EXPECT_EQ(kyCombination(5, 2), 10.0);
    EXPECT_EQ(kyCombination(2, 5), 1.0);
    EXPECT_EQ(kyCombination(169, 0), 1.0);
    EXPECT_EQ(kyCombination(170, 1), 1.0);
    EXPECT_EQ(kyCombination(52, 5), 2598960.0);

    // The tables hold exactly what the defining double operations give.
    volatile double factor = 1.0;
    double f = 1.0;
    for (unsigned int n = 1; n < 170; ++n) {
        factor = n;
        f = f * factor;
        ASSERT_EQ(kyFaculty(n), f) << n;
    }
    for (unsigned int n = 0; n < 170; ++n) {
        double c = 1.0;
        for (unsigned int k = 1; k <= n; ++k) {
            factor = static_cast<double>(n - k + 1);
            // Multiplying before dividing fixes the rounding: for n = 5, k = 2 the steps are 5 * 1
            // / 1 = 5 and 4 * 5 / 2 = 10.
            c = factor * c / k;
            ASSERT_EQ(kyCombination(n, k), c) << n << " " << k;
        }
    }
}

TEST(kyMath, ByteOrder)
{
    EXPECT_FALSE(kyBigEndian());
    EXPECT_EQ(kyBigEndian(), kyBigEndian());
    EXPECT_EQ(kySwapBytes(static_cast<unsigned short>(0x1234)), 0x3412);
    EXPECT_EQ(kySwapBytes(0x12345678u), 0x78563412u);
    EXPECT_EQ(kySwapBytes(0x0102030405060708ull), 0x0807060504030201ull);
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    // Reverses in place; with an odd length the middle byte stays where it is.
    kySwapBytes(bytes, 5);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[4], 1);
}

} // namespace
