#ifndef KYIMAGELIBRARY_H
#define KYIMAGELIBRARY_H

#include "kyImageExport.h"

class kyLibReference;

/// Registers the library's image managers with the base library's registry,
/// once until the next kyUninitializeImageManagers: between the lines
/// "--- Registered Image Managers ------------" and 42 dashes (debug level
/// 0x2800), each manager in turn (kyi, bmp, rgb, pfi, png, dds, cmv, raw,
/// mat, ktx) logs one "Registered '%s' Image Manager version %ld." line per
/// extension, fourteen in all (kyi's line reads "Tolvane3D Image Manager");
/// then the
/// image class is registered with the object factory. A second call logs and
/// registers nothing. A failure while creating a manager leaves the library
/// unregistered (the managers entered so far stay in the registry until
/// kyImageManager::unregisterManagers).
KYIMAGE_EXPORT void kyInitializeImageManagers();

/// Undoes kyInitializeImageManagers: empties the whole registry (managers
/// other libraries registered too) and drops from the image cache the images
/// nothing but the cache refers to. Does nothing while not registered.
KYIMAGE_EXPORT void kyUninitializeImageManagers();

/// Checks the version a caller was built for against this library's own
/// (major * 10000 + minor * 100 + patch, compared unsigned): a later one
/// throws kyFatalError "Required 'image' library version (%d,%d,%d) is later
/// than current version (%d,%d,%d)"; an earlier one sends the notice
/// "Current 'image' library version (%d,%d,%d) is newer than required
/// version (%d,%d,%d)"; an equal one does nothing.
KYIMAGE_EXPORT void kyCheckLibraryVersion_image(int major, int minor, int patch);

/// A new reference (count 0) that keeps libkyImage64.so loaded while it
/// lives; the caller takes it.
KYIMAGE_EXPORT kyLibReference* kyGetLibReference_image();

#endif
