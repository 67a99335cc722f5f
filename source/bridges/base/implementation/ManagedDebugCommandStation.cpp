/*
 * Passes a station's exec text to the host callback and stops the reader thread ahead of the final
 * release.
 */
#include "implementation/ManagedDebugCommandStation.h"

#include "implementation/kyBridgeHandles.h"
#include "implementation/kyBridgeText.h"

kyBridgeCallbackFamily<ManagedDebugCommandCallback>& ManagedDebugCommandStation::callbackFamily()
{
    static auto* family = new kyBridgeCallbackFamily<ManagedDebugCommandCallback>();
    return *family;
}

bool ManagedDebugCommandStation::onExec(const kyString& command)
{
    kyBridgeCallbackFamily<ManagedDebugCommandCallback>& family = callbackFamily();
    kyBodyGuard guard(family.mutex());
    // get() locks the mutex the guard already holds, so kyMutex must be re-entrant.
    const ManagedDebugCommandCallback callback = family.get();
    if (!callback)
        return true;
    return callback(kyBridgeHandleOf(static_cast<kyDebugCommandStation*>(this)), kyBridgeToHost(command)) != 0;
}

void ManagedDebugCommandStation::unref()
{
    // Read before the decrement: 1 means the base unref drops the last use.
    if (getRef() == 1)
        stop(true);
    kyDebugCommandStation::unref();
}
