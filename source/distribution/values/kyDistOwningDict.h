#ifndef KYDISTOWNINGDICT_H
#define KYDISTOWNINGDICT_H

#include "kyDict.h"
#include "kyString.h"

#include <typeinfo>

/// A name-keyed dictionary that owns its items: an item is deleted when its
/// entry is removed or cleared, and with the dictionary. Growth relinks the
/// entries without announcing the moves, so nothing is deleted then. Events
/// and transactions keep their attributes in one. Look-ups write nothing (no
/// last-found cache): several client threads read a sent event at once.
template <class T>
class kyDistOwningDict : public kyDict<kyString, T>
{
public:
    typedef kyDictEntry<kyString, T> Entry;

    kyDistOwningDict(unsigned int hashSize, bool autoGrow) : kyDict<kyString, T>(hashSize, autoGrow), m_keepItems(false)
    {
        this->m_quietMovesType = &typeid(kyDistOwningDict);
        this->setNoCache(true);
    }
    kyDistOwningDict(const kyDistOwningDict&) = delete;
    kyDistOwningDict& operator=(const kyDistOwningDict&) = delete;
    /// Clears here, where this class's onRemove still runs.
    ~kyDistOwningDict() override { kyDistOwningDict::clear(); }

    void clear() override { kyDict<kyString, T>::clear(); }

    /// Removes the entry that holds item and deletes item; false when no
    /// entry under name holds it.
    bool erase(const kyString& name, T* item) { return item && this->remove(name, item) != nullptr; }

    /// Empties the dictionary without deleting the items: they are appended
    /// to items (a std::vector<T*> or the like) in the walk's order and
    /// belong to the caller. The bucket
    /// table then has hashSize buckets again (a table that grew is replaced;
    /// the entries' memory stays for the next entries), so that entering
    /// anew places entries as in a new dictionary of hashSize buckets.
    template <class Items>
    void takeItems(Items& items, unsigned int hashSize)
    {
        kyDictIterator<kyString, T> walk(*this);
        while (Entry* entry = walk.next())
            items.push_back(entry->getItem());
        m_keepItems = true;
        kyDistOwningDict::clear();
        m_keepItems = false;
        if (this->getHashSize() != hashSize) {
            this->setHashSize(hashSize);
            this->m_hashSize = hashSize;
        }
    }

protected:
    void onRemove(Entry* /*entry*/, T* item) override
    {
        if (!this->isRehashing() && !m_keepItems)
            delete item;
    }

private:
    /// Set while takeItems empties the dictionary.
    bool m_keepItems;
};

#endif
