#ifndef KYDBEXPORT_H
#define KYDBEXPORT_H

/// Marks the public interface of libkyDb64.so; everything else stays hidden.
/// The same attribute serves building and using the library.
#define KYDB_EXPORT __attribute__((visibility("default")))

// KY_DB_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyDbVersion.h"

#endif
