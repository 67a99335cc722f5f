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

#endif
