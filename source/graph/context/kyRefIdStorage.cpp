/*
 * Collects names under one mutex, so that threads releasing objects and the thread deleting the
 * names can share the stack; each method that adds, takes or counts names holds the lock for its
 * whole work.
 */
#include "kyRefIdStorage.h"

#include "kyBodyGuard.h"

KY_DEFINE_TYPE(kyRefIdStorage, kyReference);

kyRefIdStorage::kyRefIdStorage() : m_mutex(), m_ids(KY_QUEUE_STACK, 1000)
{
}

kyRefIdStorage::~kyRefIdStorage() = default;

void kyRefIdStorage::addID(unsigned int id)
{
    kyBodyGuard guard(m_mutex);
    m_ids.push(id);
}

void kyRefIdStorage::addIDs(const unsigned int* ids, unsigned int count)
{
    if (!ids)
        return;
    kyBodyGuard guard(m_mutex);
    for (unsigned int i = 0; i < count; ++i)
        m_ids.push(ids[i]);
}

bool kyRefIdStorage::getID(unsigned int& id)
{
    // Test and pop share one lock, so no other taker can empty the stack in between.
    kyBodyGuard guard(m_mutex);
    if (m_ids.isEmpty())
        return false;
    id = m_ids.pop();
    return true;
}

unsigned int kyRefIdStorage::takeAll(kyDynamicArray<unsigned int>& names)
{
    kyBodyGuard guard(m_mutex);
    const unsigned int count = m_ids.getSize();
    names.setSize(count);
    // Popping reverses the order: names added as 5, 6, 7 arrive as 7, 6, 5.
    for (unsigned int i = 0; i < count; ++i)
        names[i] = m_ids.pop();
    return count;
}

unsigned int kyRefIdStorage::getSize() const
{
    kyBodyGuard guard(m_mutex);
    return m_ids.getSize();
}
