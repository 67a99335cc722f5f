#ifndef KYGEOMETRYSTREAM_H
#define KYGEOMETRYSTREAM_H

// Fields of the geometry records and of the vertex attribute lists: var-uint
// counts (kyVarUInt64) and arrays of little-endian elements (a count, then
// the elements back to back). Readers trust nothing: a count is checked
// against the bytes the adapter still holds before anything is allocated, and
// a count or field the data cannot hold makes the reader answer false with
// the target unchanged, which ends the record as truncated.

#include "implementation/kyGraphStream.h"
#include "kyArray.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kyVec.h"
#include "kyXY.h"

#include <bit>
#include <cstring>

namespace kyGeometryStream {

/// The scalar a stored element is made of (its components are written one
/// after the other, each little-endian).
template <class T>
struct Scalar
{
    typedef T type;
};
template <class S>
struct Scalar<kyVec2_<S>>
{
    typedef S type;
};
template <class S>
struct Scalar<kyVec3_<S>>
{
    typedef S type;
};
template <class S>
struct Scalar<kyVec4_<S>>
{
    typedef S type;
};
template <class S>
struct Scalar<kyXY<S>>
{
    typedef S type;
};

/// Bytes handed to the adapter at a time, so that no single call needs a
/// length beyond 32 bits.
constexpr unsigned int BLOCK = 1u << 20;

inline unsigned int varUIntSize(unsigned long long value)
{
    return kyVarUInt64(value).getDataSize();
}

inline void putVarUInt(kySerializeAdapter* adapter, unsigned long long value)
{
    kyVarUInt64(value).write(adapter);
}

/// A var-uint; false when the data ends inside it (the bytes there are
/// consumed) or when it runs past the ten bytes a value can take.
inline bool takeVarUInt(kySerializeAdapter* adapter, unsigned long long& value)
{
    unsigned long long result = 0;
    for (unsigned int i = 0; i < kyVarUInt64::MAX_BYTES; ++i) {
        if (adapter->length() < 1)
            return false;
        const unsigned char b = adapter->read();
        result |= static_cast<unsigned long long>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            value = result;
            return true;
        }
    }
    return false;
}

/// True while count elements of size bytes each fit into what is left.
inline bool fits(kySerializeAdapter* adapter, unsigned long long count, unsigned long long size)
{
    return count <= 0xFFFFFFFFull && count * size <= adapter->length();
}

/// count elements, little-endian.
template <class T>
void putElements(kySerializeAdapter* adapter, const T* elements, unsigned int count)
{
    typedef typename Scalar<T>::type S;
    static_assert(sizeof(T) % sizeof(S) == 0, "elements are made of whole scalars");
    if constexpr (std::endian::native == std::endian::little || sizeof(S) == 1) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(elements);
        unsigned long long left = static_cast<unsigned long long>(count) * sizeof(T);
        while (left) {
            const unsigned int n = left < BLOCK ? static_cast<unsigned int>(left) : BLOCK;
            adapter->write(bytes, n);
            bytes += n;
            left -= n;
        }
    } else {
        const S* scalars = reinterpret_cast<const S*>(elements);
        const unsigned long long total = static_cast<unsigned long long>(count) * (sizeof(T) / sizeof(S));
        for (unsigned long long i = 0; i < total; ++i)
            kySerializeBinary<S>(scalars[i], false).write(adapter);
    }
}

/// count elements into elements; the caller has checked that they are there.
/// A read the adapter cannot satisfy is the value wrappers' fatal error.
template <class T>
void takeElements(kySerializeAdapter* adapter, T* elements, unsigned int count)
{
    typedef typename Scalar<T>::type S;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(elements);
    unsigned long long left = static_cast<unsigned long long>(count) * sizeof(T);
    while (left) {
        const unsigned int n = left < BLOCK ? static_cast<unsigned int>(left) : BLOCK;
        if (adapter->read(bytes, n) != n)
            kySerializeBinaryReadFailed(adapter, n);
        bytes += n;
        left -= n;
    }
    if constexpr (std::endian::native != std::endian::little && sizeof(S) > 1) {
        S* scalars = reinterpret_cast<S*>(elements);
        const unsigned long long total = static_cast<unsigned long long>(count) * (sizeof(T) / sizeof(S));
        for (unsigned long long i = 0; i < total; ++i) {
            unsigned char* b = reinterpret_cast<unsigned char*>(scalars + i);
            for (unsigned int k = 0; k < sizeof(S) / 2; ++k) {
                const unsigned char t = b[k];
                b[k] = b[sizeof(S) - 1 - k];
                b[sizeof(S) - 1 - k] = t;
            }
        }
    }
}

/// The count, then the elements.
template <class T>
void putArray(kySerializeAdapter* adapter, const kyArray<T>& array)
{
    const unsigned int count = array.getSize();
    putVarUInt(adapter, count);
    if (count)
        putElements(adapter, &array.get(0), count);
}

template <class T>
unsigned int arraySize(const kyArray<T>& array)
{
    return varUIntSize(array.getSize()) + array.getSize() * static_cast<unsigned int>(sizeof(T));
}

/// A count and its elements into array (sized to the count first); false,
/// with array unchanged, when the count cannot be read or its elements are
/// not all there.
template <class T>
bool takeArray(kySerializeAdapter* adapter, kyArray<T>& array)
{
    unsigned long long count = 0;
    if (!takeVarUInt(adapter, count) || !fits(adapter, count, sizeof(T)))
        return false;
    array.setSize(static_cast<unsigned int>(count));
    if (count)
        takeElements(adapter, &array[0], static_cast<unsigned int>(count));
    return true;
}

/// One byte; false when none is left.
inline bool takeByte(kySerializeAdapter* adapter, unsigned char& value)
{
    return kyGraphStream::take(adapter, value);
}

} // namespace kyGeometryStream

#endif
