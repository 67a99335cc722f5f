#ifndef DYNAMICLOADERMANAGER_H
#define DYNAMICLOADERMANAGER_H

#include "kyDynamicLoaderGlobalInfoInterface.h"
#include "kyMutex.h"

/// The host's loader state callback: (kyDynamicLoadingState, loader, node or
/// null), on the thread that changes the loader's state.
typedef void (*kyBridgeLoaderCallback)(unsigned int state, kyReference* loader, kyReference* node);

/// The loader forwarder: a global loader subscriber that passes every state
/// change of every dynamic loader to the host's callback. It exists exactly
/// while a callback is set (DynamicLoader_SetCallback); its construction
/// enters the process-wide subscriber list and its destruction leaves it.
class DynamicLoaderManager : public kyDynamicLoaderGlobalInfoInterface
{
public:
    DynamicLoaderManager() = default;
    ~DynamicLoaderManager() override = default;

    /// Calls the host's callback, if one is set, under the callback mutex.
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node) override;

    /// Stores callback under the callback mutex; the first non-null one
    /// creates the forwarder, null deletes it.
    static void setCallback(kyBridgeLoaderCallback callback);
    /// Whether a forwarder exists (for the tests' view of the process).
    static bool exists();
};

#endif
