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

namespace {

/// The pointer a kyRefPointer holds, reached through the member the class
/// gives its subclasses: moving it from one element to another moves the
/// reference without counting it again.
struct HeldPointer : kyRefPointer<kyReference>
{
    static kyReference*& of(kyRefPointer<kyReference>& pointer) { return pointer.*(&HeldPointer::m_object); }
};

} // namespace

void kyRefInstanceArray::growCapacity(unsigned int n)
{
    const unsigned int size = getSize();
    if (n <= getCapacity() || n < size)
        return;
    kyDynamicArray<kyRefPointer<kyReference>> larger(getChunk());
    larger.setCapacity(n);
    larger.setSize(size);
    kyRefPointer<kyReference>* from = getData();
    kyRefPointer<kyReference>* to = larger.getData();
    for (unsigned int i = 0; i < size; ++i) {
        HeldPointer::of(to[i]) = HeldPointer::of(from[i]);
        HeldPointer::of(from[i]) = nullptr;
    }
    swap(larger);
}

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
    // Linear probing from the home slot.
    const std::size_t mask = m_numbers.size() - 1;
    std::size_t slot = homeSlot(address);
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
