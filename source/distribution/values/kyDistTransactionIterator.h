#ifndef KYDISTTRANSACTIONITERATOR_H
#define KYDISTTRANSACTIONITERATOR_H

#include "kyDistTransaction.h"
#include "kyDistributionExport.h"
#include "kyRefPointer.h"

/// Walks the attributes of a transaction in its dictionary's order. It holds
/// no reference: the transaction must outlive it, and must not change during
/// the walk except through remove().
class KYDISTRIBUTION_EXPORT kyDistTransactionIterator
{
public:
    /// Both stand before the first attribute.
    explicit kyDistTransactionIterator(const kyRefPointer<kyDistTransaction>& transaction);
    explicit kyDistTransactionIterator(const kyDistTransaction& transaction);
    ~kyDistTransactionIterator();

    /// Moves to the next attribute; true while there is one.
    bool operator()();
    /// The current attribute (an empty attribute when there is none).
    const kyDistAttribute& current() const;
    /// Stands before the first attribute again.
    void reset();
    /// False when the transaction is read-only or there is no current
    /// attribute; else removes and deletes the current attribute, and the
    /// next step moves to the one that followed it.
    bool remove();

private:
    typedef kyDistTransaction::AttributeDictionary::Entry Entry;
    typedef kyListNode<Entry> Node;

    kyDistTransactionIterator(const kyDistTransactionIterator&) = delete;
    kyDistTransactionIterator& operator=(const kyDistTransactionIterator&) = delete;

    kyDistTransaction* m_transaction;
    /// The bucket walked, the last node reached in it (null: before its
    /// first) and the node handed out (null when none).
    unsigned int m_bucket;
    Node* m_position;
    Node* m_current;
};

#endif
