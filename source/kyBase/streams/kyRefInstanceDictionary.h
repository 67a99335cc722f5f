#ifndef KYREFINSTANCEDICTIONARY_H
#define KYREFINSTANCEDICTIONARY_H

#include "kyBaseExport.h"
#include "kyCompareInterface.h"
#include "kyDynamicArray.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// The writing side of an object stream's numbering: object address to the
/// record the stream keeps for that object. 100 buckets, no automatic growth,
/// last-found cache on; entered items are referenced, removed ones released.
///
/// The object stream itself keeps what it knows of each object it writes in
/// a flat table beside the entries (numbers below): 16 bytes a slot, open
/// addressed by the object's address. Copies, sharing and clearing treat it
/// as the entries.
class KYBASE_EXPORT kyRefInstanceDictionary : public kyRefDict<kyInstanceCompareInterface, kyReference>
{
public:
    static constexpr unsigned int DEFAULT_HASH_SIZE = 100;

    /// What the writing stream knows of one object: the chunk size worked
    /// out for it and, once its full chunk is written, its identifier.
    class Number
    {
    public:
        const void* getObject() const { return reinterpret_cast<const void*>(m_address & ~WRITTEN); }
        bool isWritten() const { return (m_address & WRITTEN) != 0; }
        void setWritten(unsigned int objectID)
        {
            m_address |= WRITTEN;
            m_objectID = objectID;
        }
        unsigned int getObjectID() const { return m_objectID; }

    private:
        friend class kyRefInstanceDictionary;
        /// Objects lie at even addresses: the lowest bit tells whether the full chunk was written.
        static constexpr std::uintptr_t WRITTEN = 1;
        std::uintptr_t m_address; ///< 0: a free slot
        unsigned int m_objectID;

    public:
        // After the address, so that a slot takes 16 bytes.
        unsigned int m_chunkSize;
    };
    static_assert(sizeof(std::uintptr_t) != 8 || sizeof(Number) == 16, "a number slot takes 16 bytes");

    explicit kyRefInstanceDictionary(unsigned int hashSize = DEFAULT_HASH_SIZE)
        : kyRefDict<kyInstanceCompareInterface, kyReference>(hashSize, false)
    {
    }
    /// Follows the copy rules of kyRefDict (items that ask for deep copies are cloned).
    kyRefInstanceDictionary(const kyRefInstanceDictionary& other) = default;
    ~kyRefInstanceDictionary() override;

    /// Makes this dictionary hold the other's entries in the same buckets and
    /// order, referencing the same objects (never cloning them).
    void shareEntriesOf(const kyRefInstanceDictionary& other);
    /// Empties the dictionary and gives it hashSize (> 0) buckets: what
    /// assigning a new kyRefInstanceDictionary(hashSize) leaves, without
    /// building and copying a second table.
    void reset(unsigned int hashSize);
    /// Also forgets the numbers.
    void clear() override;

    /// The number of object (not null, at an even address), entered with
    /// chunk size 0 and not written when there was none (entered is set
    /// then). The reference stays good until the next number is entered.
    Number& number(const void* object, bool& entered);
    /// The number of object, or null when it has none.
    Number* findNumber(const void* object);
    /// How many objects have a number.
    unsigned int getNumberCount() const { return m_numberCount; }
    /// The slots there are; numbers move only when this changes.
    std::size_t getNumberCapacity() const { return m_numbers.size(); }
    /// Starts fetching the slot where the number of object is looked for
    /// first, so that looking up several objects waits on the cache once
    /// for all of them instead of once for each in turn.
    void prefetchNumber(const void* object) const
    {
        if (!m_numbers.empty())
            __builtin_prefetch(&m_numbers[homeSlot(reinterpret_cast<std::uintptr_t>(object))], 1);
    }

private:
    /// The slot where probing for address starts. The address's 64 KB region
    /// is scattered by Fibonacci hashing and the offset within it kept:
    /// objects made one after another (a graph built or read in order) take
    /// slots near each other, so that a stream's look-ups walk the table
    /// nearly in order instead of missing the cache on every object.
    std::size_t homeSlot(std::uintptr_t address) const
    {
        const std::size_t region = static_cast<std::size_t>(((address >> 16) * 0x9E3779B97F4A7C15ull) >> 24);
        return (region + (address >> 4)) & (m_numbers.size() - 1);
    }
    /// Slot of object: its own or the free one where it would go.
    std::size_t numberSlot(std::uintptr_t address) const;
    void growNumbers();

    /// A power of two of slots (or none), at most three quarters used.
    std::vector<Number> m_numbers;
    unsigned int m_numberCount = 0;
};

/// The reading side: element i references the object read with number i.
/// Starts empty with growth chunk 100.
class KYBASE_EXPORT kyRefInstanceArray : public kyDynamicArray<kyRefPointer<kyReference>>
{
public:
    static constexpr unsigned int DEFAULT_CHUNK = 100;

    kyRefInstanceArray() : kyDynamicArray<kyRefPointer<kyReference>>(DEFAULT_CHUNK) {}
    kyRefInstanceArray(const kyRefInstanceArray& other) = default;
    kyRefInstanceArray& operator=(const kyRefInstanceArray& other) = default;
    ~kyRefInstanceArray();

    /// Gives the array capacity n (never less than its size), moving the
    /// references into the new storage: unlike setCapacity, no object is
    /// referenced and released again (which would touch every object read
    /// so far each time the table grows).
    void growCapacity(unsigned int n);
};

#endif
