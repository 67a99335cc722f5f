#include "kyCleanupReference.h"
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyPerformanceMonitor.h"
#include "kyPerformanceSection.h"
#include "kyTime.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

class MonitorRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// The routing state is process-wide: every test leaves it as it found it
/// (no router, routing enabled, its monitors unregistered).
class kyPerformanceMonitorNode : public ::testing::Test
{
protected:
    void TearDown() override
    {
        kyPerformanceMonitor::uninstallMonitoring();
        kyPerformanceMonitor::setEnabledMonitoring(true);
        for (kyPerformanceMonitor* m : m_registered)
            m->unregisterMonitor();
    }

    kyRefPointer<kyPerformanceMonitor> registered(const char* name)
    {
        kyRefPointer<kyPerformanceMonitor> m(new kyPerformanceMonitor(kyString("m")));
        m->registerMonitor(kyString(name));
        m_registered.push_back(m.get());
        return m;
    }

    std::vector<kyRefPointer<kyPerformanceMonitor>> m_registered;
};

/// The values of a monitor's samples, as its line strip draws them (scale 1,
/// position 0, origo 0, on a 2 x 2 viewport, so that y is the value).
std::vector<double> monitorSampleValues(kyPerformanceMonitor& m)
{
    m.setPosition(kyVec2_<float>(0, 0));
    m.setOrigo(kyVec3_<float>(0, 0, 0));
    m.setScale(kyVec2_<float>(1, 1));
    m.setShowAverage(0);
    m.setLabel(kyString());
    kyRefPointer<kyContext> context(new kyContext());
    context->setViewport(0, 0, 2, 2);
    MonitorRenderAction action;
    kyTestSupport::GraphicsRecorder recorder;
    m.preTraverseAction(&action, context.get());
    std::vector<double> values;
    for (const std::string& call : recorder.calls()) {
        float x, y, z;
        if (std::sscanf(call.c_str(), "Vertex3f(%g,%g,%g)", &x, &y, &z) == 3)
            values.push_back(y);
    }
    return values;
}

/// Spins (no sleep) until the clock has moved on by seconds.
void monitorSpin(double seconds)
{
    const double end = kyTime::systemSeconds() + seconds;
    while (kyTime::systemSeconds() < end) {
    }
}

TEST_F(kyPerformanceMonitorNode, AFullListDropsTheOldestAndKeepsItAsTheSpare)
{
    kyRefPointer<kyPerformanceMonitor> m(new kyPerformanceMonitor(kyString("m")));
    m->setMaxSamples(3);
    for (int v = 1; v <= 5; ++v)
        m->addValue(kyDynamicType(static_cast<double>(v)), 10.0 + v, 0);
    EXPECT_EQ(m->getSampleCount(), 3u);
    EXPECT_EQ(m->getLastSampleValue(), 5.0);
    EXPECT_EQ(m->getLastSampleTime(), 15.0);
    ASSERT_NE(m->getSpareSample(), nullptr);
    EXPECT_EQ(m->getSpareSample()->m_value, 2.0); // the first dropped sample was reused for 5
    EXPECT_EQ(monitorSampleValues(*m), (std::vector<double>{3, 4, 5}));

    // The next sample takes the spare; a lower maximum applies at the next sample.
    kyPerformanceMonitorValue* spare = m->getSpareSample();
    m->setMaxSamples(1);
    m->addValue(kyDynamicType(6.0), -1, 0);
    EXPECT_EQ(monitorSampleValues(*m), (std::vector<double>{6}));
    EXPECT_NE(m->getSpareSample(), spare);
    EXPECT_NEAR(m->getLastSampleTime(), kyTime::systemSeconds(), 5.0); // a negative time means now
}

