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

private:
    kyDynamicArray<T> m_storage;
    kyQueueMode m_mode;
    unsigned int m_read;
    unsigned int m_write;
};

#endif
