// GUID generation against drawing 128 random bits from a standard engine,
// and text parsing and dictionary lookup against standard peers.
#include "kyGUID.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>

namespace {

// Times making, parsing and looking up GUIDs, each beside a standard-library peer. Every benchmark
// gathers a result in its loop and reports an error afterwards if it is wrong. Both lookup runs
// build their keys by the same formula, so they hold and search the same 1000 GUIDs.
unsigned long long timestamp(const kyGUID& g)
{
    const _GUID& raw = g.getConstGUID();
    // The mask drops the top four bits of Data3, the version field, leaving a 60-bit number. Data3
    // 0x1ABC, Data2 0xDEF0 and Data1 0x12345678 give 0x0ABCDEF012345678. The casts widen before
    // shifting, since a shift by 48 would overflow an int.
    return static_cast<unsigned long long>(raw.Data3 & 0xfff) << 48 | static_cast<unsigned long long>(raw.Data2) << 32 |
           raw.Data1;
}

void BM_kyGUID_Generate(benchmark::State& state)
{
    kyGUID previous = kyGUID::generateGUID();
    bool increasing = true;
    for (auto _ : state) {
        kyGUID next;
        next.generate();
        // The comparison is strict, so two equal timestamps fail too, and one failure keeps the
        // flag false for the rest of the run.
        increasing = increasing && timestamp(next) > timestamp(previous);
        previous = next;
        benchmark::DoNotOptimize(previous);
    }
    if (!increasing)
        state.SkipWithError("timestamps did not increase");
}
BENCHMARK(BM_kyGUID_Generate);

void BM_kyGUID_GenerateStdMt19937Peer(benchmark::State& state)
{
    std::mt19937_64 engine(12345);
    unsigned long long words[2] = {0, 0};
    for (auto _ : state) {
        words[0] = engine();
        words[1] = engine();
        benchmark::DoNotOptimize(words);
    }
    if (words[0] == 0 && words[1] == 0)
        state.SkipWithError("no bits");
}
BENCHMARK(BM_kyGUID_GenerateStdMt19937Peer);

const char* const kText = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

void BM_kyGUID_Parse(benchmark::State& state)
{
    unsigned int sum = 0;
    for (auto _ : state) {
        // 38 is the text's full length: 32 hex digits, 4 hyphens and 2 braces.
        kyGUID guid(kText, 38);
        sum += guid.hash();
        benchmark::DoNotOptimize(guid);
    }
    // Both sides wrap modulo 2^32, so the equality holds however many iterations run.
    if (sum != kyGUID(kText).hash() * static_cast<unsigned int>(state.iterations()))
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_kyGUID_Parse);

void BM_kyGUID_ParseSscanfPeer(benchmark::State& state)
{
    unsigned int sum = 0;
    for (auto _ : state) {
        unsigned int d1 = 0, d2 = 0, d3 = 0, b[8] = {};
        std::sscanf(kText, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &b[6], &b[7]);
        sum += d1;
        benchmark::DoNotOptimize(b);
    }
    if (sum != 0x01234567u * static_cast<unsigned int>(state.iterations()))
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_kyGUID_ParseSscanfPeer);

constexpr unsigned int kEntries = 1000;

void BM_kyGuidStringDict_Find(benchmark::State& state)
{
    kyRefPointer<kyGuidStringDict> dict(new kyGuidStringDict);
    // The multiplier is odd, so different values of i give different first fields even after
    // 32-bit wrap-around, and no entry replaces another.
    for (unsigned int i = 0; i < kEntries; ++i)
        dict->enter(kyGUID(i * 2654435761u, 1, 0x1000, kyGUIDBytes(0x80)), "text");
    unsigned int i = 0;
    unsigned long long length = 0;
    for (auto _ : state) {
        // The index wraps, so pass 1000 looks up key 0 again. Each hit adds the 4 characters of
        // "text".
        length += dict->find(kyGUID((i++ % kEntries) * 2654435761u, 1, 0x1000, kyGUIDBytes(0x80))).length();
    }
    if (length != 4ull * state.iterations())
        state.SkipWithError("missed entries");
}
BENCHMARK(BM_kyGuidStringDict_Find);

struct GuidHash
{
    size_t operator()(const kyGUID& g) const { return g.hash(); }
};

void BM_kyGuidStringDict_FindStdUnorderedMapPeer(benchmark::State& state)
{
    std::unordered_map<kyGUID, std::string, GuidHash> map;
    for (unsigned int i = 0; i < kEntries; ++i)
        map.emplace(kyGUID(i * 2654435761u, 1, 0x1000, kyGUIDBytes(0x80)), "text");
    unsigned int i = 0;
    unsigned long long length = 0;
    for (auto _ : state) {
        auto it = map.find(kyGUID((i++ % kEntries) * 2654435761u, 1, 0x1000, kyGUIDBytes(0x80)));
        // A miss adds nothing, which leaves the total short of 4 per iteration.
        if (it != map.end())
            length += it->second.size();
    }
    if (length != 4ull * state.iterations())
        state.SkipWithError("missed entries");
}
BENCHMARK(BM_kyGuidStringDict_FindStdUnorderedMapPeer);

} // namespace
