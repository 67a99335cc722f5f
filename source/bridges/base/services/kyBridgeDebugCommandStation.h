#ifndef KYBRIDGEDEBUGCOMMANDSTATION_H
#define KYBRIDGEDEBUGCOMMANDSTATION_H

#include "kyBaseBridgeTypes.h"

// Debug command stations: the debug console on a stream URL ("con:",
// "tcp:host:port?blocking=no", ...). The station's thread reads and queues
// command lines; DebugCommandStation_exec runs them on the caller's thread,
// and the console's exec command for the station's alias hands its text to
// the host's debug command callback there. A callback result of 0 stops the
// station.

/// The host's debug command callback: (station handle, command text without
/// its quotes); nonzero keeps the station running.
typedef int (*kyBridgeDebugCommandCallback)(kyBridgeHandle station, kyBridgeText command);

extern "C" {

/// Sets the debug command callback of every station (null removes it: exec
/// commands then do nothing and the station keeps running).
KYBASEBRIDGE_EXPORT void DebugCommandStation_SetCallback(kyBridgeDebugCommandCallback callback);
/// A new station on the URL (key references expanded), echoing what it reads
/// when echo is nonzero, with its reader thread started; use count 0. A URL
/// that cannot be opened gives a station without a stream.
KYBASEBRIDGE_EXPORT kyBridgeHandle DebugCommandStation_create(kyBridgeText url, int echo);
/// Runs the queued command lines on the calling thread: 0 when a line failed
/// to parse or the station has stopped (or been asked to), 1 otherwise
/// (also with nothing queued, and for a station without a stream).
KYBASEBRIDGE_EXPORT int DebugCommandStation_exec(kyBridgeHandle station);

}

#endif
