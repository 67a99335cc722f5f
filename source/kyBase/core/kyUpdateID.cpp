/*
 * Keeps change counters that consumers poll, and recycles identifiers. An object starts from an
 * address-based update ID and raises it with updateID(mask), which also ORs the mask into the
 * entry of each known consumer. A consumer compares the ID with the one stored in its lookup, then
 * tests its bits with checkFeature and clears them with resetFeatureMask.
 */
#include "kyUpdateID.h"

#include <cstdint>

namespace {
unsigned int addressID(const void* object)
{
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(object));
}

// Consumer arrays grow in steps of 4, and the free-ID queue in steps of 100.
constexpr unsigned int kConsumerChunk = 4;
constexpr unsigned int kFreeIDChunk = 100;
// IDs are made 50 at a time when none is free.
constexpr unsigned int kIDBatch = 50;
} // namespace

kyUpdateIDInterface::kyUpdateIDInterface(const kyUpdateIDInterface& /*other*/) : m_updateID(addressID(this)) {}

kyUpdateIDInterface& kyUpdateIDInterface::operator=(const kyUpdateIDInterface& /*other*/)
{
    m_updateID = addressID(this);
    return *this;
}

kyUpdateIDFeatureInterface::kyUpdateIDFeatureInterface()
    : m_updateID(addressID(this)), m_featureMasks(kConsumerChunk)
{
    m_featureMasks.setCapacity(kConsumerChunk);
}

void kyUpdateIDFeatureInterface::updateID(unsigned int mask)
{
    ++m_updateID;
    const unsigned int count = m_featureMasks.getSize();
    // Bits pile up until a consumer resets them: changes 1 and 4 since its last reset leave 5 in
    // its entry.
    for (unsigned int i = 0; i < count; ++i)
        m_featureMasks[i] = m_featureMasks[i] | mask;
}

void kyUpdateIDFeatureInterface::setFeatureMask(unsigned int mask)
{
    const unsigned int count = m_featureMasks.getSize();
    for (unsigned int i = 0; i < count; ++i)
        m_featureMasks[i] = mask;
}

bool kyUpdateIDFeatureInterface::checkFeature(unsigned int mask, unsigned int index)
{
    return (static_cast<unsigned int>(m_featureMasks[index]) & mask) != 0;
}

void kyUpdateIDFeatureInterface::resetFeatureMask(unsigned int mask, unsigned int index)
{
    m_featureMasks[index] = m_featureMasks[index] & ~mask;
}

kyLookupUpdateID::kyLookupUpdateID() : m_updateIDs(kConsumerChunk)
{
    m_updateIDs.setCapacity(kConsumerChunk);
}

unsigned int kyLookupUpdateID::getUpdateID(unsigned int index)
{
    return m_updateIDs[index];
}

void kyLookupUpdateID::setUpdateID(unsigned int index, unsigned int id)
{
    m_updateIDs[index] = id;
}

void kyLookupUpdateID::clear()
{
    kyInitValue<unsigned int, 0u>* ids = m_updateIDs.getData();
    // Runs over the capacity rather than the size, so entries that are allocated but not used yet
    // become 0 too.
    const unsigned int capacity = m_updateIDs.getCapacity();
    for (unsigned int i = 0; i < capacity; ++i)
        ids[i] = 0u;
}

kyUniqueIDManager::kyUniqueIDManager() : m_freeIDs(KY_QUEUE_STACK, kFreeIDChunk), m_nextBase(0) {}

kyUniqueIDManager::~kyUniqueIDManager() = default;

unsigned int kyUniqueIDManager::allocateID()
{
    if (m_freeIDs.isEmpty()) {
        // The first batch sets the base to 50 and pushes 49 down to 0, so the stack pops 0 first;
        // the second pushes 99 down to 50.
        m_nextBase += kIDBatch;
        for (unsigned int i = 1; i <= kIDBatch; ++i)
            m_freeIDs.push(m_nextBase - i);
    }
    return m_freeIDs.pop();
}

void kyUniqueIDManager::freeID(unsigned int id)
{
    m_freeIDs.push(id);
}
