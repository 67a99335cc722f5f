/*
 * Routes loader state changes to one host callback kept in a process-wide record. Setting a
 * callback creates the forwarder that receives the events, and clearing it deletes the forwarder.
 * The methods share one mutex, which is held during the host call, so a change made on another
 * thread waits until a running callback has returned.
 */
#include "DynamicLoaderManager.h"

#include "kyBodyGuard.h"
#include "kyDynamicLoader.h"
#include "kyNode.h"

namespace {

/// The host's callback, the forwarder and their mutex: created on first use
/// and never destroyed, so loader threads may call in while the library
/// unloads.
struct LoaderCallback
{
    kyMutex mutex;
    kyBridgeLoaderCallback callback = nullptr;
    DynamicLoaderManager* forwarder = nullptr;
};

LoaderCallback& loaderCallback()
{
    static LoaderCallback* state = new LoaderCallback;
    return *state;
}

} // namespace

void DynamicLoaderManager::onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node)
{
    LoaderCallback& family = loaderCallback();
    kyBodyGuard guard(family.mutex);
    if (family.callback)
        family.callback(static_cast<unsigned int>(state), loader ? static_cast<kyReference*>(loader) : nullptr,
                        node ? static_cast<kyReference*>(node) : nullptr);
}

void DynamicLoaderManager::setCallback(kyBridgeLoaderCallback callback)
{
    LoaderCallback& family = loaderCallback();
    kyBodyGuard guard(family.mutex);
    family.callback = callback;
    if (!callback) {
        delete family.forwarder;
        family.forwarder = nullptr;
    } else if (!family.forwarder) {
        // Reached only when no forwarder exists; replacing one callback by another keeps the
        // present one, so events are not delivered twice.
        family.forwarder = new DynamicLoaderManager;
    }
}

bool DynamicLoaderManager::exists()
{
    LoaderCallback& family = loaderCallback();
    kyBodyGuard guard(family.mutex);
    return family.forwarder != nullptr;
}
