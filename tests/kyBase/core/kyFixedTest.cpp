/*
 * Pins down the arithmetic of a signed number kept in 32 bits with 16 fraction bits, by comparing
 * raw integers, so that no rounding in a float comparison can hide a wrong bit. Results that are
 * too large wrap in integer arithmetic but saturate when they come from a float or from a division
 * by zero. The table runs each operator in its binary and its compound form; the later tests cover
 * short and float operands, which follow rules of their own.
 */
#include "kyFixed.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kOne = 65536;
constexpr int kMax = 0x7FFFFFFF;
// Written as a subtraction because 0x80000000 would be an unsigned literal.
constexpr int kMin = -0x7FFFFFFF - 1;

kyFixed raw(int r)
{
    return kyFixed::fromRaw(r);
}

TEST(kyFixed, Construction)
{
    EXPECT_EQ(kyFixed(1.5f).raw(), 98304);
    EXPECT_EQ(kyFixed(-1.5f).raw(), -98304);
    EXPECT_EQ(kyFixed(short(3)).raw(), 3 * kOne);
    EXPECT_EQ(static_cast<float>(kyFixed(short(3))), 3.0f);
    EXPECT_EQ(kyFixed(short(-1)).raw(), -kOne);
    // Truncation toward zero below the last fraction bit.
    EXPECT_EQ(kyFixed(1.0f / 131072.0f).raw(), 0);
    // -3/131072 is -1.5 raw units. Truncation gives -1, where rounding down would give -2.
    EXPECT_EQ(kyFixed(-3.0f / 131072.0f).raw(), -1);
    kyFixed f;
    f = short(-2);
    EXPECT_EQ(f.raw(), -2 * kOne);
    f = 0.25f;
    EXPECT_EQ(f.raw(), kOne / 4);
    EXPECT_EQ(static_cast<float>(raw(1)), 1.0f / 65536.0f);
}

TEST(kyFixed, FloatConversionSaturates)
{
    EXPECT_EQ(kyFixed(40000.0f).raw(), kMax);
    EXPECT_EQ(kyFixed(-40000.0f).raw(), kMin);
    // Not a saturated value: -32768 x 65536 is exactly the smallest int.
    EXPECT_EQ(kyFixed(-32768.0f).raw(), kMin);
    EXPECT_EQ(kyFixed(INFINITY).raw(), kMax);
    EXPECT_EQ(kyFixed(NAN).raw(), 0);
}

/// One binary operation: the raw result expected from a and each operand form.
struct ArithmeticCase : kyTestSupport::NamedRow
{
    char op;
    int a;
    int fixedOperand;
    int fixedResult;
};

// Products and quotients are formed in more than 32 bits and then cut. 0x40000000 squared is 2^60,
// shifted right by 16 it is 2^44, whose low 32 bits are 0. For -1 / 3, -65536 x 65536 / 196608 is
// -21845.33, cut to -21845.
const ArithmeticCase kArithmeticCases[] = {
    {"AddFractions", '+', 98304, 32768, 131072},
    {"AddWraps", '+', kMax, 1, kMin},
    {"SubtractNegative", '-', kOne, 3 * kOne, -2 * kOne},
    {"SubtractWraps", '-', kMin, 1, kMax},
    {"MultiplyOneAndHalfByTwo", '*', 98304, 2 * kOne, 196608},
    {"MultiplyNegativeShiftsArithmetically", '*', -kOne, 1, -1},
    {"MultiplyKeepsLow32Bits", '*', 0x40000000, 0x40000000, 0},
    {"DivideThreeByTwo", '/', 3 * kOne, 2 * kOne, 98304},
    {"DivideTruncatesTowardZero", '/', -kOne, 3 * kOne, -21845},
    {"DivideKeepsLow32Bits", '/', kMin, -1, 0},
    {"DivideByZeroPositiveSaturates", '/', 5, 0, kMax},
    {"DivideByZeroNegativeSaturates", '/', -5, 0, kMin},
    {"DivideZeroByZeroIsZero", '/', 0, 0, 0},
};

