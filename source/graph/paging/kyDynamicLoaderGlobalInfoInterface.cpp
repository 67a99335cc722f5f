/*
 * Keeps one process-wide list of subscribers and passes dynamic loader state changes to them.
 * Construction enters an object in the list and destruction takes it out, so membership follows
 * lifetime; notifyAll walks the list and calls the virtual handler, whose default logs finished
 * loads.
 */
#include "kyDynamicLoaderGlobalInfoInterface.h"

#include "kyDynamicLoader.h"
#include "kyMessage.h"

#include <algorithm>
#include <vector>

namespace {

/// The process-wide subscribers, in subscription order. No lock: the list
/// is changed while no loads run.
std::vector<kyDynamicLoaderGlobalInfoInterface*>& kyLoaderGlobalSubscribers()
{
    // Never destroyed: subscribers may leave at process end.
    static std::vector<kyDynamicLoaderGlobalInfoInterface*>* const s_subscribers =
        new std::vector<kyDynamicLoaderGlobalInfoInterface*>();
    return *s_subscribers;
}

} // namespace

kyDynamicLoaderGlobalInfoInterface::kyDynamicLoaderGlobalInfoInterface()
{
    kyLoaderGlobalSubscribers().push_back(this);
}

kyDynamicLoaderGlobalInfoInterface::~kyDynamicLoaderGlobalInfoInterface()
{
    std::vector<kyDynamicLoaderGlobalInfoInterface*>& list = kyLoaderGlobalSubscribers();
    // Later entries move down and keep their order: removing B from A, B, C leaves A, C.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void kyDynamicLoaderGlobalInfoInterface::onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader,
                                                            kyNode* node)
{
    if (state != KY_DYNAMIC_LOADED)
        return;
    // A null loader or node is logged with an empty name.
    kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                       "Dynamic Loader:%s loaded node %s", loader ? loader->getName() : kyString(),
                       node ? node->getName() : kyString());
}

void kyDynamicLoaderGlobalInfoInterface::notifyAll(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node)
{
    const std::vector<kyDynamicLoaderGlobalInfoInterface*>& list = kyLoaderGlobalSubscribers();
    // Size and element are read afresh each pass, so a subscriber added by a callback is still
    // reached, even if the vector reallocates.
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i]->onDynamicLoadState(state, loader, node);
}