TEST_F(kyPerformanceMonitorNode, ValuesOfEveryNumberTypeAndNothingElse)
{
    kyRefPointer<kyPerformanceMonitor> m(new kyPerformanceMonitor());
    m->addValue(kyDynamicType(kyString("2.5")), 1, 0);
    EXPECT_EQ(m->getLastSampleValue(), 2.5);
    m->addValue(kyDynamicTypeInt64(1ll << 40), 2, 0);
    EXPECT_EQ(m->getLastSampleValue(), 1099511627776.0);
    m->addValue(kyDynamicType(-0.25), 3, 0);
    EXPECT_EQ(m->getLastSampleValue(), -0.25);
    m->addValue(kyDynamicType(kyVec2_<float>(1, 2)), 4, 0);
    m->addValue(kyDynamicType(), 5, 0);
    EXPECT_EQ(m->getSampleCount(), 3u);
    EXPECT_EQ(m->getLastSampleTime(), 3.0);
}

TEST_F(kyPerformanceMonitorNode, MeanVarianceAndAutoScale)
{
    kyRefPointer<kyPerformanceMonitor> m(new kyPerformanceMonitor());
    m->setAutoScale(1);
    m->setScale(kyVec2_<float>(1, 7));
    for (int i = 0; i < 3; ++i)
        m->addValue(kyDynamicType(0.0), i, 0);
    EXPECT_EQ(m->getVariance(), 0.0);
    EXPECT_EQ(m->getScale().y, 7.0f); // no deviation: the scale stays

    m->addValue(kyDynamicType(-4.0), 3, 0);
    EXPECT_DOUBLE_EQ(m->getVariance(), 0.16); // 0.01 x^2
    EXPECT_DOUBLE_EQ(m->getMean(), -0.04);
    EXPECT_FLOAT_EQ(m->getScale().y, 50.0f / 4.0f);

    // A variance factor above 1 drives the variance below 0 (here a value at
    // the mean: 0 * 3 - 2 * 0.16): the scale stays.
    m->setVarianceFactor(3);
    m->addValue(kyDynamicType(m->getMean()), 4, 0);
    ASSERT_LT(m->getVariance(), 0.0);
    EXPECT_FLOAT_EQ(m->getScale().y, 12.5f);

    // Drawn minus the mean with scaleAverage.
    kyRefPointer<kyPerformanceMonitor> a(new kyPerformanceMonitor());
    a->setAverageFactor(0.5);
    a->addValue(kyDynamicType(4.0), 1, 0); // mean 2
    a->setScaleAverage(1);
    EXPECT_EQ(monitorSampleValues(*a), (std::vector<double>{2}));
}

TEST_F(kyPerformanceMonitorNode, EnterAndLeaveSampleTimeCountAndDepth)
{
    // Depth: a sample at every enter (before) and leave (after).
    kyRefPointer<kyPerformanceMonitor> depth(new kyPerformanceMonitor());
    depth->setSampleType(KY_PERFORMANCE_MONITOR_DEPTH);
    depth->enter();
    depth->enter();
    depth->leave();
    depth->leave();
    depth->leave(); // unmatched: nothing
    EXPECT_EQ(monitorSampleValues(*depth), (std::vector<double>{0, 1, 1, 0}));

    // Count at level 1: entries there per outermost pair.
    kyRefPointer<kyPerformanceMonitor> count(new kyPerformanceMonitor());
    count->setSampleType(KY_PERFORMANCE_MONITOR_COUNT);
    count->setSampleLevel(1);
    count->enter();
    for (int i = 0; i < 3; ++i) {
        count->enter();
        count->enter(); // level 2: not counted
        count->leave();
        count->leave();
    }
    EXPECT_EQ(count->getSampleCount(), 0u);
    count->leave();
    EXPECT_EQ(monitorSampleValues(*count), (std::vector<double>{3}));

    // Time at level 1: the time inside the two inner pairs, not the gaps.
    kyRefPointer<kyPerformanceMonitor> time(new kyPerformanceMonitor());
    time->setSampleLevel(1);
    time->enter();
    monitorSpin(0.02);
    const double a0 = kyTime::systemSeconds();
    time->enter();
    monitorSpin(0.02);
    time->leave();
    const double a1 = kyTime::systemSeconds();
    monitorSpin(0.02);
    const double b0 = kyTime::systemSeconds();
    time->enter();
    monitorSpin(0.01);
    time->leave();
    const double b1 = kyTime::systemSeconds();
    time->leave();
    ASSERT_EQ(time->getSampleCount(), 1u);
    const double spent = time->getLastSampleValue();
    EXPECT_GE(spent, 0.03);
    EXPECT_LE(spent, (a1 - a0) + (b1 - b0));
}

