#ifndef KYDISTRIBUTIONLIBRARY_H
#define KYDISTRIBUTIONLIBRARY_H

#include "kyDistributionExport.h"

class kyLibReference;

/// Checks the version a caller was built for against this library's own
/// (major * 10000 + minor * 100 + patch, compared unsigned): a later one
/// throws kyFatalError "Required 'distribution' library version (%d,%d,%d)
/// is later than current version (%d,%d,%d)"; an earlier one sends the
/// notice "Current 'distribution' library version (%d,%d,%d) is newer than
/// required version (%d,%d,%d)"; an equal one does nothing.
KYDISTRIBUTION_EXPORT void kyCheckLibraryVersion_distribution(int major, int minor, int patch);

/// A new reference (count 0) that keeps libkyDistribution64.so loaded while
/// it lives; the caller takes it.
KYDISTRIBUTION_EXPORT kyLibReference* kyGetLibReference_distribution();

#endif
