/*
 * Keeps vertex attribute lists in a linked list, which insert orders by ascending list index with
 * one list per index. Three flags record which bindings occur among them, so the activation
 * methods can return without walking the lists when there is nothing to do. insert, remove and
 * removeAll recompute the flags after changing the lists. In drawing, activateOverall and
 * deactivate bracket the per-vertex lists, while activatePerPrim serves single primitives. write,
 * read and getDataSize share one record layout and must change together.
 */
#include "kyVertexAttributeManager.h"

#include "implementation/kyGraphStream.h"
#include "kySerializeAdapter.h"

// --- kyVertexAttributeManager ------------------------------------------------------------

kyVertexAttributeManager::kyVertexAttributeManager()
    : m_hasOverallBinding(0), m_hasPrimBinding(0), m_hasVertexBinding(0)
{
}

kyVertexAttributeManager::kyVertexAttributeManager(const kyVertexAttributeManager& other)
    : m_lists(other.m_lists), m_hasOverallBinding(other.m_hasOverallBinding),
      m_hasPrimBinding(other.m_hasPrimBinding), m_hasVertexBinding(other.m_hasVertexBinding)
{
}

kyVertexAttributeManager& kyVertexAttributeManager::operator=(const kyVertexAttributeManager& other)
{
    if (this != &other) {
        m_lists = other.m_lists;
        m_hasOverallBinding = other.m_hasOverallBinding;
        m_hasPrimBinding = other.m_hasPrimBinding;
        m_hasVertexBinding = other.m_hasVertexBinding;
    }
    return *this;
}

kyVertexAttributeManager::~kyVertexAttributeManager() = default;

void kyVertexAttributeManager::insert(kyVertexAttributeList* list)
{
    if (!list)
        return;
    // Held for the call: an unreferenced list must survive the replacement.
    kyRefPointer<kyVertexAttributeList> hold(list);
    // The search keeps the node before the match as well, because removal from the singly walked
    // chain is expressed relative to a predecessor.
    const unsigned int index = list->getListIndex();
    typedef kyRefList<kyVertexAttributeList>::Node Node;
    Node* beforeSame = nullptr;
    Node* same = nullptr;
    for (Node* node = m_lists.getFirstNode(); node; beforeSame = node, node = node->m_next) {
        if (node->m_item->getListIndex() == index) {
            same = node;
            break;
        }
    }
    if (same) {
        // The new list goes in after the old one, which then leaves.
        m_lists.insertAfter(same, list, index);
        // beforeSame still points at the old node, as the new one went in behind it. Replacing 3
        // in 1, 3, 5 gives 1, 3, new 3, 5 and then 1, new 3, 5. A null beforeSame means the old
        // node is the first.
        m_lists.removeAfter(beforeSame);
    } else {
        // Stops at the last node with a smaller index: inserting 4 into 1, 3, 5 ends with previous
        // at 3. It stays null for an empty chain or a new lowest index, which puts the list at the
        // front.
        Node* previous = nullptr;
        for (Node* node = m_lists.getFirstNode(); node && node->m_item->getListIndex() < index; node = node->m_next)
            previous = node;
        m_lists.insertAfter(previous, list, index);
    }
    updateBindingInfo();
}

void kyVertexAttributeManager::remove(kyVertexAttributeList* list)
{
    if (list)
        m_lists.remove(list);
    updateBindingInfo();
}

void kyVertexAttributeManager::removeAll()
{
    m_lists.clear();
    updateBindingInfo();
}

void kyVertexAttributeManager::updateBindingInfo()
{
    // Recounted from zero because one flag stands for several lists: removing one per-vertex list
    // must not clear the flag while another remains. The result is a snapshot of the bindings at
    // the time of this call.
    m_hasOverallBinding = 0;
    m_hasPrimBinding = 0;
    m_hasVertexBinding = 0;
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next) {
        switch (node->m_item->getBind()) {
        case KY_BIND_OVERALL:
            m_hasOverallBinding = 1;
            break;
        case KY_BIND_PER_PRIM:
            m_hasPrimBinding = 1;
            break;
        case KY_BIND_PER_VERTEX:
            m_hasVertexBinding = 1;
            break;
        default:
            break;
        }
    }
}

