// The performance window under the X server of DISPLAY: the report's
// sections, the graphs' monitor names and the window's own refresh timer.
#include "kyPerformanceWindow.h"

#include "kyCamera.h"
#include "kyDynamicType.h"
#include "kyPerformanceInfo.h"
#include "kyPerformanceMonitor.h"
#include "kyPerformanceSection.h"
#include "kyScene.h"
#include "kyThread.h"
#include "kyWindow.h"
#include "window/kyWindowTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test creates its window in m_window, and TearDown removes it even when an assertion ended
// the test early.
class PerformanceWindowTest : public kyWindowTestSupport::WindowTest
{
protected:
    void TearDown() override
    {
        dropWindow();
        kyWindowTestSupport::WindowTest::TearDown();
    }

    /// The graphs stay registered after their window: this test's go.
    void dropWindow()
    {
        // m_window is null when a test ended before creating a window or has already dropped it,
        // and there is then nothing to unregister.
        if (m_window && m_window->getCamera() && m_window->getCamera()->getScene()) {
            kyScene* scene = m_window->getCamera()->getScene();
            // getNode answers null past the last node, which ends the walk. The type check keeps
            // the report, node 0, out of the cast.
            for (unsigned int i = 0; kyNode* node = scene->getNode(i); ++i)
                if (node->getType() == kyPerformanceMonitor::getClassType())
                    static_cast<kyPerformanceMonitor*>(node)->unregisterMonitor();
        }
        m_window = nullptr;
    }

    kyScene* scene() { return m_window->getCamera()->getScene(); }
    // The cast is unchecked and relies on the report being the scene's first node.
    kyPerformanceInfo* info() { return static_cast<kyPerformanceInfo*>(scene()->getNode(0)); }

    kyRefPointer<kyWindow> m_window;
};

TEST_F(PerformanceWindowTest, ReportsTheNamedSectionsOrAll)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    // The empty list selects all sections, true turns on the allocation figures, and 7 is the
    // number of frame iterations.
    m_window = kyCreatePerformanceWindow(kyArray<kyString>(), true, 7);
    ASSERT_TRUE(m_window);
    char* title = nullptr;
    // XFetchName allocates the title, which the caller has to release with XFree.
    ASSERT_TRUE(XFetchName(m_display, kyWindowTestSupport::xWindow(m_window->getHandle()), &title));
    EXPECT_STREQ(title, "Performance Window");
    XFree(title);
    ASSERT_EQ(scene()->getNode(0)->getType(), kyPerformanceInfo::getClassType());
    EXPECT_TRUE(info()->getShowAllSections());
    EXPECT_TRUE(info()->getShowAllocMem());
    EXPECT_TRUE(info()->getShowText());
    EXPECT_EQ(info()->getFrameIterations(), 7);
    EXPECT_EQ(info()->getInfo().getSize(), 0u);
    // Removes the first window and unregisters its graphs before a second window brings graphs of
    // its own.
    dropWindow();

    kyArray<kyString> sections(2);
    sections[0] = kyString("Render");
    sections[1] = kyString("Cull");
    m_window = kyCreatePerformanceWindow(sections, false, 100);
    EXPECT_FALSE(info()->getShowAllSections());
    EXPECT_FALSE(info()->getShowAllocMem());
    const kyRefList<kySectionInfo>& listed = info()->getInfo();
    ASSERT_EQ(listed.getSize(), 2u);
    // The report lists the sections in the order of the array and ties each to the thread that
    // created the window.
    EXPECT_EQ(listed.getFirst()->m_name, kyString("Render"));
    EXPECT_EQ(listed.getLast()->m_name, kyString("Cull"));
    EXPECT_EQ(listed.getFirst()->m_threadID, kyThread::getThreadID());
    EXPECT_EQ(listed.getLast()->m_threadID, kyThread::getThreadID());
}

