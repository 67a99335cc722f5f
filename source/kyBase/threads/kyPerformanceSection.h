#ifndef KYPERFORMANCESECTION_H
#define KYPERFORMANCESECTION_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyCompareInterface.h"
#include "kyRefDict.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"

class kyDynamicType;

/// One node of a thread's section tree: one section name under one parent path.
class KYBASE_EXPORT kyPerformanceData : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyPerformanceData();
    ~kyPerformanceData() override;

    /// Seconds (kyTime::systemSeconds) of the latest entry.
    double m_enterTime;
    /// Seconds summed over every completed entry.
    double m_totalTime;
    /// Number of entries.
    unsigned int m_count;
    /// Sections entered while this one was current.
    kyRefDict<kyString, kyPerformanceData> m_children;
};

/// The profile record of one system thread.
class KYBASE_EXPORT kyPerformanceThreadData : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyPerformanceThreadData(unsigned int threadID, double startTime);
    ~kyPerformanceThreadData() override;

    /// When the record was made or last cleared.
    double m_startTime;
    /// 0 while the thread runs; its run time once it stopped.
    double m_executionTime;
    unsigned int m_threadID;
    kyString m_name;
    /// For every open section, the section that was current when it was
    /// entered (null at top level), most recent first.
    kyRefList<kyPerformanceData> m_openSections;
    /// The innermost open section; null outside any section.
    kyRefPointer<kyPerformanceData> m_currentSection;
    /// Sections entered at top level.
    kyRefDict<kyString, kyPerformanceData> m_rootSections;
};

/// The figures of one section on one thread.
class KYBASE_EXPORT kyPerformanceResult
{
public:
    kyPerformanceResult() = default;
    kyPerformanceResult(const kyPerformanceResult&) = default;
    kyPerformanceResult& operator=(const kyPerformanceResult&) = default;
    kyPerformanceResult(kyPerformanceResult&&) = default;
    kyPerformanceResult& operator=(kyPerformanceResult&&) = default;

    /// Entries not inside an entry of the same name.
    unsigned int iterations = 0;
    /// Entries made inside an entry of the same name.
    unsigned int recursive = 0;
    /// Seconds in the section, outermost occurrences only.
    double execTotTime = 0;
    /// execTotTime less the time of child sections with other names.
    double execSelfTime = 0;
    /// Sum of the parents' total times.
    double execParentTime = 0;
    float execTotPercentage = 0;
    float execSelfPercentage = 0;
    float execParentPercentage = 0;
    /// Number of tree nodes that carry the name; 0: the section does not occur.
    unsigned int callers = 0;
    /// The thread the result belongs to; 0 when no thread matched.
    unsigned int threadID = 0;
    /// kyTime::systemSeconds when the result was computed.
    double systemTime = 0;
};

/// A section name and the thread it was seen on.
class KYBASE_EXPORT kySectionInfo : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kySectionInfo(const kyString& name, unsigned int threadID);
    kySectionInfo(const kySectionInfo& other);
    kySectionInfo& operator=(const kySectionInfo& other);
    ~kySectionInfo() override;

    kyString m_name;
    unsigned int m_threadID;
};

/// The process-wide receiver of monitor events. Calls arrive serialised,
/// under the monitor lock; a monitor may call the monitor functions again on
/// the same thread but must not wait for another thread that uses them.
class KYBASE_EXPORT kyPerformanceMonitorInterface
{
public:
    virtual void enter(const kyString& name) = 0;
    virtual void leave(const kyString& name) = 0;
    virtual void addValue(const kyString& name, const kyDynamicType& value, const double& time,
                          const unsigned int& id) = 0;

    /// Installs the monitor (not owned); null removes it.
    static void setPerformanceMonitor(kyPerformanceMonitorInterface* monitor);

