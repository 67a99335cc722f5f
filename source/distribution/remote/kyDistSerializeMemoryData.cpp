#include "kyDistSerializeMemoryData.h"

#include "kyMemory.h"

#include <cstring>

KY_DEFINE_TYPE(kyDistSerializeMemoryData, kyReference);

namespace {

/// A thread's kept fragment blocks. Plain data, so that it stays usable in
/// the thread's last moments after the guard below has emptied it.
struct FragmentBlocks
{
    void* blocks[kyDistSerializeMemoryData::CACHED_BLOCKS];
    unsigned int count;
    bool closed;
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
            ky_free(t_blocks.blocks[--t_blocks.count]);
    }
};

thread_local FragmentBlocksRelease t_blocksRelease;

} // namespace

void* kyDistSerializeMemoryData::operator new(std::size_t size)
{
    if (size == sizeof(kyDistSerializeMemoryData) && t_blocks.count > 0)
        return t_blocks.blocks[--t_blocks.count];
    return ky_new(size);
}

void kyDistSerializeMemoryData::operator delete(void* p, std::size_t size) noexcept
{
    if (!p)
        return;
    if (size != sizeof(kyDistSerializeMemoryData) || t_blocks.closed || t_blocks.count >= CACHED_BLOCKS) {
        ky_free(p);
        return;
    }
    if (!t_blocksRelease.armed)
        t_blocksRelease.armed = true; // registers the release at the thread's end
    t_blocks.blocks[t_blocks.count++] = p;
}

unsigned int kyDistSerializeMemoryData::getCachedBlocks()
{
    return t_blocks.count;
}

kyDistSerializeMemoryData::kyDistSerializeMemoryData() : m_data(), m_usedLength(0)
{
}

kyDistSerializeMemoryData::kyDistSerializeMemoryData(const kyDistSerializeMemoryData& other)
    : kyReference(other), m_usedLength(other.m_usedLength)
{
    std::memcpy(m_data, other.m_data, SIZE);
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
