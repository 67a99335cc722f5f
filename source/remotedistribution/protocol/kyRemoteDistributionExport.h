#ifndef KYREMOTEDISTRIBUTIONEXPORT_H
#define KYREMOTEDISTRIBUTIONEXPORT_H

/// Marks the public interface of libkyRemoteDistribution64.so; everything
/// else stays hidden. The same attribute serves building and using the library.
#define KYREMOTEDISTRIBUTION_EXPORT __attribute__((visibility("default")))

// KY_REMOTEDISTRIBUTION_VERSION_MAJOR, _MINOR, _PATCH and _TEXT.
#include "kyRemoteDistributionVersion.h"

#endif
