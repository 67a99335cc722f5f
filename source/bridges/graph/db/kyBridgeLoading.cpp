/*
 * Lets the host load scenes at once or page them through dynamic loaders. DbManager_initialize
 * registers the managers for the scene formats and so belongs before DbManager_loadDB, which
 * returns the root node directly. For paging, the host creates loaders, gives them node URLs and
 * starts the loader threads; the state callback, shared by all loaders, then reports their
 * progress. The thread controls and the pre-cache switch are process-wide and take no loader
 * handle.
 */
#include "kyBridgeLoading.h"

#include "implementation/DynamicLoaderManager.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "implementation/kyGraphBridgeHandles.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"

namespace {

kyDynamicLoader* loaderOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyDynamicLoader>(handle, exportName, "dynamic loader");
}

} // namespace

void DbManager_initialize()
{
    kyBridgeCallVoid(__func__, [] { kyInitializeDbManagers(); });
}

kyBridgeHandle DbManager_loadDB(kyBridgeText url, kyBridgeText extension, const unsigned long long* flags,
                                unsigned int version, kyBridgeText password, kyBridgeHandle associatedData)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        // The flags come through a pointer so that the host can leave them out: null counts as 0.
        kyNode* root = kyDbManager::loadDB(kyBridgeURLFromHost(url), kyBridgeFromHost(extension), flags ? *flags : 0,
                                           version, kyBridgeFromHost(password), associatedData, nullptr);
        // A failed load stays null. A root comes back with use count 0, so the host has to take
        // its own reference to keep it.
        return root ? kyBridgeHandleOf(root) : nullptr;
    });
}

void DynamicLoaderManager_startManager(int all, int index)
{
    kyBridgeCallVoid(__func__, [&] {
        // The mask keeps the low 8 bits, so 256 selects index 0 and -1 selects 255.
        kyDynamicLoaderManager::startManager(static_cast<unsigned char>(index & 0xFF), all != 0);
    });
}

void DynamicLoaderManager_stopManager(int all, int index)
{
    kyBridgeCallVoid(__func__, [&] {
        kyDynamicLoaderManager::stopManager(static_cast<unsigned char>(index & 0xFF), all != 0);
    });
}

void DynamicLoaderManager_setNumberOfActiveLoaders(int number)
{
    kyBridgeCallVoid(__func__, [&] {
        // The mask is applied before the manager's limit of 10: 260 becomes 4 and not 10.
        kyDynamicLoaderManager::setNumberOfActiveLoaders(static_cast<unsigned char>(number & 0xFF));
    });
}

kyBridgeHandle DynamicLoader_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        return kyBridgeHandleOf(new kyDynamicLoader(kyBridgeFromHost(name)));
    });
}

void DynamicLoader_SetCallback(kyBridgeLoaderStateCallback callback)
{
    kyBridgeCallVoid(__func__, [&] { DynamicLoaderManager::setCallback(callback); });
}

void DynamicLoader_setNodeURL(kyBridgeHandle loader, kyBridgeText url)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // Key references are expanded before the URL is stored, so DynamicLoader_getNodeURL
        // answers the expanded text and not the text passed in.
        if (kyDynamicLoader* l = loaderOf(loader, exportName))
            l->setNodeURL(kyBridgeURLFromHost(url));
    });
}

kyBridgeText DynamicLoader_getNodeURL(kyBridgeHandle loader)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, exportName = __func__]() -> kyBridgeText {
        kyDynamicLoader* l = loaderOf(loader, exportName);
        return l ? kyBridgeToHost(l->getNodeURL()) : nullptr;
    });
}

void DynamicLoader_usePreCache(int value)
{
    // The sense is inverted: 1 passes false, while 0 or 2 passes true.
    kyBridgeCallVoid(__func__, [&] { kyDynamicLoader::usePreCache(value != 1); });
}

unsigned long long DynamicLoader_getLastAccessRenderCount(kyBridgeHandle loader)
{
    return kyBridgeCall(__func__, 0ull, [&, exportName = __func__] {
        kyDynamicLoader* l = loaderOf(loader, exportName);
        return l ? l->getLastAccessRenderCount() : 0ull;
    });
}
