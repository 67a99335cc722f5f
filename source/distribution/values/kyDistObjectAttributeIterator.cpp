/*
 * Ties the object's lock to the progress of a dictionary walk: m_locked records that one unLock is
 * still owed, and the walk's end, the destructor and reset() go by it to keep the calls paired.
 */
#include "kyDistObjectAttributeIterator.h"

#include "implementation/kyDistValueAccess.h"

kyDistObjectAttributeIterator::kyDistObjectAttributeIterator(const kyRefPointer<kyDistObject>& object)
    : m_object(object.get()), m_walk(object.get() ? &object->getAttributes() : nullptr), m_current(nullptr),
      m_locked(false)
{
    if (m_object) {
        m_object->lock();
        m_locked = true;
        // The dictionary is walked from its state under the lock.
        m_walk.reset();
    }
}

kyDistObjectAttributeIterator::~kyDistObjectAttributeIterator()
{
    // m_object is destroyed only after this body, so the object still exists during unLock.
    if (m_locked)
        m_object->unLock();
    m_locked = false;
}

bool kyDistObjectAttributeIterator::operator()()
{
    // Cleared first, so no attribute stays reachable here once the lock is given back.
    m_current = nullptr;
    if (!m_locked)
        return false;
    if (kyDictEntry<kyString, kyDistObjectAttribute>* entry = m_walk.next()) {
        m_current = entry->getItem();
        return true;
    }
    m_locked = false;
    m_object->unLock();
    return false;
}

const kyDistAttribute& kyDistObjectAttributeIterator::current() const
{
    return m_current ? m_current->getAttribute() : kyDistValueAccess::emptyAttribute();
}

kyDistObjectAttribute* kyDistObjectAttributeIterator::currentObjectAttribute() const
{
    return m_current;
}

void kyDistObjectAttributeIterator::reset()
{
    m_current = nullptr;
    if (!m_object)
        return;
    // A reset in mid-walk keeps the lock it has; a second lock() would get only one unLock.
    if (!m_locked) {
        m_object->lock();
        m_locked = true;
    }
    m_walk.reset();
}
