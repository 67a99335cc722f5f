// Values routed by name through the base library's monitor functions to a
// registered performance monitor (registry lock, then the monitor's lock,
// one recycled sample each), alone and while a second thread draws the
// monitor on the tests' recording layer (calls only counted), as the
// render thread does under a performance window.
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGraphicsRecorder.h"
#include "kyPerformanceMonitor.h"
#include "kyPerformanceSection.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

class PerfMonBenchRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

void perfMonBenchRoute(benchmark::State& state, bool drawing)
{
    kyRefPointer<kyPerformanceMonitor> monitor(new kyPerformanceMonitor());
    monitor->setInterval(0.01);
    monitor->registerMonitor(kyString("BenchProbe"));
    kyPerformanceMonitor::installMonitoring();
    kyTestSupport::GraphicsRecorder recorder;
    recorder.setLogging(false);
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> frames{0};
    std::thread render;
    if (drawing)
        render = std::thread([&]() {
            kyRefPointer<kyContext> context(new kyContext());
            context->setViewport(0, 0, 800, 600);
            PerfMonBenchRenderAction action;
            while (!stop.load(std::memory_order_relaxed)) {
                monitor->preTraverseAction(&action, context.get());
                frames.fetch_add(1, std::memory_order_relaxed);
            }
        });
    const kyString name("BenchProbe");
    const kyDynamicType value(1.5);
    double time = 0;
    for (auto _ : state) {
        time += 0.001;
        kyAddMonitorValue(name, value, time, 0);
    }
    stop.store(true);
    if (render.joinable())
        render.join();
    kyPerformanceMonitor::uninstallMonitoring();
    monitor->unregisterMonitor();
    if (monitor->getLastSampleValue() != 1.5)
        state.SkipWithError("the values did not arrive");
    state.SetItemsProcessed(state.iterations());
    state.counters["frames"] = static_cast<double>(frames.load());
}

void BM_kyPerformanceMonitor_RoutedValue(benchmark::State& state)
{
    perfMonBenchRoute(state, false);
}
BENCHMARK(BM_kyPerformanceMonitor_RoutedValue)->UseRealTime();

void BM_kyPerformanceMonitor_RoutedValueWhileDrawing(benchmark::State& state)
{
    perfMonBenchRoute(state, true);
}
BENCHMARK(BM_kyPerformanceMonitor_RoutedValueWhileDrawing)->UseRealTime();

} // namespace