    kyPerformanceMonitorInterface() = default;
    kyPerformanceMonitorInterface(const kyPerformanceMonitorInterface&) = default;
    kyPerformanceMonitorInterface(kyPerformanceMonitorInterface&&) = default;
    kyPerformanceMonitorInterface& operator=(const kyPerformanceMonitorInterface&) = default;
    kyPerformanceMonitorInterface& operator=(kyPerformanceMonitorInterface&&) = default;
};

/// Switches the recording of sections on or off (on at start). While off,
/// enters and leaves are ignored; recorded data and open sections stay.
KYBASE_EXPORT void kyEnablePerformanceSections(bool on);
KYBASE_EXPORT bool kyEnabledPerformanceSections();
/// Opens the section name inside the calling thread's current section.
KYBASE_EXPORT void kyEnterPerformanceSection(const kyString& name);
/// Closes the calling thread's innermost section; nothing when none is open.
KYBASE_EXPORT void kyLeavePerformanceSection();
/// Makes sure the calling thread has a record.
KYBASE_EXPORT void kyStartPerformanceThread();
/// Stores the calling thread's run time and moves its record to the stopped
/// threads. The newest stopped records are kept (at most
/// kyMaxStoppedPerformanceThreads); older ones are dropped.
KYBASE_EXPORT void kyStopPerformanceThread();
/// Names the record of threadID, creating it when missing.
KYBASE_EXPORT void kySetPerformanceThreadName(const kyString& name, unsigned int threadID);
/// The figures of section name on thread threadID (running and stopped records).
KYBASE_EXPORT kyPerformanceResult kyGetPerformanceResult(const kyString& name, unsigned int threadID);
/// The figures of section name on every thread record that has it, running
/// records first, then stopped ones in stop order.
KYBASE_EXPORT kyArray<kyPerformanceResult> kyGetAllPerformanceResults(const kyString& name);
/// Appends the section names of running thread threadID (every running
/// thread when 0), each name once per thread, in tree pre-order.
KYBASE_EXPORT void kyGetAllPerformanceSections(kyRefList<kySectionInfo>& list, unsigned int threadID);

/// How many stopped thread records are kept.
constexpr unsigned int kyMaxStoppedPerformanceThreads = 1024;

/// Walks the profiler state under the performance lock (for reports and
/// clearing): running records in table order, then stopped records in stop
/// order. The visitor must not keep the records.
KYBASE_EXPORT void kyVisitPerformanceThreads(void (*visitor)(kyPerformanceThreadData& record, bool stopped, void* user),
                                             void* user);

/// Routing of monitor events to the installed monitor (nothing without one).
KYBASE_EXPORT void kyEnterMonitor(const kyString& name);
KYBASE_EXPORT void kyLeaveMonitor(const kyString& name);
KYBASE_EXPORT void kyAddMonitorValue(const kyString& name, const kyDynamicType& value, const double& time,
                                     const unsigned int& id);
KYBASE_EXPORT void kyAddMonitorValueOpt(bool send, const kyString& name, const kyDynamicType& value,
                                        const double& time, const unsigned int& id);

/// Scope object: enters a section on construction, leaves it on destruction.
class KYBASE_EXPORT kyPerformanceBody
{
public:
    explicit kyPerformanceBody(const kyString& name) { kyEnterPerformanceSection(name); }
    virtual ~kyPerformanceBody() { kyLeavePerformanceSection(); }

private:
    kyPerformanceBody(const kyPerformanceBody&);
    kyPerformanceBody& operator=(const kyPerformanceBody&);
};

/// Scope object: enter on construction, leave with the same name on destruction.
class KYBASE_EXPORT kyMonitorBody
{
public:
    explicit kyMonitorBody(const kyString& name) : m_name(name) { kyEnterMonitor(name); }
    virtual ~kyMonitorBody() { kyLeaveMonitor(m_name); }

private:
    kyMonitorBody(const kyMonitorBody&);
    kyMonitorBody& operator=(const kyMonitorBody&);

    kyString m_name;
};

#endif
