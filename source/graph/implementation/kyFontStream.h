#ifndef KYFONTSTREAM_H
#define KYFONTSTREAM_H

// Fields of the font records and font descriptions: numbers in a chosen byte
// order, taken only while the adapter holds them, and 0-terminated strings
// read up to the 0 byte or the end of the data.

#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kyString.h"

#include <string>

namespace kyFontStream {

template <class T>
inline void put(kySerializeAdapter* adapter, const T& value, bool bigEndian)
{
    kySerializeBinary<T>(value, bigEndian).write(adapter);
}

/// Reads value when sizeof(T) bytes remain; false (value unchanged) otherwise.
template <class T>
inline bool take(kySerializeAdapter* adapter, T& value, bool bigEndian)
{
    if (adapter->length() < sizeof(T))
        return false;
    kySerializeBinary<T> field(bigEndian);
    field.read(adapter);
    value = field.m_value;
    return true;
}

/// Pushes value back so that the next take in the same order returns it.
template <class T>
inline void pushBack(kySerializeAdapter* adapter, const T& value, bool bigEndian)
{
    kySerializeBinary<T>(value, bigEndian).pushBack(adapter);
}

inline void putString(kySerializeAdapter* adapter, const kyString& text)
{
    adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    adapter->write(static_cast<unsigned char>(0));
}

/// The bytes up to a 0 byte (consumed) or the end of the data.
inline kyString takeString(kySerializeAdapter* adapter)
{
    std::string text;
    while (adapter->length() > 0) {
        const unsigned char c = adapter->read();
        if (c == 0)
            break;
        text.push_back(static_cast<char>(c));
    }
    return kyString(text.c_str());
}

} // namespace kyFontStream

#endif
