#ifndef KYDYNAMICLOADERINFOINTERFACE_H
#define KYDYNAMICLOADERINFOINTERFACE_H

#include "kyDynamicLoaderLinks.h"
#include "kyDynamicLoadingState.h"
#include "kyGraphExport.h"
#include "kyList.h"

class kyDynamicLoader;
class kyNode;
class kySerializeAdapter;

/// What follows the life of individual dynamic loaders: a subscriber added
/// with kyDynamicLoader::addSubscriber is told every load state of that
/// loader, in subscription order, with the node lock held by the sending
/// thread (so it must not wait for a loader thread). The interface keeps the
/// loaders it is subscribed to (not owning); its destructor drops them all.
class KYGRAPH_EXPORT kyDynamicLoaderInfoInterface
{
public:
    kyDynamicLoaderInfoInterface() = default;
    /// A copy is subscribed to nothing.
    kyDynamicLoaderInfoInterface(const kyDynamicLoaderInfoInterface&) {}
    kyDynamicLoaderInfoInterface& operator=(const kyDynamicLoaderInfoInterface&) { return *this; }
    /// Drops every subscription left (dropSubscriptions).
    virtual ~kyDynamicLoaderInfoInterface();

    /// state of loader; node is the attached child for KY_DYNAMIC_LOADED,
    /// else null.
    virtual void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node) = 0;

    /// Leaves every loader (under each loader's subscription mutex).
    void dropSubscriptions();
    /// What loader->addSubscriber(this) does, without the loader's
    /// subscription mutex: only for a loader and a subscriber that no other
    /// thread can reach yet (a paging tree being built before it is
    /// published); every other subscription goes through addSubscriber.
    void subscribeUnpublished(kyDynamicLoader* loader);
    /// What dropSubscriptions does, without the loaders' subscription
    /// mutexes: only for a subscriber and loaders that no other thread
    /// reaches any more, nor will again (a paging tree's node and its child
    /// tiles' loaders, released by the one thread that holds them). A loader
    /// left without subscribers then goes without looking at its mutex.
    void dropUnpublished();
    /// Locks (unlocks) the subscription mutex of every subscribed loader.
    void lockSubscriptions();
    void unLockSubscriptions();
    const kyList<kyDynamicLoader>& getSubscribedLoaders() const { return m_loaders; }

    /// The subscribed loaders: their count (u32, big-endian), then each as an
    /// object frame. Callers lock the subscriptions around it.
    void write(kySerializeAdapter* adapter);
    /// When 4 bytes remain: the count, then that many object frames; every
    /// loader among them is subscribed to with its subscription mutex taken
    /// and kept: the caller releases them with unLockSubscriptions().
    void read(kySerializeAdapter* adapter);
    unsigned int getDataSize(kySerializeAdapter* adapter);

private:
    friend class kyDynamicLoader;
    kyList<kyDynamicLoader> m_loaders;
};

#endif
