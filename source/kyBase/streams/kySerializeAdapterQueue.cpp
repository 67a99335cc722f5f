/*
 * Keeps pending bytes in one growing block, between a read position and a write position, and
 * hands them out from the front or, in stack order, from the back. Writes and reads first settle
 * the direct window, because the inherited cursor is ahead of the stored position while a window
 * is open. They then move the bytes and open a window for their own direction. Reserving changes
 * only the block and its capacity, so both positions stay valid as offsets.
 */
#include "kySerializeAdapterQueue.h"

#include "kyError.h"
#include "kyMemory.h"

#include <algorithm>

KY_DEFINE_TYPE(kySerializeAdapterQueue, kySerializeAdapter);

kySerializeAdapterQueue::kySerializeAdapterQueue(kyQueueMode mode, unsigned int chunkSize)
    : kySerializeAdapter(), m_data(nullptr), m_capacity(0), m_chunk(chunkSize ? chunkSize : 1), m_mode(mode),
      m_read(0), m_write(0), m_window(WINDOW_NONE)
{
}

kySerializeAdapterQueue::kySerializeAdapterQueue(const kySerializeAdapterQueue& other)
    : kySerializeAdapter(other), m_data(nullptr), m_capacity(0), m_chunk(other.m_chunk), m_mode(other.m_mode),
      m_read(0), m_write(0), m_window(WINDOW_NONE)
{
    // An open window on the other queue leaves its stored positions stale, and a const object
    // can't be settled, so both ends come from the accessors. The copy starts at offset 0 whatever
    // the other's read position.
    const unsigned int pending = other.writePos() - other.readPos();
    if (pending) {
        reserve(pending);
        std::memcpy(m_data, other.m_data + other.readPos(), pending);
        m_write = pending;
    }
}

void kySerializeAdapterQueue::settle()
{
    if (m_window == WINDOW_NONE)
        return;
    // Both positions must be taken before the mode is reset: the accessors consult the mode to
    // decide whether the cursor or the stored field counts.
    m_read = readPos();
    m_write = writePos();
    m_window = WINDOW_NONE;
    setDirectWindow(nullptr, nullptr, nullptr);
}

void kySerializeAdapterQueue::openWriteWindow()
{
    if (!m_data)
        return;
    // Reads are not served inline while writing: the read end sits at the
    // start of the storage, below the cursor.
    m_window = WINDOW_WRITE;
    setDirectWindow(m_data + m_write, m_data, m_data + m_capacity);
}

void kySerializeAdapterQueue::openReadWindow()
{
    // Stack order takes bytes from the end, which a forward-moving cursor can't do, so each such
    // read goes through read_imp.
    if (!m_data || m_mode == KY_QUEUE_LIFO)
        return;
    m_window = WINDOW_READ;
    // The write limit is the start of the storage, never above the cursor, so a write finds no
    // inline room and reaches write_imp.
    setDirectWindow(m_data + m_read, m_data + m_write, m_data);
}

kySerializeAdapterQueue::~kySerializeAdapterQueue()
{
    ky_free(m_data);
}

void kySerializeAdapterQueue::reserve(unsigned long long needed)
{
    if (needed <= m_capacity)
        return;
    if (needed > 0xFFFFFFFFull)
        kyExceptionThrows::kyThrowFatal("kySerializeAdapterQueue exceeds 4 GiB");
    // Grows by the chunk, and at least doubles so that a small chunk still
    // gives amortised constant-time writes. A large chunk reserves no more
    // than about twice the bytes really written.
    const unsigned long long byChunk = (needed + m_chunk - 1) / m_chunk * m_chunk;
    // With chunk 100, a first one-byte write needs 1: the chunk gives 100, the bound 66, so 66 are
    // reserved. Needing 67 next, the chunk gives 100 but doubling gives 132, which wins.
    const unsigned long long bound = needed * 2 + 64;
    unsigned long long capacity = std::min(byChunk, bound);
    capacity = std::max(capacity, std::min(2ull * m_capacity, bound));
    capacity = std::min(std::max(capacity, needed), 0xFFFFFFFFull);
    unsigned char* data = static_cast<unsigned char*>(ky_malloc(capacity));
    if (!data)
        KY_BAD_ALLOC();
    // Bytes already read are copied too, so m_read keeps its meaning in the new block.
    if (m_write)
        std::memcpy(data, m_data, m_write);
    ky_free(m_data);
    m_data = data;
    m_capacity = static_cast<unsigned int>(capacity);
}

