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

/// Installs what reading and writing scenes needs, once until the next
/// kyUninitializeDbManagers: the object-stream factories of the scene
/// classes (each a prototype the factory clones: an axis of size 1 drawn in
/// black, vertex attribute lists of list index 1, other classes empty), the
/// image library's managers (kyInitializeImageManagers), then between the
/// lines "--- Registered Db Managers ---------------" and 42 dashes (debug
/// level 0x2800) one database manager per scene format (kyd, zzd), each
/// logging its registration, and the "res:" cache (kyDbManagerResource::
/// startUp). A second call logs and registers nothing. A failure part way
/// (out of memory) leaves what was registered and the library not
/// installed, so the next call runs every step again.
KYDB_EXPORT void kyInitializeDbManagers();

/// Undoes kyInitializeDbManagers: removes the factories of the classes it
/// registered, the "res:" URL manager and every database manager (also those
/// other code registered). The image managers stay until
/// kyUninitializeImageManagers. Does nothing while not installed.
KYDB_EXPORT void kyUninitializeDbManagers();

#endif
