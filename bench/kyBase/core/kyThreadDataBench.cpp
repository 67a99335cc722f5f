// kyThreadData against the language's thread_local.
#include "kyThreadData.h"

#include <benchmark/benchmark.h>

namespace {

/// One object shared by all benchmark threads: a single thread always skips
/// the table lookup, several threads alternate and pay lookups and the lock.
void BM_kyThreadData_GetData(benchmark::State& state)
{
    static kyThreadData<unsigned long long> data(10);
    auto ringTotal = [] {
        unsigned long long total = 0;
        for (int i = 0; i < 10; ++i)
            total += data.getData();
        return total;
    };
    const unsigned long long before = ringTotal();
    for (auto _ : state)
        ++data.getData();
    if (ringTotal() - before != static_cast<unsigned long long>(state.iterations()))
        state.SkipWithError("wrong count");
}
BENCHMARK(BM_kyThreadData_GetData)->Threads(1)->Threads(4);

void BM_threadLocal_Access(benchmark::State& state)
{
    thread_local unsigned long long ring[10];
    thread_local unsigned char index = 0;
    unsigned long long before = 0;
    for (unsigned long long value : ring)
        before += value;
    for (auto _ : state) {
        ++ring[index];
        index = static_cast<unsigned char>((index + 1) % 10);
        benchmark::ClobberMemory();
    }
    unsigned long long total = 0;
    for (unsigned long long value : ring)
        total += value;
    if (total - before != static_cast<unsigned long long>(state.iterations()))
        state.SkipWithError("wrong count");
}
BENCHMARK(BM_threadLocal_Access)->Threads(1)->Threads(4);

} // namespace
