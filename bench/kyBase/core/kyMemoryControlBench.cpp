// The costs memory tracking adds when it is off: ky_malloc/ky_free against
// the C runtime they wrap, and the state-tag bracket the formatter puts
// around every call (set 99999, restore).
#include "kyMemory.h"
#include "kyMemoryControl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_kyMemoryControl_MallocFreeUntracked(benchmark::State& state)
{
    kyMemoryControl::debugMem(false);
    long long live = 0;
    for (auto _ : state) {
        void* p = ky_malloc(64);
        benchmark::DoNotOptimize(p);
        live += p != nullptr;
        ky_free(p);
    }
    if (live != static_cast<long long>(state.iterations()))
        state.SkipWithError("an allocation failed");
}
BENCHMARK(BM_kyMemoryControl_MallocFreeUntracked);

void BM_stdMalloc_MallocFree(benchmark::State& state)
{
    long long live = 0;
    for (auto _ : state) {
        void* p = std::malloc(64);
        benchmark::DoNotOptimize(p);
        live += p != nullptr;
        std::free(p);
    }
    if (live != static_cast<long long>(state.iterations()))
        state.SkipWithError("an allocation failed");
}
BENCHMARK(BM_stdMalloc_MallocFree);

void BM_kyMemoryControl_StateBracket(benchmark::State& state)
{
    unsigned long long sum = 0;
    for (auto _ : state) {
        const unsigned int previous = kyMemoryControl::updateState(99999);
        sum += kyMemoryControl::updateState(previous);
    }
    if (sum != 99999ull * state.iterations())
        state.SkipWithError("the tag was not restored");
}
BENCHMARK(BM_kyMemoryControl_StateBracket)->ThreadRange(1, 4);

} // namespace
