#include "kyBridgeGraphPlatform.h"

#include "implementation/kyBridgeCall.h"
#include "kyBodyGuard.h"
#include "kyDynamicLoaderManager.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kySystemLibrary.h"

namespace {

/// The platform's use count and its mutex, apart from the base bridge's:
/// created on first use and never destroyed, so a host thread may call in
/// while the library unloads.
struct PlatformUse
{
    kyMutex mutex;
    int count = 0;
};

PlatformUse& platformUse()
{
    static PlatformUse* use = new PlatformUse;
    return *use;
}

} // namespace

int Initialize_kyGraphBridge()
{
    return 2;
}

int Platform_initialize()
{
    return kyBridgeCall("Platform_initialize", 0, [] {
        PlatformUse& use = platformUse();
        kyBodyGuard guard(use.mutex);
        if (use.count > 0) {
            ++use.count;
            return 1;
        }
        kyMessage::message(KY_MESSAGE_DEBUG, "Initialize Tolvane3D Managed Platform");
        kyStartUpTolvane();
        kyDynamicLoaderManager::startManager(0, true);
        kyMessage::message(KY_MESSAGE_DEBUG, "Initialize Tolvane3D Managed Platform - All Set");
        use.count = 1;
        return 1;
    });
}

int Platform_uninitialize(int force, int all)
{
    return kyBridgeCall("Platform_uninitialize", 1, [&] {
        PlatformUse& use = platformUse();
        kyBodyGuard guard(use.mutex);
        if (use.count == 1) {
            use.count = 0;
            kyShutDownTolvane(force != 0, all != 0);
        } else if (use.count > 1) {
            --use.count;
        }
        return 1;
    });
}