class kyFixedWithFixed : public ::testing::TestWithParam<ArithmeticCase>
{
};

TEST_P(kyFixedWithFixed, BinaryAndCompoundAgree)
{
    const ArithmeticCase& c = GetParam();
    const kyFixed a = raw(c.a), b = raw(c.fixedOperand);
    kyFixed binary, compound = a;
    switch (c.op) {
    case '+': binary = a + b; compound += b; break;
    case '-': binary = a - b; compound -= b; break;
    case '*': binary = a * b; compound *= b; break;
    default: binary = a / b; compound /= b; break;
    }
    EXPECT_EQ(binary.raw(), c.fixedResult);
    EXPECT_EQ(compound.raw(), c.fixedResult);
    EXPECT_EQ(a.raw(), c.a) << "the binary operator leaves its operand";
}

INSTANTIATE_TEST_SUITE_P(kyFixed, kyFixedWithFixed, ::testing::ValuesIn(kArithmeticCases), kyTestSupport::RowName());

TEST(kyFixed, ShortOperands)
{
    const kyFixed a = raw(3 * kOne + kOne / 2); // 3.5
    EXPECT_EQ((a + short(2)).raw(), 5 * kOne + kOne / 2);
    EXPECT_EQ((a - short(4)).raw(), -kOne / 2);
    EXPECT_EQ((a * short(-2)).raw(), -7 * kOne);
    EXPECT_EQ((a / short(2)).raw(), (3 * kOne + kOne / 2) / 2);
    // A short divides the raw value directly: -7 / 2 is -3.5, truncated toward zero.
    EXPECT_EQ((raw(-7) / short(2)).raw(), -3);
    // 32-bit integer arithmetic wraps, the one overflowing division included.
    EXPECT_EQ((raw(kMax) * short(2)).raw(), -2);
    EXPECT_EQ((raw(kMin) / short(-1)).raw(), kMin);
    // short(1) adds 65536 raw units; the first step past kMax lands on kMin, leaving 65535 more.
    EXPECT_EQ((raw(kMax) + short(1)).raw(), kMin + 0xFFFF);
    // Division by a zero short saturates instead of faulting.
    EXPECT_EQ((raw(1) / short(0)).raw(), kMax);
    EXPECT_EQ((raw(-1) / short(0)).raw(), kMin);
    EXPECT_EQ((raw(0) / short(0)).raw(), 0);
    kyFixed c = a;
    c /= short(0);
    EXPECT_EQ(c.raw(), kMax);
    c = a;
    c *= short(3);
    EXPECT_EQ(c.raw(), 3 * (3 * kOne + kOne / 2));
}

TEST(kyFixed, FloatOperands)
{
    const kyFixed one = raw(kOne);
    EXPECT_EQ((one / 2.0f).raw(), 32768);
    kyFixed c = one;
    c /= 2.0f;
    EXPECT_EQ(c.raw(), 32768);
    EXPECT_EQ((one + 0.5f).raw(), kOne + 32768);
    EXPECT_EQ((one - 1.25f).raw(), -kOne / 4);
    // (float)r x x, truncated: 65536 x 0.3 = 19660.8.
    EXPECT_EQ((one * 0.3f).raw(), 19660);
    EXPECT_EQ((raw(-kOne) * 0.3f).raw(), -19660);
    // Division by a float zero saturates; 0 / 0 is NaN and gives 0.
    EXPECT_EQ((one / 0.0f).raw(), kMax);
    EXPECT_EQ((raw(-kOne) / 0.0f).raw(), kMin);
    EXPECT_EQ((raw(0) / 0.0f).raw(), 0);
    EXPECT_EQ((-one).raw(), -kOne);
    // The smallest value has no positive counterpart in 32 bits, so negation wraps back to it.
    EXPECT_EQ((-raw(kMin)).raw(), kMin);
}

} // namespace
