// kyString and kyRefPointer against their standard peers: construction from
// a 24-byte text and equality of two equal 24- and 64-byte texts against
// std::string, and a kyRefPointer copy against a plain intrusive pointer (a
// non-virtual count in the object, counted inline) and std::shared_ptr.
#include "kyBenchPair.h"
#include "kyRefPointer.h"
#include "kyString.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

const char* const kText = "kyNodeGroupTransformName";
/// 64 bytes; comparisons use its first state.range(0) bytes.
const char* const kLongText = "kyNodeGroupTransformName/kyNodeGeometryShape/kyNodeAttributeSet!";

struct Counted : public kyReference
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(Counted, kyReference);

/// The same class declared final: its pointers count without a type check.
struct FinalCounted final : public kyReference
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(FinalCounted, kyReference);

void BM_kyString_Construct(benchmark::State& state)
{
    unsigned long long total = 0;
    kyBenchPairTimer timer(state, "kyString construct, 24 bytes", kyBenchSide::Ours);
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
    kyBenchPairTimer timer(state, "kyString construct, 24 bytes", kyBenchSide::Peer);
    for (auto _ : state) {
        std::string s(kText);
        total += s.size();
        benchmark::DoNotOptimize(s);
    }
    if (total != 24ull * state.iterations())
        state.SkipWithError("wrong length");
}
BENCHMARK(BM_stdString_Construct);

std::string compareRow(const benchmark::State& state)
{
    return "kyString compare, " + std::to_string(state.range(0)) + " bytes";
}

void BM_kyString_Compare(benchmark::State& state)
{
    const unsigned short length = static_cast<unsigned short>(state.range(0));
    kyString a(kLongText, length), b(kLongText, length);
    long long equal = 0;
    kyBenchPairTimer timer(state, compareRow(state), kyBenchSide::Ours);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        equal += a == b;
    }
    if (equal != state.iterations())
        state.SkipWithError("compare failed");
}
BENCHMARK(BM_kyString_Compare)->Arg(24)->Arg(64);

void BM_stdString_Compare(benchmark::State& state)
{
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    std::string a(kLongText, length), b(kLongText, length);
    long long equal = 0;
    kyBenchPairTimer timer(state, compareRow(state), kyBenchSide::Peer);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        equal += a == b;
    }
    if (equal != state.iterations())
        state.SkipWithError("compare failed");
}
BENCHMARK(BM_stdString_Compare)->Arg(24)->Arg(64);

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
    kyBenchPairTimer timer(state, "kyRefPointer copy", kyBenchSide::Ours);
    for (auto _ : state) {
        kyRefPointer<Counted> copy(source);
        benchmark::DoNotOptimize(copy.get());
    }
    timer.stop();
    if (source->getRef() != 1)
        state.SkipWithError("count leaked");
}
BENCHMARK(BM_kyRefPointer_Copy);

/// The peer: a plain intrusive pointer to an object with a non-virtual count.
struct PlainCounted
{
    unsigned int count = 0;
};

class IntrusivePointer
{
public:
    explicit IntrusivePointer(PlainCounted* object) : m_object(object) { ++m_object->count; }
    IntrusivePointer(const IntrusivePointer& other) : m_object(other.m_object)
    {
        if (m_object)
            ++m_object->count;
    }
    ~IntrusivePointer()
    {
        if (m_object && --m_object->count == 0)
            delete m_object;
    }
    IntrusivePointer& operator=(const IntrusivePointer&) = delete;
    PlainCounted* get() const { return m_object; }

private:
    PlainCounted* m_object;
};

void BM_IntrusivePointer_Copy(benchmark::State& state)
{
    IntrusivePointer source(new PlainCounted);
    kyBenchPairTimer timer(state, "kyRefPointer copy", kyBenchSide::Peer);
    for (auto _ : state) {
        IntrusivePointer copy(source);
        benchmark::DoNotOptimize(copy.get());
    }
    timer.stop();
    if (source.get()->count != 1)
        state.SkipWithError("count leaked");
}
BENCHMARK(BM_IntrusivePointer_Copy);

