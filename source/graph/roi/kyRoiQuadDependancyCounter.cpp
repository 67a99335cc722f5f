/*
 * Ties each loader slot to the mask bit of the same number and moves that bit as the slot's loader
 * starts and ends loads. Slots have to be filled with setLoader or read before loads are reported,
 * since a loader found in no slot changes nothing. setDependancy keeps its empty default here, so
 * only notifications that name a loader count. Slots and mask are separate atomics with no common
 * lock.
 */
#include "kyRoiQuadDependancyCounter.h"

#include "kyDynamicLoader.h"
#include "kyRefPointer.h"
#include "implementation/kyGraphStream.h"

KY_DEFINE_TYPE(kyRoiQuadDependancyCounter, kyRoiDependancyInterface);

namespace {
/// The first version whose record holds the fifth slot.
constexpr unsigned int kyQuadVersionFifthSlot = 16;

// Keeps write, read and getDataSize on the same slot count: version 15 gives 4 slots, version 16
// gives 5, and no adapter counts as an old one.
unsigned int kyQuadStoredSlots(kySerializeAdapter* adapter)
{
    return adapter && adapter->getAdapterVersion() >= kyQuadVersionFifthSlot ? 5u : 4u;
}
} // namespace

kyRoiQuadDependancyCounter::kyRoiQuadDependancyCounter() = default;

kyRoiQuadDependancyCounter::kyRoiQuadDependancyCounter(const kyRoiQuadDependancyCounter& other)
    : kyRoiDependancyInterface(other), m_mask(other.m_mask.load())
{
    for (unsigned int i = 0; i < SLOTS; ++i)
        m_loaders[i] = other.m_loaders[i].load();
}

kyReference* kyRoiQuadDependancyCounter::clone() const
{
    return new kyRoiQuadDependancyCounter(*this);
}

unsigned int kyRoiQuadDependancyCounter::slotOf(const kyDynamicLoader* loader) const
{
    for (unsigned int i = 0; i < SLOTS; ++i)
        if (m_loaders[i].load() == loader)
            return i;
    return SLOTS;
}

void kyRoiQuadDependancyCounter::addDependancy(kyDynamicLoader* loader)
{
    // Null is kept out of the search because an empty slot holds null and would match.
    const unsigned int slot = loader ? slotOf(loader) : SLOTS;
    // Slot 2 sets 1u << 2, which is 4. The atomic or leaves bits changed by other threads intact,
    // and adding the same loader twice has no further effect.
    if (slot < SLOTS)
        m_mask.fetch_or(1u << slot);
}

void kyRoiQuadDependancyCounter::removeDependancy(kyDynamicLoader* loader)
{
    const unsigned int slot = loader ? slotOf(loader) : SLOTS;
    // Bits do not count loads, so one removal clears the slot after any number of adds: mask 6
    // without slot 2 becomes 2.
    if (slot < SLOTS)
        m_mask.fetch_and(~(1u << slot));
}

void kyRoiQuadDependancyCounter::setLoader(kyRoiQuadDependancyChild child, kyDynamicLoader* loader)
{
    if (child >= SLOTS)
        return;
    m_loaders[child] = loader;
    // A fresh mask of 15 becomes 14 after a loader goes into slot 0 and 12 after one goes into
    // slot 1. Storing null leaves the bit as it is.
    if (loader)
        m_mask.fetch_and(~(1u << child));
}

kyDynamicLoader* kyRoiQuadDependancyCounter::getLoader(kyRoiQuadDependancyChild child) const
{
    return child < SLOTS ? m_loaders[child].load() : nullptr;
}

void kyRoiQuadDependancyCounter::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyGraphStream::put(adapter, m_mask.load());
    const unsigned int slots = kyQuadStoredSlots(adapter);
    // Empty slots are written too, because read tells a chunk's slot by its position alone.
    for (unsigned int i = 0; i < slots; ++i)
        kyObject::writeObject(m_loaders[i].load(), adapter, 0, kyString(), true);
}

void kyRoiQuadDependancyCounter::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    unsigned int mask = 0;
    if (kyGraphStream::take(adapter, mask))
        m_mask = mask;
    const unsigned int slots = kyQuadStoredSlots(adapter);
    // When the data ends early, the remaining slots keep their loaders and the bits of the stored
    // mask.
    for (unsigned int i = 0; i < slots && adapter->length() >= 4; ++i) {
        kyRefPointer<kyObject> object(kyObject::readObject(adapter, 0, kyString(), true));
        if (!object || !object->isOfType(kyDynamicLoader::getClassType()))
            continue;
        // The stream's instance table keeps the loader alive with the scene
        // that holds it; the slot holds no reference of its own.
        kyDynamicLoader* loader = static_cast<kyDynamicLoader*>(object.get());
        m_loaders[i] = loader;
        // The loader's present state replaces the stored bit, which describes the moment of
        // writing.
        if (loader->isInLoadProgress())
            m_mask.fetch_or(1u << i);
        else
            m_mask.fetch_and(~(1u << i));
    }
}

unsigned int kyRoiQuadDependancyCounter::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyObject::getDataSize(adapter) + 4u;
    const unsigned int slots = kyQuadStoredSlots(adapter);
    for (unsigned int i = 0; i < slots; ++i)
        size += kyGraphStream::frameSize(m_loaders[i].load(), adapter);
    return size;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyRoiQuadDependancyCounterFactoryRegistered = (kyObject::registerFactoryObject(new kyRoiQuadDependancyCounter), true);
} // namespace
