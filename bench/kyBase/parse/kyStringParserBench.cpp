/*
 * Times the parse function against sscanf on four text shapes: two integers, three numbers, a
 * number buried in a banner, and a quoted key and value. The two numeric shapes cycle through 64
 * texts built by inputs, while the other two repeat one fixed text. Rows come in pairs, parse
 * first and its sscanf peer directly after, with the same input text on both sides. What a round
 * obtains is added to a running total, which keeps the work observable and turns a zero total into
 * a skipped row.
 */
#include "kyStringParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The parse function on short texts of the formats other code passes it,
// beside sscanf with the equivalent format. parse returns the texts it
// captured; the sscanf peer converts, which parse leaves to its caller, so
// the parse rows also convert their texts (strtol/strtod) to be comparable.

namespace {

// The pattern goes straight to snprintf, so its conversions must fit the arguments in order: int,
// int, double. A shorter pattern leaves the surplus argument unused. For i = 0, "%d,%d" gives
// "-1000,7" and "%d %d %g" gives "-1000 7 -3.5". The callers wrap their index with & 63, which
// relies on exactly 64 entries here; change both together.
std::vector<std::string> inputs(const char* pattern)
{
    std::vector<std::string> out;
    char buffer[128];
    for (int i = 0; i < 64; ++i) {
        std::snprintf(buffer, sizeof buffer, pattern, i * 37 - 1000, i * 113 + 7, i * 0.25 - 3.5);
        out.push_back(buffer);
    }
    return out;
}

void BM_kyStringParser_TwoIntegers(benchmark::State& state)
{
    const std::vector<std::string> texts = inputs("%d,%d");
    long sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        const kyString text(texts[i++ & 63].c_str());
        unsigned char ok = 0;
        kyArray<kyString> r = parse("%l,%l", text, &ok);
        sum += std::strtol(r[0].getString(), nullptr, 10) + std::strtol(r[1].getString(), nullptr, 10);
    }
    benchmark::DoNotOptimize(sum);
    // Text i contributes -993 + 150 * i, so a full cycle of 64 adds 238848 and no shorter run of
    // rounds sums to exactly zero.
    if (sum == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_TwoIntegers);

void BM_kyStringParser_TwoIntegers_sscanf(benchmark::State& state)
{
    const std::vector<std::string> texts = inputs("%d,%d");
    long sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        const kyString text(texts[i++ & 63].c_str());
        long a = 0;
        long b = 0;
        // sscanf returns the number of assigned conversions, so 2 means that both a and b were
        // filled.
        if (std::sscanf(text.getString(), "%ld,%ld", &a, &b) == 2)
            sum += a + b;
    }
    benchmark::DoNotOptimize(sum);
    if (sum == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_TwoIntegers_sscanf);

void BM_kyStringParser_ThreeNumbers(benchmark::State& state)
{
    const std::vector<std::string> texts = inputs("%d %d %g");
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        const kyString text(texts[i++ & 63].c_str());
        unsigned char ok = 0;
        kyArray<kyString> r = parse("%n %n %n", text, &ok);
        // Converts as many texts as were captured, so a shorter result adds less instead of being
        // indexed past its end.
        for (unsigned int k = 0; k < r.getSize(); ++k)
            sum += std::strtod(r[k].getString(), nullptr);
    }
    benchmark::DoNotOptimize(sum);
    if (sum == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_ThreeNumbers);

void BM_kyStringParser_ThreeNumbers_sscanf(benchmark::State& state)
{
    const std::vector<std::string> texts = inputs("%d %d %g");
    double sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        const kyString text(texts[i++ & 63].c_str());
        double x[3];
        if (std::sscanf(text.getString(), "%lf %lf %lf", &x[0], &x[1], &x[2]) == 3)
            sum += x[0] + x[1] + x[2];
    }
    benchmark::DoNotOptimize(sum);
    if (sum == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_ThreeNumbers_sscanf);

void BM_kyStringParser_VersionNumber(benchmark::State& state)
{
    const kyString text("4.6.0 NVIDIA 535.183.01 driver");
    // Built before the loop, so joining the strings is not part of the measured rounds.
    const kyString banner = kyString("OpenGL core profile ") + text;
    double sum = 0;
    for (auto _ : state) {
        unsigned char ok = 0;
        kyArray<kyString> r = parse("%'^0-9'%*%n", banner, &ok);
        sum += std::strtod(r[0].getString(), nullptr);
    }
    benchmark::DoNotOptimize(sum);
    if (sum == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_VersionNumber);

void BM_kyStringParser_VersionNumber_sscanf(benchmark::State& state)
{
    const kyString text("4.6.0 NVIDIA 535.183.01 driver");
    const kyString banner = kyString("OpenGL core profile ") + text;
    double sum = 0;
    for (auto _ : state) {
        double v = 0;
        // The starred set skips the leading non-digits without being counted, hence the comparison
        // with 1. From "4.6.0" the conversion takes 4.6 and stops at the second point.
        if (std::sscanf(banner.getString(), "%*[^0-9]%lf", &v) == 1)
            sum += v;
    }
    benchmark::DoNotOptimize(sum);
    if (sum == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_VersionNumber_sscanf);

void BM_kyStringParser_QuotedKeyValue(benchmark::State& state)
{
    const kyString text("name='a quoted value'");
    size_t length = 0;
    for (auto _ : state) {
        // r[1] is the text captured for the value after the equals sign; the key in r[0] is not
        // used.
        kyArray<kyString> r = parse("%i=%s", text, nullptr);
        length += r[1].length();
    }
    benchmark::DoNotOptimize(length);
    if (length == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_QuotedKeyValue);

void BM_kyStringParser_QuotedKeyValue_sscanf(benchmark::State& state)
{
    const kyString text("name='a quoted value'");
    size_t length = 0;
    for (auto _ : state) {
        char key[64];
        char value[64];
        // The width 63 leaves room for the terminating zero in the 64-byte arrays. The value set
        // stops before the closing quote, so 14 characters are counted here.
        if (std::sscanf(text.getString(), "%63[A-Za-z0-9_]='%63[^']'", key, value) == 2)
            length += std::string(value).size();
    }
    benchmark::DoNotOptimize(length);
    if (length == 0)
        state.SkipWithError("no values");
}
BENCHMARK(BM_kyStringParser_QuotedKeyValue_sscanf);

} // namespace
