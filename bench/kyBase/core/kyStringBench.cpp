// kyString and kyRefPointer against their standard peers.
#include "kyRefPointer.h"
#include "kyString.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

namespace {

const char* const kText = "kyNodeGroupTransformName";

struct Counted : public kyReference
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(Counted, kyReference);

void BM_kyString_Construct(benchmark::State& state)
{
    unsigned long long total = 0;
    for (auto _ : state) {
        kyString s(kText);
        total += s.length();
        benchmark::DoNotOptimize(s);
    }
    if (total != 24ull * state.iterations())
        state.SkipWithError("wrong length");
}
BENCHMARK(BM_kyString_Construct);

void BM_stdString_Construct(benchmark::State& state)
{
    unsigned long long total = 0;
    for (auto _ : state) {
        std::string s(kText);
        total += s.size();
        benchmark::DoNotOptimize(s);
    }
    if (total != 24ull * state.iterations())
        state.SkipWithError("wrong length");
}
BENCHMARK(BM_stdString_Construct);

void BM_kyString_Compare(benchmark::State& state)
{
    kyString a(kText), b(kText);
    long long equal = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        equal += a == b;
    }
    if (equal != state.iterations())
        state.SkipWithError("compare failed");
}
BENCHMARK(BM_kyString_Compare);

void BM_stdString_Compare(benchmark::State& state)
{
    std::string a(kText), b(kText);
    long long equal = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        equal += a == b;
    }
    if (equal != state.iterations())
        state.SkipWithError("compare failed");
}
BENCHMARK(BM_stdString_Compare);

void BM_kyString_Hash(benchmark::State& state)
{
    unsigned int h = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kText);
        h ^= kyString::hash(kText, 24);
    }
    benchmark::DoNotOptimize(h);
    if (kyString::hash(kText, 24) != kyString(kText).hash())
        state.SkipWithError("hash mismatch");
}
BENCHMARK(BM_kyString_Hash);

void BM_stdString_Hash(benchmark::State& state)
{
    std::string text(kText);
    std::size_t h = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        h ^= std::hash<std::string>()(text);
    }
    benchmark::DoNotOptimize(h);
}
BENCHMARK(BM_stdString_Hash);

void BM_kyRefPointer_Copy(benchmark::State& state)
{
    kyRefPointer<Counted> source(new Counted);
    source->setCopyMode(1);
    for (auto _ : state) {
        kyRefPointer<Counted> copy(source);
        benchmark::DoNotOptimize(copy.get());
    }
    if (source->getRef() != 1)
        state.SkipWithError("count leaked");
}
BENCHMARK(BM_kyRefPointer_Copy);

void BM_sharedPtr_Copy(benchmark::State& state)
{
    auto source = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(source);
        benchmark::DoNotOptimize(copy.get());
    }
    if (source.use_count() != 1)
        state.SkipWithError("count leaked");
}
BENCHMARK(BM_sharedPtr_Copy);

} // namespace
