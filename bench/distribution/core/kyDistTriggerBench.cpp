// A worker woken by a producer and answering it, back and forth between two
// threads: the producer fires, the worker's wait returns and it clears and
// fires back. Peer: a flag under a std::mutex with a std::condition_variable
// each way.
#include "kyBenchPair.h"
#include "kyDistTrigger.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

void BM_kyDistTrigger_PingPong(benchmark::State& state)
{
    kyDistTrigger toWorker;
    kyDistTrigger toProducer;
    std::atomic<bool> stop{false};
    long long answered = 0;
    std::thread worker([&] {
        while (!stop.load()) {
            if (!toWorker.wait(10))
                continue;
            toWorker.clear();
            ++answered;
            toProducer.fire();
        }
    });
    kyBenchPairTimer timer(state, "Trigger: wake a worker and back", kyBenchSide::Ours);
    for (auto _ : state) {
        toWorker.fire();
        while (!toProducer.wait(10)) {
        }
        toProducer.clear();
    }
    timer.stop();
    stop = true;
    worker.join();
    if (answered != state.iterations())
        state.SkipWithError("lost a wake-up");
}
BENCHMARK(BM_kyDistTrigger_PingPong)->UseRealTime();

/// A flag with a condition variable, the peer of one trigger.
struct PeerTrigger
{
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;

    void fire()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fired = true;
        }
        changed.notify_all();
    }
    bool waitAndClear(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return fired; }))
            return false;
        fired = false;
        return true;
    }
};

void BM_conditionVariable_PingPong(benchmark::State& state)
{
    PeerTrigger toWorker;
    PeerTrigger toProducer;
    std::atomic<bool> stop{false};
    long long answered = 0;
    std::thread worker([&] {
        while (!stop.load()) {
            if (!toWorker.waitAndClear(10))
                continue;
            ++answered;
            toProducer.fire();
        }
    });
    kyBenchPairTimer timer(state, "Trigger: wake a worker and back", kyBenchSide::Peer);
    for (auto _ : state) {
        toWorker.fire();
        while (!toProducer.waitAndClear(10)) {
        }
    }
    timer.stop();
    stop = true;
    worker.join();
    if (answered != state.iterations())
        state.SkipWithError("lost a wake-up");
}
BENCHMARK(BM_conditionVariable_PingPong)->UseRealTime();

} // namespace
