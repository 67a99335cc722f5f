// kyString::format against snprintf, and kyString::num/real against strtoll/strtod.
#include "kyString.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A typical message line: a name, an integer, a fixed number and an address.
const char* const kMessageFormat = "%s: %d items, %.2f ms at 0x%lx";
// The result both message benchmarks must produce: %.2f rounds 3.14159 to 3.14, and %lx prints the
// address in lower-case hexadecimal, which needs a 64-bit long.
const char* const kMessageExpected = "kyNodeGroup: 1234 items, 3.14 ms at 0x7ffe12345678";

void BM_kyString_FormatMessage(benchmark::State& state)
{
    // The format and name strings are built before the loop, so their construction is not part of
    // the measured time.
    const kyString format(kMessageFormat);
    const kyString name("kyNodeGroup");
    kyString out;
    for (auto _ : state) {
        // The string object itself is the argument for %s, where snprintf needs name.c_str(). One
        // output string serves all iterations, and the final comparison requires each call to
        // replace the old text, not append to it.
        out.format(format, name, 1234, 3.14159, 0x7ffe12345678L);
        benchmark::DoNotOptimize(out);
    }
    // On a mismatch the text actually produced becomes the error message, which shows at once what
    // went wrong.
    if (std::string(out.getString()) != kMessageExpected)
        state.SkipWithError(out.getString());
}
BENCHMARK(BM_kyString_FormatMessage);

void BM_std_SnprintfMessage(benchmark::State& state)
{
    // The message has 50 characters, so it fits with its terminator and is never cut off.
    char out[128];
    const std::string name("kyNodeGroup");
    for (auto _ : state) {
        std::snprintf(out, sizeof(out), kMessageFormat, name.c_str(), 1234, 3.14159, 0x7ffe12345678L);
        benchmark::DoNotOptimize(out);
    }
    if (std::strcmp(out, kMessageExpected) != 0)
        state.SkipWithError(out);
}
BENCHMARK(BM_std_SnprintfMessage);

void BM_kyString_FormatIntegers(benchmark::State& state)
{
    // Covers plain, right-aligned, left-aligned hexadecimal and zero-padded output: 7 becomes four
    // blanks and a 7, and 255 becomes ff with six blanks. 123456789 already has nine digits, so
    // the width of 8 adds no zeros.
    const kyString format("%d %5d %-8x %08llu");
    kyString out;
    for (auto _ : state) {
        out.format(format, -42, 7, 255, 123456789ULL);
        benchmark::DoNotOptimize(out);
    }
    if (std::string(out.getString()) != "-42     7 ff       123456789")
        state.SkipWithError(out.getString());
}
BENCHMARK(BM_kyString_FormatIntegers);

void BM_std_SnprintfIntegers(benchmark::State& state)
{
    char out[64];
    for (auto _ : state) {
        std::snprintf(out, sizeof(out), "%d %5d %-8x %08llu", -42, 7, 255, 123456789ULL);
        benchmark::DoNotOptimize(out);
    }
    if (std::strcmp(out, "-42     7 ff       123456789") != 0)
        state.SkipWithError(out);
}
BENCHMARK(BM_std_SnprintfIntegers);

void BM_kyString_Num(benchmark::State& state)
{
    const kyString text("-1234567");
    long long total = 0;
    for (auto _ : state) {
        // Makes the compiler treat the text as possibly changed, so the parse cannot be done once
        // and reused.
        benchmark::DoNotOptimize(text);
        total += text.num();
    }
    // Adding up all results checks each pass: a single wrong value shifts the total away from the
    // value times the iteration count.
    if (total != -1234567LL * static_cast<long long>(state.iterations()))
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_kyString_Num);

void BM_std_Strtoll(benchmark::State& state)
{
    const std::string text("-1234567");
    long long total = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        total += std::strtoll(text.c_str(), nullptr, 10);
    }
    if (total != -1234567LL * static_cast<long long>(state.iterations()))
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_std_Strtoll);

void BM_kyString_Real(benchmark::State& state)
{
    const kyString text("3.14159");
    double total = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        total += text.real('.');
    }
    // 3.14159 has no exact binary form and the repeated additions round, so the average is
    // compared with a tolerance instead of testing for equality.
    if (std::fabs(total / static_cast<double>(state.iterations()) - 3.14159) > 1e-9)
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_kyString_Real);

void BM_kyString_RealThroughLexer(benchmark::State& state)
{
    // A form the plain reader leaves to the lexer.
    const kyString text("2.5e3");
    double total = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        total += text.real('.');
    }
    // Here equality is a fair test: 2500 is a whole number, and sums of it stay exact in a double
    // up to 2^53.
    if (total != 2500.0 * static_cast<double>(state.iterations()))
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_kyString_RealThroughLexer);

void BM_std_StrtodExponent(benchmark::State& state)
{
    const std::string text("2.5e3");
    double total = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        total += std::strtod(text.c_str(), nullptr);
    }
    if (total != 2500.0 * static_cast<double>(state.iterations()))
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_std_StrtodExponent);

void BM_std_Strtod(benchmark::State& state)
{
    const std::string text("3.14159");
    double total = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        // strtod takes its decimal point from the C locale. Under a locale with a comma it would
        // stop after the 3, and the check below would fail.
        total += std::strtod(text.c_str(), nullptr);
    }
    if (std::fabs(total / static_cast<double>(state.iterations()) - 3.14159) > 1e-9)
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_std_Strtod);

} // namespace
