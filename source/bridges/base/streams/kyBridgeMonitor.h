#ifndef KYBRIDGEMONITOR_H
#define KYBRIDGEMONITOR_H

#include "kyBaseBridgeTypes.h"

// The host's performance monitor: one process-wide monitor that writes every
// monitor event of the system as a text record to a URL (a file, a "udp:" or
// "tcp:" peer, any adapter URL). Records are the text and a zero byte:
// "ent <name>", "lea <name>", "logv,<name>,<id>,<number %f>,<time %.3f>,x"
// for a "num" value and "logd,<name>,<id>,<text form>,<time %.3f>,x" for any
// other. Each record is one write, whole, also when threads race.

extern "C" {

/// Installs a new monitor writing to the URL (key references expanded), or
/// with null removes the monitor. A URL that does not open installs a
/// monitor that writes nothing. A replaced monitor is released once no call
/// is inside it.
KYBASEBRIDGE_EXPORT void Monitor_install(kyBridgeText url);
/// A section entered: reaches the installed monitor.
KYBASEBRIDGE_EXPORT void Monitor_enter(kyBridgeText name);
/// A section left.
KYBASEBRIDGE_EXPORT void Monitor_leave(kyBridgeText name);
/// A value at a time (-1: the seconds since the monitor was installed) with
/// an id; the value handle must be live.
KYBASEBRIDGE_EXPORT void Monitor_addValue(kyBridgeText name, kyBridgeHandle value, double time, int id);

}

#endif
