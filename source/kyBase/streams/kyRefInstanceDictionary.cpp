#include "kyRefInstanceDictionary.h"

#include <algorithm>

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
    m_numbers = other.m_numbers;
    m_numberCount = other.m_numberCount;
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

void kyRefInstanceDictionary::clear()
{
    kyRefDict<kyInstanceCompareInterface, kyReference>::clear();
    // The slots stay for the next stream, as the entries of a recycling
    // dictionary do.
    if (m_numberCount != 0) {
        std::fill(m_numbers.begin(), m_numbers.end(), Number{});
        m_numberCount = 0;
    }
}

std::size_t kyRefInstanceDictionary::numberSlot(std::uintptr_t address) const
{
    // The address's 64 KB region is scattered by Fibonacci hashing and the
    // offset within it kept: objects made one after another (a graph built
    // or read in order) take slots near each other, so that a stream's
    // look-ups walk the table nearly in order instead of missing the cache
    // on every object. Linear probing from there.
    const std::size_t mask = m_numbers.size() - 1;
    const std::size_t region = static_cast<std::size_t>(((address >> 16) * 0x9E3779B97F4A7C15ull) >> 24);
    std::size_t slot = (region + (address >> 4)) & mask;
    while (m_numbers[slot].m_address != 0 && (m_numbers[slot].m_address & ~Number::WRITTEN) != address)
        slot = (slot + 1) & mask;
    return slot;
}

void kyRefInstanceDictionary::growNumbers()
{
    std::vector<Number> old(m_numbers.empty() ? 64 : m_numbers.size() * 2);
    old.swap(m_numbers);
    for (const Number& number : old)
        if (number.m_address != 0)
            m_numbers[numberSlot(number.m_address & ~Number::WRITTEN)] = number;
}

kyRefInstanceDictionary::Number& kyRefInstanceDictionary::number(const void* object, bool& entered)
{
    if ((static_cast<std::size_t>(m_numberCount) + 1) * 4 > m_numbers.size() * 3)
        growNumbers();
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(object);
    Number& number = m_numbers[numberSlot(address)];
    entered = number.m_address == 0;
    if (entered) {
        number.m_address = address;
        number.m_chunkSize = 0;
        number.m_objectID = 0;
        ++m_numberCount;
    }
    return number;
}

kyRefInstanceDictionary::Number* kyRefInstanceDictionary::findNumber(const void* object)
{
    if (m_numberCount == 0)
        return nullptr;
    Number& number = m_numbers[numberSlot(reinterpret_cast<std::uintptr_t>(object))];
    return number.m_address != 0 ? &number : nullptr;
}
