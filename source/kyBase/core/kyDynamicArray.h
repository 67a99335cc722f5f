#ifndef KYDYNAMICARRAY_H
#define KYDYNAMICARRAY_H

#include "kyError.h"

/// Growable array: capacity grows in multiples of the chunk (default 100), and
/// a writable access at or past the end extends the array to that index.
template <class T>
class kyDynamicArray
{
public:
    explicit kyDynamicArray(unsigned int chunk = 100)
        : m_items(nullptr), m_capacity(0), m_count(0), m_chunk(chunk ? chunk : 1)
    {
    }
    kyDynamicArray(const kyDynamicArray& other)
        : m_items(nullptr), m_capacity(other.m_capacity), m_count(other.m_count), m_chunk(other.m_chunk)
    {
        if (m_capacity) {
            m_items = new T[m_capacity]();
            for (unsigned int i = 0; i < m_count; ++i)
                m_items[i] = other.m_items[i];
        }
    }
    kyDynamicArray& operator=(const kyDynamicArray& other)
    {
        if (this != &other) {
            T* items = other.m_capacity ? new T[other.m_capacity]() : nullptr;
            for (unsigned int i = 0; i < other.m_count; ++i)
                items[i] = other.m_items[i];
            delete[] m_items;
            m_items = items;
            m_capacity = other.m_capacity;
            m_count = other.m_count;
            m_chunk = other.m_chunk;
        }
        return *this;
    }
    ~kyDynamicArray() { delete[] m_items; }

    /// New elements are value-initialised (0 for plain types).
    void setCapacity(unsigned int n) { reallocate(n, true); }
    unsigned int getCapacity() const { return m_capacity; }

    /// Never reduces the capacity.
    void setSize(unsigned int n)
    {
        if (n > m_capacity)
            setCapacity(roundUp(n));
        m_count = n;
    }
    /// As setSize, but storage the array grows into is default-initialised:
    /// for a plain T its elements are left unset. For a caller that writes
    /// every new element at once; old elements are kept.
    void setSizeUninitialised(unsigned int n)
    {
        if (n > m_capacity)
            reallocate(roundUp(n), false);
        m_count = n;
    }
    unsigned int getSize() const { return m_count; }
    unsigned int getChunk() const { return m_chunk; }
    /// Sets the growth chunk (0 becomes 1); the capacity is unchanged.
    void setChunk(unsigned int chunk) { m_chunk = chunk ? chunk : 1; }
    /// The first element's storage (null while there is no capacity), for
    /// bulk copies into and out of the array.
    T* getData() { return m_items; }
    const T* getData() const { return m_items; }

    /// Exchanges storage, capacity, count and chunk with other, copying nothing.
    void swap(kyDynamicArray& other)
    {
        T* items = m_items;
        m_items = other.m_items;
        other.m_items = items;
        const unsigned int capacity = m_capacity;
        m_capacity = other.m_capacity;
        other.m_capacity = capacity;
        const unsigned int count = m_count;
        m_count = other.m_count;
        other.m_count = count;
        const unsigned int chunk = m_chunk;
        m_chunk = other.m_chunk;
        other.m_chunk = chunk;
    }

    T& get(unsigned int i)
    {
        if (i >= m_count) {
            if (i >= m_capacity)
                setCapacity(growTo(i));
            m_count = i + 1;
        }
        return m_items[i];
    }
    T& operator[](unsigned int i) { return get(i); }
    const T& get(unsigned int i) const
    {
        if (i >= m_count)
            throwFatalTemplateError("const kyDynamicArray::get() index out of bounds");
        return m_items[i];
    }
    const T& operator[](unsigned int i) const { return get(i); }

private:
    /// Moves the first min(count, n) elements into new storage of n elements,
    /// the others value-initialised (clear) or default-initialised.
    void reallocate(unsigned int n, bool clear)
    {
        if (n == m_capacity)
            return;
        T* items = n ? (clear ? new T[n]() : new T[n]) : nullptr;
        if (m_count > n)
            m_count = n;
        for (unsigned int i = 0; i < m_count; ++i)
            items[i] = m_items[i];
        delete[] m_items;
        m_items = items;
        m_capacity = n;
    }
    /// n rounded up to a multiple of the chunk (n itself when it is one).
    unsigned int roundUp(unsigned int n) const
    {
        unsigned long long r = (static_cast<unsigned long long>(n) + m_chunk - 1) / m_chunk * m_chunk;
        if (r > 0xFFFFFFFFull)
            throwFatalTemplateError("kyDynamicArray size out of range");
        return static_cast<unsigned int>(r);
    }
    /// The smallest multiple of the chunk greater than i.
    unsigned int growTo(unsigned int i) const
    {
        unsigned long long r = static_cast<unsigned long long>(i) + m_chunk - (i % m_chunk);
        if (r > 0xFFFFFFFFull)
            throwFatalTemplateError("kyDynamicArray size out of range");
        return static_cast<unsigned int>(r);
    }

    T* m_items;
    unsigned int m_capacity;
    unsigned int m_count;
    unsigned int m_chunk;
};

#endif
