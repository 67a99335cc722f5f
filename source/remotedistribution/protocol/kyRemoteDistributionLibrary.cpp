#include "kyRemoteDistributionLibrary.h"

#include "kyLibReference.h"
#include "kyVersion.h"

void kyCheckLibraryVersion_remotedistribution(int major, int minor, int patch)
{
    kyCheckLibraryVersion("remotedistribution", major, minor, patch, KY_REMOTEDISTRIBUTION_VERSION_MAJOR,
                          KY_REMOTEDISTRIBUTION_VERSION_MINOR, KY_REMOTEDISTRIBUTION_VERSION_PATCH);
}

kyLibReference* kyGetLibReference_remotedistribution()
{
    // An address of this library finds the library itself, whatever its path.
    return kyGetLibReferenceOf(reinterpret_cast<const void*>(&kyGetLibReference_remotedistribution));
}
