#ifndef KYPERFORMANCEWINDOW_H
#define KYPERFORMANCEWINDOW_H

#include "kyArray.h"
#include "kyString.h"
#include "kySystemExport.h"

class kyWindow;

/// Opens the "Performance Window": a report of performance sections (the
/// named sections of the calling thread, or every section when the list is
/// empty) with their figures and, when asked, the allocated memory, cleared
/// every frameIterations frames; under it eleven live graphs registered as
/// the monitor names "Probe0" to "Probe9" and "Mem", fed through the base
/// library's monitor functions once kyPerformanceMonitor::installMonitoring
/// has run. The window refreshes itself 60 times a second; the caller holds
/// it like any window. It must be created on a thread that runs a message
/// loop. The graphs stay registered under their names after the window is
/// gone, as the registry keeps them.
KYSYSTEM_EXPORT kyWindow* kyCreatePerformanceWindow(const kyArray<kyString>& sections, bool showAllocMem,
                                                    unsigned short frameIterations);

#endif
