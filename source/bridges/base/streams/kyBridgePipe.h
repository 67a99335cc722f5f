#ifndef KYBRIDGEPIPE_H
#define KYBRIDGEPIPE_H

#include "kyBaseBridgeTypes.h"

// Inter-process pipes: two processes meet by name (over 127.0.0.1 with
// connection kind 0) and exchange bytes over one TCP connection. A pipe
// handle is an adapter handle: the SerializeAdapter_ and Purl_ exports take it.

extern "C" {

/// A new pipe connected under name: wait set waits for a peer that opens the
/// name, wait clear opens the name a waiting peer serves. kind: 0 loopback,
/// 1 broadcast, 2 the interface named by the "nic" option. retry: the time
/// to try, in tenths of a second (the options' "retry" overrides it).
/// options: URL attributes ("retry", "auto", "nic", "dest"), null for none.
/// The pipe's handle (use count 0) when connected; otherwise the pipe is
/// deleted and the answer is null.
KYBASEBRIDGE_EXPORT kyBridgeHandle Pipe_connect(kyBridgeText name, int wait, unsigned int kind, unsigned int retry,
                                                kyBridgeText options);
/// Whether the pipe's connection is open.
KYBASEBRIDGE_EXPORT int Pipe_connected(kyBridgeHandle pipe);
/// The first port of the pipes' TCP port range; false once ports were handed out.
KYBASEBRIDGE_EXPORT int Pipe_setPortStart(unsigned short port);
/// The same function as Pipe_setPortStart under a second name: it sets the
/// first port, not the size of the range.
KYBASEBRIDGE_EXPORT int Pipe_setPortRangle(unsigned short port);

}

#endif
