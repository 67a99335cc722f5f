// Uses the installed SDK's distribution library: checks its version and
// prints a client identity and an error text of its tables.
#include "kyDistClientID.h"
#include "kyDistError.h"
#include "kyDistributionLibrary.h"

#include <cstdio>

int main()
{
    kyCheckLibraryVersion_distribution(KY_DISTRIBUTION_VERSION_MAJOR, KY_DISTRIBUTION_VERSION_MINOR,
                                       KY_DISTRIBUTION_VERSION_PATCH);
    const kyDistClientID client("viewer", 0x1F, 0xA2);
    const kyDistError error(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_WARNING);
    std::printf("kySDK distribution library %s: %s, %s\n", KY_DISTRIBUTION_VERSION_TEXT,
                client.asString().getString(), error.getErrorString().getString());
    return 0;
}
