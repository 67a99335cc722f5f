#ifndef KYBRIDGEPERFORMANCE_H
#define KYBRIDGEPERFORMANCE_H

#include "kyBaseBridgeTypes.h"

// Performance sections, their results and the performance tracer. Sections
// are timed per calling thread; a result handle holds a copy of one
// section's figures taken when it was made. The unsigned arguments select a
// thread by its id (0: every thread, as the base library's functions read
// them).

extern "C" {

/// Opens a section inside the calling thread's current section.
KYBASEBRIDGE_EXPORT void Performance_enterPerformanceSection(kyBridgeText name);
/// Closes the calling thread's innermost section (nothing when none is open).
KYBASEBRIDGE_EXPORT void Performance_leavePerformanceSection();
/// Zeroes section name (every section when empty) on thread threadID.
KYBASEBRIDGE_EXPORT void Performance_clearPerformanceSection(kyBridgeText name, unsigned int threadID);
/// A new result handle (use count 0) with a copy of the section's figures.
KYBASEBRIDGE_EXPORT kyBridgeHandle Performance_getPerformanceResult(kyBridgeText name, unsigned int threadID);
/// Writes the profile as messages of the performance level; flags: 1
/// running threads, 2 stopped threads, 4 accumulated, 8 hierarchical.
KYBASEBRIDGE_EXPORT void Performance_dumpPerformanceInfo(unsigned int flags);

/// The fields of a result handle (0 for a handle of another kind).
KYBASEBRIDGE_EXPORT unsigned int PerformanceResult_getIterations(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT unsigned int PerformanceResult_getRecursive(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT double PerformanceResult_getExecTotTime(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT double PerformanceResult_getExecSelfTime(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT double PerformanceResult_getExecParentTime(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT float PerformanceResult_getExecTotPercentage(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT float PerformanceResult_getExecSelfPercentage(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT float PerformanceResult_getExecParentPercentage(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT unsigned int PerformanceResult_getCallers(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT unsigned int PerformanceResult_getThreadID(kyBridgeHandle result);
KYBASEBRIDGE_EXPORT double PerformanceResult_getSystemTime(kyBridgeHandle result);

/// A new tracer (use count 0), not running. It samples its sections every
/// 100 ms and sends the results to the installed monitor.
KYBASEBRIDGE_EXPORT kyBridgeHandle PerformanceTracer_create();
/// Starts the tracer's thread (wait: until it runs).
KYBASEBRIDGE_EXPORT int PerformanceTracer_run(kyBridgeHandle tracer, int wait);
/// Stops it (wait: until it ended).
KYBASEBRIDGE_EXPORT void PerformanceTracer_stop(kyBridgeHandle tracer, int wait);
KYBASEBRIDGE_EXPORT int PerformanceTracer_isRunning(kyBridgeHandle tracer, int tick);
KYBASEBRIDGE_EXPORT int PerformanceTracer_isStopping(kyBridgeHandle tracer, int tick);
/// Traces section name on thread threadID (0: every thread).
KYBASEBRIDGE_EXPORT int PerformanceTracer_addSection(kyBridgeHandle tracer, kyBridgeText name, unsigned int threadID);
KYBASEBRIDGE_EXPORT int PerformanceTracer_removeSection(kyBridgeHandle tracer, kyBridgeText name,
                                                        unsigned int threadID);
/// Traces every section of running thread threadID (every thread when 0).
KYBASEBRIDGE_EXPORT int PerformanceTracer_addAll(kyBridgeHandle tracer, unsigned int threadID);

}

#endif
