/*
 * Forwards the host's memory-tracking calls to the statics of kyMemoryControl. Integer flags
 * become bools on the way, state tags and thread numbers pass through unchanged, and nothing is
 * stored here. Every call runs inside kyBridgeCall or kyBridgeCallVoid, and no handle is involved.
 */
#include "kyBridgeMemoryControl.h"

#include "implementation/kyBridgeCall.h"
#include "kyMemoryControl.h"

void MemoryControl_traceAlloc(int on)
{
    kyBridgeCallVoid("MemoryControl_traceAlloc", [&] { kyMemoryControl::traceAlloc(on != 0); });
}

void MemoryControl_debugMem(int on)
{
    kyBridgeCallVoid("MemoryControl_debugMem", [&] { kyMemoryControl::debugMem(on != 0); });
}

void MemoryControl_resetDebugMem(unsigned int state, unsigned int thread, int includeInternal)
{
    kyBridgeCallVoid("MemoryControl_resetDebugMem", [&] { kyMemoryControl::resetDebugMem(state, thread, includeInternal != 0); });
}

// newDelta comes first here but last in MemoryControl_getAllocMem; as the flags are plain
// integers, swapped arguments would still compile.
void MemoryControl_dumpAllocMem(int newDelta, unsigned int state, unsigned int thread, int includeInternal)
{
    kyBridgeCallVoid("MemoryControl_dumpAllocMem",
                     [&] { kyMemoryControl::dumpAllocMem(newDelta != 0, state, thread, includeInternal != 0); });
}

// A caller that means to restore the old tag later must keep the returned value.
unsigned int MemoryControl_updateState(unsigned int state, unsigned int thread)
{
    return kyBridgeCall("MemoryControl_updateState", 0u, [&] { return kyMemoryControl::updateState(state, thread); });
}

unsigned int MemoryControl_getState(unsigned int thread)
{
    return kyBridgeCall("MemoryControl_getState", 0u, [&] { return kyMemoryControl::getState(thread); });
}

unsigned long long MemoryControl_getAllocMem(unsigned int state, unsigned int thread, int ordinary, int internal,
                                             int newDelta)
{
    // The 0ull matches the 64-bit byte total of the export.
    return kyBridgeCall("MemoryControl_getAllocMem", 0ull, [&] {
        // The two classes are chosen independently, so passing 1 for both asks for their bytes
        // together.
        return kyMemoryControl::getAllocMem(state, thread, ordinary != 0, internal != 0, newDelta != 0);
    });
}

void MemoryControl_cleanAllocMem()
{
    kyBridgeCallVoid("MemoryControl_cleanAllocMem", [] { kyMemoryControl::cleanAllocMem(); });
}

void MemoryControl_useFormatOutput(int on)
{
    kyBridgeCallVoid("MemoryControl_useFormatOutput", [&] { kyMemoryControl::useFormatOutput(on != 0); });
}
