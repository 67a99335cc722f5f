/*
 * Steps through a set's linked nodes, holding a borrowed set pointer and a position, and returns
 * entries without taking a reference.
 */
#include "kyDistNotificationSetIterator.h"

kyDistNotificationSetIterator::kyDistNotificationSetIterator(const kyDistNotificationSet& set)
    : m_set(&set), m_current(nullptr), m_previous(nullptr)
{
}

kyDistNotificationSetIterator::~kyDistNotificationSetIterator()
{
}

kyDistNotificationData* kyDistNotificationSetIterator::operator()()
{
    m_previous = m_current;
    // Null means both unstarted and finished, so a call after the end yields the first entry.
    m_current = m_current ? m_current->m_next : m_set->getEntries().getFirstNode();
    return m_current ? m_current->m_item : nullptr;
}

kyDistNotificationData* kyDistNotificationSetIterator::current() const
{
    return m_current ? m_current->m_item : nullptr;
}

void kyDistNotificationSetIterator::reset()
{
    m_current = nullptr;
    m_previous = nullptr;
}
