#ifndef KYBASEBRIDGEEXPORT_H
#define KYBASEBRIDGEEXPORT_H

/// Marks an export of libkyBaseBridge64.so: a plain C name, visible; every
/// other symbol of the library stays hidden. Declarations of exports sit
/// inside extern "C" blocks, so their names are not decorated.
#define KYBASEBRIDGE_EXPORT __attribute__((visibility("default")))

// KY_BASE_BRIDGE_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyBaseBridgeVersion.h"

#endif
