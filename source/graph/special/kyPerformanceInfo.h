#ifndef KYPERFORMANCEINFO_H
#define KYPERFORMANCEINFO_H

#include "kyGraphExport.h"
#include "kyPerformanceSection.h"
#include "kyRefList.h"
#include "kyText.h"

/// A text node that writes a live performance report over the top left of
/// the view: for each performance section of the base library (the listed
/// ones, or all of them) a title, optionally a line of figures, and a bar of
/// the section's share of the time (a quarter of the viewport width for
/// 100 %); then optionally the allocated memory and the refresh rate. Columns
/// hold maxRows + 1 sections and lie 50 rows apart. Every frameIterations
/// reports the section data is cleared (after a dump when asked), so the
/// figures cover a sliding window. Runs on the render thread; the section
/// list is changed by the application between frames. Only the text node's
/// data is stored in a record.
class KYGRAPH_EXPORT kyPerformanceInfo : public kyText
{
    KY_DECLARE_TYPE()
public:
    /// Lines start at pixel (0, 0) from the top left corner (anchor (-1, 1, 0)).
    explicit kyPerformanceInfo(const kyString& name = kyString());
    /// The text node, every setting and the section list.
    kyPerformanceInfo(const kyPerformanceInfo& other);
    ~kyPerformanceInfo() override;
    kyReference* clone() const override;

    /// The report, for render traversals while output is enabled.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;

    /// Lists section name of thread threadID.
    void addInfo(const kyString& name, unsigned int threadID);
    /// Removes every listed section called name, whatever its thread.
    void removeInfo(const kyString& name);
    const kyRefList<kySectionInfo>& getInfo() const { return m_sections; }

    void showAllocMem(bool on) { m_showAllocMem = on; }
    void showText(bool on) { m_showText = on; }
    void showRefreshRate(bool on) { m_showRefreshRate = on; }
    void dumpPerformanceInfo(bool on) { m_dumpPerformanceInfo = on; }
    void enableOutput(bool on) { m_enableOutput = on; }
    void showAllSections(bool on) { m_showAllSections = on; }
    bool getShowAllocMem() const { return m_showAllocMem; }
    bool getShowText() const { return m_showText; }
    bool getShowRefreshRate() const { return m_showRefreshRate; }
    bool getDumpPerformanceInfo() const { return m_dumpPerformanceInfo; }
    bool getEnableOutput() const { return m_enableOutput; }
    bool getShowAllSections() const { return m_showAllSections; }
    const unsigned short& getMaxRows() const { return m_maxRows; }
    void setMaxRows(const unsigned short& rows) { m_maxRows = rows; }
    /// Reports between two clears of the section data; 0 never clears.
    const unsigned short& getFrameIterations() const { return m_frameIterations; }
    void setFrameIterations(const unsigned short& frames) { m_frameIterations = frames; }

private:
    kyPerformanceInfo& operator=(const kyPerformanceInfo&) = delete;
    void drawLine(kyTraverseAction* action, kyContext* context, const kyString& line, int x, int y);
    void drawBar(kyContext* context, int x, int y, float totalPercentage);

    unsigned short m_maxRows;
    unsigned short m_frameIterations;
    kyRefList<kySectionInfo> m_sections;
    unsigned short m_frameCounter;
    bool m_showAllocMem;
    bool m_showText;
    bool m_showRefreshRate;
    bool m_dumpPerformanceInfo;
    bool m_enableOutput;
    bool m_showAllSections;
    double m_lastRefreshTime;
};

#endif
