/*
 * Checks the 16-bit float kyHalf: conversion in both directions, classification, mantissa rounding
 * and arithmetic. The processor's F16C instructions serve as the reference where they are present;
 * expectedHalf corrects their result for the inputs where kyHalf has to differ. The sweeps over
 * all halves, midpoints and random floats compare bit patterns, because comparing floats would
 * hide the sign of zero and fail on NaN. The table-driven tests need no F16C and pin the same
 * rounding rules with fixed inputs, so they still cover them when the hardware comparisons are
 * skipped.
 */
#include "kyHalf.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>
#include <random>

namespace {

// Copying the bytes avoids reading a float through an integer pointer, which the aliasing rules
// forbid.
unsigned int floatBits(float f)
{
    unsigned int i;
    std::memcpy(&i, &f, 4);
    return i;
}

// Inverse of floatBits; it lets a test feed in exact patterns such as signalling NaNs.
float bitsFloat(unsigned int i)
{
    float f;
    std::memcpy(&f, &i, 4);
    return f;
}

/// Whether the processor has the F16C conversions and the system has enabled
/// the AVX register state their VEX encoding needs (CPUID leaf 1: F16C and
/// OSXSAVE; XCR0: SSE and AVX state). Asked through CPUID directly, which
/// works the same with every compiler.
bool hasF16C()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The order matters: ecx is filled in only if the CPUID call succeeds, and xgetbv below faults
    // as an illegal instruction unless OSXSAVE is set.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_F16C) || !(ecx & bit_OSXSAVE))
        return false;
    unsigned int xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    // Both state bits must be set: a low word of 7 passes, while 3 (no AVX state) gives 2 and
    // fails.
    return (xcr0Low & 6u) == 6u;
}

// The target attribute enables F16C for this function alone, so the rest of the file builds for a
// baseline processor. Call it only after hasF16C() has returned true.
__attribute__((target("f16c"))) unsigned short f16cFromFloat(float f)
{
    // The rounding mode is encoded in the instruction, so the result does not depend on the
    // thread's current rounding mode.
    return static_cast<unsigned short>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
}

// Widening is exact, so no rounding mode is needed. The same precondition holds as for
// f16cFromFloat.
__attribute__((target("f16c"))) float f16cToFloat(unsigned short h)
{
    return _cvtsh_ss(h);
}

/// What kyHalf must give for a float that is not a NaN: the hardware result
/// (ties to even), except that a tie whose float exponent lies in 113..141
/// (half exponent 1..29) rounds away from zero.
unsigned short expectedHalf(float f)
{
    const unsigned short hardware = f16cFromFloat(f);
    // This also matches -0.0f, for which the hardware would give 0x8000. A tiny negative value
    // that merely rounds to zero does not match and keeps its sign.
    if (f == 0.0f)
        return 0;
    const unsigned int i = floatBits(f);
    const unsigned int e = (i >> 23) & 0xFF;
    // The 23-bit mantissa loses its low 13 bits, so a remainder of exactly 0x1000 is a tie.
    if (e >= 113 && e <= 141 && (i & 0x1FFF) == 0x1000) {
        const unsigned short sign = static_cast<unsigned short>((i >> 16) & 0x8000);
        // 112 is the difference of the exponent biases, 127 - 15. For 0x3F801000, e is 127 and
        // this gives 0x3C00; the step below makes it 0x3C01, where ties to even would stay at
        // 0x3C00.
        const unsigned short truncated = static_cast<unsigned short>(((e - 112) << 10) | ((i & 0x7FFFFF) >> 13));
        // Adding 1 may carry from the mantissa into the exponent, which is the right result:
        // 0x3FFFF000 truncates to 0x3FFF and becomes 0x4000, which is 2.0. With e at most 141 the
        // sum cannot reach infinity.
        return static_cast<unsigned short>(sign | (truncated + 1));
    }
    return hardware;
}

unsigned short toHalf(float f)
{
    return kyHalf(f).bits();
}

