// The message loop's cost per message and the input provider's per event,
// each beside the plainest standard form of the same work: a mutex-guarded
// std::deque with a procedure looked up in a std::unordered_map, and a
// std::vector of interfaces called in turn.
#include "kyApplication.h"
#include "kyInputInterface.h"
#include "kyInputProvider.h"
#include "kyMessageQueue.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Benchmarks come in pairs, the library's way and a standard-library way of doing the same work.
// The message pair sends each message to one shared procedure, which adds to this counter; each
// benchmark resets it before its loop and checks it afterwards. The mouse pair hands one position
// to four listeners and compares the sums of the first and the last. The counters thus prove
// delivery and give the calls an effect that has to be kept.
long long s_benchDispatched = 0;

// Adds 1 for an even wParam and 2 for an odd one, so the total depends on the argument passed.
// Four messages with wParam 0 to 3 add 1 + 2 + 1 + 2 = 6, and N messages add at least N, which is
// the bound the benchmarks check.
long long benchWindowProcedure(void* /*window*/, unsigned int /*message*/, unsigned long long wParam,
                               long long /*lParam*/)
{
    s_benchDispatched += static_cast<long long>(wParam & 1u) + 1;
    return 0;
}

/// One message posted to a window of the thread and taken, with the
/// notifications delivered and the tick checked, by one poll.
void BM_kySystem_MessageRoundTrip(benchmark::State& state)
{
    const kyRefPointer<kyApplication> application = new kyApplication(kyString("bench"), 0, nullptr, nullptr);
    // Only the address of this variable matters: it serves as the window's handle.
    int window = 0;
    kyMessageQueue::registerWindow(&window, benchWindowProcedure);
    s_benchDispatched = 0;
    unsigned long long i = 0;
    for (auto _ : state) {
        kyMessageQueue::postMessage(&window, KY_WM_PAINT, i++, 0);
        benchmark::DoNotOptimize(application->poll(true));
    }
    // Unregistered before the variable goes out of scope, so that no entry is left under a dead
    // stack address.
    kyMessageQueue::unregisterWindow(&window);
    kyApplication::clearTolvaneApplication();
    if (s_benchDispatched < static_cast<long long>(state.iterations()))
        state.SkipWithError("messages lost");
}
BENCHMARK(BM_kySystem_MessageRoundTrip);

struct BenchMessage
{
    void* window;
    unsigned int message;
    unsigned long long wParam;
    long long lParam;
};

// Takes the mutex three times per message, to post, to take and to look up the procedure, as
// separate steps of a real queue would.
void BM_std_MessageRoundTrip(benchmark::State& state)
{
    std::mutex lock;
    std::deque<BenchMessage> queue;
    std::unordered_map<void*, long long (*)(void*, unsigned int, unsigned long long, long long)> windows;
    int window = 0;
    windows[&window] = benchWindowProcedure;
    s_benchDispatched = 0;
    unsigned long long i = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // A message is queued only for a registered window, which costs one extra lookup per
            // post.
            if (windows.count(&window))
                queue.push_back(BenchMessage{&window, KY_WM_PAINT, i++, 0});
        }
        BenchMessage taken;
        {
            std::lock_guard<std::mutex> guard(lock);
            taken = queue.front();
            queue.pop_front();
        }
        long long (*procedure)(void*, unsigned int, unsigned long long, long long) = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The pointer is copied under the lock and called after it is released, so a procedure
            // could post again without deadlock. The subscript would insert a null entry for an
            // unknown window; here the window was registered before the loop.
            procedure = windows[taken.window];
        }
        benchmark::DoNotOptimize(procedure(taken.window, taken.message, taken.wParam, taken.lParam));
    }
    if (s_benchDispatched < static_cast<long long>(state.iterations()))
        state.SkipWithError("messages lost");
}
BENCHMARK(BM_std_MessageRoundTrip);

class BenchMoveCounter : public kyInputInterface
{
public:
    void onMouseMove(const kyXY<int>& position, const kyXY<int>& /*centred*/, kyTypeInterface* /*source*/) override
    {
        sum += position.x;
    }
    long long sum = 0;
};

/// Plain virtual calls over a vector: the peer of the provider's walk.
class BenchPlainListener
{
public:
    virtual ~BenchPlainListener() = default;
    virtual void onMouseMove(const kyXY<int>& position) { sum += position.x; }
    long long sum = 0;
};

constexpr int kBenchInterfaces = 4;

void BM_kySystem_MouseMoveToFourInterfaces(benchmark::State& state)
{
    kyInputProvider provider;
    BenchMoveCounter counters[kBenchInterfaces];
    for (BenchMoveCounter& counter : counters)
        provider.addInputInterface(&counter);
    int x = 0;
    // The mask makes x run from 0 to 1023 and start again at 0, so the position changes with each
    // event while the values stay small.
    for (auto _ : state)
        provider.triggerOnMouseMove(kyXY<int>{x++ & 1023, 0}, kyXY<int>{0, 0}, nullptr);
    // Every interface gets the same positions, so the last one's sum must equal the first one's.
    if (counters[kBenchInterfaces - 1].sum != counters[0].sum)
        state.SkipWithError("an interface missed events");
}
BENCHMARK(BM_kySystem_MouseMoveToFourInterfaces);

void BM_std_MouseMoveToFourInterfaces(benchmark::State& state)
{
    BenchPlainListener listeners[kBenchInterfaces];
    std::vector<BenchPlainListener*> attached;
    for (BenchPlainListener& listener : listeners)
        attached.push_back(&listener);
    // Lets the pointer array escape, so the compiler has to assume it may change and cannot easily
    // resolve the virtual calls in advance.
    benchmark::DoNotOptimize(attached.data());
    int x = 0;
    for (auto _ : state) {
        const kyXY<int> position{x++ & 1023, 0};
        for (BenchPlainListener* listener : attached)
            listener->onMouseMove(position);
    }
    if (listeners[kBenchInterfaces - 1].sum != listeners[0].sum)
        state.SkipWithError("a listener missed events");
}
BENCHMARK(BM_std_MouseMoveToFourInterfaces);

} // namespace
