#ifndef KYPERFORMANCEMONITOR_H
#define KYPERFORMANCEMONITOR_H

#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyNode.h"
#include "kyPerformanceMonitorValue.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyVec.h"

class kyDynamicType;

/// A node that draws a live graph of sampled values over the view: a line
/// through the last maxSamples samples (oldest left), optional tick marks
/// every interval seconds and a label with the running mean. Samples come
/// from addValue, enter and leave on the node, or by name through the base
/// library's monitor interface (kyEnterMonitor, kyLeaveMonitor,
/// kyAddMonitorValue) once installMonitoring has put the router in place:
/// every named event goes to each monitor registered under that name.
///
/// The monitor's own lock guards its samples (addValue, the last-sample
/// getters, and the drawing while it copies them); the registry has one
/// lock, always taken before a monitor's. Registered monitors are held by the registry: unregister a
/// monitor to free it. Only the node's own data is stored in a record, so
/// the settings read back as defaults.
class KYGRAPH_EXPORT kyPerformanceMonitor : public kyNode, public kyMutex
{
    KY_DECLARE_TYPE()
public:
    explicit kyPerformanceMonitor(const kyString& name = kyString());
    /// Every setting, the samples (shared), the spare sample, the statistics
    /// and the nesting state, with a lock of its own; not registered.
    kyPerformanceMonitor(const kyPerformanceMonitor& other);
    ~kyPerformanceMonitor() override;
    kyReference* clone() const override;

    /// Always the default opaque stage (3).
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    /// Draws graph, ticks and label for render traversals when there is a sample.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void updateNode() override {}

    /// Adds the number in value ("num"; "str" read as a real with '.'; "llnum")
    /// as a sample at time (now when time is negative); values of other types
    /// are ignored. The last argument is not used.
    void addValue(const kyDynamicType& value, const double& time, const unsigned int& u);
    /// Nesting: see kyPerformanceMonitorType. A leave at depth 0 does nothing.
    void enter();
    void leave();
    /// Time or value of the newest sample; 0 without samples.
    double getLastSampleTime();
    double getLastSampleValue();
    /// The number of samples held.
    unsigned int getSampleCount();
    /// The mean and variance after the latest sample.
    double getMean();
    double getVariance();

    /// Enters this monitor under name (one more entry when it is there already).
    void registerMonitor(const kyString& name);
    /// Removes every entry of this monitor, under any name.
    void unregisterMonitor();

    /// Pass a named event to every monitor registered under name, when
    /// monitoring is enabled; nothing for a name without monitors.
    static void enter(const kyString& name);
    static void leave(const kyString& name);
    static void addValue(const kyString& name, const kyDynamicType& value, const double& time, const unsigned int& u);
    /// Makes the router the base library's monitor, or removes it.
    static void installMonitoring();
    static void uninstallMonitoring();
    /// Routing by name on (the default) or off.
    static void setEnabledMonitoring(bool on);
    static bool getEnabledMonitoring();

    const unsigned int& getMaxSamples() const { return m_maxSamples; }
    void setMaxSamples(const unsigned int& n) { m_maxSamples = n; }
    const kyVec2_<float>& getPosition() const { return m_position; }
    void setPosition(const kyVec2_<float>& p) { m_position = p; }
    const kyVec3_<float>& getOrigo() const { return m_origo; }
    void setOrigo(const kyVec3_<float>& o) { m_origo = o; }
    /// Pixels per sample, pixels per value unit.
    const kyVec2_<float>& getScale() const { return m_scale; }
    void setScale(const kyVec2_<float>& s) { m_scale = s; }
    const kyVec4_<float>& getColor() const { return m_color; }
    void setColor(const kyVec4_<float>& c) { m_color = c; }
    const unsigned char& getScaleAverage() const { return m_scaleAverage; }
    void setScaleAverage(const unsigned char& on) { m_scaleAverage = on; }
    /// Vertical scale from the variance: one standard deviation is 5 pixels.
    const unsigned char& getAutoScale() const { return m_autoScale; }
    void setAutoScale(const unsigned char& on) { m_autoScale = on; }
    const double& getAverageFactor() const { return m_averageFactor; }
    void setAverageFactor(const double& f) { m_averageFactor = f; }
    const double& getVarianceFactor() const { return m_varianceFactor; }
    void setVarianceFactor(const double& f) { m_varianceFactor = f; }
    const unsigned char& getShowAverage() const { return m_showAverage; }
    void setShowAverage(const unsigned char& on) { m_showAverage = on; }
    const kyString& getLabel() const { return m_label; }
    void setLabel(const kyString& label) { m_label = label; }
    /// Seconds between tick marks; 0: none.
    const double& getInterval() const { return m_interval; }
    void setInterval(const double& seconds) { m_interval = seconds; }
    const unsigned int& getIntervalTicks() const { return m_intervalTicks; }
    void setIntervalTicks(const unsigned int& n) { m_intervalTicks = n; }
    const kyVec4_<float>& getIntervalColor() const { return m_intervalColor; }
    void setIntervalColor(const kyVec4_<float>& c) { m_intervalColor = c; }
    const unsigned int& getSampleLevel() const { return m_sampleLevel; }
    void setSampleLevel(const unsigned int& level) { m_sampleLevel = level; }
    const kyPerformanceMonitorType& getSampleType() const { return m_sampleType; }
    void setSampleType(const kyPerformanceMonitorType& type) { m_sampleType = type; }

    /// The sample a full list dropped last, reused by the next sample (tests).
    kyPerformanceMonitorValue* getSpareSample() const { return m_spare.get(); }

private:
    kyPerformanceMonitor& operator=(const kyPerformanceMonitor&) = delete;
    void addSample(double x, double time);

    unsigned int m_maxSamples;
    kyVec2_<float> m_position;
    kyVec3_<float> m_origo;
    kyVec2_<float> m_scale;
    kyVec4_<float> m_color;
    unsigned char m_scaleAverage;
    unsigned char m_autoScale;
    double m_averageFactor;
    double m_varianceFactor;
    unsigned char m_showAverage;
    kyString m_label;
    double m_interval;
    unsigned int m_intervalTicks;
    kyVec4_<float> m_intervalColor;
    unsigned int m_sampleLevel;
    kyPerformanceMonitorType m_sampleType;
    kyRefList<kyPerformanceMonitorValue> m_samples;
    double m_mean;
    double m_variance;
    kyRefPointer<kyPerformanceMonitorValue> m_spare;
    unsigned int m_depth;
    double m_accumulator;
    double m_timerStart;
    double m_timerStop;
};

#endif
