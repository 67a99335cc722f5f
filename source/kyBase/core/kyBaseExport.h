#ifndef KYBASEEXPORT_H
#define KYBASEEXPORT_H

/// Marks the public interface of libkyBase64.so; everything else stays hidden.
/// The same attribute serves building and using the library.
#define KYBASE_EXPORT __attribute__((visibility("default")))

// KY_BASE_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyBaseVersion.h"

#endif