TEST(kyHalf, EveryHalfConvertsExactlyToFloat)
{
    // The counter is wider than a half; an unsigned short would wrap to 0 after 65535 and the loop
    // would not end.
    for (unsigned int h = 0; h < 65536; ++h) {
        kyHalf half;
        half.setBits(static_cast<unsigned short>(h));
        const float f = half;
        const unsigned int sign = (h & 0x8000) << 16;
        // NaNs are checked by formula because the hardware sets the quiet bit: 0x7D00 must become
        // 0x7FA00000 here, while F16C gives 0x7FE00000.
        if (half.isNan()) {
            // Sign and the ten payload bits are kept, nothing else is set.
            ASSERT_EQ(floatBits(f), sign | 0x7F800000 | ((h & 0x3FF) << 13)) << h;
        } else if (hasF16C()) {
            ASSERT_EQ(floatBits(f), floatBits(f16cToFloat(static_cast<unsigned short>(h)))) << h;
        }
        // Every value that is not a NaN comes back as the same half; the
        // zeros both come back as +0.
        if (!half.isNan()) {
            ASSERT_EQ(toHalf(f), (h & 0x7FFF) == 0 ? 0 : h) << h;
        }
    }
    kyHalf negativeZero;
    negativeZero.setBits(0x8000);
    // The sign needs its own check, since -0.0f == 0.0f holds and the comparison below passes for
    // either zero.
    EXPECT_TRUE(std::signbit(static_cast<float>(negativeZero)));
    EXPECT_EQ(static_cast<float>(negativeZero), 0.0f);
}

TEST(kyHalf, MidpointsAndNeighboursAgainstF16C)
{
    if (!hasF16C())
        GTEST_SKIP() << "no F16C on this processor";
    // For every pair of neighbouring finite halves of either sign: the
    // midpoint (a tie) and the floats just below and above it.
    for (unsigned int sign = 0; sign <= 0x8000; sign += 0x8000) {
        // At the last step, h = 0x7BFF, hi is infinity, so the probes are infinity and the largest
        // finite float. The overflow tie at 65520 is covered by kFloatToHalfCases instead.
        for (unsigned int h = 0; h < 0x7C00; ++h) {
            kyHalf lo, hi;
            lo.setBits(static_cast<unsigned short>(sign | h));
            hi.setBits(static_cast<unsigned short>(sign | (h + 1)));
            // The sum is exact, as two neighbouring halves need at most 12 significant bits and a
            // float has 24. For 0x3C00 and 0x3C01 the midpoint is 1 + 2^-11, or 0x3F801000.
            const float mid = (static_cast<float>(lo) + static_cast<float>(hi)) * 0.5f;
            // The first probe is one float step nearer zero and the last one step further out, so
            // the outward direction has to follow the sign.
            const float probes[3] = {std::nextafter(mid, 0.0f), mid, std::nextafter(mid, sign ? -1e9f : 1e9f)};
            for (float f : probes)
                ASSERT_EQ(toHalf(f), expectedHalf(f)) << std::hex << floatBits(f);
        }
    }
}

TEST(kyHalf, RandomFloatsAgainstF16C)
{
    if (!hasF16C())
        GTEST_SKIP() << "no F16C on this processor";
    // The fixed seed repeats the same sequence in every run, so a failure can be reproduced. Raw
    // 32-bit patterns also reach NaNs, infinities and denormals.
    std::mt19937 bitsSource(12345);
    for (int n = 0; n < 2000000; ++n) {
        const float f = bitsFloat(bitsSource());
        const unsigned short h = toHalf(f);
        if (std::isnan(f)) {
            // The hardware quiets signalling NaNs; kyHalf keeps the payload.
            const unsigned int i = floatBits(f);
            const unsigned int payload = (i & 0x7FFFFF) >> 13;
            // If the top ten payload bits are all zero, 1 takes their place; otherwise 0x7F800001
            // would turn into 0x7C00, which is infinity.
            ASSERT_EQ(h, ((i >> 16) & 0x8000) | 0x7C00 | (payload ? payload : 1u));
            continue;
        }
        ASSERT_EQ(h, expectedHalf(f)) << std::hex << floatBits(f);
    }
}

// Inputs are held as bit patterns so that a row can state NaN payloads and signed zeros exactly.
// The string that starts a row initialises the NamedRow base.
struct FloatToHalfCase : kyTestSupport::NamedRow
{
    unsigned int floatBits;
    unsigned short half;
};

