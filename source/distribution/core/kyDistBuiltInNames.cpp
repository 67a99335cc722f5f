#include "kyDistBuiltInNames.h"

#include "kyUniqueString.h"

namespace {

constexpr const char* kBuiltInNames[] = {"kyDistEvent",    "kyDistObject",   "kyDistManager", "kyDistInstanceID",
                                         "kyDistClientID", "kyDistSession", "DebugClient"};
static_assert(sizeof(kBuiltInNames) / sizeof(kBuiltInNames[0]) == KY_DIST_ID_DEBUG_CLIENT - KY_DIST_ID_EVENT + 1,
              "one text per identifier");

/// Binds the names under their identifiers (already done by the base
/// library, so this only confirms them).
bool bindBuiltInNames()
{
    for (unsigned short id = KY_DIST_ID_EVENT; id <= KY_DIST_ID_DEBUG_CLIENT; ++id)
        kyUniqueString(kyString(kBuiltInNames[id - KY_DIST_ID_EVENT]), id);
    return true;
}

const bool s_builtInNamesBound = bindBuiltInNames();

} // namespace

const char* kyDistGetBuiltInName(unsigned short id)
{
    if (id < KY_DIST_ID_EVENT || id > KY_DIST_ID_DEBUG_CLIENT)
        return nullptr;
    return kBuiltInNames[id - KY_DIST_ID_EVENT];
}
