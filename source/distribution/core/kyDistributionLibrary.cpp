#include "kyDistributionLibrary.h"

#include "kyLibReference.h"
#include "kyVersion.h"

void kyCheckLibraryVersion_distribution(int major, int minor, int patch)
{
    kyCheckLibraryVersion("distribution", major, minor, patch, KY_DISTRIBUTION_VERSION_MAJOR,
                          KY_DISTRIBUTION_VERSION_MINOR, KY_DISTRIBUTION_VERSION_PATCH);
}

kyLibReference* kyGetLibReference_distribution()
{
    // An address of this library finds the library itself, whatever its path.
    return kyGetLibReferenceOf(reinterpret_cast<const void*>(&kyGetLibReference_distribution));
}