TEST_F(kyPerformanceMonitorNode, RoutingByNameThroughTheBaseLibrary)
{
    kyRefPointer<kyPerformanceMonitor> a = registered("Probe0");
    kyRefPointer<kyPerformanceMonitor> b = registered("Probe1");
    b->registerMonitor(kyString("Probe0")); // one monitor under two names
    b->setSampleType(KY_PERFORMANCE_MONITOR_DEPTH);

    // Nothing arrives before the router is installed.
    kyAddMonitorValue(kyString("Probe0"), kyDynamicType(1.0), 1, 0);
    EXPECT_EQ(a->getSampleCount(), 0u);

    kyPerformanceMonitor::installMonitoring();
    kyAddMonitorValue(kyString("Probe0"), kyDynamicType(2.0), 1, 0);
    kyAddMonitorValue(kyString("Probe1"), kyDynamicType(3.0), 2, 0);
    kyAddMonitorValue(kyString("Probe10"), kyDynamicType(4.0), 3, 0); // no monitor: nothing
    EXPECT_EQ(monitorSampleValues(*a), (std::vector<double>{2}));
    EXPECT_EQ(monitorSampleValues(*b), (std::vector<double>{2, 3}));
    kyEnterMonitor(kyString("Probe1"));
    kyLeaveMonitor(kyString("Probe1"));
    EXPECT_EQ(monitorSampleValues(*b), (std::vector<double>{2, 3, 0, 0}));

    kyPerformanceMonitor::setEnabledMonitoring(false);
    kyAddMonitorValue(kyString("Probe0"), kyDynamicType(5.0), 4, 0);
    EXPECT_EQ(a->getSampleCount(), 1u);
    kyPerformanceMonitor::setEnabledMonitoring(true);

    // One unregister removes b under both names; a stays.
    b->unregisterMonitor();
    kyAddMonitorValue(kyString("Probe0"), kyDynamicType(6.0), 5, 0);
    kyAddMonitorValue(kyString("Probe1"), kyDynamicType(6.0), 5, 0);
    EXPECT_EQ(a->getSampleCount(), 2u);
    EXPECT_EQ(b->getSampleCount(), 4u);

    kyPerformanceMonitor::uninstallMonitoring();
    kyAddMonitorValue(kyString("Probe0"), kyDynamicType(7.0), 6, 0);
    EXPECT_EQ(a->getSampleCount(), 2u);
}

TEST_F(kyPerformanceMonitorNode, ANameHoldingOneMonitorTwiceAroundAnotherEndsItsRoute)
{
    // Stepping from entry to entry by the previous item would cycle between
    // a and b here; each run of equal entries gets the event once.
    kyRefPointer<kyPerformanceMonitor> a = registered("X");
    kyRefPointer<kyPerformanceMonitor> b = registered("X");
    a->registerMonitor(kyString("X"));
    a->registerMonitor(kyString("X"));
    kyPerformanceMonitor::addValue(kyString("X"), kyDynamicType(1.0), 1, 0);
    EXPECT_EQ(a->getSampleCount(), 2u); // entries a, b, a, a: two runs of a
    EXPECT_EQ(b->getSampleCount(), 1u);
}

