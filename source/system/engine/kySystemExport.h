#ifndef KYSYSTEMEXPORT_H
#define KYSYSTEMEXPORT_H

/// Marks the public interface of libkySystem64.so; everything else stays hidden.
/// The same attribute serves building and using the library.
#define KYSYSTEM_EXPORT __attribute__((visibility("default")))

// KY_SYSTEM_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kySystemVersion.h"

#endif
