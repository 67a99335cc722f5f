// A recycled kyCacheData buffer against a newly allocated array of the same size.
#include "kyCacheData.h"

#include <benchmark/benchmark.h>

namespace {

// Times two ways of getting a byte buffer and sizing it to 4000. Each pass constructs and destroys
// its holder inside the timed loop, so set-up and release count on both sides. Both add the
// buffer's size to a total checked after the loop: 3 passes must give 12000.
constexpr unsigned int kBytes = 4000;

void BM_kyCacheData_FillRecycled(benchmark::State& state)
{
    unsigned long long total = 0;
    for (auto _ : state) {
        kyCacheData cache;
        kyDynamicArray<unsigned char>& buffer = cache.getData();
        buffer.setSize(kBytes);
        // Writing the last element touches the far end of the requested size.
        buffer[kBytes - 1] = 1;
        total += buffer.getSize();
        benchmark::DoNotOptimize(buffer);
    }
    if (total != static_cast<unsigned long long>(kBytes) * state.iterations())
        state.SkipWithError("wrong size");
}
BENCHMARK(BM_kyCacheData_FillRecycled);

void BM_kyDynamicArray_FillNew(benchmark::State& state)
{
    unsigned long long total = 0;
    for (auto _ : state) {
        kyDynamicArray<unsigned char> buffer(1000);
        buffer.setSize(kBytes);
        buffer[kBytes - 1] = 1;
        total += buffer.getSize();
        benchmark::DoNotOptimize(buffer);
    }
    if (total != static_cast<unsigned long long>(kBytes) * state.iterations())
        state.SkipWithError("wrong size");
}
BENCHMARK(BM_kyDynamicArray_FillNew);

} // namespace
