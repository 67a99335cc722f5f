#ifndef KYGRAPHSTREAM_H
#define KYGRAPHSTREAM_H

// Little-endian fields of the graph's object records. Readers take a field
// only when the adapter holds enough bytes for it, so that a short record
// keeps the defaults instead of failing.

#include "kyObject.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

namespace kyGraphStream {

/// Adapter flag: node readers read the base record only.
constexpr unsigned long long BASE_RECORD_ONLY = 0x80000000ull;
/// Adapter flag: groups write no children.
constexpr unsigned long long NO_CHILDREN = 0x400000000ull;

template <class T>
inline void put(kySerializeAdapter* adapter, const T& value)
{
    kySerializeBinary<T>(value, false).write(adapter);
}

/// Reads value when sizeof(T) bytes remain; false (value unchanged) otherwise.
template <class T>
inline bool take(kySerializeAdapter* adapter, T& value)
{
    if (adapter->length() < sizeof(T))
        return false;
    kySerializeBinary<T> field(false);
    field.read(adapter);
    value = field.m_value;
    return true;
}

/// The bytes writeObject writes for object: kyObject::getChunkSize on an
/// adapter (which records the object, so a second frame of it counts as a
/// back reference); without one, the full frame.
inline unsigned int frameSize(kyObject* object, kySerializeAdapter* adapter)
{
    if (adapter || !object)
        return kyObject::getChunkSize(object, adapter);
    return object->getDataSize(nullptr) + KY_OBJECT_STREAM_HEAD_SIZE;
}

inline bool baseRecordOnly(kySerializeAdapter* adapter)
{
    return (adapter->getAdapterFlags() & BASE_RECORD_ONLY) != 0;
}

} // namespace kyGraphStream

#endif
