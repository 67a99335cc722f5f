// Trigger-to-tick latency: a ticker's pool thread woken by triggerTick
// against the standard peer, a thread sleeping on a condition variable that
// is notified. Each iteration is one round trip (wake, then an
// acknowledgement back on a condition variable, the same for both); the
// counter "oneWayUs" is the mean time from the wake request to the callback.
#include "kyThreadTicker.h"
#include "kyTime.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

/// The acknowledgement both sides send back.
struct Ack
{
    std::mutex mutex;
    std::condition_variable changed;
    long long count = 0;

    void signal()
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++count;
        changed.notify_one();
    }
    void waitFor(long long n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
};

class BenchTicker : public kyThreadTicker
{
public:
    explicit BenchTicker(Ack& ack) : kyThreadTicker(2899), m_ack(ack) {}
    ~BenchTicker() override { deleteThreadTicker(); }
    void onTick() override
    {
        oneWay += kyTime::systemSeconds() - requested;
        m_ack.signal();
    }
    double requested = 0;
    double oneWay = 0;

private:
    Ack& m_ack;
};

void BM_kyThreadTicker_TriggerToTick(benchmark::State& state)
{
    Ack ack;
    BenchTicker ticker(ack);
    // Joined and running before the timing starts.
    ticker.triggerTick(0);
    ack.waitFor(1);
    ticker.oneWay = 0;
    long long n = 1;
    for (auto _ : state) {
        ticker.requested = kyTime::systemSeconds();
        ticker.triggerTick(0);
        ack.waitFor(++n);
    }
    if (ack.count != static_cast<long long>(state.iterations()) + 1)
        state.SkipWithError("a tick was lost");
    state.counters["oneWayUs"] = ticker.oneWay * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_kyThreadTicker_TriggerToTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_stdConditionVariable_NotifyToWake(benchmark::State& state)
{
    Ack ack;
    std::mutex mutex;
    std::condition_variable wake;
    long long requests = 0;
    bool stop = false;
    double requested = 0;
    double oneWay = 0;
    std::thread sleeper([&] {
        long long seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stop || requests > seen; });
            if (stop)
                return;
            seen = requests;
            oneWay += kyTime::systemSeconds() - requested;
            lock.unlock();
            ack.signal();
        }
    });
    long long n = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            requested = kyTime::systemSeconds();
            ++requests;
        }
        wake.notify_one();
        ack.waitFor(++n);
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
    }
    wake.notify_one();
    sleeper.join();
    if (ack.count != static_cast<long long>(state.iterations()))
        state.SkipWithError("a wake-up was lost");
    state.counters["oneWayUs"] = oneWay * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_stdConditionVariable_NotifyToWake)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
