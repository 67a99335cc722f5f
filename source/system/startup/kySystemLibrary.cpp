#include "kySystemLibrary.h"

#include "kyActiveRenderContext.h"
#include "kyApplication.h"
#include "kyAudioEngine.h"
#include "kyAudioEngine_OpenAL.h"
#include "kyCleanupReference.h"
#include "kyContext.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoaderManager.h"
#include "kyFont.h"
#include "kyGraphLibrary.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_OpenGL.h"
#include "kyGraphicsFormat.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyIntersector.h"
#include "kyKeyDatabase.h"
#include "kyLibReference.h"
#include "kyMemory.h"
#include "kyModule.h"
#include "kyNodeInterfaces.h"
#include "kyNodeLock.h"
#include "kySerializeAdapterCache.h"
#include "kySystemVersion.h"
#include "kyThread.h"
#include "kyThreadDeallocator.h"
#include "kyThreadNodeDeallocator.h"
#include "kyVersion.h"

namespace {

// The system's use count. A static object of the library: its destructor
// runs the forced, full stop when the library is unloaded or the process
// exits, so outstanding starts still tear the system down. The validity
// marker tells calls made after the destructor ran to do nothing.
class TheTolvaneManager : public kyMemoryCheck
{
public:
    TheTolvaneManager()
    {
        // The stores the tear-down empties live in function-local statics
        // of the libraries below, made on first use. Making them now, while
        // they hold nothing, orders their destruction after this manager's,
        // so the stop that runs when the process exits still finds them.
        kyImageManager::clearCachedImages(false);
        kyFont::clearFontDictionary();
        kyIntersector::clearCurrentIntersector();
        kyContext::clearContextStorage();
        kyGraphicsFormat::clearDefault();
    }
    ~TheTolvaneManager() override { kyShutDownTolvane(true, true); }

    int useCount = 0;
};

TheTolvaneManager s_tolvaneManager;

void loadEngineModules(const char* key)
{
    if (kyKeyDatabase::existUserKey(key, kyString(), 0, 1))
        kyModule::loadModules(kyKeyDatabase::getUserKey(key, kyString(), 0, 1), false);
}

void tearDownTolvane(bool fullCleanUp)
{
    kyDbManager::setKeepRetryLoading(false);
    kyDynamicLoaderManager::stopManager(0, true);
    kyNodeLock::waitLockEdit();
    kyDynamicLoaderManager::clearRenderContexts();
    kyImageManager::clearCachedImages(false);
    kyUninitializeDbManagers();
    kyUninitializeImageManagers();
    kyFont::clearFontDictionary();
    kyIntersector::clearCurrentIntersector();
    kyContext::clearContextStorage();
    kyUnregisterNodeInterfaces();
    kyGraphicsFormat::clearDefault();
    kySerializeAdapterCache::resetCaches();
    kyDestroyOpenALEngine();
    kyDestroyOpenGLEngine();
    kyGraphicsEngine::useEngine(-2);
    // The audio engine is deselected too: otherwise its type stays 2 with no
    // engine behind it, and after a restart the first window would find an
    // engine "active" and not activate the new one.
    kyAudioEngine::useEngine(-2);
    kyActiveRenderContext::unInstallFactory();
    kyObject::unregisterFactory(kyString("kyDynamicLoader").hash());
    kyApplication::clearTolvaneApplication();
    kyThreadNodeDeallocator::trigger();
    kyThreadDeallocator::trigger();
    kyThreadNodeDeallocator::stopDeallocator();
    kyThreadDeallocator::stopDeallocator();
    kyCleanupReference::cleanUpReferences(1);
    if (fullCleanUp)
        kyCleanupReference::cleanUpReferences(-1);
    kyNodeLock::unLock();
}

} // namespace

void kyStartUpTolvane()
{
    if (s_tolvaneManager.useCount != 0) {
        ++s_tolvaneManager.useCount;
        return;
    }
    if (s_tolvaneManager.isValidMemory()) {
        kyCheckLibraryVersion(2, 10, 6);
        kyCreateOpenGLEngine();
        kyCreateOpenALEngine();
        loadEngineModules("KY_GRAPHICS_ENGINE");
        loadEngineModules("KY_AUDIO_ENGINE");
    }
    ++s_tolvaneManager.useCount;
}

void kyShutDownTolvane(bool force, bool fullCleanUp)
{
    const int count = s_tolvaneManager.useCount;
    if (count == 1 || (force && count != 0)) {
        if (s_tolvaneManager.isValidMemory())
            tearDownTolvane(fullCleanUp);
    }
    if (force)
        s_tolvaneManager.useCount = 0;
    else if (s_tolvaneManager.useCount != 0)
        --s_tolvaneManager.useCount;
    kyThread::kyDelayFunction(0, nullptr);
}

int kyGetTolvaneUseCount()
{
    return s_tolvaneManager.useCount;
}

void kyCheckLibraryVersion(int major, int minor, int patch)
{
    kyCheckLibraryVersion_base(major, minor, patch);
    kyCheckLibraryVersion_image(major, minor, patch);
    kyCheckLibraryVersion_graph(major, minor, patch);
    kyCheckLibraryVersion_db(major, minor, patch);
    kyCheckLibraryVersion_system(major, minor, patch);
}

void kyCheckLibraryVersion_system(int major, int minor, int patch)
{
    kyCheckLibraryVersion("system", major, minor, patch, KY_SYSTEM_VERSION_MAJOR, KY_SYSTEM_VERSION_MINOR,
                          KY_SYSTEM_VERSION_PATCH);
}

kyLibReference* kyGetLibReference_system()
{
    // An address of this library finds the library itself.
    return kyGetLibReferenceOf(reinterpret_cast<const void*>(&kyGetLibReference_system));
}
