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

    kyDistOwningDict(unsigned int hashSize, bool autoGrow) : kyDict<kyString, T>(hashSize, autoGrow)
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

protected:
    void onRemove(Entry* /*entry*/, T* item) override
    {
        if (!this->isRehashing())
            delete item;
    }
};

#endif
