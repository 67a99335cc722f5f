#ifndef KYDISTRIBUTIONEXPORT_H
#define KYDISTRIBUTIONEXPORT_H

/// Marks the public interface of libkyDistribution64.so; everything else stays
/// hidden. The same attribute serves building and using the library.
#define KYDISTRIBUTION_EXPORT __attribute__((visibility("default")))

// KY_DISTRIBUTION_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyDistributionVersion.h"

#endif
