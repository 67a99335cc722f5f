#include "kyRefInstanceDictionary.h"

kyRefInstanceDictionary::~kyRefInstanceDictionary()
{
    // Released here, where this class's hooks still run.
    clear();
}

void kyRefInstanceDictionary::shareEntriesOf(const kyRefInstanceDictionary& other)
{
    if (&other == this)
        return;
    clear();
    if (getHashSize() != other.getHashSize() || !getBucket(0)) {
        setHashSize(other.getHashSize());
        m_hashSize = other.getHashSize();
    }
    // Entering in the other's iteration order with the same bucket count
    // rebuilds the same bucket lists: equal hashes keep their entry order.
    kyDictIterator<kyInstanceCompareInterface, kyReference> it(other);
    while (Entry* entry = it.next())
        enter(entry->m_key, entry->m_item);
}

void kyRefInstanceDictionary::reset(unsigned int hashSize)
{
    clear();
    if (hashSize == 0)
        hashSize = 1;
    if (getHashSize() != hashSize || !getBucket(0)) {
        setHashSize(hashSize);
        m_hashSize = hashSize;
    }
}

kyRefInstanceArray::~kyRefInstanceArray() = default;