TEST_F(kyPerformanceMonitorNode, RegistrationKeepsTheMonitorAliveUntilUnregistered)
{
    kyPerformanceMonitor* m = new kyPerformanceMonitor();
    m->ref();
    m->registerMonitor(kyString("Alive"));
    m->registerMonitor(kyString("Alive2"));
    EXPECT_EQ(m->unrefNoDelete(), 2); // the two entries
    kyPerformanceMonitor::addValue(kyString("Alive2"), kyDynamicType(1.0), 1, 0);
    EXPECT_EQ(m->getSampleCount(), 1u);
    m->unregisterMonitor(); // the last entry held the last reference: freed (the leak checker sees it)
    kyPerformanceMonitor::addValue(kyString("Alive"), kyDynamicType(1.0), 1, 0);
}

/// Tick marks: the x of each mark's first vertex, from the Lines batch.
std::vector<float> monitorTickXs(kyPerformanceMonitor& m, unsigned int width)
{
    kyRefPointer<kyContext> context(new kyContext());
    context->setViewport(0, 0, width, 100);
    MonitorRenderAction action;
    kyTestSupport::GraphicsRecorder recorder;
    m.preTraverseAction(&action, context.get());
    std::vector<float> xs;
    bool inLines = false;
    unsigned int n = 0;
    for (const std::string& call : recorder.calls()) {
        if (call == "Begin(0x1)")
            inLines = true;
        else if (call == "End()")
            inLines = false;
        float x, y, z;
        if (inLines && std::sscanf(call.c_str(), "Vertex3f(%g,%g,%g)", &x, &y, &z) == 3 && n++ % 2 == 0)
            xs.push_back(x);
    }
    return xs;
}

TEST_F(kyPerformanceMonitorNode, TickMarksAtWholeIntervals)
{
    kyRefPointer<kyPerformanceMonitor> m(new kyPerformanceMonitor());
    m->setInterval(1);
    m->setScale(kyVec2_<float>(100, 1));
    m->setPosition(kyVec2_<float>(0, 0));
    m->addValue(kyDynamicType(1.0), 10.2, 0);
    m->addValue(kyDynamicType(1.0), 11.7, 0);
    std::vector<float> xs = monitorTickXs(*m, 800);
    ASSERT_EQ(xs.size(), 1u);
    EXPECT_NEAR(xs[0], 2.0 * ((11 - 10.2) / 1.5 * 100) / 800 - 1, 1e-5); // printed with 6 digits

    // Two ticks stacked 20 pixels apart at each position.
    m->setIntervalTicks(2);
    EXPECT_EQ(monitorTickXs(*m, 800).size(), 2u);
    m->setIntervalTicks(1);

    // A tiny interval over a long gap: at most one mark per pixel between the samples.
    m->setInterval(1e-9);
    m->addValue(kyDynamicType(1.0), 5000.0, 0);
    xs = monitorTickXs(*m, 800);
    EXPECT_GT(xs.size(), 100u);
    EXPECT_LE(xs.size(), 200u);

    // A negative interval draws none (its multiples would be negative times).
    m->setInterval(-1);
    EXPECT_TRUE(monitorTickXs(*m, 800).empty());
}

TEST_F(kyPerformanceMonitorNode, DrawsLineAndLabelOnlyWithSamples)
{
    kyRefPointer<kyPerformanceMonitor> m(new kyPerformanceMonitor());
    m->setLabel(kyString("fps"));
    kyRefPointer<kyContext> context(new kyContext());
    context->setViewport(0, 0, 800, 600);
    MonitorRenderAction action;
    {
        kyTestSupport::GraphicsRecorder recorder;
        m->preTraverseAction(&action, context.get());
        EXPECT_TRUE(recorder.calls().empty());
    }
    m->addValue(kyDynamicType(30.0), 1, 0);
    m->addValue(kyDynamicType(60.0), 2, 0);
    kyTestSupport::GraphicsRecorder recorder;
    m->preTraverseAction(&action, context.get());
    const std::vector<std::string> calls = recorder.calls();
    std::vector<std::string> strip;
    bool inStrip = false;
    for (const std::string& call : calls) {
        if (call == "Begin(0x3)")
            inStrip = true;
        else if (call == "End()")
            inStrip = false;
        else if (inStrip)
            strip.push_back(call);
    }
    char first[64], second[64];
    std::snprintf(first, sizeof first, "Vertex3f(%g,%g,%g)", -1.0f, 2 * (100 + 30.0f) / 600 + 1.0f, 0.0f);
    std::snprintf(second, sizeof second, "Vertex3f(%g,%g,%g)", 2.0f / 800 - 1.0f, 2 * (100 + 60.0f) / 600 + 1.0f,
                  0.0f);
    EXPECT_EQ(strip, (std::vector<std::string>{first, second}));
    // Blending and the alpha test switched on (the context's cache had them off).
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Enable(0xbe2)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Enable(0xbc0)"), calls.end());
    // The label draws glyphs after the graph; the matrices come back.
    unsigned int pushes = 0, pops = 0;
    for (const std::string& call : calls) {
        pushes += call == "PushMatrix()";
        pops += call == "PopMatrix()";
    }
    EXPECT_EQ(pushes, pops);
    EXPECT_GT(calls.size(), 12u);
}

