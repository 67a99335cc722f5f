#ifndef KYDISTSERIALIZEMEMORYDATA_H
#define KYDISTSERIALIZEMEMORYDATA_H

#include "kyDistributionExport.h"
#include "kyReference.h"

#include <cstddef>

/// One fragment of a remote message: a buffer of exactly 1,024 bytes and the
/// number of them in use, the channel's header gap included. A fragment is
/// made with every byte 0 and a used length of 0.
///
/// Fragments are shared, never duplicated behind the owner's back:
/// useDeepCopy is false, so kyRefPointer copies and reference lists share
/// them; clone gives an independent copy of the bytes for whoever asks.
/// The count is kyReference's plain one: a message and its fragments are
/// filled by one thread and then handed over.
class KYDISTRIBUTION_EXPORT kyDistSerializeMemoryData : public kyReference
{
    KY_DECLARE_TYPE()

public:
    /// The bytes of every fragment.
    static constexpr unsigned int SIZE = 1024;

    kyDistSerializeMemoryData();
    /// Copies the bytes and the used length; the copy starts unreferenced.
    kyDistSerializeMemoryData(const kyDistSerializeMemoryData& other);
    ~kyDistSerializeMemoryData() override;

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
    unsigned int getUsedLength() const { return m_usedLength; }
    /// Sets the bytes in use; a length above 1,024 is taken as 1,024.
    void setUsedLength(unsigned int length) { m_usedLength = length < SIZE ? length : SIZE; }

private:
    kyDistSerializeMemoryData& operator=(const kyDistSerializeMemoryData&) = delete;

    unsigned char m_data[SIZE];
    unsigned int m_usedLength;
};

#endif
