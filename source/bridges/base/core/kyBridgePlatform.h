#ifndef KYBRIDGEPLATFORM_H
#define KYBRIDGEPLATFORM_H

#include "kyBaseBridgeTypes.h"

// Start-up of the base bridge. The graph bridge has a start-up pair of the
// same names with its own count; the host calls each library's pair.

extern "C" {

/// The interface level of the bridge: 2, on every call. Does nothing else.
KYBASEBRIDGE_EXPORT int Initialize_kyBaseBridge();

/// Counts a use of the platform under the platform mutex. The first use
/// installs the platform logger ("udp::45455?nic=127.0.0.1") and logs
/// "Initialize TolvaneBase Managed Platform" at debug level. Returns 1.
KYBASEBRIDGE_EXPORT int Platform_initialize();

/// Counts a use down. The last one releases every registered cleanup
/// reference of every level (kyCleanupReference::cleanUpReferences(-1)); a
/// call with no use counted does nothing. Returns 1.
KYBASEBRIDGE_EXPORT int Platform_uninitialize();

}

#endif
