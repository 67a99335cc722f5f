#ifndef KYDISTBYTES_H
#define KYDISTBYTES_H

// The byte order of the distribution library's stored and sent forms: 16- and
// 32-bit numbers most significant byte first, whatever the host.

#include "kySerializeAdapter.h"
#include "kySerializeString.h"
#include "kyString.h"

#include <cstddef>
#include <cstring>

namespace kyDistBytes {

inline void putU16(unsigned char* bytes, unsigned int value)
{
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value);
}

inline void putU32(unsigned char* bytes, unsigned int value)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

inline unsigned int getU32(const unsigned char* bytes)
{
    return (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
           (static_cast<unsigned int>(bytes[2]) << 8) | static_cast<unsigned int>(bytes[3]);
}

/// Reads a 32-bit number into value only when 4 bytes remain; otherwise
/// leaves value and the stream as they are. Answers whether it read.
inline bool readU32IfThere(kySerializeAdapter* adapter, unsigned int& value)
{
    if (adapter->length() < 4)
        return false;
    unsigned char bytes[4];
    if (adapter->read(bytes, 4) != 4)
        return false;
    value = getU32(bytes);
    return true;
}

/// Reads a name up to its 0 byte from the adapter's direct window, when the
/// window holds the whole name and its 0 byte; false (nothing read) when it
/// does not.
inline bool readNameDirect(kySerializeAdapter* adapter, kyString& name)
{
    unsigned int count = 0;
    const unsigned char* bytes = adapter->peekDirectBytes(count);
    if (!bytes)
        return false;
    const void* end = std::memchr(bytes, 0, count);
    if (!end)
        return false;
    const std::size_t length = static_cast<const unsigned char*>(end) - bytes;
    if (length > kyString::MAX_LENGTH)
        return false;
    name = kyString(reinterpret_cast<const char*>(bytes), static_cast<unsigned short>(length));
    adapter->skipDirectBytes(static_cast<unsigned int>(length) + 1);
    return true;
}

/// Reads a name as kySerializeString does: the bytes up to the 0 byte
/// (consumed, not kept) or the end of the data, without failing; a run
/// longer than 65,535 bytes stops there with the adapter's error set.
inline void readName(kySerializeAdapter* adapter, kyString& name)
{
    if (readNameDirect(adapter, name))
        return;
    kySerializeString text(0);
    text.read(adapter);
    name = text.m_string;
}

/// Writes a name's bytes and one 0 byte.
inline void writeName(kySerializeAdapter* adapter, const kyString& name)
{
    adapter->write(reinterpret_cast<const unsigned char*>(name.getString()), name.length());
    adapter->write(static_cast<unsigned char>(0));
}

} // namespace kyDistBytes

#endif
