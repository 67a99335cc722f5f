#ifndef KYDBGEOFIELDS_H
#define KYDBGEOFIELDS_H

#include "kyDbDoubles.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

/// The field codec the geographic values share: each field is its
/// big-endian bytes without padding, and a read takes a field only while
/// its whole size remains in the adapter, so a short block leaves the
/// fields after it untouched.
namespace kyDbGeoFields {

template <class T>
inline void writeField(kySerializeAdapter* adapter, const T& value)
{
    kySerializeBinary<T> field(value, true);
    field.write(adapter);
}

template <class T>
inline void readField(kySerializeAdapter* adapter, T& value)
{
    if (adapter->length() < sizeof(T))
        return;
    kySerializeBinary<T> field(value, true);
    field.read(adapter);
    value = field.m_value;
}

template <class T>
inline void pushBackField(kySerializeAdapter* adapter, const T& value)
{
    kySerializeBinary<T> field(value, true);
    field.pushBack(adapter);
}

/// Doubles in order, and back last first.
inline void writeDoubles(kySerializeAdapter* adapter, const double* values, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        kyWriteDouble(adapter, values[i], true);
}

inline void readDoubles(kySerializeAdapter* adapter, double* values, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        kyReadDouble(adapter, values[i], true);
}

inline void pushBackDoubles(kySerializeAdapter* adapter, const double* values, unsigned int count)
{
    for (unsigned int i = count; i-- > 0;)
        pushBackField(adapter, values[i]);
}

} // namespace kyDbGeoFields

#endif
