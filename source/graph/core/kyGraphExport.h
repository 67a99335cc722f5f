#ifndef KYGRAPHEXPORT_H
#define KYGRAPHEXPORT_H

/// Marks the public interface of libkyGraph64.so; everything else stays hidden.
/// The same attribute serves building and using the library.
#define KYGRAPH_EXPORT __attribute__((visibility("default")))

// KY_GRAPH_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyGraphVersion.h"

#endif
