#include "kySerializeAdapterMux.h"

#include <algorithm>
#include <cstring>
#include <new>

KY_DEFINE_TYPE(kySerializeAdapterMux, kySerializeAdapter);

namespace {

/// Longest single wait of a reader on an empty, active queue.
const unsigned int MUX_READ_WAIT_MS = 200;
/// Longest single wait of shutdown for readers to leave.
const unsigned int MUX_SHUTDOWN_WAIT_MS = 100;
/// Capacity of the first ring.
const unsigned int MUX_FIRST_CAPACITY = 256;

} // namespace

kySerializeAdapterMux::kySerializeAdapterMux()
    : kySerializeAdapter(), m_active(true), m_event(), m_ring(nullptr), m_capacity(0), m_head(0), m_count(0),
      m_readers(0), m_windowEnd(nullptr)
{
}

kySerializeAdapterMux::~kySerializeAdapterMux()
{
    shutdown();
    delete[] m_ring;
}

void kySerializeAdapterMux::shutdown()
{
    m_event.waitLock();
    m_active.store(false, std::memory_order_release);
    m_event.fire();
    // A reader woken here sees the cleared flag and leaves; the last one to
    // leave fires again. The time-out only guards against a lost wake-up.
    while (m_readers != 0)
        m_event.waitAndLock(MUX_SHUTDOWN_WAIT_MS, true);
    m_event.unLock();
}

// --- Ring (lock held) ---------------------------------------------------------------

void kySerializeAdapterMux::append(const unsigned char* data, unsigned int len)
{
    if (len == 0)
        return;
    const unsigned long long needed = static_cast<unsigned long long>(m_count) + len;
    if (needed > m_capacity) {
        if (needed > 0xffffffffull)
            throw std::bad_alloc();
        unsigned long long capacity = m_capacity ? m_capacity : MUX_FIRST_CAPACITY;
        while (capacity < needed)
            capacity *= 2;
        if (capacity > 0xffffffffull)
            capacity = 0xffffffffull;
        unsigned char* ring = new unsigned char[capacity];
        // The queued bytes move to the start of the new ring, in order.
        const unsigned int first = std::min(m_count, m_capacity - m_head);
        if (first)
            std::memcpy(ring, m_ring + m_head, first);
        if (m_count > first)
            std::memcpy(ring + first, m_ring, m_count - first);
        delete[] m_ring;
        m_ring = ring;
        m_capacity = static_cast<unsigned int>(capacity);
        m_head = 0;
    }
    unsigned int tail = m_head + m_count;
    if (tail >= m_capacity)
        tail -= m_capacity;
    const unsigned int first = std::min(len, m_capacity - tail);
    std::memcpy(m_ring + tail, data, first);
    if (len > first)
        std::memcpy(m_ring, data + first, len - first);
    m_count += len;
}

unsigned int kySerializeAdapterMux::take(unsigned char* data, unsigned int len)
{
    const unsigned int count = std::min(len, m_count);
    if (count == 0)
        return 0;
    const unsigned int first = std::min(count, m_capacity - m_head);
    if (data) {
        std::memcpy(data, m_ring + m_head, first);
        if (count > first)
            std::memcpy(data + first, m_ring, count - first);
    }
    m_head += count;
    if (m_head >= m_capacity)
        m_head -= m_capacity;
    m_count -= count;
    if (m_count == 0)
        m_head = 0;
    return count;
}

void kySerializeAdapterMux::leaveRead()
{
    --m_readers;
    if (m_readers == 0 && !m_active.load(std::memory_order_acquire))
        m_event.fire(); // shutdown may be waiting for this reader
}

// --- Hooks --------------------------------------------------------------------------

void kySerializeAdapterMux::write_imp(unsigned char value)
{
    m_event.waitLock();
    append(&value, 1);
    m_event.unLock();
    // The waiting reader linked itself while it held the lock, so this fire
    // after the unlock reaches it.
    m_event.fire();
}

void kySerializeAdapterMux::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data || len == 0)
        return;
    m_event.waitLock();
    append(data, len);
    m_event.unLock();
    m_event.fire();
}

void kySerializeAdapterMux::flush()
{
    kySerializeAdapter::flush();
    setDirectCursor(m_windowEnd);
}

unsigned char kySerializeAdapterMux::read_imp()
{
    // Reached only when no byte is pushed back and the window is used up.
    // The bytes queued behind the first one become the window, so the reads
    // that follow are served without the lock: one block taken per lock
    // instead of one byte.
    if (windowLeft()) {
        unsigned char* cursor = getDirectCursor();
        setDirectCursor(cursor + 1);
        return *cursor;
    }
    m_event.waitLock();
    ++m_readers;
    while (m_count == 0 && m_active.load(std::memory_order_acquire))
        m_event.waitAndLock(MUX_READ_WAIT_MS, true);
    // Still under the lock: once it is free, shutdown may return and the
    // adapter go. Writes never use the window (its write end is its start).
    const unsigned int count = take(m_window, READ_AHEAD);
    const unsigned char first = count ? m_window[0] : 0;
    m_windowEnd = m_window + count;
    setDirectWindow(count ? m_window + 1 : m_window, m_windowEnd, m_window);
    leaveRead();
    // Nothing of the adapter is touched after this unlock: shutdown may
    // free it as soon as the lock is free.
    m_event.unLock();
    return first;
}

unsigned int kySerializeAdapterMux::read_imp(unsigned char* data, unsigned int len)
{
    if (len == 0)
        return 0;
    // The bytes taken ahead come first.
    unsigned int count = std::min(len, windowLeft());
    if (count) {
        if (data)
            std::memcpy(data, getDirectCursor(), count);
        setDirectCursor(getDirectCursor() + count);
        if (count == len)
            return count;
    }
    m_event.waitLock();
    ++m_readers;
    for (;;) {
        count += take(data ? data + count : nullptr, len - count);
        if (count == len || !m_active.load(std::memory_order_acquire))
            break;
        m_event.waitAndLock(MUX_READ_WAIT_MS, true);
    }
    leaveRead();
    // Nothing of the adapter is touched after this unlock: shutdown may
    // free it as soon as the lock is free.
    m_event.unLock();
    return count;
}

unsigned int kySerializeAdapterMux::length_imp()
{
    return (m_active.load(std::memory_order_acquire) ? 0xF0000u : 0u) + windowLeft();
}

bool kySerializeAdapterMux::hasData_imp()
{
    m_event.waitLock();
    const bool active = m_active.load(std::memory_order_acquire);
    m_event.unLock();
    return active;
}
