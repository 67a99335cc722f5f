#ifndef KYREMOTEDISTRIBUTIONLIBRARY_H
#define KYREMOTEDISTRIBUTIONLIBRARY_H

#include "kyRemoteDistributionExport.h"

class kyLibReference;

/// Checks the version a caller was built for against this library's own
/// (major * 10000 + minor * 100 + patch, compared unsigned): a later one
/// throws kyFatalError "Required 'remotedistribution' library version
/// (%d,%d,%d) is later than current version (%d,%d,%d)"; an earlier one sends
/// the notice "Current 'remotedistribution' library version (%d,%d,%d) is
/// newer than required version (%d,%d,%d)"; an equal one does nothing.
KYREMOTEDISTRIBUTION_EXPORT void kyCheckLibraryVersion_remotedistribution(int major, int minor, int patch);

/// A new reference (count 0) that keeps libkyRemoteDistribution64.so loaded
/// while it lives; the caller takes it.
KYREMOTEDISTRIBUTION_EXPORT kyLibReference* kyGetLibReference_remotedistribution();

#endif
