#ifndef MANAGEDDEBUGCOMMANDSTATION_H
#define MANAGEDDEBUGCOMMANDSTATION_H

// The debug console behind a station handle: the console's exec command
// ("exec <alias> "text"") hands its text to the host's debug command
// callback, on the thread that runs DebugCommandStation_exec. The last
// release stops the reader thread and waits for it before the station is
// destroyed, so no destructor runs while the thread still reads.

#include "implementation/kyBridgeCallbackFamily.h"
#include "kyBaseBridgeTypes.h"
#include "kyDebugCommandStation.h"

/// The host's debug command callback: (station handle, command text); a
/// nonzero result keeps the station running.
typedef int (*ManagedDebugCommandCallback)(kyBridgeHandle station, kyBridgeText command);

class ManagedDebugCommandStation : public kyDebugCommandStation
{
public:
    ManagedDebugCommandStation(const kyString& url, bool echo) : kyDebugCommandStation(url, echo) {}

    /// The callback family of every station.
    static kyBridgeCallbackFamily<ManagedDebugCommandCallback>& callbackFamily();

    /// Calls the host with the command (UTF-16); true without a callback, so
    /// a station whose host set none keeps running.
    bool onExec(const kyString& command) override;

    /// The reader thread calls this object's virtual functions until it
    /// ends, so the last release stops it and waits before any destructor
    /// starts to take the object apart.
    void unref() override;
};

#endif
