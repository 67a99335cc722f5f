#ifndef KYPERFORMANCEMONITORVALUE_H
#define KYPERFORMANCEMONITORVALUE_H

#include "kyGraphExport.h"
#include "kyReference.h"

/// What a kyPerformanceMonitor samples on enter and leave.
enum kyPerformanceMonitorType : unsigned int
{
    /// Seconds spent at the sample level, one sample per outermost enter/leave pair.
    KY_PERFORMANCE_MONITOR_TIME = 0,
    /// Entries at the sample level, one sample per outermost enter/leave pair.
    KY_PERFORMANCE_MONITOR_COUNT = 1,
    /// The nesting depth, one sample at every enter and leave.
    KY_PERFORMANCE_MONITOR_DEPTH = 2
};

/// One sample of a performance monitor: a value and its time (seconds on the
/// kyTime::systemSeconds clock). Copies of a monitor share their samples.
class KYGRAPH_EXPORT kyPerformanceMonitorValue : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyPerformanceMonitorValue() = default;
    ~kyPerformanceMonitorValue() override;
    bool useDeepCopy() const override { return false; }

    double m_value = 0;
    double m_time = 0;

private:
    kyPerformanceMonitorValue(const kyPerformanceMonitorValue&) = delete;
    kyPerformanceMonitorValue& operator=(const kyPerformanceMonitorValue&) = delete;
};

#endif
