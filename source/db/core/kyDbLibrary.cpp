#include "kyDbLibrary.h"

#include "kyLibReference.h"
#include "kyVersion.h"

void kyCheckLibraryVersion_db(int major, int minor, int patch)
{
    kyCheckLibraryVersion("db", major, minor, patch, KY_DB_VERSION_MAJOR, KY_DB_VERSION_MINOR, KY_DB_VERSION_PATCH);
}

kyLibReference* kyGetLibReference_db()
{
    // An address of this library finds the library itself.
    return kyGetLibReferenceOf(reinterpret_cast<const void*>(&kyGetLibReference_db));
}
