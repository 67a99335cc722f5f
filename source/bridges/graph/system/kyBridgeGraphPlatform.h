#ifndef KYBRIDGEGRAPHPLATFORM_H
#define KYBRIDGEGRAPHPLATFORM_H

#include "kyGraphBridgeTypes.h"

// The graph bridge's start-up. Platform_initialize and Platform_uninitialize
// share their names with the base bridge's pair but not their signatures nor
// their count: the library binds its own calls, and a host names the library
// in each declaration (a C program looks each up on its own library handle;
// this header and the base bridge's kyBridgePlatform.h do not meet in one
// translation unit).

extern "C" {

/// The bridge's interface level, 2.
KYGRAPHBRIDGE_EXPORT int Initialize_kyGraphBridge();
/// Counts a use; the first starts the system (kyStartUpTolvane, then every
/// active loader thread), logging "Initialize Tolvane3D Managed Platform"
/// and "Initialize Tolvane3D Managed Platform - All Set". Returns 1, or 0
/// when the start failed (the count stays 0).
KYGRAPHBRIDGE_EXPORT int Platform_initialize();
/// Counts a use down; the last shuts the system down with
/// kyShutDownTolvane(force != 0, all != 0). Without a use it does nothing.
/// Returns 1.
KYGRAPHBRIDGE_EXPORT int Platform_uninitialize(int force, int all);

}

#endif
