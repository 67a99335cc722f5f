/*
 * Checks what a kyPerformanceInfo node draws and keeps, by running a render traversal against a
 * recording layer and parsing the recorded calls back into bar corners and the last text line. The
 * tests first produce section data with enter and leave calls, then look up the thread identifier
 * by section name, because results are asked for by name and thread together. That data belongs to
 * the process and not to a node, so the tests use section names of their own and compare the drawn
 * bars with figures read through the section functions.
 */
#include "kyContext.h"
#include "kyFont.h"
#include "kyPerformanceInfo.h"
#include "kyPerformanceSection.h"
#include "kyPerformanceTracer.h"
#include "kyTime.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers yes to the render question only, which is what makes preTraverseAction draw the report.
class InfoRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// One share bar: the corners of its red and green quads.
struct InfoBar
{
    // Normalised device coordinates, not pixels: pixel p across the 800 wide viewport is 2p / 800
    // - 1. y0 is the lower edge and y1 the upper one.
    float x0, redEnd, greenEnd, y0, y1;
};

struct InfoReport
{
    // In drawing order, so an index matches the order in which the sections were added.
    std::vector<InfoBar> bars;
    std::string lastLine;
};

/// Draws one report on an 800 x 600 viewport through the recording layer.
InfoReport infoReport(kyPerformanceInfo& info)
{
    kyRefPointer<kyContext> context(new kyContext());
    context->setViewport(0, 0, 800, 600);
    InfoRenderAction action;
    std::vector<std::string> calls;
    {
        // The recorder lives only for this block, so the calls are copied out before it goes.
        kyTestSupport::GraphicsRecorder recorder;
        info.preTraverseAction(&action, context.get());
        calls = recorder.calls();
    }
    InfoReport report;
    std::vector<std::pair<float, float>> quad;
    bool inQuads = false;
    for (const std::string& call : calls) {
        float x, y, z;
        // 0x7 is GL_QUADS; vertices of other primitives are ignored.
        if (call == "Begin(0x7)") {
            inQuads = true;
            quad.clear();
        } else if (call == "End()" && inQuads) {
            inQuads = false;
            // A share bar is one batch of two quads, hence 8 vertices; batches of another size are
            // passed over. Vertices 0 and 1 span the red quad's lower edge, 2 lies on its upper
            // edge, and 5 is the second corner of the green quad.
            if (quad.size() == 8)
                report.bars.push_back({quad[0].first, quad[1].first, quad[5].first, quad[0].second, quad[2].second});
        } else if (inQuads && std::sscanf(call.c_str(), "Vertex3f(%g,%g,%g)", &x, &y, &z) == 3) {
            quad.emplace_back(x, y);
        }
    }
    // Read after the drawing, when the node's text still holds the line it set last.
    const kyArray<char16_t>& text = info.getText();
    for (unsigned int i = 0; i < text.getSize(); ++i)
        report.lastLine.push_back(static_cast<char>(text.get(i)));
    return report;
}

/// The thread identifier the section functions give the calling thread.
unsigned int infoThreadOf(const kyString& section)
{
    // Takes the first entry with the name, so a section entered by several threads would give only
    // one of them. An unknown name gives 0, which the callers test for before they go on.
    kyRefList<kySectionInfo> all;
    kyGetAllPerformanceSections(all, 0);
    for (kyList<kySectionInfo>::Node* n = all.getFirstNode(); n; n = n->m_next)
        if (n->m_item->m_name == section)
            return n->m_item->m_threadID;
    return 0;
}

// One enter and leave pair, which counts as one iteration of the section on the calling thread.
void infoSection(const char* name)
{
    kyEnterPerformanceSection(kyString(name));
    kyLeavePerformanceSection();
}

class kyPerformanceInfoNode : public ::testing::Test
{
protected:
    // Clearing before and after keeps fonts entered in the dictionary by one test from reaching
    // the next.
    void SetUp() override { kyFont::clearFontDictionary(); }
    void TearDown() override { kyFont::clearFontDictionary(); }
};

