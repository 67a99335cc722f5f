/*
 * Makes "res:" URLs readable by registering a URL manager and a format manager. The static pointer
 * to the URL manager doubles as the started flag, which startUp sets and shutDown clears.
 */
#include "kyDbManagerResource.h"

#include "kyDbManagerResourceAdapter.h"
#include "kyDbManager_res.h"
#include "kyRefPointer.h"

namespace {

/// The registered URL manager, held while "res:" is known.
kyRefPointer<kyDbManagerResource>& resourceUrlManager()
{
    static kyRefPointer<kyDbManagerResource> manager;
    return manager;
}

} // namespace

kyDbManagerResource::~kyDbManagerResource() = default;

kySerializeAdapter* kyDbManagerResource::getURLAdapter(const kyString& url, kySerializeAction action,
                                                       unsigned long long /*flags*/, const kyString& /*password*/,
                                                       kyString* /*errorText*/, kySerializeAdapterError* /*errorType*/)
{
    // The factory fills in the parts of the URL; splitting here only checks it.
    kySerializeAdapter::getURLBaseEncoding(url, nullptr, nullptr, nullptr, nullptr);
    // The split above comes first, so it also runs for actions that are refused here.
    if (action != KY_SERIALIZE_INPUT)
        return nullptr;
    return new kyDbManagerResourceAdapter();
}

void kyDbManagerResource::startUp()
{
    kyRefPointer<kyDbManagerResource>& manager = resourceUrlManager();
    if (manager)
        return;
    manager = new kyDbManagerResource();
    kySerializeAdapter::registerURLManager(kyString("res:"), manager.get());
    // Only this local pointer holds the format manager here; once startUp returns, the format
    // registry keeps it.
    kyRefPointer<kyDbManager_res> format = new kyDbManager_res();
    kyDbManager::registerManager(format.get());
}

void kyDbManagerResource::shutDown()
{
    kyRefPointer<kyDbManagerResource>& manager = resourceUrlManager();
    if (!manager)
        return;
    // The pointer is cleared only afterwards, since unregistering needs the same object; a later
    // startUp then registers a fresh one.
    kySerializeAdapter::unregisterURLManager(kyString("res:"), manager.get());
    manager = nullptr;
}

bool kyDbManagerResource::isStarted()
{
    return resourceUrlManager().valid();
}