TEST_F(PerformanceWindowTest, GraphsAnswerToProbeNamesAndMem)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    m_window = kyCreatePerformanceWindow(kyArray<kyString>(), false, 100);
    // The scene holds twelve nodes: the report at 0, Probe0 to Probe9 at 1 to 10 and Mem at 11.
    ASSERT_EQ(scene()->getNode(12), nullptr);
    const char* names[] = {"Probe0", "Probe1", "Probe2", "Probe3", "Probe4", "Probe5",
                           "Probe6", "Probe7", "Probe8", "Probe9", "Mem"};
    for (unsigned int i = 0; i < 11; ++i) {
        SCOPED_TRACE(names[i]);
        kyNode* node = scene()->getNode(i + 1);
        ASSERT_TRUE(node && node->getType() == kyPerformanceMonitor::getClassType());
        kyPerformanceMonitor* m = static_cast<kyPerformanceMonitor*>(node);
        EXPECT_EQ(m->getLabel(), kyString(names[i]));
        // The probe graphs are stacked 20 apart, from 50 for Probe0 to 50 + 20 × 9 = 230 for
        // Probe9, while Mem sits at 30.
        EXPECT_EQ(m->getPosition().y, i < 10 ? 50.0f + 20.0f * i : 30.0f);
        EXPECT_EQ(m->getInterval(), 1.0);
        EXPECT_EQ(m->getAverageFactor(), i < 10 ? 0.01 : 1.0);
    }
    kyPerformanceMonitor::installMonitoring();
    kyAddMonitorValue(kyString("Probe0"), kyDynamicType(3.0), 1, 0);
    // No graph has this name. The sample must be dropped and not land in Probe1, whose name is a
    // prefix of it.
    kyAddMonitorValue(kyString("Probe10"), kyDynamicType(4.0), 1, 0);
    kyAddMonitorValue(kyString("Mem"), kyDynamicType(5.0), 1, 0);
    kyPerformanceMonitor::uninstallMonitoring();
    unsigned int withSamples = 0;
    for (unsigned int i = 1; i <= 11; ++i)
        withSamples += static_cast<kyPerformanceMonitor*>(scene()->getNode(i))->getSampleCount();
    // Three values were sent and two had a matching graph. The last values below show that these
    // were the first and the last graph.
    EXPECT_EQ(withSamples, 2u);
    EXPECT_EQ(static_cast<kyPerformanceMonitor*>(scene()->getNode(1))->getLastSampleValue(), 3.0);
    EXPECT_EQ(static_cast<kyPerformanceMonitor*>(scene()->getNode(11))->getLastSampleValue(), 5.0);
}

TEST_F(PerformanceWindowTest, RefreshesFromItsOwnTimer)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyArray<kyString> sections(1);
    sections[0] = kyString("TimerProbe");
    // With one frame iteration, a single drawn frame is enough to complete a report.
    m_window = kyCreatePerformanceWindow(sections, false, 1);
    EXPECT_EQ(m_window->getRefreshRate(), 60.0f);
    EXPECT_GT(m_window->getRefreshInterval(), 0u);
    // The first graph has samples, so the frames draw it (line, ticks, label) too.
    kyPerformanceMonitor* probe0 = static_cast<kyPerformanceMonitor*>(scene()->getNode(1));
    probe0->addValue(kyDynamicType(1.0), -1, 0);
    probe0->addValue(kyDynamicType(3.0), -1, 0);
    // One enter and leave pair records one iteration under the calling thread. The window was
    // created on this same thread, so its report covers that entry.
    kyEnterPerformanceSection(kyString("TimerProbe"));
    kyLeavePerformanceSection();
    const unsigned int thread = kyThread::getThreadID();
    // Makes sure the count is there before the wait; otherwise a count of zero would satisfy the
    // wait without a frame being drawn.
    ASSERT_EQ(kyGetPerformanceResult(kyString("TimerProbe"), thread).iterations, 1u);
    // One report with frameIterations 1 clears the section data: a frame
    // drawn by the timer alone, without a refresh call of the test.
    EXPECT_TRUE(kyWindowTestSupport::pumpUntil(
        [thread] { return kyGetPerformanceResult(kyString("TimerProbe"), thread).iterations == 0; }, 5.0));
}

} // namespace