TEST_F(kyPerformanceInfoNode, ColumnsOfMaxRowsPlusOneSections)
{
    kyRefPointer<kyPerformanceInfo> info(new kyPerformanceInfo(kyString("info")));
    const int r = static_cast<int>(info->getFont()->getRowHeight());
    ASSERT_GT(r, 0);
    char name[16];
    for (int k = 0; k < 25; ++k) {
        std::snprintf(name, sizeof name, "Col%02d", k);
        infoSection(name);
    }
    const unsigned int thread = infoThreadOf(kyString("Col00"));
    ASSERT_NE(thread, 0u);
    for (int k = 0; k < 25; ++k) {
        std::snprintf(name, sizeof name, "Col%02d", k);
        info->addInfo(kyString(name), thread);
    }
    info->addInfo(kyString("NoSuchSection"), thread); // no calls: skipped, as the 26th row
    const InfoReport report = infoReport(*info);
    ASSERT_EQ(report.bars.size(), 25u);
    for (int k = 0; k < 25; ++k) {
        // A column takes 21 sections, rows 0 to 20. So k = 20 is the last of the first column, and
        // k = 21 starts again at row 0, shifted right by 50 row heights.
        const int row = k < 21 ? k : k - 21;
        const float x = k < 21 ? 0.0f : 50.0f * r;
        SCOPED_TRACE(k);
        EXPECT_NEAR(report.bars[k].x0, 2.0f * x / 800 - 1, 1e-5);
        // Without the figures line a section takes two text rows, title and bar. With r = 10, row
        // 0 has its lower edge at -20 + 4 = -16 pixels from the top, which is 2 * -16 / 600 + 1 =
        // 0.947.
        EXPECT_NEAR(report.bars[k].y0, 2.0f * (-2 * r * (row + 1) + 4) / 600 + 1, 1e-5);
        EXPECT_NEAR(report.bars[k].y1, 2.0f * (-2 * r * (row + 1) + 9) / 600 + 1, 1e-5);
    }
    char title[64];
    std::snprintf(title, sizeof title, "Section:Col24 (0x%x)", thread);
    EXPECT_EQ(report.lastLine, title);
    // The node's own position is back where it was.
    EXPECT_EQ(info->get2DPositionX(), 0);
    EXPECT_EQ(info->get2DPositionY(), 0);

    // removeInfo takes a name off the list whatever its thread.
    info->addInfo(kyString("Col00"), thread + 1);
    info->removeInfo(kyString("Col00"));
    // 25 sections, the unknown one and the second Col00 make 27 entries; removing both Col00
    // entries leaves 25.
    EXPECT_EQ(info->getInfo().getSize(), 25u);
}

TEST_F(kyPerformanceInfoNode, FiguresLineAndShareBarOfAStoppedThread)
{
    // A thread that spends about half its time in one section and stops, so
    // that its figures no longer move.
    unsigned int thread = 0;
    // Both waits spin on the clock and count from the same start: about 0.01 s inside the section,
    // then about 0.01 s outside it. The join makes the write to thread visible before it is read.
    std::thread worker([&thread]() {
        kyStartPerformanceThread();
        const double start = kyTime::systemSeconds();
        kyEnterPerformanceSection(kyString("Half"));
        while (kyTime::systemSeconds() < start + 0.01) {
        }
        kyLeavePerformanceSection();
        while (kyTime::systemSeconds() < start + 0.02) {
        }
        thread = infoThreadOf(kyString("Half"));
        kyStopPerformanceThread();
    });
    worker.join();
    ASSERT_NE(thread, 0u);
    // Read before the report is drawn, so the expected figures do not depend on what drawing does
    // to the section data.
    const kyPerformanceResult result = kyGetPerformanceResult(kyString("Half"), thread);
    ASSERT_EQ(result.iterations, 1u);
    // About half, but a busy machine may stop the thread anywhere: the bar
    // is checked against the share the thread really had.
    ASSERT_GT(result.execTotPercentage, 0.0f);
    ASSERT_LE(result.execTotPercentage, 100.0f);

    kyRefPointer<kyPerformanceInfo> info(new kyPerformanceInfo(kyString("info")));
    info->addInfo(kyString("Half"), thread);
    info->showText(true);
    const int r = static_cast<int>(info->getFont()->getRowHeight());
    const InfoReport report = infoReport(*info);
    ASSERT_EQ(report.bars.size(), 1u);
    EXPECT_EQ(report.lastLine, std::string(kyString::formatString(
                                   "calls:1 rec:0 from:1 - tot:%.2f%%(%.2es) self:%.2f%% par:%.2f%%",
                                   static_cast<double>(result.execTotPercentage), result.execTotTime,
                                   static_cast<double>(result.execSelfPercentage),
                                   static_cast<double>(result.execParentPercentage))
                                   .getString()));
    // Title, figures, then the bar on the third row: red for the share, green
    // up to a quarter of the viewport width.
    const InfoBar& bar = report.bars[0];
    // Three rows here instead of two, because showText adds the figures line between title and
    // bar.
    EXPECT_NEAR(bar.y0, 2.0f * (-3 * r + 4) / 600 + 1, 1e-5);
    EXPECT_NEAR(bar.x0, -1.0f, 1e-5);
    // A full share is 200 pixels, or 0.5 in these coordinates. A share of 50 percent therefore
    // ends the red at -1 + 0.25 = -0.75.
    EXPECT_NEAR(bar.redEnd, -1.0f + result.execTotPercentage / 200.0f, 1e-5);
    EXPECT_NEAR(bar.greenEnd, -0.5f, 1e-5);
}

