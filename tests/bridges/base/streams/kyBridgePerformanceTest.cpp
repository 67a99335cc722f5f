/*
 * Runs sections, results and a tracer through the exports and checks the counts, flags and
 * messages that come back. Sections are entered and left in nested pairs on the calling thread,
 * then looked up by name and thread ID. They belong to no handle, so the test that needs exact
 * counts clears its section first. Output is observed through a message capture for dumps and
 * through a monitor of the test's own for the tracer, and both have to be in place before the call
 * that produces the output.
 */
#include "kyBridgePerformance.h"

#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyPerformanceSection.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kyBridgeTestSupport::Held;

TEST(kyBridgePerformance, AResultHandleKeepsItsCopyWhileTheSectionRunsOn)
{
    const unsigned int thread = Thread_getThreadID();
    Performance_clearPerformanceSection(u"bridge-section", thread);
    // The leave call takes no name, so order alone pairs it: the first leave ends the child, the
    // second its parent. Three passes give both sections 3 iterations.
    for (int i = 0; i < 3; ++i) {
        Performance_enterPerformanceSection(u"bridge-section");
        Performance_enterPerformanceSection(u"bridge-child");
        Performance_leavePerformanceSection();
        Performance_leavePerformanceSection();
    }
    Held first(Performance_getPerformanceResult(u"bridge-section", thread));
    EXPECT_EQ(Reference_getRef(first), 1u);
    EXPECT_EQ(PerformanceResult_getIterations(first), 3u);
    EXPECT_EQ(PerformanceResult_getThreadID(first), thread);
    EXPECT_EQ(PerformanceResult_getCallers(first), 1u);
    EXPECT_EQ(PerformanceResult_getRecursive(first), 0u);
    EXPECT_GE(PerformanceResult_getExecTotTime(first), PerformanceResult_getExecSelfTime(first));
    EXPECT_GT(PerformanceResult_getSystemTime(first), 0.0);
    // Kept for an exact comparison later: a held result must not change when its section runs
    // again.
    const double total = PerformanceResult_getExecTotTime(first);

    Performance_enterPerformanceSection(u"bridge-section");
    Performance_leavePerformanceSection();
    Held second(Performance_getPerformanceResult(u"bridge-section", thread));
    // The second lookup is a separate object that counts 3 + 1 = 4 passes, while the first still
    // says 3.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(PerformanceResult_getIterations(second), 4u);
    EXPECT_EQ(PerformanceResult_getIterations(first), 3u);
    EXPECT_EQ(PerformanceResult_getExecTotTime(first), total);

    // The child's parent time is the section's total.
    Held child(Performance_getPerformanceResult(u"bridge-child", thread));
    EXPECT_EQ(PerformanceResult_getIterations(child), 3u);
    EXPECT_GT(PerformanceResult_getExecParentTime(child), 0.0);
    EXPECT_GE(PerformanceResult_getExecParentPercentage(child), 0.0f);
    EXPECT_GE(PerformanceResult_getExecTotPercentage(child), 0.0f);
    EXPECT_GE(PerformanceResult_getExecSelfPercentage(child), 0.0f);

    Performance_clearPerformanceSection(u"", thread);
    // A lookup after the clear still gives a usable handle, with a count of 0 instead of 4.
    Held cleared(Performance_getPerformanceResult(u"bridge-section", thread));
    EXPECT_EQ(PerformanceResult_getIterations(cleared), 0u);
}

TEST(kyBridgePerformance, ResultGettersRefuseOtherHandles)
{
    kyMessageCapture capture;
    Held tracer(PerformanceTracer_create());
    EXPECT_EQ(PerformanceResult_getIterations(tracer), 0u);
    EXPECT_EQ(PerformanceResult_getSystemTime(nullptr), 0.0);
    // One line comes from the tracer handle, which is of the wrong kind, and one from the null
    // handle. Both calls answer zero as well.
    EXPECT_EQ(capture.linesWith("invalid performance result handle").size(), 2u);
}

TEST(kyBridgePerformance, DumpWritesTheProfileAsMessages)
{
    Performance_enterPerformanceSection(u"dumped-section");
    Performance_leavePerformanceSection();
    kyMessageCapture capture(KY_MESSAGE_PERFORMANCE);
    Performance_dumpPerformanceInfo(1 | 4);
    EXPECT_FALSE(capture.linesWith("dumped-section").empty()) << capture.text();
}

/// A monitor of the test's own that counts the values the tracer sends.
class PerformanceTracerProbe : public kyPerformanceMonitorInterface
{
public:
    void enter(const kyString&) override {}
    void leave(const kyString&) override {}
    void addValue(const kyString& name, const kyDynamicType&, const double&, const unsigned int&) override
    {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: "traced_" followed by anything counts, the bare name "traced" does not.
        if (std::string(name.getString()).rfind("traced_", 0) == 0)
            values.raise();
    }
    kyTestSupport::Signal values;
};

TEST(kyBridgePerformance, ATracerRunsAddsSectionsReportsThemAndStops)
{
    PerformanceTracerProbe probe;
    // The monitor is registered by address and the probe lives on this stack. The inner block
    // therefore drops the tracer first, and the monitor is reset before the probe goes away.
    kyPerformanceMonitorInterface::setPerformanceMonitor(&probe);
    {
        Held tracer(PerformanceTracer_create());
        EXPECT_EQ(Reference_getRef(tracer), 1u);
        EXPECT_EQ(PerformanceTracer_isRunning(tracer, 0), 0);
        Performance_enterPerformanceSection(u"traced");
        Performance_leavePerformanceSection();
        EXPECT_EQ(PerformanceTracer_addSection(tracer, u"traced", 0), 1);
        EXPECT_EQ(PerformanceTracer_addSection(tracer, u"traced", 0), 0) << "already traced";
        EXPECT_EQ(PerformanceTracer_run(tracer, 1), 1);
        EXPECT_EQ(PerformanceTracer_isRunning(tracer, 0), 1);
        // Each pass sends three values named after the section.
        EXPECT_TRUE(probe.values.waitFor(3));
        // The next line expects the run to be over at once, so this call has to return only after
        // it has ended.
        PerformanceTracer_stop(tracer, 1);
        EXPECT_EQ(PerformanceTracer_isRunning(tracer, 0), 0);
        EXPECT_EQ(PerformanceTracer_isStopping(tracer, 0), 1) << "the stop request stays";
        EXPECT_EQ(PerformanceTracer_removeSection(tracer, u"traced", 0), 1);
        EXPECT_EQ(PerformanceTracer_removeSection(tracer, u"traced", 0), 0);
        EXPECT_EQ(PerformanceTracer_addAll(tracer, Thread_getThreadID()), 1);
    }
    kyPerformanceMonitorInterface::setPerformanceMonitor(nullptr);
}

} // namespace
