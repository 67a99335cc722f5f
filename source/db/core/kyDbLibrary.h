#ifndef KYDBLIBRARY_H
#define KYDBLIBRARY_H

#include "kyDbExport.h"

class kyLibReference;

/// Checks the version a caller was built for against this library's own
/// (major * 10000 + minor * 100 + patch, compared unsigned, so a negative
/// result counts as later): a later one throws kyFatalError "Required 'db'
/// library version (%d,%d,%d) is later than current version (%d,%d,%d)"; an
/// earlier one sends the notice "Current 'db' library version (%d,%d,%d) is
/// newer than required version (%d,%d,%d)"; an equal one does nothing.
KYDB_EXPORT void kyCheckLibraryVersion_db(int major, int minor, int patch);

/// A new reference (count 0) that keeps libkyDb64.so loaded while it lives;
/// the caller takes it.
KYDB_EXPORT kyLibReference* kyGetLibReference_db();

#endif
