#include "kyDistSerializeMemoryData.h"

#include "kyMemory.h"

#include <cstring>

KY_DEFINE_TYPE(kyDistSerializeMemoryData, kyReference);

namespace {

/// Each block starts with its capacity, BLOCK_HEADER bytes before the object
/// (so that the object keeps the allocator's alignment), and ends with the
/// fragment's bytes behind the object.
constexpr std::size_t BLOCK_HEADER = 16;

unsigned int& blockCapacity(void* object)
{
    return *reinterpret_cast<unsigned int*>(static_cast<unsigned char*>(object) - BLOCK_HEADER);
}

void* newBlock(std::size_t size, unsigned int capacity)
{
    unsigned char* block = static_cast<unsigned char*>(ky_new(BLOCK_HEADER + size + capacity));
    void* object = block + BLOCK_HEADER;
    blockCapacity(object) = capacity;
    return object;
}

void freeBlock(void* object)
{
    ky_free(static_cast<unsigned char*>(object) - BLOCK_HEADER);
}

/// A thread's kept blocks of full fragments. Plain data, so that it stays
/// usable in the thread's last moments after the guard below has emptied it.
struct FragmentBlocks
{
    void* blocks[kyDistSerializeMemoryData::CACHED_BLOCKS];
    unsigned int count;
    bool closed;
    /// Whether the guard below is registered for this thread.
    bool armed;
};

thread_local FragmentBlocks t_blocks;

/// Gives the thread's kept blocks back as the thread ends; fragments released
/// after that go straight back to the allocator.
struct FragmentBlocksRelease
{
    bool armed = false;
    ~FragmentBlocksRelease()
    {
        t_blocks.closed = true;
        while (t_blocks.count > 0)
            freeBlock(t_blocks.blocks[--t_blocks.count]);
    }
};

thread_local FragmentBlocksRelease t_blocksRelease;

} // namespace

void* kyDistSerializeMemoryData::operator new(std::size_t size)
{
    FragmentBlocks& blocks = t_blocks;
    if (size == sizeof(kyDistSerializeMemoryData) && blocks.count > 0)
        return blocks.blocks[--blocks.count];
    return newBlock(size, SIZE);
}

void* kyDistSerializeMemoryData::operator new(std::size_t size, Capacity capacity)
{
    return newBlock(size, capacity.bytes);
}

void kyDistSerializeMemoryData::operator delete(void* p, Capacity) noexcept
{
    if (p)
        freeBlock(p);
}

void kyDistSerializeMemoryData::operator delete(void* p, std::size_t size) noexcept
{
    if (!p)
        return;
    FragmentBlocks& blocks = t_blocks;
    if (size != sizeof(kyDistSerializeMemoryData) || blockCapacity(p) != SIZE || blocks.closed ||
        blocks.count >= CACHED_BLOCKS) {
        freeBlock(p);
        return;
    }
    if (!blocks.armed) {
        blocks.armed = true;
        t_blocksRelease.armed = true; // registers the release at the thread's end
    }
    blocks.blocks[blocks.count++] = p;
}

unsigned int kyDistSerializeMemoryData::getCachedBlocks()
{
    return t_blocks.count;
}

kyDistSerializeMemoryData::kyDistSerializeMemoryData()
    : m_data(reinterpret_cast<unsigned char*>(this) + sizeof(kyDistSerializeMemoryData)), m_usedLength(0),
      m_capacity(SIZE)
{
    std::memset(m_data, 0, SIZE);
}

kyDistSerializeMemoryData::kyDistSerializeMemoryData(Capacity capacity)
    : m_data(reinterpret_cast<unsigned char*>(this) + sizeof(kyDistSerializeMemoryData)), m_usedLength(0),
      m_capacity(capacity.bytes)
{
}

kyDistSerializeMemoryData::kyDistSerializeMemoryData(const kyDistSerializeMemoryData& other)
    : kyReference(other), m_data(reinterpret_cast<unsigned char*>(this) + sizeof(kyDistSerializeMemoryData)),
      m_usedLength(other.m_usedLength), m_capacity(SIZE)
{
    std::memcpy(m_data, other.m_data, other.m_capacity);
    std::memset(m_data + other.m_capacity, 0, SIZE - other.m_capacity);
}

kyDistSerializeMemoryData* kyDistSerializeMemoryData::copyOf(const unsigned char* data, unsigned int length)
{
    if (length > SIZE)
        length = SIZE;
    kyDistSerializeMemoryData* fragment = new (Capacity{length}) kyDistSerializeMemoryData(Capacity{length});
    if (length > 0)
        std::memcpy(fragment->m_data, data, length);
    fragment->m_usedLength = length;
    return fragment;
}

kyDistSerializeMemoryData::~kyDistSerializeMemoryData()
{
}

kyReference* kyDistSerializeMemoryData::clone() const
{
    return new kyDistSerializeMemoryData(*this);
}

bool kyDistSerializeMemoryData::useDeepCopy() const
{
    return false;
}
