#include "kyUserDataDictionary.h"

kyUserDataDictionary::kyUserDataDictionary(kyObject* owner) : kyDict<kyString, kyUserData>(0, true), m_owner(owner)
{
    useInlineStorage(m_storage);
}

kyUserDataDictionary::~kyUserDataDictionary()
{
    // Cleared here, where this class's hooks still detach the entries; the
    // table and entry chunks go while their storage, a member, is still there.
    clear();
    dropInlineStorage();
}

bool kyUserDataDictionary::containsEntry(const kyString& name, const kyUserData* data) const
{
    if (m_count == 0 || m_tableSize == 0)
        return false;
    const unsigned int hash = name.hash();
    for (const Bucket::Node* node = m_buckets[hash % m_tableSize].getFirstNode(); node; node = node->m_next) {
        const Entry* entry = node->m_item;
        if (!entry || entry->m_hash != hash)
            continue;
        if (entry->m_item == data && entry->m_key == name)
            return true;
    }
    return false;
}

void kyUserDataDictionary::onInsert(Entry* entry, kyUserData* item)
{
    // A growth step moves every entry into a new table; that is no new attachment.
    if (item && !isRehashing())
        item->onAttach(m_owner, entry->m_key);
}

void kyUserDataDictionary::onRemove(Entry* entry, kyUserData* item)
{
    if (item && !isRehashing())
        item->onDetach(m_owner, entry->m_key);
}
