#ifndef KYIMAGEEXPORT_H
#define KYIMAGEEXPORT_H

/// Marks the public interface of libkyImage64.so; everything else stays hidden.
/// The same attribute serves building and using the library.
#define KYIMAGE_EXPORT __attribute__((visibility("default")))

// KY_IMAGE_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyImageVersion.h"

#endif
