#ifndef KYDISTSERIALIZEMEMORYDATA_H
#define KYDISTSERIALIZEMEMORYDATA_H

#include "kyDistributionExport.h"
#include "kyReference.h"

#include <cstddef>

/// One fragment of a remote message: a buffer of at most 1,024 bytes and the
/// number of them in use, the channel's header gap included. A fragment made
/// with new has all 1,024 bytes, every one 0, and a used length of 0; one
/// made by copyOf holds exactly the bytes it copied (a short datagram
/// received keeps only its own length in memory). Positions in a message
/// count 1,024 bytes per fragment whatever its capacity.
///
/// The bytes lie in the same block behind the object: fragments are made
/// with new (or copyOf) only, never on the stack or as members.
///
/// Fragments are shared, never duplicated behind the owner's back:
/// useDeepCopy is false, so kyRefPointer copies and reference lists share
/// them; clone gives an independent copy of the bytes for whoever asks.
/// The count is kyReference's plain one: a message and its fragments are
/// filled by one thread and then handed over.
class KYDISTRIBUTION_EXPORT kyDistSerializeMemoryData final : public kyReference
{
    KY_DECLARE_TYPE()

public:
    /// The bytes of a fragment made with new, and the most any fragment
    /// holds; positions in a message count this many per fragment.
    static constexpr unsigned int SIZE = 1024;

    kyDistSerializeMemoryData();
    /// Copies the bytes and the used length into a fragment of 1,024 bytes
    /// (the rest 0); the copy starts unreferenced.
    kyDistSerializeMemoryData(const kyDistSerializeMemoryData& other);
    ~kyDistSerializeMemoryData() override;

    /// A new, unreferenced fragment holding a copy of length bytes of data
    /// (at most 1,024; more are cut), its capacity and used length exactly
    /// length.
    static kyDistSerializeMemoryData* copyOf(const unsigned char* data, unsigned int length);

    kyReference* clone() const override;

    /// Fragments are made and dropped for nearly every datagram a channel
    /// sends or receives, and their 1 KiB blocks are beyond what the
    /// allocator caches per thread: each thread keeps the blocks of the
    /// fragments it releases (up to CACHED_BLOCKS) and makes new fragments
    /// from them first.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    /// The blocks a thread keeps at most.
    static constexpr unsigned int CACHED_BLOCKS = 256;
    /// The blocks the calling thread keeps now.
    static unsigned int getCachedBlocks();
    /// Always false: fragments are shared.
    bool useDeepCopy() const override;

    unsigned char* getData() { return m_data; }
    const unsigned char* getData() const { return m_data; }
    /// The bytes the fragment has: 1,024, or what copyOf copied.
    unsigned int getCapacity() const { return m_capacity; }
    unsigned int getUsedLength() const { return m_usedLength; }
    /// Sets the bytes in use; a length above the capacity is taken as the
    /// capacity.
    void setUsedLength(unsigned int length) { m_usedLength = length < m_capacity ? length : m_capacity; }

private:
    kyDistSerializeMemoryData& operator=(const kyDistSerializeMemoryData&) = delete;
    /// The bytes of a block that copyOf makes.
    struct Capacity
    {
        unsigned int bytes;
    };
    /// For copyOf: a block with capacity.bytes bytes behind the object.
    static void* operator new(std::size_t size, Capacity capacity);
    static void operator delete(void* p, Capacity capacity) noexcept;
    explicit kyDistSerializeMemoryData(Capacity capacity);

    unsigned char* m_data;
    unsigned int m_usedLength;
    unsigned int m_capacity;
};

#endif
