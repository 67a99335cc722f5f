#include "kyBridgeDebugCommandStation.h"

#include "implementation/ManagedDebugCommandStation.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHandles.h"
#include "implementation/kyBridgeText.h"

static_assert(std::is_same_v<kyBridgeDebugCommandCallback, ManagedDebugCommandCallback>,
              "the exported callback type is the station's");

void DebugCommandStation_SetCallback(kyBridgeDebugCommandCallback callback)
{
    ManagedDebugCommandStation::callbackFamily().set(callback);
}

kyBridgeHandle DebugCommandStation_create(kyBridgeText url, int echo)
{
    return kyBridgeCall("DebugCommandStation_create", kyBridgeHandle(nullptr), [&] {
        auto* station = new ManagedDebugCommandStation(kyBridgeURLFromHost(url), echo != 0);
        station->run(false);
        return kyBridgeHandleOf(static_cast<kyDebugCommandStation*>(station));
    });
}

int DebugCommandStation_exec(kyBridgeHandle station)
{
    return kyBridgeCall("DebugCommandStation_exec", 0, [&] {
        auto* target = kyBridgeObject<kyDebugCommandStation>(station, "DebugCommandStation_exec", "debug command station");
        if (!target)
            return 0;
        // The queue's own answer is true when it was empty; a station whose
        // thread has ended, or was asked to end by a callback, answers false.
        const bool ran = target->exec();
        return ran && target->isRunning() && !target->isStopping() ? 1 : 0;
    });
}
