/*
 * Draws a report of performance sections by using the text node itself as a pen: for each line it
 * moves the node's 2D position, sets its text and lets the text base class draw it.
 * preTraverseAction picks the section list, works down the rows through drawLine and drawBar, then
 * puts the saved position back. Rows go down by lowering y, since the anchor is the top of the
 * view. A frame counter in the same method decides when the section data is dumped and cleared, so
 * it advances only in traversals that report.
 */
#include "kyPerformanceInfo.h"

#include "kyContext.h"
#include "kyFont.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMemoryControl.h"
#include "kyPerformanceTracer.h"
#include "kyTime.h"
#include "kyTraverseAction.h"

KY_DEFINE_TYPE(kyPerformanceInfo, kyText);

namespace {

constexpr unsigned int KY_GL_MODELVIEW_PERFINFO = 0x1700;
constexpr unsigned int KY_GL_PROJECTION_PERFINFO = 0x1701;
constexpr unsigned int KY_GL_QUADS_PERFINFO = 0x0007;

// Positions are computed as int and cut to the short range here, so 40000 becomes 32767 instead of
// wrapping to a negative value.
short perfInfoClampShort(int v)
{
    return static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

} // namespace

kyPerformanceInfo::kyPerformanceInfo(const kyString& name)
    : kyText(name), m_maxRows(20), m_frameIterations(100), m_sections(), m_frameCounter(0), m_showAllocMem(false),
      m_showText(false), m_showRefreshRate(false), m_dumpPerformanceInfo(false), m_enableOutput(true),
      m_showAllSections(false), m_lastRefreshTime(kyTime::systemSeconds())
{
    use2DPosition(true);
    set2DPosition(0, 0, kyVec3_<float>(-1, 1, 0));
}

kyPerformanceInfo::kyPerformanceInfo(const kyPerformanceInfo& other)
    : kyText(other), m_maxRows(other.m_maxRows), m_frameIterations(other.m_frameIterations),
      m_sections(other.m_sections), m_frameCounter(other.m_frameCounter), m_showAllocMem(other.m_showAllocMem),
      m_showText(other.m_showText), m_showRefreshRate(other.m_showRefreshRate),
      m_dumpPerformanceInfo(other.m_dumpPerformanceInfo), m_enableOutput(other.m_enableOutput),
      m_showAllSections(other.m_showAllSections), m_lastRefreshTime(other.m_lastRefreshTime)
{
}

kyPerformanceInfo::~kyPerformanceInfo() = default;

kyReference* kyPerformanceInfo::clone() const
{
    return new kyPerformanceInfo(*this);
}

void kyPerformanceInfo::addInfo(const kyString& name, unsigned int threadID)
{
    m_sections.append(new kySectionInfo(name, threadID));
}

void kyPerformanceInfo::removeInfo(const kyString& name)
{
    kyListIterator<kySectionInfo> it(m_sections);
    while (kySectionInfo* info = it.iterate()) {
        if (info->m_name == name)
            it.removeCurrent();
    }
}

void kyPerformanceInfo::drawLine(kyTraverseAction* action, kyContext* context, const kyString& line, int x, int y)
{
    set2DPosition(perfInfoClampShort(x), perfInfoClampShort(y), getAnchor());
    setText(line);
    // The qualified call reaches the text node's drawing; an unqualified one would enter this
    // class's override and recurse without end.
    kyText::preTraverseAction(action, context);
}

/// The share bar at pixel row y: red for the section's total share, green up
/// to half the normalised width (a quarter of the viewport) after it.
void kyPerformanceInfo::drawBar(kyContext* context, int x, int y, float totalPercentage)
{
    typedef kyGraphicsAbstractionLayer GL;
    const float w = static_cast<float>(context->getViewportWidth() ? context->getViewportWidth() : 1);
    const float h = static_cast<float>(context->getViewportHeight() ? context->getViewportHeight() : 1);
    const kyVec3_<float>& anchor = getAnchor();
    // Pixels become normalised coordinates, in which the view is 2 wide. A share of 40 % gives a
    // red part 0.2 wide and a green part for the remaining 0.3, so 100 % fills the whole 0.5.
    const float x0 = 2.0f * static_cast<float>(x) / w + anchor.x;
    const float x1 = x0 + totalPercentage / 200.0f;
    const float x2 = x0 + 0.5f;
    const float y0 = 2.0f * (static_cast<float>(y) + 4.0f) / h + anchor.y;
    const float y1 = 2.0f * (static_cast<float>(y) + 9.0f) / h + anchor.y;
    const float alpha = getColor().w;
    // With identity matrices the corners above are used as they are. Both stacks are pushed here
    // and popped at the end, so the caller's matrices survive.
    GL::imp_kyMatrixMode(KY_GL_PROJECTION_PERFINFO);
    GL::imp_kyPushMatrix();
    GL::imp_kyLoadIdentity();
    GL::imp_kyMatrixMode(KY_GL_MODELVIEW_PERFINFO);
    GL::imp_kyPushMatrix();
    GL::imp_kyLoadIdentity();
    GL::imp_kyBegin(KY_GL_QUADS_PERFINFO);
    GL::imp_kyColor4f(1.0f, 0.0f, 0.0f, alpha);
    GL::imp_kyVertex3f(x0, y0, 0.0f);
    GL::imp_kyVertex3f(x1, y0, 0.0f);
    GL::imp_kyVertex3f(x1, y1, 0.0f);
    GL::imp_kyVertex3f(x0, y1, 0.0f);
    GL::imp_kyColor4f(0.0f, 1.0f, 0.0f, alpha);
    GL::imp_kyVertex3f(x1, y0, 0.0f);
    GL::imp_kyVertex3f(x2, y0, 0.0f);
    GL::imp_kyVertex3f(x2, y1, 0.0f);
    GL::imp_kyVertex3f(x1, y1, 0.0f);
    GL::imp_kyEnd();
    GL::imp_kyMatrixMode(KY_GL_PROJECTION_PERFINFO);
    GL::imp_kyPopMatrix();
    GL::imp_kyMatrixMode(KY_GL_MODELVIEW_PERFINFO);
    GL::imp_kyPopMatrix();
}

void kyPerformanceInfo::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context || !m_enableOutput)
        return;
    const int r = getFont() ? static_cast<int>(getFont()->getRowHeight()) : 0;
    const short savedX = get2DPositionX();
    const short savedY = get2DPositionY();
    int x = savedX;
    int y = savedY;

    kyRefList<kySectionInfo> all;
    if (m_showAllSections)
        kyGetAllPerformanceSections(all, 0);
    const kyRefList<kySectionInfo>& list = m_showAllSections ? all : m_sections;

    unsigned int i = 0;
    for (kyList<kySectionInfo>::Node* n = list.getFirstNode(); n; n = n->m_next, ++i) {
        const kySectionInfo* info = n->m_item;
        if (!info)
            continue;
        // With m_maxRows 20, entries 0 to 20 fill the first column and the next one starts at the
        // saved y, 50 row heights to the right. Entries skipped for having no result still count
        // here, though they take no height.
        if (i > m_maxRows) {
            y = savedY;
            x += 50 * r;
            i = 0;
        }
        const kyPerformanceResult result = kyGetPerformanceResult(info->m_name, info->m_threadID);
        // Also keeps the division by the iteration count below away from zero.
        if (result.iterations == 0)
            continue;
        drawLine(action, context, kyString::formatString("Section:%s (0x%x)", info->m_name, info->m_threadID), x, y);
        y -= r;
        if (m_showText) {
            const double perCall = result.execTotTime / result.iterations;
            drawLine(action, context,
                     kyString::formatString("calls:%d rec:%d from:%d - tot:%.2f%%(%.2es) self:%.2f%% par:%.2f%%",
                                            result.iterations, result.recursive, result.callers,
                                            static_cast<double>(result.execTotPercentage), perCall,
                                            static_cast<double>(result.execSelfPercentage),
                                            static_cast<double>(result.execParentPercentage)),
                     x, y);
            y -= r;
        }
        y -= r;
        drawBar(context, x, y, result.execTotPercentage);
    }
    if (m_showAllocMem) {
        // The 64-bit count: %d prints every bit of a 64-bit argument, so that
        // memory above 4 GB prints whole.
        const unsigned long long bytes = kyMemoryControl::getAllocMem(0, 0, true, false, false);
        drawLine(action, context, kyString::formatString("Allocated Memory:%d bytes", bytes), x, y);
        y -= r;
    }
    if (m_showRefreshRate) {
        // The time since the previous report gives the rate: 0.02 s apart reads 50.00 hz. The
        // first figure counts from construction, and one after a spell with the rate hidden spans
        // that spell.
        const double now = kyTime::systemSeconds();
        drawLine(action, context, kyString::formatString("Refresh Rate:%3.2f hz", 1.0 / (now - m_lastRefreshTime)),
                 x, y);
        m_lastRefreshTime = now;
    }
    // drawLine moved the node itself; without this the next report would start where this one
    // ended.
    set2DPosition(savedX, savedY, getAnchor());

    ++m_frameCounter;
    // With 100, the hundredth report clears the data and restarts the count. The dump has to come
    // before the clear, or it would miss the figures. Using >= also catches a limit lowered below
    // the current count.
    if (m_frameIterations != 0 && m_frameCounter >= m_frameIterations) {
        m_frameCounter = 0;
        if (m_dumpPerformanceInfo)
            kyDumpPerformanceInfo(KY_PERFORMANCE_DUMP_ALL);
        kyClearPerformanceSection(kyString(), 0);
    }
}
