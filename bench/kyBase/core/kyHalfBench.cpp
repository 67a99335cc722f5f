// kyHalf conversions against the processor's F16C instructions.
#include "kyHalf.h"

#include <benchmark/benchmark.h>

#include <cpuid.h>
#include <immintrin.h>
#include <random>
#include <vector>

namespace {

// Times float-to-half and half-to-float conversion through kyHalf and through the F16C
// instructions, both over the same arrays of 4096 values. Each array is built once from a fixed
// seed and then shared, so the two sides convert identical data. The benchmarks add up the
// converted values to keep the work from being optimized away, and a final sum of zero is reported
// as an error. Code that uses F16C instructions may run only after hasF16C has returned true,
// since a processor without them raises an illegal instruction fault.
constexpr int kCount = 4096;

/// Floats spread over the common half range (the table fast path).
const std::vector<float>& normalFloats()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(kCount);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
        for (float& f : v)
            f = d(rng);
        return v;
    }();
    return values;
}

/// Floats that need the full conversion: denormal results and overflows.
const std::vector<float>& rareFloats()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(kCount);
        std::mt19937 rng(2);
        // The upper bound lies just under the smallest normal half, 2^-14 or about 6.10e-5, so
        // these draws become denormal halves or round to zero.
        std::uniform_real_distribution<float> d(0.0f, 6e-5f);
        // Indices 0, 8, 16 and so on give 70000, 70008, 70016, all above the largest finite half,
        // 65504; that makes 512 overflows among the 4096 values.
        for (int i = 0; i < kCount; ++i)
            v[i] = i % 8 == 0 ? 70000.0f + i : d(rng);
        return v;
    }();
    return values;
}

const std::vector<unsigned short>& halves()
{
    static const std::vector<unsigned short> values = [] {
        std::vector<unsigned short> v(kCount);
        std::mt19937 rng(3);
        // The mask 0x7BFF clears the sign and the lowest exponent bit. The exponent field can then
        // never be all ones, so no infinity or NaN enters the sum, and without negative values the
        // sum cannot cancel to zero.
        for (unsigned short& h : v)
            h = static_cast<unsigned short>(rng() & 0x7BFF);
        return v;
    }();
    return values;
}

unsigned long long sumOfKyHalf(const std::vector<float>& in)
{
    unsigned long long sum = 0;
    for (float f : in)
        sum += kyHalf(f).bits();
    return sum;
}

/// Whether the processor has the F16C conversions and the system has enabled
/// the AVX register state their VEX encoding needs (CPUID leaf 1: F16C and
/// OSXSAVE; XCR0: SSE and AVX state). Asked through CPUID directly, which
/// works the same with every compiler.
bool hasF16C()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The order matters: xgetbv below faults unless OSXSAVE is set, so this test has to return
    // first.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_F16C) || !(ecx & bit_OSXSAVE))
        return false;
    unsigned int xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    return (xcr0Low & 6u) == 6u;
}

// The target attribute enables the intrinsic for this function alone, so the rest of the file
// still runs on processors without F16C.
__attribute__((target("f16c"))) unsigned long long sumOfF16C(const std::vector<float>& in)
{
    unsigned long long sum = 0;
    for (float f : in)
        sum += static_cast<unsigned short>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
    return sum;
}

void fromFloat(benchmark::State& state, const std::vector<float>& in, bool hardware)
{
    if (hardware && !hasF16C()) {
        state.SkipWithError("no F16C");
        return;
    }
    unsigned long long sum = 0;
    for (auto _ : state) {
        // The sum is replaced on each pass, not accumulated, so the zero check after the loop sees
        // one full pass.
        sum = hardware ? sumOfF16C(in) : sumOfKyHalf(in);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    if (sum == 0)
        state.SkipWithError("no conversions");
}

void BM_kyHalf_FromFloat(benchmark::State& state)
{
    fromFloat(state, normalFloats(), false);
}
BENCHMARK(BM_kyHalf_FromFloat);

void BM_F16C_FromFloat(benchmark::State& state)
{
    fromFloat(state, normalFloats(), true);
}
BENCHMARK(BM_F16C_FromFloat);

void BM_kyHalf_FromFloatRare(benchmark::State& state)
{
    fromFloat(state, rareFloats(), false);
}
BENCHMARK(BM_kyHalf_FromFloatRare);

void BM_F16C_FromFloatRare(benchmark::State& state)
{
    fromFloat(state, rareFloats(), true);
}
BENCHMARK(BM_F16C_FromFloatRare);

void BM_kyHalf_ToFloat(benchmark::State& state)
{
    const std::vector<unsigned short>& in = halves();
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (unsigned short bits : in) {
            kyHalf h;
            h.setBits(bits);
            sum += static_cast<float>(h);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    if (sum == 0)
        state.SkipWithError("no conversions");
}
BENCHMARK(BM_kyHalf_ToFloat);

__attribute__((target("f16c"))) double sumF16CToFloat(const std::vector<unsigned short>& in)
{
    double sum = 0;
    for (unsigned short bits : in)
        sum += _cvtsh_ss(bits);
    return sum;
}

void BM_F16C_ToFloat(benchmark::State& state)
{
    if (!hasF16C()) {
        state.SkipWithError("no F16C");
        return;
    }
    double sum = 0;
    for (auto _ : state) {
        sum = sumF16CToFloat(halves());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    if (sum == 0)
        state.SkipWithError("no conversions");
}
BENCHMARK(BM_F16C_ToFloat);

} // namespace
