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

private:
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
};

#endif
