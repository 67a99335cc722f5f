#ifndef KYQUEUE_H
#define KYQUEUE_H

#include "kyDynamicArray.h"

/// 0 hands items out in stack order (last in, first out); any other value in
/// arrival order (first in, first out).
typedef unsigned int kyQueueMode;
enum : kyQueueMode { KY_QUEUE_STACK = 0, KY_QUEUE_FIFO = 1 };

/// Stack or first-in-first-out queue over a kyDynamicArray. A queue drained in
/// arrival order restarts at position 0 on the next push, reusing its storage.
template <class T>
class kyQueue
{
public:
    explicit kyQueue(kyQueueMode mode = KY_QUEUE_STACK, unsigned int chunk = 100)
        : m_storage(chunk), m_mode(mode), m_read(0), m_write(0)
    {
    }

    void push(const T& value)
    {
        if (m_read != 0 && m_read == m_write)
            m_read = m_write = 0;
        m_storage.get(m_write) = value;
        ++m_write;
    }
    T pop()
    {
        if (m_read >= m_write)
            throwFatalTemplateError("kyQueue:pop out of data");
        if (m_mode == KY_QUEUE_STACK)
            return m_storage.get(--m_write);
        return m_storage.get(m_read++);
    }
    /// In stack order the newest item; in arrival order the item at the read
    /// position. An empty queue has no top item in either order.
    T& top()
    {
        if (m_read >= m_write)
            throwFatalTemplateError("No top() item in kyQueue");
        if (m_mode == KY_QUEUE_STACK)
            return m_storage.get(m_write - 1);
        return m_storage.get(m_read);
    }

    unsigned int getSize() const { return m_write - m_read; }
    bool isEmpty() const { return m_write == m_read; }
    kyQueueMode getMode() const { return m_mode; }
    const kyDynamicArray<T>& getStorage() const { return m_storage; }

    // --- Bulk access for byte buffers (streams fill and drain it in blocks) --

    void setMode(kyQueueMode mode) { m_mode = mode; }
    void setChunk(unsigned int chunk) { m_storage.setChunk(chunk); }
    unsigned int getReadPos() const { return m_read; }
    unsigned int getWritePos() const { return m_write; }
    /// Empties the queue: element count and both positions 0, storage kept.
    void clear()
    {
        m_read = m_write = 0;
        m_storage.setSize(0);
    }
    /// Appends n slots at the write position (a drained queue restarts at
    /// position 0 first) and returns the first of them for the caller to fill.
    T* extend(unsigned int n)
    {
        if (m_read != 0 && m_read == m_write)
            m_read = m_write = 0;
        if (static_cast<unsigned long long>(m_write) + n > 0xffffffffull)
            throwFatalTemplateError("kyQueue size out of range");
        if (m_write + n > m_storage.getSize())
            m_storage.setSize(m_write + n);
        T* first = m_storage.getData() + m_write;
        m_write += n;
        return first;
    }
    /// Takes back the last n slots added by extend (those not filled).
    void shrink(unsigned int n) { m_write = n < m_write - m_read ? m_write - n : m_read; }
    /// The item at the read position and those behind it, in arrival order.
    T* getReadPointer() { return m_storage.getData() + m_read; }
    /// Moves the read position forward over n items (first-in-first-out use).
    void consume(unsigned int n) { m_read = n < m_write - m_read ? m_read + n : m_write; }
    /// Sets both positions inside the element count (for owners that move
    /// the positions themselves through getData).
    void setPositions(unsigned int read, unsigned int write)
    {
        m_read = read;
        m_write = write;
    }
    T* getData() { return m_storage.getData(); }

private:
    kyDynamicArray<T> m_storage;
    kyQueueMode m_mode;
    unsigned int m_read;
    unsigned int m_write;
};

#endif
