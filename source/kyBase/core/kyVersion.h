#ifndef KYVERSION_H
#define KYVERSION_H

#include "kyBaseExport.h"

class kyLibReference;

/// The base library's version as text, KY_BASE_VERSION_TEXT ("major.minor.patch").
KYBASE_EXPORT const char* kyGetVersionString_base();

/// The start-up check of a client library built against base version
/// major.minor.patch: returns when it matches this library, throws
/// kyFatalError when the client needs a later version, and sends a notice when
/// this library is newer than the client asked for.
KYBASE_EXPORT void kyCheckLibraryVersion_base(int major, int minor, int patch);

/// A new reference (count 0) that keeps the loaded base library in memory for
/// as long as the caller holds it. Its handle is null when the library cannot
/// be found.
KYBASE_EXPORT kyLibReference* kyGetLibReference_base();

/// The version check every library of the SDK runs for its own
/// kyCheckLibraryVersion_<library>: required = major.minor.patch against the
/// library's current version, both as major * 10000 + minor * 100 + patch
/// compared unsigned (a negative component is a huge requirement). A later
/// requirement throws kyFatalError "Required '<library>' library version
/// (%d,%d,%d) is later than current version (%d,%d,%d)"; an earlier one sends
/// the notice "Current '<library>' library version (%d,%d,%d) is newer than
/// required version (%d,%d,%d)"; an equal one does nothing. The library's name
/// is part of the format text, so each library's texts translate on their own.
KYBASE_EXPORT void kyCheckLibraryVersion(const char* library, int major, int minor, int patch, int currentMajor,
                                         int currentMinor, int currentPatch);

/// A new reference (count 0) that keeps the loaded shared library holding
/// address in memory for as long as the caller holds it; a library passes one
/// of its own addresses. Its handle is null when no loaded library holds it.
KYBASE_EXPORT kyLibReference* kyGetLibReferenceOf(const void* address);

#endif