TEST_F(kyPerformanceMonitorNode, CopiesShareSamplesAndAreNotRegistered)
{
    kyRefPointer<kyPerformanceMonitor> m = registered("Copied");
    m->setMaxSamples(7);
    m->addValue(kyDynamicType(3.0), 1, 0);
    kyRefPointer<kyPerformanceMonitor> copy(static_cast<kyPerformanceMonitor*>(m->clone()));
    EXPECT_EQ(copy->getMaxSamples(), 7u);
    EXPECT_EQ(copy->getLastSampleValue(), 3.0);
    EXPECT_DOUBLE_EQ(copy->getMean(), m->getMean());
    kyPerformanceMonitor::addValue(kyString("Copied"), kyDynamicType(4.0), 2, 0);
    EXPECT_EQ(m->getSampleCount(), 2u);
    EXPECT_EQ(copy->getSampleCount(), 1u);
}

TEST_F(kyPerformanceMonitorNode, ApplicationThreadsRouteWhileTheRenderThreadDraws)
{
    kyRefPointer<kyPerformanceMonitor> m = registered("Busy");
    m->setMaxSamples(50);
    m->setInterval(0.001);
    kyPerformanceMonitor::installMonitoring();
    std::atomic<bool> stop{false};
    std::thread render([&]() {
        kyRefPointer<kyContext> context(new kyContext());
        context->setViewport(0, 0, 800, 600);
        MonitorRenderAction action;
        kyTestSupport::GraphicsRecorder recorder;
        recorder.setLogging(false);
        while (!stop.load()) {
            m->preTraverseAction(&action, context.get());
            std::this_thread::yield(); // a frame's other work
        }
    });
    std::vector<std::thread> apps;
    for (int t = 0; t < 2; ++t)
        apps.emplace_back([t]() {
            for (int i = 0; i < 500; ++i) {
                kyEnterMonitor(kyString("Busy"));
                kyAddMonitorValue(kyString("Busy"), kyDynamicType(static_cast<double>(t)), -1, 0);
                kyLeaveMonitor(kyString("Busy"));
            }
        });
    for (std::thread& a : apps)
        a.join();
    stop.store(true);
    render.join();
    EXPECT_EQ(m->getSampleCount(), 50u);
    EXPECT_NE(m->getSpareSample(), nullptr);
}

TEST_F(kyPerformanceMonitorNode, TheGraphLibraryCleanUpUninstallsTheRouter)
{
    // Level 1 releases every clean-up object of the graph library: done in a
    // child process so that this process keeps its registries.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kyRefPointer<kyPerformanceMonitor> m(new kyPerformanceMonitor());
        m->registerMonitor(kyString("Child"));
        kyPerformanceMonitor::installMonitoring();
        kyAddMonitorValue(kyString("Child"), kyDynamicType(1.0), 1, 0);
        kyCleanupReference::cleanUpReferences(1);
        kyAddMonitorValue(kyString("Child"), kyDynamicType(2.0), 2, 0);
        const bool ok = m->getSampleCount() == 1 && m->getLastSampleValue() == 1.0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