/// The same copies as interleaved batches of ours and the intrusive pointer's
/// (range 0; range 2 with ours to a final class) or std::shared_ptr's (range
/// 1), so that both sides see the same machine load; the counter "ratio" is
/// ours / peer.
template <class T>
void copyInterleaved(benchmark::State& state, bool sharedPeer)
{
    kyRefPointer<T> source(new T);
    source->setCopyMode(1);
    IntrusivePointer plain(new PlainCounted);
    auto shared = std::make_shared<int>(1);
    auto ours = [&] {
        kyRefPointer<T> copy(source);
        benchmark::DoNotOptimize(copy.get());
    };
    if (!sharedPeer)
        kyBenchPair::run(state, 1000, ours, [&] {
            IntrusivePointer copy(plain);
            benchmark::DoNotOptimize(copy.get());
        });
    else
        kyBenchPair::run(state, 1000, ours, [&] {
            std::shared_ptr<int> copy(shared);
            benchmark::DoNotOptimize(copy.get());
        });
    if (source->getRef() != 1 || plain.get()->count != 1 || shared.use_count() != 1)
        state.SkipWithError("count leaked");
}

void BM_kyRefPointer_CopyInterleaved(benchmark::State& state)
{
    if (state.range(0) == 2)
        copyInterleaved<FinalCounted>(state, false);
    else
        copyInterleaved<Counted>(state, state.range(0) == 1);
}
BENCHMARK(BM_kyRefPointer_CopyInterleaved)->DenseRange(0, 2);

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

// Number texts as configuration values and attributes hold them: integers,
// reals, a 64-bit integer, leading blanks, trailing text and no number.
const char* const kNumberTexts[] = {"42",    "-17",       "9000000000", "3.25",  "-0.015625", "1.5e3",
                                    "  250", "12px",      "0",          "abc",   "100000",    "0.1",
                                    "-4096", "6.02e3",   "65535",      "x",     "1",         "-1.25"};
constexpr int kNumberCount = sizeof(kNumberTexts) / sizeof(kNumberTexts[0]);

/// The sums num() and real() give over the texts once, as strtoll and strtod
/// read them (the texts are chosen so that both readers agree).
void numberSums(long long& integers, double& reals)
{
    integers = 0;
    reals = 0;
    for (const char* text : kNumberTexts) {
        const double real = std::strtod(text, nullptr);
        reals += real;
        integers += static_cast<long long>(real);
    }
}

void BM_kyString_NumReal(benchmark::State& state)
{
    kyString texts[kNumberCount];
    for (int i = 0; i < kNumberCount; ++i)
        texts[i] = kyString(kNumberTexts[i]);
    long long integers = 0;
    double reals = 0;
    for (auto _ : state) {
        integers = 0;
        reals = 0;
        for (const kyString& text : texts) {
            integers += text.num();
            reals += text.real('.');
        }
        benchmark::DoNotOptimize(reals);
    }
    long long wantIntegers;
    double wantReals;
    numberSums(wantIntegers, wantReals);
    if (integers != wantIntegers || reals != wantReals)
        state.SkipWithError("num/real sums differ from strtod");
    state.SetItemsProcessed(state.iterations() * kNumberCount * 2);
}
BENCHMARK(BM_kyString_NumReal);

void BM_std_StrtollStrtod(benchmark::State& state)
{
    std::string texts[kNumberCount];
    for (int i = 0; i < kNumberCount; ++i)
        texts[i] = kNumberTexts[i];
    long long integers = 0;
    double reals = 0;
    for (auto _ : state) {
        integers = 0;
        reals = 0;
        for (const std::string& text : texts) {
            // What a caller without num() writes: an integer unless the text
            // reads further as a real.
            char* end = nullptr;
            const long long integer = std::strtoll(text.c_str(), &end, 10);
            if (*end == '.' || *end == 'e' || *end == 'E')
                integers += static_cast<long long>(std::strtod(text.c_str(), nullptr));
            else
                integers += integer;
            reals += std::strtod(text.c_str(), nullptr);
        }
        benchmark::DoNotOptimize(reals);
    }
    long long wantIntegers;
    double wantReals;
    numberSums(wantIntegers, wantReals);
    if (integers != wantIntegers || reals != wantReals)
        state.SkipWithError("strtoll/strtod sums differ");
    state.SetItemsProcessed(state.iterations() * kNumberCount * 2);
}
BENCHMARK(BM_std_StrtollStrtod);

} // namespace
