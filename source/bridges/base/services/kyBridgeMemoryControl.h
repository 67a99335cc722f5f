#ifndef KYBRIDGEMEMORYCONTROL_H
#define KYBRIDGEMEMORYCONTROL_H

#include "kyBaseBridgeTypes.h"

// The memory-control statics: allocation tracking, state tags and reports.
// Flags are integers, nonzero meaning on.

extern "C" {

KYBASEBRIDGE_EXPORT void MemoryControl_traceAlloc(int on);
KYBASEBRIDGE_EXPORT void MemoryControl_debugMem(int on);
KYBASEBRIDGE_EXPORT void MemoryControl_resetDebugMem(unsigned int state, unsigned int thread, int includeInternal);
KYBASEBRIDGE_EXPORT void MemoryControl_dumpAllocMem(int newDelta, unsigned int state, unsigned int thread,
                                                    int includeInternal);
/// Sets a thread's state tag (0: the caller; state 0: the previous + 1); the previous tag.
KYBASEBRIDGE_EXPORT unsigned int MemoryControl_updateState(unsigned int state, unsigned int thread);
KYBASEBRIDGE_EXPORT unsigned int MemoryControl_getState(unsigned int thread);
/// The tracked bytes of the classes asked for, of a state tag and thread (0: any).
KYBASEBRIDGE_EXPORT unsigned long long MemoryControl_getAllocMem(unsigned int state, unsigned int thread,
                                                                 int ordinary, int internal, int newDelta);
KYBASEBRIDGE_EXPORT void MemoryControl_cleanAllocMem();
KYBASEBRIDGE_EXPORT void MemoryControl_useFormatOutput(int on);

}

#endif
