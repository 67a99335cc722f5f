/*
 * Serves a fixed block of bytes as a stream whose position is nothing but the direct cursor, so
 * the index and the bytes left are computed from that cursor, the block start and the length.
 * Hooks and seeks check the remaining room first, then move the cursor. A request that does not
 * fit leaves a translated error text on the adapter, and the caller has to look for it there.
 */
#include "kySerializeAdapterMemory.h"

#include "kyMemory.h"
#include "kyMessage.h"

KY_DEFINE_TYPE(kySerializeAdapterMemory, kySerializeAdapter);

kySerializeAdapterMemory::kySerializeAdapterMemory(void* address, unsigned int length)
    : kySerializeAdapter(), m_ownsBlock(false), m_block(nullptr), m_length(0)
{
    // A block without an address has no bytes, whatever length was claimed.
    if (address)
        setBlock(static_cast<unsigned char*>(address), length, 0);
}

kySerializeAdapterMemory::kySerializeAdapterMemory(const kySerializeAdapterMemory& other)
    : kySerializeAdapter(other), m_ownsBlock(false), m_block(nullptr), m_length(0)
{
    // The copy never frees the block, so it must not be used after the owner has released it.
    setBlock(other.m_block, other.m_length, other.getCurrentPos());
}

kySerializeAdapterMemory::~kySerializeAdapterMemory()
{
    // Frees whatever m_block points to at this moment, so an owning subclass must keep it at the
    // start of its ky_malloc allocation.
    if (m_ownsBlock)
        ky_free(m_block);
}

void kySerializeAdapterMemory::setErrorText(const char* text)
{
    static const kyString sender("TolvaneSDK");
    setError(kyMessage::translate(sender, kyString(text)));
}

bool kySerializeAdapterMemory::canSeek()
{
    return true;
}

unsigned long long kySerializeAdapterMemory::seek(long long offset, kyOriginPos origin)
{
    long long base;
    switch (origin) {
    case KY_ORIGIN_START:
        base = 0;
        break;
    case KY_ORIGIN_CURRENT:
        base = getCurrentPos();
        break;
    case KY_ORIGIN_END:
        base = m_length;
        break;
    default:
        return getCurrentPos();
    }
    long long target;
    // The overflow check comes first because a huge offset added to base could wrap into the valid
    // range. With 10 bytes, target 10 is accepted and 11 is refused with the cursor unmoved.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > static_cast<long long>(m_length)) {
        setErrorText("Memory Adapter moved outside size");
        return ~0ull;
    }
    setDirectCursor(m_block + target);
    return static_cast<unsigned long long>(target);
}

void kySerializeAdapterMemory::move(int delta)
{
    const long long target = static_cast<long long>(getCurrentPos()) + delta;
    if (target < 0) {
        setErrorText("Memory Adapter moved before beginning");
        return;
    }
    // Stricter than seek: with 10 bytes, move can reach 9 but not 10.
    if (target >= static_cast<long long>(m_length)) {
        setErrorText("Memory Adapter moved beyond end");
        return;
    }
    setDirectCursor(m_block + target);
}

void kySerializeAdapterMemory::flush()
{
    kySerializeAdapter::flush();
    // The pointer is kept while the length drops to 0, so an owned block can still be freed by the
    // destructor.
    setBlock(m_block, 0, 0);
}

void kySerializeAdapterMemory::reset(void* address, unsigned int length)
{
    if (address)
        setBlock(static_cast<unsigned char*>(address), length, 0);
    else
        setDirectCursor(m_block);
    clearSharedRefs();
}

unsigned short kySerializeAdapterMemory::checksum() const
{
    unsigned int sum = 0;
    for (unsigned int i = 0; i < m_length; ++i)
        sum += m_block[i];
    return static_cast<unsigned short>(sum);
}

void kySerializeAdapterMemory::write_imp(unsigned char value)
{
    if (remaining() == 0) {
        setErrorText("Memory Adapter written beyond end");
        return;
    }
    unsigned char* cursor = getDirectCursor();
    *cursor = value;
    setDirectCursor(cursor + 1);
}

void kySerializeAdapterMemory::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data)
        return;
    const unsigned int room = remaining();
    // A block that is too long is written in part: with 3 bytes of room and len 5, three are
    // stored and the error is set.
    if (len > room) {
        setErrorText("Memory Adapter written beyond end");
        len = room;
    }
    if (len) {
        unsigned char* cursor = getDirectCursor();
        // memmove, since the source may overlap this block.
        std::memmove(cursor, data, len);
        setDirectCursor(cursor + len);
    }
}

unsigned char kySerializeAdapterMemory::read_imp()
{
    if (remaining() == 0) {
        setErrorText("Memory Adapter read beyond end");
        return 0;
    }
    unsigned char* cursor = getDirectCursor();
    setDirectCursor(cursor + 1);
    return *cursor;
}

unsigned int kySerializeAdapterMemory::read_imp(unsigned char* data, unsigned int len)
{
    const unsigned int left = remaining();
    if (len > left) {
        setErrorText("Memory Adapter read beyond end");
        len = left;
    }
    if (len) {
        unsigned char* cursor = getDirectCursor();
        // A null data skips the bytes but still counts them as read.
        if (data)
            std::memmove(data, cursor, len);
        setDirectCursor(cursor + len);
    }
    return len;
}

unsigned int kySerializeAdapterMemory::length_imp()
{
    // Counts from the position: 10 bytes at position 4 give 6.
    return remaining();
}