// The fast-path ties have float exponents in 113..141 and round away from zero; the other ties go
// to even. For example, 32784 lies midway between 32768 (0x7800) and 32800 (0x7801) and goes down
// to the even 0x7800, while 32816 goes up to 0x7802.
const FloatToHalfCase kFloatToHalfCases[] = {
    {"NegativeZeroLosesSign", 0x80000000, 0x0000},
    {"One", 0x3F800000, 0x3C00},
    {"LargestHalf", 0x477FE000, 0x7BFF},                 // 65504
    {"BelowOverflowTie", 0x477FEF00, 0x7BFF},            // 65519
    {"OverflowTieToInfinity", 0x477FF000, 0x7C00},       // 65520
    {"NegativeOverflow", 0xC7800000, 0xFC00},            // -65536
    {"FastPathTieAwayFromZero", 0x3F801000, 0x3C01},     // 1 + 2^-11
    {"NegativeFastPathTie", 0xBF801000, 0xBC01},
    {"SlowPathTieToEvenDown", 0x47001000, 0x7800},       // 32784
    {"SlowPathTieToEvenUp", 0x47003000, 0x7802},         // 32816
    {"TinyBecomesZero", 0x322BCC77, 0x0000},             // 1e-8
    {"SmallestDenormal", 0x3380D959, 0x0001},            // 6e-8
    {"DenormalTieToZero", 0x33000000, 0x0000},           // 2^-25
    {"DenormalTieToEven", 0x33C00000, 0x0002},           // 3 x 2^-25
    {"DenormalRoundsToSmallestNormal", 0x387FFFFF, 0x0400},
    {"NegativeTinyKeepsSign", 0xB3000001, 0x8001},
    {"Infinity", 0x7F800000, 0x7C00},
    {"NegativeInfinity", 0xFF800000, 0xFC00},
    {"NanWithLowPayloadStaysNan", 0x7F800001, 0x7C01},
    {"NanPayloadKept", 0xFFC02000, 0xFE01},
};

class kyHalfFromFloat : public ::testing::TestWithParam<FloatToHalfCase>
{
};

TEST_P(kyHalfFromFloat, Converts)
{
    const FloatToHalfCase& c = GetParam();
    EXPECT_EQ(toHalf(bitsFloat(c.floatBits)), c.half);
    // Assignment from a float must give the same bits as construction.
    kyHalf h;
    h = bitsFloat(c.floatBits);
    EXPECT_EQ(h.bits(), c.half);
}

INSTANTIATE_TEST_SUITE_P(kyHalf, kyHalfFromFloat, ::testing::ValuesIn(kFloatToHalfCases), kyTestSupport::RowName());

TEST(kyHalf, OverflowRaisesTheProcessorFlag)
{
    // Exception flags are sticky, so one left over from an earlier conversion would make the check
    // below pass for the wrong reason.
    std::feclearexcept(FE_OVERFLOW);
    EXPECT_EQ(toHalf(1e5f), 0x7C00);
    EXPECT_NE(std::fetestexcept(FE_OVERFLOW), 0);
    // An infinity input is no overflow.
    std::feclearexcept(FE_OVERFLOW);
    EXPECT_EQ(toHalf(INFINITY), 0x7C00);
    EXPECT_EQ(std::fetestexcept(FE_OVERFLOW), 0);
}

struct ClassifyCase : kyTestSupport::NamedRow
{
    unsigned short bits;
    bool finite, normalized, denormalized, zero, nan, infinity, negative;
};

// Each row sets exactly one of normalized, denormalized, zero, nan and infinity. finite goes with
// the first three, and negative is independent of them, so zeros and NaNs can be negative too.
const ClassifyCase kClassifyCases[] = {
    {"PositiveZero", 0x0000, true, false, false, true, false, false, false},
    {"NegativeZero", 0x8000, true, false, false, true, false, false, true},
    {"Denormal", 0x0001, true, false, true, false, false, false, false},
    {"SmallestNormal", 0x0400, true, true, false, false, false, false, false},
    {"LargestNormalNegative", 0xFBFF, true, true, false, false, false, false, true},
    {"PosInf", 0x7C00, false, false, false, false, false, true, false},
    {"NegInf", 0xFC00, false, false, false, false, false, true, true},
    {"QuietNan", 0x7FFF, false, false, false, false, true, false, false},
    {"SignallingNan", 0x7DFF, false, false, false, false, true, false, false},
    {"NegativeNan", 0xFE00, false, false, false, false, true, false, true},
};

class kyHalfClassify : public ::testing::TestWithParam<ClassifyCase>
{
};