TEST_F(kyPerformanceInfoNode, SectionDataIsClearedEveryFrameIterations)
{
    infoSection("Cleared");
    const unsigned int thread = infoThreadOf(kyString("Cleared"));
    kyRefPointer<kyPerformanceInfo> info(new kyPerformanceInfo(kyString("info")));
    info->addInfo(kyString("Cleared"), thread);
    info->setFrameIterations(2);

    // Output off: nothing drawn, no frame counted.
    info->enableOutput(false);
    // Three draws exceed the limit of 2, so the data would be gone afterwards if they were
    // counted.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(infoReport(*info).bars.empty());
    EXPECT_EQ(kyGetPerformanceResult(kyString("Cleared"), thread).iterations, 1u);

    info->enableOutput(true);
    EXPECT_EQ(infoReport(*info).bars.size(), 1u);
    EXPECT_EQ(kyGetPerformanceResult(kyString("Cleared"), thread).iterations, 1u);
    // The second counted frame still shows its bar: the data is cleared after drawing, not before.
    EXPECT_EQ(infoReport(*info).bars.size(), 1u);
    EXPECT_EQ(kyGetPerformanceResult(kyString("Cleared"), thread).iterations, 0u);
    // A section without calls is not drawn.
    EXPECT_TRUE(infoReport(*info).bars.empty());

    // With a limit of 1 a single report both shows the new call and clears it.
    info->setFrameIterations(1);
    infoSection("Cleared");
    EXPECT_EQ(infoReport(*info).bars.size(), 1u);
    EXPECT_EQ(kyGetPerformanceResult(kyString("Cleared"), thread).iterations, 0u);
}

TEST_F(kyPerformanceInfoNode, AllSectionsMemoryAndRefreshRate)
{
    infoSection("EveryOne");
    kyRefPointer<kyPerformanceInfo> info(new kyPerformanceInfo(kyString("info")));
    info->showAllSections(true);
    unsigned int withCalls = 0;
    {
        // Sections left by earlier tests in the same process also count, so the expected number is
        // worked out here. Each comparison adds 0 or 1.
        kyRefList<kySectionInfo> all;
        kyGetAllPerformanceSections(all, 0);
        for (kyList<kySectionInfo>::Node* n = all.getFirstNode(); n; n = n->m_next)
            withCalls += kyGetPerformanceResult(n->m_item->m_name, n->m_item->m_threadID).iterations != 0;
    }
    ASSERT_GE(withCalls, 1u);
    EXPECT_EQ(infoReport(*info).bars.size(), withCalls);

    info->showAllSections(false);
    info->showAllocMem(true);
    InfoReport report = infoReport(*info);
    EXPECT_TRUE(report.bars.empty());
    unsigned long long bytes = 0;
    char tail[16] = {};
    // %15s leaves room for the terminator in tail, and a result of 2 means that both number and
    // unit were read.
    ASSERT_EQ(std::sscanf(report.lastLine.c_str(), "Allocated Memory:%llu %15s", &bytes, tail), 2);
    EXPECT_STREQ(tail, "bytes");

    // The memory line stays on; the refresh rate is drawn after it and so becomes the last line.
    info->showRefreshRate(true);
    report = infoReport(*info);
    double hz = 0;
    ASSERT_EQ(std::sscanf(report.lastLine.c_str(), "Refresh Rate:%lf hz", &hz), 1);
    EXPECT_GT(hz, 0.0); // the first rate counts from the node's construction
    // The next rate counts from this report: at least 1 / the time between.
    const double since = kyTime::systemSeconds();
    report = infoReport(*info);
    ASSERT_EQ(std::sscanf(report.lastLine.c_str(), "Refresh Rate:%lf hz", &hz), 1);
    // The node's interval began slightly before since was taken, so the extra second gives slack.
    // If 0.5 s had passed, the rate would have to reach 1 / 1.5, about 0.67 hz.
    EXPECT_GE(hz, 1.0 / (kyTime::systemSeconds() - since + 1.0));
}

} // namespace