kyRefPointer<kyVertexAttributeList> kyVertexAttributeManager::getVertexAttributeList(unsigned int index) const
{
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next) {
        if (node->m_item->getListIndex() == index)
            return kyRefPointer<kyVertexAttributeList>(node->m_item);
    }
    // An index without a list gives a null pointer, so callers must test the result.
    return kyRefPointer<kyVertexAttributeList>();
}

kyArray<kyRefPointer<kyVertexAttributeList>> kyVertexAttributeManager::getVertexAttributeLists() const
{
    kyArray<kyRefPointer<kyVertexAttributeList>> lists(m_lists.getSize());
    unsigned int i = 0;
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next)
        lists[i++] = node->m_item;
    return lists;
}

void kyVertexAttributeManager::activateOverall()
{
    // Per-vertex lists are switched on here too, hence the test of both flags. Per-primitive lists
    // are left to activatePerPrim.
    if (!m_hasOverallBinding && !m_hasVertexBinding)
        return;
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next) {
        kyVertexAttributeList* list = node->m_item;
        if (list->getBind() == KY_BIND_OVERALL)
            list->activateIndex(0);
        else if (list->getBind() == KY_BIND_PER_VERTEX)
            list->activate();
    }
}

void kyVertexAttributeManager::activatePerPrim(unsigned int n)
{
    if (!m_hasPrimBinding)
        return;
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next) {
        if (node->m_item->getBind() == KY_BIND_PER_PRIM)
            node->m_item->activateIndex(n);
    }
}

void kyVertexAttributeManager::deactivate()
{
    // Only per-vertex lists were turned on with activate, so only they are turned off; the other
    // bindings went through activateIndex and are not touched.
    if (!m_hasVertexBinding)
        return;
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next) {
        if (node->m_item->getBind() == KY_BIND_PER_VERTEX)
            node->m_item->deactivate();
    }
}

// --- Record ----------------------------------------------------------------------------------

void kyVertexAttributeManager::write(kySerializeAdapter* adapter)
{
    // The flags come first, in the order overall, primitive, vertex, which read relies on.
    const unsigned char flags[3] = {m_hasOverallBinding, m_hasPrimBinding, m_hasVertexBinding};
    adapter->write(flags, 3);
    kyGraphStream::put(adapter, m_lists.getSize());
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next)
        kyObject::writeObject(node->m_item, adapter, 0, kyString(), true);
}

bool kyVertexAttributeManager::read(kySerializeAdapter* adapter)
{
    unsigned char* flags[3] = {&m_hasOverallBinding, &m_hasPrimBinding, &m_hasVertexBinding};
    for (unsigned char* flag : flags) {
        if (!kyGraphStream::take(adapter, *flag))
            return false;
    }
    // The check below widens the count to 64 bits before multiplying: 1073741824 times 4 would
    // wrap to 0 in 32 bits and pass. A length of 100 admits at most 25 lists.
    unsigned int count = 0;
    if (!kyGraphStream::take(adapter, count))
        return false;
    // Every chunk takes at least its 4-byte key: a count beyond the data
    // is no loop bound.
    if (static_cast<unsigned long long>(count) * 4 > adapter->length())
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        if (adapter->hasError())
            return false;
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
        // A null result or an object of another type is skipped without failing the read, so fewer
        // lists than the count may arrive. Appending keeps the stream's order, which write took
        // from the chain.
        if (object && object->isOfType(kyVertexAttributeList::getClassType()))
            m_lists.append(static_cast<kyVertexAttributeList*>(object));
    }
    // The loop tests for errors before each object, so a failure in the last one is caught here.
    return !adapter->hasError();
}

unsigned int kyVertexAttributeManager::getDataSize(kySerializeAdapter* adapter) const
{
    // Three flag bytes plus the four-byte list count; the loop adds the frame of each list.
    unsigned int size = 7;
    for (auto* node = m_lists.getFirstNode(); node; node = node->m_next)
        size += kyGraphStream::frameSize(node->m_item, adapter);
    return size;
}
