#ifndef KYREFLIST_H
#define KYREFLIST_H

#include "kyList.h"
#include "kyRefPointer.h"

/// The list of reference-counted items: it takes a reference on
/// every item that enters and releases it when the item leaves. Copies follow
/// each item's copy rule: clone() when useDeepCopy() is true, else the same
/// object with one more reference. With keep last removed on, the most
/// recently removed item stays alive until the next removal or clear(), so
/// the pointer that remove() or removeFirst() returned stays valid.
template <class T>
class kyRefList : public kyList<T>
{
public:
    kyRefList() : m_lastRemoved(), m_keepLastRemoved(0) {}
    /// Clones or shares every item by its copy rule; last removed starts
    /// empty and keep last removed off.
    kyRefList(const kyRefList& source) : kyList<T>(), m_lastRemoved(), m_keepLastRemoved(0)
    {
        this->copyFrom(source);
    }
    /// The list copy algorithm (items cloned or shared by their copy rule);
    /// also takes over the source's last removed item (as kyRefPointer
    /// assignment, never a clone) and its keep-last-removed flag.
    kyRefList& operator=(const kyRefList& source)
    {
        if (&source != this) {
            this->copyFrom(source);
            m_lastRemoved = source.m_lastRemoved.get();
            m_keepLastRemoved = source.m_keepLastRemoved;
        }
        return *this;
    }
    /// Clears here, where this class's onRemove still runs, so every item is
    /// released (an empty list only lets go of the last removed item).
    ~kyRefList() override
    {
        if (this->m_first)
            kyList<T>::clear();
        m_lastRemoved = nullptr;
    }

    /// Releases every item (through onRemove), then the last removed item.
    void clear() override
    {
        kyList<T>::clear();
        m_lastRemoved = nullptr;
    }
    void onInsert(T* item) override
    {
        if (item)
            item->ref();
    }
    void onRemove(T* item) override
    {
        // kyRefPointer assignment refs the new item before it unrefs the old one.
        if (m_keepLastRemoved && item != m_lastRemoved.get())
            m_lastRemoved = item;
        if (item)
            item->unref();
    }
    /// clone() of a deep-copy item, else the item itself (shared).
    T* copyItem(T* item) override
    {
        if (!item)
            return nullptr;
        if (item->useDeepCopy())
            return static_cast<T*>(item->clone());
        return item;
    }
    /// Sets the copy mode of every item in link order, stopping at the first null item.
    virtual void setCopyMode(const kyCopyMode& mode)
    {
        for (typename kyList<T>::Node* node = this->m_first; node && node->m_item; node = node->m_next)
            node->m_item->setCopyMode(mode);
    }

    /// Keep last removed: off in a new list; the owner switches it on.
    void setKeepLastRemoved(bool on) { m_keepLastRemoved = on ? 1 : 0; }
    bool getKeepLastRemoved() const { return m_keepLastRemoved != 0; }
    /// The item held since the latest removal, or null.
    T* getLastRemoved() const { return m_lastRemoved.get(); }

protected:
    kyRefPointer<T> m_lastRemoved;
    unsigned char m_keepLastRemoved;
};

#endif
