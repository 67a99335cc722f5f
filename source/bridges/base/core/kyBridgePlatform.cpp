#include "kyBridgePlatform.h"

#include "implementation/kyBridgeCall.h"
#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyLogger.h"
#include "kyMessage.h"
#include "kyMutex.h"

namespace {

/// The platform's use count and its mutex: created on first use and never
/// destroyed, so a host thread may call in while the library unloads.
struct PlatformUse
{
    kyMutex mutex;
    unsigned int count = 0;
};

PlatformUse& platformUse()
{
    static PlatformUse* use = new PlatformUse;
    return *use;
}

} // namespace

int Initialize_kyBaseBridge()
{
    return 2;
}

int Platform_initialize()
{
    return kyBridgeCall("Platform_initialize", 1, [] {
        PlatformUse& use = platformUse();
        kyBodyGuard guard(use.mutex);
        if (use.count == 0) {
            kyInitializePlatformLogging();
            kyMessage::message(KY_MESSAGE_DEBUG, "Initialize TolvaneBase Managed Platform");
        }
        ++use.count;
        return 1;
    });
}

int Platform_uninitialize()
{
    return kyBridgeCall("Platform_uninitialize", 1, [] {
        PlatformUse& use = platformUse();
        kyBodyGuard guard(use.mutex);
        if (use.count == 1) {
            kyCleanupReference::cleanUpReferences(-1);
            use.count = 0;
        } else if (use.count > 1) {
            --use.count;
        }
        return 1;
    });
}
