#ifndef KYPERFORMANCETRACER_H
#define KYPERFORMANCETRACER_H

#include "kyBaseExport.h"
#include "kyEvent.h"
#include "kyPerformanceSection.h"
#include "kyRefList.h"
#include "kyString.h"
#include "kyThread.h"
#include "kyThreadSafeReference.h"

#include <atomic>

/// A thread that samples a list of traced sections every sleep ticks
/// milliseconds and sends each result to the installed performance monitor
/// (present). The owner starts it with run(); the destructor stops it.
class KYBASE_EXPORT kyPerformanceTracer : public kyThreadSafeReference, public kyThread
{
public:
    kyPerformanceTracer();
    /// Stops the thread (a waiting pass ends at once) and waits for it.
    ~kyPerformanceTracer() override;

    bool useDeepCopy() const override { return false; }

    /// Traces section name on thread threadID (0: on every thread that has
    /// it). An entry for one thread becomes an entry for every thread when the
    /// name is added again with 0. False when the name is already traced for
    /// that thread or for every thread.
    bool addSection(const kyString& name, unsigned int threadID);
    /// Ends the tracing of name on threadID; with 0, the first entry of the
    /// name. False when no such entry exists, or when the name is traced for
    /// every thread and threadID is not 0 (the entry stays).
    bool removeSection(const kyString& name, unsigned int threadID);
    /// addSection for every section of the running thread threadID (every
    /// running thread when 0); true when every call returned true.
    bool addAll(unsigned int threadID);

    /// Sends one result as five monitor values, at the time since the tracer
    /// thread began: "Tot_<thread>" and "Self_<thread>" (total and self
    /// percentage, identifier index), then "<name>_<thread>" three times: the
    /// total percentage (index), the self percentage + 0.01 (index + 1000)
    /// and the parent percentage + 0.02 (index + 2000).
    void present(const kyString& name, const kyPerformanceResult& result, unsigned int index);

    /// The interval in milliseconds (100 at start); applies from the next wait.
    void setSleepTicks(const unsigned int& ticks);
    unsigned int getSleepTicks() const;
    /// Appends copies of the traced sections, in order, to list.
    void getSections(kyRefList<kySectionInfo>& list) const;

protected:
    void process() override;

private:
    std::atomic<unsigned int> m_sleepTicks;
    /// Its lock also guards the traced sections.
    kyEvent m_wake;
    kyRefList<kySectionInfo> m_sections;
    double m_startTime;
};

/// Bits of kyDumpPerformanceInfo.
typedef unsigned int kyPerformanceDumpFlags;
enum : kyPerformanceDumpFlags
{
    KY_PERFORMANCE_DUMP_RUNNING = 1,
    KY_PERFORMANCE_DUMP_STOPPED = 2,
    KY_PERFORMANCE_DUMP_ACCUMULATED = 4,
    KY_PERFORMANCE_DUMP_HIERARCHICAL = 8,
    KY_PERFORMANCE_DUMP_ALL = 0xffffffffu
};

/// One section name summed over one thread's tree, for the dump.
class KYBASE_EXPORT kyPerformanceAccumSection : public kyReference
{
public:
    kyPerformanceAccumSection();
    ~kyPerformanceAccumSection() override;

    double m_time;
    unsigned int m_iterations;
    unsigned int m_recursive;
    unsigned int m_callers;
    /// Set while the walk is below a node of this name.
    unsigned char m_inProgress;
};

/// Writes the profile of every running and/or stopped thread as messages of
/// the performance level (0x1001), under the performance lock. Percentages
/// whose base time is 0 are written as 0.
KYBASE_EXPORT void kyDumpPerformanceInfo(kyPerformanceDumpFlags flags);
/// Zeroes the time and count of section name (every section when empty) on
/// running thread threadID (every running thread when 0) and restarts the
/// thread times of those threads. The trees keep their shape; open sections
/// stay open.
KYBASE_EXPORT void kyClearPerformanceSection(const kyString& name, unsigned int threadID);
/// "<file>:<line>", for example "a.cpp:12".
KYBASE_EXPORT kyString kyCreatePerfLineInfo(const char* file, unsigned int line);

#endif