void kySerializeAdapterQueue::write_imp(unsigned char value)
{
    settle();
    if (m_read != 0 && m_read == m_write)
        m_read = m_write = 0;
    if (m_write == m_capacity)
        reserve(static_cast<unsigned long long>(m_write) + 1);
    m_data[m_write++] = value;
    openWriteWindow();
}

void kySerializeAdapterQueue::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data || len == 0)
        return;
    settle();
    if (m_read == m_write)
        m_read = m_write = 0;
    // The sum is formed in 64 bits; in 32 bits it could wrap to a small value and pass the
    // capacity check.
    reserve(static_cast<unsigned long long>(m_write) + len);
    std::memcpy(m_data + m_write, data, len);
    m_write += len;
    openWriteWindow();
}

unsigned int kySerializeAdapterQueue::writeFrom(kySerializeAdapter* source, unsigned int len)
{
    // Reading from itself would move the positions and the window in the middle of the append.
    if (!source || source == this || len == 0)
        return 0;
    settle();
    if (m_read == m_write)
        m_read = m_write = 0;
    reserve(static_cast<unsigned long long>(m_write) + len);
    const unsigned int got = source->read(m_data + m_write, len);
    // The count is capped at len, so m_write can't pass the reserved storage whatever the source
    // returns.
    m_write += got < len ? got : len;
    openWriteWindow();
    return got < len ? got : len;
}

unsigned char kySerializeAdapterQueue::read_imp()
{
    settle();
    if (m_read >= m_write)
        throwFatalTemplateError("kyQueue:pop out of data");
    unsigned char* slot = m_mode == KY_QUEUE_LIFO ? &m_data[--m_write] : &m_data[m_read++];
    const unsigned char value = *slot;
    *slot = 0;
    openReadWindow();
    return value;
}

unsigned int kySerializeAdapterQueue::read_imp(unsigned char* data, unsigned int len)
{
    settle();
    const unsigned int count = std::min(len, m_write - m_read);
    if (count == 0)
        return 0;
    // Stack order reverses the block: with 1, 2, 3 pending, reading two gives 3, 2 and leaves 1.
    if (m_mode == KY_QUEUE_LIFO) {
        if (data) {
            const unsigned char* top = m_data + m_write - 1;
            for (unsigned int i = 0; i < count; ++i)
                data[i] = top[-static_cast<long>(i)];
        }
        m_write -= count;
    } else {
        if (data)
            std::memcpy(data, m_data + m_read, count);
        m_read += count;
    }
    openReadWindow();
    return count;
}

void kySerializeAdapterQueue::flush()
{
    kySerializeAdapter::flush();
    settle();
    m_read = m_write = 0;
}

template <class Array> void kySerializeAdapterQueue::moveOutInto(Array& destination)
{
    static_assert(sizeof(destination[0]) == 1, "the destination must hold plain bytes");
    settle();
    const unsigned int pending = m_write - m_read;
    destination.setSize(pending);
    // Skipped when nothing is pending, since an empty destination has no element 0 to point at.
    if (pending)
        read_imp(reinterpret_cast<unsigned char*>(&destination[0]), pending);
}

void kySerializeAdapterQueue::getQueueData(kyArray<unsigned char>& destination)
{
    moveOutInto(destination);
}

void kySerializeAdapterQueue::getQueueData(kyArray<kyQuadWordAligned<unsigned char>>& destination)
{
    moveOutInto(destination);
}

void kySerializeAdapterQueue::getQueueData(kyDynamicArray<unsigned char>& destination)
{
    moveOutInto(destination);
}

void kySerializeAdapterQueue::getQueueData(kyDynamicArray<kyQuadWordAligned<unsigned char>>& destination)
{
    moveOutInto(destination);
}

void kySerializeAdapterQueue::clear()
{
    settle();
    m_read = m_write = 0;
}

void kySerializeAdapterQueue::cleanUp()
{
    settle();
    if (m_read == 0)
        return;
    const unsigned int pending = m_write - m_read;
    // The ranges may overlap, as when 8 bytes move from offset 2 to 0, so memcpy wouldn't do.
    if (pending)
        std::memmove(m_data, m_data + m_read, pending);
    m_write = pending;
    m_read = 0;
}
