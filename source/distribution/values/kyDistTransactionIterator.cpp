/*
 * Walks a bucketed dictionary with a bucket number and the last node reached in it. Stepping,
 * reading and removal share this state: m_position says where the walk goes on, m_current which
 * node may be read or removed. Removal moves m_position back, so the next step needs no special
 * case.
 */
#include "kyDistTransactionIterator.h"

#include "implementation/kyDistValueAccess.h"

kyDistTransactionIterator::kyDistTransactionIterator(const kyRefPointer<kyDistTransaction>& transaction)
    : m_transaction(transaction.get()), m_bucket(0), m_position(nullptr), m_current(nullptr)
{
}

kyDistTransactionIterator::kyDistTransactionIterator(const kyDistTransaction& transaction)
    : m_transaction(const_cast<kyDistTransaction*>(&transaction)), m_bucket(0), m_position(nullptr),
      m_current(nullptr)
{
}

kyDistTransactionIterator::~kyDistTransactionIterator()
{
}

bool kyDistTransactionIterator::operator()()
{
    m_current = nullptr;
    if (!m_transaction)
        return false;
    const kyDistTransaction::AttributeDictionary& attributes = m_transaction->getAttributes();
    for (;;) {
        const kyDistTransaction::AttributeDictionary::Bucket* bucket = attributes.getBucket(m_bucket);
        if (!bucket)
            return false;
        // With buckets [A, B], [] and [C], the steps give A, B and C; the empty bucket is passed
        // inside the loop.
        Node* next = m_position ? m_position->m_next : bucket->getFirstNode();
        if (!next) {
            ++m_bucket;
            m_position = nullptr;
            continue;
        }
        m_position = next;
        // m_position has already moved, so a node without an item is passed over and not met
        // again.
        if (!next->m_item)
            continue;
        m_current = next;
        return true;
    }
}

const kyDistAttribute& kyDistTransactionIterator::current() const
{
    return m_current ? *m_current->m_item->getItem() : kyDistValueAccess::emptyAttribute();
}

void kyDistTransactionIterator::reset()
{
    m_bucket = 0;
    m_position = nullptr;
    m_current = nullptr;
}

bool kyDistTransactionIterator::remove()
{
    if (!m_transaction || !m_transaction->isEditable() || !m_current)
        return false;
    kyDistTransaction::AttributeDictionary& attributes = m_transaction->getAttributes();
    Node* node = m_current;
    // Step back to the node before the removed one, so that the walk goes on
    // with the node that followed it.
    Node* previous = nullptr;
    for (Node* n = attributes.getBucket(m_bucket)->getFirstNode(); n && n != node; n = n->m_next)
        previous = n;
    // The key is copied because erase() takes away the entry that holds it.
    const kyString name = node->m_item->getKey();
    attributes.erase(name, node->m_item->getItem());
    // Removing B from A, B, C leaves A here, and the next step gives C; removing A leaves null,
    // and the bucket's new first node follows.
    m_position = previous;
    m_current = nullptr;
    return true;
}
