#ifndef KYROISHARED_H
#define KYROISHARED_H

// What the region-of-interest node and the load dependency group share: the
// forwarding of load states to a dependency manager, the publishing of the
// manager's mask through the context's force-LOD mask, and the big-endian
// fields of the region records.

#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyDynamicLoadingState.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kyRoiDependancyInterface.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <atomic>

namespace kyRoiShared {

/// Subtracts 1 from value, never below 0.
inline bool decrementFloor(std::atomic<unsigned int>& value)
{
    unsigned int seen = value.load();
    while (seen > 0) {
        if (value.compare_exchange_weak(seen, seen - 1))
            return seen == 1;
    }
    return false;
}

/// A dependant's reaction to a load state of one of its loaders: a queued
/// load raises the pending count (telling the manager of the first), a
/// completed or withdrawn one lowers it (telling the manager of the last);
/// notifications of completion without a pending load are ignored.
inline void forwardLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, std::atomic<unsigned int>& pending,
                             kyRoiDependancyInterface* manager)
{
    if (state == KY_DYNAMIC_QUEUED) {
        if (manager && pending.load() == 0)
            manager->setDependancy(true);
        if (manager)
            manager->addDependancy(loader);
        ++pending;
        return;
    }
    if (state != KY_DYNAMIC_LOADED && state != KY_DYNAMIC_UNLOAD_NOT_LOADED)
        return;
    if (pending.load() == 0)
        return;
    if (manager)
        manager->removeDependancy(loader);
    if (decrementFloor(pending) && manager)
        manager->setDependancy(false);
}

/// Saves the force-LOD mask and publishes the manager's (0 without one).
inline void pushMask(kyContext* context, kyRoiDependancyInterface* manager)
{
    context->getForceLodMaskStack().push(context->getForceLodMask());
    context->setForceLodMask(manager ? manager->getDependancyMask() : 0u);
}

/// Restores the saved mask; an unbalanced pop warns and leaves no mask.
inline void popMask(kyContext* context)
{
    kyQueue<unsigned int>& stack = context->getForceLodMaskStack();
    if (stack.isEmpty()) {
        kyMessage::message(KY_MESSAGE_WARNING, "kyQueue:pop out of data");
        context->setForceLodMask(0);
        return;
    }
    context->setForceLodMask(stack.pop());
}

/// Takes a new manager: a reference to the new one first, then the old goes.
inline void setManager(kyRefPointer<kyRoiDependancyInterface>& slot, kyRoiDependancyInterface* manager)
{
    if (slot.get() == manager)
        return;
    slot = manager;
}

/// The copy-mode rule of a copied reference: a clone when the object asks
/// for deep copies, else the same object shared.
template <class T>
inline void copyByMode(kyRefPointer<T>& slot, T* object)
{
    if (object && object->useDeepCopy())
        slot = static_cast<T*>(object->clone());
    else
        slot = object;
}

/// Subscribes copy to every loader original is subscribed to: a list of
/// loaders that did not know of the copy would outlive them.
inline void subscribeLike(kyDynamicLoaderInfoInterface* copy, const kyDynamicLoaderInfoInterface& original)
{
    const kyList<kyDynamicLoader> loaders(original.getSubscribedLoaders());
    for (kyListNode<kyDynamicLoader>* link = loaders.getFirstNode(); link; link = link->m_next)
        link->m_item->addSubscriber(copy);
}

/// The manager chunk and the subscriptions (written under their locks).
inline void writeDependency(kySerializeAdapter* adapter, kyRoiDependancyInterface* manager,
                            kyDynamicLoaderInfoInterface& subscriptions)
{
    kyObject::writeObject(manager, adapter, 0, kyString(), true);
    subscriptions.lockSubscriptions();
    subscriptions.kyDynamicLoaderInfoInterface::write(adapter);
    subscriptions.unLockSubscriptions();
}

/// The manager chunk back, kept only when it is a dependency manager; then
/// the subscriptions, whose locks the caller gives back after its last field.
inline void readDependency(kySerializeAdapter* adapter, kyRefPointer<kyRoiDependancyInterface>& slot,
                           kyDynamicLoaderInfoInterface& subscriptions)
{
    // A chunk's head needs at least 4 bytes.
    if (adapter->length() >= 4) {
        kyRefPointer<kyObject> object(kyObject::readObject(adapter, 0, kyString(), true));
        if (object && object->isOfType(kyRoiDependancyInterface::getClassType()))
            setManager(slot, static_cast<kyRoiDependancyInterface*>(object.get()));
    }
    subscriptions.kyDynamicLoaderInfoInterface::read(adapter);
}

template <class T>
inline void putBig(kySerializeAdapter* adapter, const T& value)
{
    kySerializeBinary<T>(value, true).write(adapter);
}

/// Reads a big-endian value when sizeof(T) bytes remain.
template <class T>
inline bool takeBig(kySerializeAdapter* adapter, T& value)
{
    if (adapter->length() < sizeof(T))
        return false;
    kySerializeBinary<T> field(true);
    field.read(adapter);
    value = field.m_value;
    return true;
}

} // namespace kyRoiShared

#endif
