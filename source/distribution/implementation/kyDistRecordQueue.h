#ifndef KYDISTRECORDQUEUE_H
#define KYDISTRECORDQUEUE_H

#include "kyRefList.h"

/// A reference list that takes over all of another's records at once:
/// the links move, so no node is freed or made and no count changes.
/// Its nodes are kept for reuse once their records leave, and handed
/// back to the list the records came from, so a queue that records pass
/// through from one thread to another makes and frees no nodes once it
/// has held its largest number (the nodes are freed with the queue).
template <class T>
class kyDistRecordQueue : public kyRefList<T>
{
public:
    kyDistRecordQueue() { this->setNodeRecycling(true); }
    kyDistRecordQueue(const kyDistRecordQueue&) = delete;
    kyDistRecordQueue& operator=(const kyDistRecordQueue&) = delete;

    /// Appends every record of from, in order, and empties from; from
    /// gets this list's spare nodes when it has none of its own. Both
    /// lists' locks are held.
    void takeAll(kyDistRecordQueue& from)
    {
        if (!from.m_free) {
            from.m_free = this->m_free;
            this->m_free = nullptr;
        }
        if (!from.m_first)
            return;
        if (this->m_last)
            this->m_last->m_next = from.m_first;
        else
            this->m_first = from.m_first;
        this->m_last = from.m_last;
        this->m_count += from.m_count;
        from.m_first = nullptr;
        from.m_last = nullptr;
        from.m_count = 0;
    }
    /// Appends record with the caller's reference, which the queue
    /// keeps: no count changes.
    void appendHeld(T* record)
    {
        typename kyList<T>::Node* node = this->takeNode();
        node->m_sortValue = 0.0;
        node->m_item = record;
        node->m_next = nullptr;
        if (this->m_last)
            this->m_last->m_next = node;
        else
            this->m_first = node;
        this->m_last = node;
        ++this->m_count;
    }
    /// Unlinks the first record and hands its reference to the caller
    /// (no count changes); null when empty.
    T* takeFirstHeld()
    {
        typename kyList<T>::Node* node = this->m_first;
        if (!node)
            return nullptr;
        this->unlinkAfter(nullptr, node);
        T* record = node->m_item;
        this->releaseNode(node);
        --this->m_count;
        return record;
    }
};

#endif
