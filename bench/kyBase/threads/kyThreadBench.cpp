// Starting and stopping a thread: kyThread (start and stop are polled in
// 1 ms steps) against std::thread with join, the standard peer.
#include "kyThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

class CountingThread : public kyThread
{
public:
    // Stops the thread here because process() and the counter belong to this class and would be
    // gone by the time the base destructor runs.
    ~CountingThread() override { stop(true); }
    std::atomic<long long> bodies{0};

protected:
    void process() override { ++bodies; }
};

void BM_kyThread_RunStopWait(benchmark::State& state)
{
    CountingThread thread;
    for (auto _ : state) {
        // The same object is started again in each iteration, which works only because the stop
        // below waits for the previous run to end.
        thread.run(true);
        thread.stop(true);
    }
    if (thread.bodies != static_cast<long long>(state.iterations()))
        state.SkipWithError("a body did not run");
}
BENCHMARK(BM_kyThread_RunStopWait)->Unit(benchmark::kMicrosecond);

void BM_kyThread_RunNoWaitStopWait(benchmark::State& state)
{
    CountingThread thread;
    for (auto _ : state) {
        // Does not wait for the start, so the stop may arrive before the body has begun. The check
        // below still expects one body for each run.
        thread.run(false);
        thread.stop(true);
    }
    if (thread.bodies != static_cast<long long>(state.iterations()))
        state.SkipWithError("a body did not run");
}
BENCHMARK(BM_kyThread_RunNoWaitStopWait)->Unit(benchmark::kMicrosecond);

void BM_stdThread_StartJoin(benchmark::State& state)
{
    std::atomic<long long> bodies{0};
    for (auto _ : state) {
        std::thread t([&] { ++bodies; });
        // Joining before the scope ends is required, since destroying a joinable std::thread
        // terminates the program.
        t.join();
    }
    if (bodies != static_cast<long long>(state.iterations()))
        state.SkipWithError("a body did not run");
}
BENCHMARK(BM_stdThread_StartJoin)->Unit(benchmark::kMicrosecond);

} // namespace
