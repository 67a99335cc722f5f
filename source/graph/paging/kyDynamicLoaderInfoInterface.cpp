#include "kyDynamicLoaderInfoInterface.h"

#include "kyBodyGuard.h"
#include "kyDynamicLoader.h"
#include "kyObject.h"
#include "kySerializeAdapter.h"
#include "kySerializeValue.h"

kyDynamicLoaderInfoInterface::~kyDynamicLoaderInfoInterface()
{
    // Most subscribers have left every loader by now (a region node does
    // in its own destructor).
    if (!m_loaders.isEmpty())
        dropSubscriptions();
}

void kyDynamicLoaderInfoInterface::dropSubscriptions()
{
    // Each removal takes the loader off the list (a loader is listed once).
    while (kyListNode<kyDynamicLoader>* link = m_loaders.getFirstNode())
        link->m_item->removeSubscriber(this);
}

void kyDynamicLoaderInfoInterface::subscribeUnpublished(kyDynamicLoader* loader)
{
    if (!loader)
        return;
    loader->linkSubscriber(this);
}

void kyDynamicLoaderInfoInterface::dropUnpublished()
{
    // A loader that lists this subscriber first loses it without a search.
    for (kyListNode<kyDynamicLoader>* link = m_loaders.getFirstNode(); link; link = link->m_next) {
        kyList<kyDynamicLoaderInfoInterface>& subscribers = link->m_item->m_subscribers;
        if (subscribers.getFirst() == this)
            subscribers.removeFirst();
        else
            subscribers.remove(this);
        if (subscribers.isEmpty())
            link->m_item->m_unreached = true;
    }
    m_loaders.clear();
}

void kyDynamicLoaderInfoInterface::lockSubscriptions()
{
    for (kyListNode<kyDynamicLoader>* link = m_loaders.getFirstNode(); link; link = link->m_next)
        link->m_item->lockSubscriptions();
}

void kyDynamicLoaderInfoInterface::unLockSubscriptions()
{
    for (kyListNode<kyDynamicLoader>* link = m_loaders.getFirstNode(); link; link = link->m_next)
        link->m_item->unLockSubscriptions();
}

void kyDynamicLoaderInfoInterface::write(kySerializeAdapter* adapter)
{
    kyWriteValue(adapter, static_cast<unsigned int>(m_loaders.getSize()), true);
    for (kyListNode<kyDynamicLoader>* link = m_loaders.getFirstNode(); link; link = link->m_next)
        kyObject::writeObject(link->m_item, adapter, 0, kyString(), true);
}

void kyDynamicLoaderInfoInterface::read(kySerializeAdapter* adapter)
{
    if (adapter->length() < 4)
        return;
    unsigned int count = 0;
    kyReadUInt32(adapter, count, true);
    // Each frame needs at least its head: a count the data cannot hold ends
    // at the end of the data.
    for (unsigned int i = 0; i < count && adapter->length() > 0; ++i) {
        kyRefPointer<kyObject> object(kyObject::readObject(adapter, 0, kyString(), true));
        if (!object || !object->isOfType(kyDynamicLoader::getClassType()))
            continue;
        kyDynamicLoader* loader = static_cast<kyDynamicLoader*>(object.get());
        // Kept locked for the caller, who unlocks with unLockSubscriptions().
        loader->lockSubscriptions();
        loader->addSubscriber(this);
    }
}

unsigned int kyDynamicLoaderInfoInterface::getDataSize(kySerializeAdapter* adapter)
{
    unsigned int size = 4;
    for (kyListNode<kyDynamicLoader>* link = m_loaders.getFirstNode(); link; link = link->m_next)
        size += kyObject::getChunkSize(link->m_item, adapter);
    return size;
}
