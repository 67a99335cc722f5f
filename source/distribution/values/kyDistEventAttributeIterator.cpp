/*
 * Steps through an event's dictionary, keeping the latest element in m_current for current to
 * return.
 */
#include "kyDistEventAttributeIterator.h"

#include "implementation/kyDistValueAccess.h"

// m_event must stay declared before m_walk, whose initializer reads it.
kyDistEventAttributeIterator::kyDistEventAttributeIterator(const kyRefPointer<kyDistEvent>& event)
    : m_event(event), m_walk(m_event.get() ? &m_event->getAttributes() : nullptr), m_current(nullptr)
{
}

kyDistEventAttributeIterator::~kyDistEventAttributeIterator()
{
}

bool kyDistEventAttributeIterator::operator()()
{
    kyDictEntry<kyString, kyDistEventAttribute>* entry = m_walk.next();
    m_current = entry ? entry->getItem() : nullptr;
    return m_current != nullptr;
}

const kyDistAttribute& kyDistEventAttributeIterator::current() const
{
    // Also the result before the first step and after reset.
    return m_current ? m_current->getAttribute() : kyDistValueAccess::emptyAttribute();
}

void kyDistEventAttributeIterator::reset()
{
    m_walk.reset();
    m_current = nullptr;
}
