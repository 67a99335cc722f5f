// A render hold taken and given back, on 1 and 4 threads at once, against
// std::shared_mutex (lock_shared / unlock_shared).
#include "kyNodeLock.h"

#include <benchmark/benchmark.h>

#include <shared_mutex>

namespace {

// Times a shared hold taken and released once per iteration, for kyNodeLock and for a standard
// shared mutex. The mutex stands at namespace scope because each benchmark thread runs the
// function itself and all must meet on one lock. The counters are local to each thread, so they
// add no contention.
std::shared_mutex g_nodeLockBenchPeer;

void BM_kyNodeLock_RenderHoldPair(benchmark::State& state)
{
    long long count = 0;
    for (auto _ : state) {
        kyNodeLock::waitLockRender();
        ++count;
        kyNodeLock::unLock();
    }
    benchmark::DoNotOptimize(count);
    if (count != static_cast<long long>(state.iterations()) || kyNodeLock::isLockedByMe())
        state.SkipWithError("a render hold was lost or kept");
}
// Wall-clock time is used so that time spent blocked counts too.
BENCHMARK(BM_kyNodeLock_RenderHoldPair)->Threads(1)->Threads(4)->UseRealTime();

void BM_stdSharedMutex_RenderHoldPair(benchmark::State& state)
{
    long long count = 0;
    for (auto _ : state) {
        g_nodeLockBenchPeer.lock_shared();
        ++count;
        g_nodeLockBenchPeer.unlock_shared();
    }
    benchmark::DoNotOptimize(count);
    if (count != static_cast<long long>(state.iterations()))
        state.SkipWithError("a shared hold was lost");
}
BENCHMARK(BM_stdSharedMutex_RenderHoldPair)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
