#ifndef KYDISTBYTES_H
#define KYDISTBYTES_H

// The byte order of the distribution library's stored and sent forms: 16- and
// 32-bit numbers most significant byte first, whatever the host.

#include "kySerializeAdapter.h"

namespace kyDistBytes {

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

} // namespace kyDistBytes

#endif
