// Entering and leaving a profiled section, against the standard peer: a
// clock reading on each side and a mutex-guarded map of totals by name.
#include "kyPerformanceSection.h"

#include "kyThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

void BM_kyPerformanceSection_EnterLeave(benchmark::State& state)
{
    const kyString name("bench.section");
    // The totals outlive a single call, and the library may call this function several times with
    // different iteration counts, so only the difference from this starting value is checked.
    const unsigned int before = kyGetPerformanceResult(name, kyThread::getThreadID()).iterations;
    for (auto _ : state) {
        kyEnterPerformanceSection(name);
        kyLeavePerformanceSection();
    }
    const unsigned int after = kyGetPerformanceResult(name, kyThread::getThreadID()).iterations;
    // Both sides are unsigned int, so the comparison still holds if the counter wraps around in
    // between.
    if (after - before != static_cast<unsigned int>(state.iterations()))
        state.SkipWithError("entries were lost");
}
BENCHMARK(BM_kyPerformanceSection_EnterLeave);

void BM_kyPerformanceSection_EnterLeaveNested(benchmark::State& state)
{
    const kyString outer("bench.outer"), inner("bench.inner");
    // The outer section stays open across the whole loop, so each inner entry is a nested one.
    kyEnterPerformanceSection(outer);
    const unsigned int before = kyGetPerformanceResult(inner, kyThread::getThreadID()).iterations;
    for (auto _ : state) {
        // The object's scope is the section: it is entered on construction and left at the closing
        // brace.
        kyPerformanceBody body(inner);
    }
    const unsigned int after = kyGetPerformanceResult(inner, kyThread::getThreadID()).iterations;
    kyLeavePerformanceSection();
    if (after - before != static_cast<unsigned int>(state.iterations()))
        state.SkipWithError("entries were lost");
}
BENCHMARK(BM_kyPerformanceSection_EnterLeaveNested);

void BM_stdChronoMutexMap_EnterLeave(benchmark::State& state)
{
    struct Totals
    {
        double seconds = 0;
        unsigned long long count = 0;
    };
    std::mutex lock;
    std::unordered_map<std::string, Totals> totals;
    const std::string name("bench.section");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            // The lock is taken once on entry and once on leaving, with a lookup by name each
            // time, to match the two calls of a section.
            std::lock_guard<std::mutex> guard(lock);
            ++totals[name].count;
        }
        // Read before the second lock, so the time for adding up the seconds is not part of the
        // measured section.
        const auto end = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(lock);
        totals[name].seconds += std::chrono::duration<double>(end - start).count();
    }
    if (totals[name].count != static_cast<unsigned long long>(state.iterations()))
        state.SkipWithError("entries were lost");
}
BENCHMARK(BM_stdChronoMutexMap_EnterLeave);

} // namespace
