#ifndef KYREFDICT_H
#define KYREFDICT_H

#include "kyDict.h"
#include "kyRefPointer.h"

/// The dictionary of reference-counted items: it takes a
/// reference on every item it stores and releases it on removal. Copies
/// follow each item's copy rule: clone() when useDeepCopy() is true, else the
/// same object with one more reference. With keep last removed on, the most
/// recently removed item stays alive until the next removal or clear().
template <class K, class T>
class kyRefDict : public kyDict<K, T>
{
public:
    typedef kyDictEntry<K, T> Entry;

    explicit kyRefDict(unsigned int hashSize = 10, bool autoGrow = true)
        : kyDict<K, T>(hashSize, autoGrow), m_lastRemoved(), m_keepLastRemoved(0)
    {
        // Growth moves would only take a reference and release it again.
        this->m_quietMovesType = &typeid(kyRefDict);
    }
    /// Clones or shares every item by its copy rule. Last removed starts
    /// empty; keep last removed, recycle entries, growth and no cache start off.
    kyRefDict(const kyRefDict& source) : kyDict<K, T>(0, false), m_lastRemoved(), m_keepLastRemoved(0)
    {
        this->m_quietMovesType = &typeid(kyRefDict);
        this->copyFrom(source);
    }
    /// The copy algorithm, then the source's last removed item (as
    /// kyRefPointer assignment, never a clone) and keep-last-removed flag.
    kyRefDict& operator=(const kyRefDict& source)
    {
        if (&source != this) {
            this->copyFrom(source);
            m_lastRemoved = source.m_lastRemoved.get();
            m_keepLastRemoved = source.m_keepLastRemoved;
        }
        return *this;
    }
    /// Clears here, where this class's onRemove still runs, so every item is released.
    ~kyRefDict() override { kyRefDict::clear(); }

    /// Releases every item, then the last removed item.
    void clear() override
    {
        kyDict<K, T>::clear();
        m_lastRemoved = nullptr;
    }
    /// Sets the copy mode of every non-null item, in iteration order.
    virtual void setCopyMode(const kyCopyMode& mode)
    {
        kyDictIterator<K, T> it(*this);
        while (Entry* entry = it.next()) {
            if (entry->m_item)
                entry->m_item->setCopyMode(mode);
        }
    }

    /// Keep last removed: off in a new dictionary; the owner switches it on.
    void setKeepLastRemoved(bool on) { m_keepLastRemoved = on ? 1 : 0; }
    bool getKeepLastRemoved() const { return m_keepLastRemoved != 0; }
    /// The item held since the latest removal, or null.
    T* getLastRemoved() const { return m_lastRemoved.get(); }

protected:
    void onInsert(Entry* /*entry*/, T* item) override
    {
        if (item)
            item->ref();
    }
    /// Growth moves entries through onInsert and onRemove too (one reference
    /// gained, one lost); such a move is no removal, so it leaves last removed alone.
    void onRemove(Entry* /*entry*/, T* item) override
    {
        if (m_keepLastRemoved && !this->isRehashing() && item != m_lastRemoved.get())
            m_lastRemoved = item;
        if (item)
            item->unref();
    }
    /// A new entry with the same key and hash holding clone() of a deep-copy item, else the item itself.
    Entry* copyEntry(Entry* entry) override
    {
        if (!entry)
            return nullptr;
        T* item = entry->m_item;
        if (item && item->useDeepCopy())
            item = static_cast<T*>(item->clone());
        return this->createEntry(entry->m_key, item, entry->m_hash);
    }

    kyRefPointer<T> m_lastRemoved;
    unsigned char m_keepLastRemoved;
};

#endif