TEST_P(kyHalfClassify, Predicates)
{
    const ClassifyCase& c = GetParam();
    kyHalf h;
    h.setBits(c.bits);
    EXPECT_EQ(h.isFinite(), c.finite);
    EXPECT_EQ(h.isNormalized(), c.normalized);
    EXPECT_EQ(h.isDenormalized(), c.denormalized);
    EXPECT_EQ(h.isZero(), c.zero);
    EXPECT_EQ(h.isNan(), c.nan);
    EXPECT_EQ(h.isInfinity(), c.infinity);
    EXPECT_EQ(h.isNegative(), c.negative);
}

INSTANTIATE_TEST_SUITE_P(kyHalf, kyHalfClassify, ::testing::ValuesIn(kClassifyCases), kyTestSupport::RowName());

// The two NaNs differ only in bit 9, the top mantissa bit, which is set for the quiet one: 0x7FFF
// against 0x7DFF.
TEST(kyHalf, SpecialValues)
{
    EXPECT_EQ(kyHalf::posInf().bits(), 0x7C00);
    EXPECT_EQ(kyHalf::negInf().bits(), 0xFC00);
    EXPECT_EQ(kyHalf::qNan().bits(), 0x7FFF);
    EXPECT_EQ(kyHalf::sNan().bits(), 0x7DFF);
    EXPECT_TRUE(kyHalf::sNan().isNan());
    EXPECT_TRUE(kyHalf::qNan().isNan());
    EXPECT_FALSE(kyHalf::posInf().isFinite());
    EXPECT_TRUE(kyHalf::negInf().isNegative());
}

struct RoundCase : kyTestSupport::NamedRow
{
    unsigned short bits;
    unsigned int n;
    unsigned short result;
};

// n is the number of mantissa bits kept. With n = 5 the low five bits go, so 0x3C10 is a tie and
// becomes 0x3C20, while 0x3C0F drops to 0x3C00. Rounding 0x7BFF up with n = 0 would give 0x7C00,
// infinity, so the dropped bits are just cleared, leaving 0x7800.
const RoundCase kRoundCases[] = {
    {"TenBitsUnchanged", 0x3F01, 10, 0x3F01},
    {"MoreThanTenUnchanged", 0x3F01, 15, 0x3F01},
    {"ZeroBitsCarriesIntoExponent", 0x3F00, 0, 0x4000}, // 1.75 -> 2.0
    {"ZeroBitsRoundsDown", 0x3D00, 0, 0x3C00},          // 1.25 -> 1.0
    {"NegativeKeepsSign", 0xBF00, 0, 0xC000},           // -1.75 -> -2.0
    {"TieAwayFromZero", 0x3C10, 5, 0x3C20},
    {"BelowTieRoundsDown", 0x3C0F, 5, 0x3C00},
    {"OverflowFallsBackToTruncation", 0x7BFF, 0, 0x7800},
    {"NegativeOverflowTruncates", 0xFBFF, 3, 0xFB80},
};

class kyHalfRound : public ::testing::TestWithParam<RoundCase>
{
};

TEST_P(kyHalfRound, RoundsMantissa)
{
    const RoundCase& c = GetParam();
    kyHalf h;
    h.setBits(c.bits);
    EXPECT_EQ(h.round(c.n).bits(), c.result);
}

INSTANTIATE_TEST_SUITE_P(kyHalf, kyHalfRound, ::testing::ValuesIn(kRoundCases), kyTestSupport::RowName());

TEST(kyHalf, ArithmeticRoundsThroughSinglePrecision)
{
    kyHalf h(1.0f);
    h += bitsFloat(0x3A000000); // 2^-11: a tie, rounded away from zero
    EXPECT_EQ(h.bits(), 0x3C01);
    h = 3.0f;
    h *= kyHalf(0.5f);
    EXPECT_EQ(static_cast<float>(h), 1.5f);
    h /= 3.0f;
    EXPECT_EQ(static_cast<float>(h), 0.5f);
    h -= kyHalf(1.0f);
    EXPECT_EQ(static_cast<float>(h), -0.5f);
    EXPECT_EQ((-h).bits(), 0x3800);
    // Negation has to flip the sign bit itself: converting -0.0f to a half would lose the sign and
    // give 0x0000.
    EXPECT_EQ((-kyHalf(0.0f)).bits(), 0x8000);
    h = 60000.0f;
    // The sum 70000 fits a float but lies above the 65520 limit, so the overflow happens on
    // conversion back to a half.
    h += 10000.0f;
    EXPECT_TRUE(h.isInfinity());
}

} // namespace
