#ifndef KYGRAPHBRIDGEEXPORT_H
#define KYGRAPHBRIDGEEXPORT_H

/// Marks an export of libkyGraphBridge64.so: a plain C name, visible; every
/// other symbol of the library stays hidden. Declarations of exports sit
/// inside extern "C" blocks, so their names are not decorated.
#define KYGRAPHBRIDGE_EXPORT __attribute__((visibility("default")))

// KY_GRAPH_BRIDGE_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyGraphBridgeVersion.h"

#endif
