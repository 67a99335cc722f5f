#ifndef KYDISTBUILTINNAMES_H
#define KYDISTBUILTINNAMES_H

#include "kyDistributionExport.h"
#include "kyDynamicType.h"

/// The unique-string identifiers of the distribution library's own names.
/// The base library binds them when it loads, beside the reserved texts of
/// the dynamic values (1 to 23), so that every process has the same texts
/// under them and automatic interning never hands them out; this library
/// binds them again at its own load, which changes nothing then.
enum kyDistBuiltInNameID : unsigned short {
    KY_DIST_ID_EVENT = 90,       ///< "kyDistEvent"
    KY_DIST_ID_OBJECT = 91,      ///< "kyDistObject"
    KY_DIST_ID_MANAGER = 92,     ///< "kyDistManager"
    KY_DIST_ID_INSTANCE_ID = 93, ///< "kyDistInstanceID"
    KY_DIST_ID_CLIENT_ID = 94,   ///< "kyDistClientID"
    KY_DIST_ID_SESSION = 95,     ///< "kyDistSession"
    KY_DIST_ID_DEBUG_CLIENT = 96 ///< "DebugClient"
};

/// Whether names interned under id are bound alike in every process of the
/// system: the reserved texts of the dynamic values and the names above.
/// Only such a name travels as its identifier in a stored attribute; other
/// identifiers are handed out per process.
inline bool kyDistIsSharedUniqueID(unsigned short id)
{
    return (id >= 1 && id <= KY_DYN_ID_MISSING_IDENTIFIER) || (id >= KY_DIST_ID_EVENT && id <= KY_DIST_ID_DEBUG_CLIENT);
}

/// The text bound to one of the ids above, else null.
KYDISTRIBUTION_EXPORT const char* kyDistGetBuiltInName(unsigned short id);

#endif
