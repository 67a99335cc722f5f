#ifndef KYARRAY_H
#define KYARRAY_H

#include "kyError.h"
#include "kyMemory.h"

#include <cstddef>
#include <new>
#include <type_traits>

/// Fixed-size array with bounds tests and a change marker. Every writable
/// access and every setSize clears the marker; an owner sets it and tests it
/// later to learn whether the array was written since.
template <class T>
class kyArray
{
public:
    kyArray() : m_items(nullptr), m_size(0), m_marker(0) {}
    explicit kyArray(unsigned int size) : kyArray() { setSize(size); }
    kyArray(const kyArray& other) : m_items(nullptr), m_size(other.m_size), m_marker(other.m_marker)
    {
        if (m_size) {
            m_items = new T[m_size]();
            for (unsigned int i = 0; i < m_size; ++i)
                m_items[i] = other.m_items[i];
        }
    }
    virtual ~kyArray() { delete[] m_items; }

    kyArray& operator=(const kyArray& other)
    {
        if (this == &other)
            return *this;
        if (m_size < other.m_size) {
            T* items = new T[other.m_size]();
            delete[] m_items;
            m_items = items;
        }
        m_size = other.m_size;
        for (unsigned int i = 0; i < m_size; ++i)
            m_items[i] = other.m_items[i];
        m_marker = other.m_marker;
        return *this;
    }

    /// Growing discards the contents; shrinking keeps the storage and the first n elements.
    void setSize(unsigned int n)
    {
        if (n != m_size) {
            if (n == 0) {
                delete[] m_items;
                m_items = nullptr;
            } else if (n > m_size) {
                T* items = new T[n]();
                delete[] m_items;
                m_items = items;
            }
        }
        m_size = n;
        m_marker = 0;
    }
    /// As setSize, but storage the array grows into is default-initialised:
    /// for a plain T its elements are left unset. For a caller that writes
    /// every element at once.
    void setSizeUninitialised(unsigned int n)
    {
        if (n > m_size) {
            adopt(new T[n], n);
            return;
        }
        setSize(n);
    }
    /// As setSizeUninitialised, and storage the array grows into is not
    /// constructed either when T is trivially copyable and destructible (its
    /// default constructor may still write every element, as kyVec3's sets
    /// zeros). Only for a caller that writes every element before any read;
    /// new storage of a huge page or more is asked for huge pages
    /// (kyPrepareLargeArray).
    void setSizeForOverwrite(unsigned int n)
    {
        if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> &&
                      alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            if (n > m_size) {
                // The array form, as delete[] frees it (no element destructor runs).
                const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(n);
                T* items = static_cast<T*>(::operator new[](bytes));
                // Fresh memory about to be written whole: a large block is
                // better touched in huge pages than in 4 KB faults.
                if (bytes >= kyLargeArrayBytes)
                    kyPrepareLargeArray(items, bytes);
                adopt(items, n);
                return;
            }
        }
        setSizeUninitialised(n);
    }
    unsigned int getSize() const { return m_size; }
    /// Exchanges storage, size and marker with other; nothing is copied.
    void swap(kyArray& other)
    {
        T* items = m_items;
        m_items = other.m_items;
        other.m_items = items;
        const unsigned int size = m_size;
        m_size = other.m_size;
        other.m_size = size;
        const unsigned char marker = m_marker;
        m_marker = other.m_marker;
        other.m_marker = marker;
    }

    T& operator[](unsigned int i)
    {
        if (i >= m_size)
            throwFatalTemplateError("kyArray [] index out of bounds");
        m_marker = 0;
        return m_items[i];
    }
    const T& get(unsigned int i) const
    {
        if (i >= m_size)
            throwFatalTemplateError("kyArray get() index out of bounds");
        return m_items[i];
    }

    unsigned char getMarker() const { return m_marker; }
    void setMarker(unsigned char marker) { m_marker = marker; }

protected:
    /// Storage of n elements made for growing replaces the old storage.
    void adopt(T* items, unsigned int n)
    {
        delete[] m_items;
        m_items = items;
        m_size = n;
        m_marker = 0;
    }

    T* m_items;
    unsigned int m_size;
    unsigned char m_marker;
};

/// Two-dimensional array over kyArray: element (x, y) at index y * xSize + x.
template <class T>
class kyArray2D : public kyArray<T>
{
public:
    kyArray2D() : m_xSize(0), m_ySize(0) {}
    kyArray2D(unsigned int xSize, unsigned int ySize) : kyArray2D() { setSize(xSize, ySize); }

    /// Sets both dimensions; the storage follows kyArray::setSize. A product
    /// that does not fit in 32 bits is refused.
    void setSize(unsigned int xSize, unsigned int ySize)
    {
        unsigned long long total = static_cast<unsigned long long>(xSize) * ySize;
        if (total > 0xFFFFFFFFull)
            throwFatalTemplateError("kyArray2D<T>::setSize too many elements");
        kyArray<T>::setSize(static_cast<unsigned int>(total));
        m_xSize = xSize;
        m_ySize = ySize;
    }
    unsigned int getXSize() const { return m_xSize; }
    unsigned int getYSize() const { return m_ySize; }

    T& operator()(unsigned int x, unsigned int y)
    {
        if (x >= m_xSize)
            throwFatalTemplateError("kyArray2D<T>(x,y) x index out of bounds");
        if (y >= m_ySize)
            throwFatalTemplateError("kyArray2D<T>(x,y) y index out of bounds");
        this->m_marker = 0;
        return this->m_items[y * m_xSize + x];
    }
    const T& get(unsigned int x, unsigned int y) const
    {
        if (x >= m_xSize)
            throwFatalTemplateError("kyArray2D<T>::get(x,y) x index out of bounds");
        if (y >= m_ySize)
            throwFatalTemplateError("kyArray2D<T>::get(x,y) y index out of bounds");
        return this->m_items[y * m_xSize + x];
    }
    using kyArray<T>::get;

private:
    unsigned int m_xSize;
    unsigned int m_ySize;
};

#endif
