#ifndef KYDISTDISPATCHGUARDED_H
#define KYDISTDISPATCHGUARDED_H

#include "kyDistributionFwd.h"

/// Dispatches client once (kyDistClientInterface::dispatch), ORing its answer
/// into delivered. An exception from a callback never leaves: it is reported
/// at the fatal level with the client's name ("Exception in
/// kyDistClientThread (custom thread) client (name), text" for a kyBaseError;
/// other exceptions name the custom thread only when custom is set). Returns
/// false when an exception was caught.
bool kyDistDispatchGuarded(kyDistClientInterface* client, bool custom, bool& delivered);

#endif
