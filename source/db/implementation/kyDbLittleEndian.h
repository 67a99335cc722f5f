#ifndef KYDBLITTLEENDIAN_H
#define KYDBLITTLEENDIAN_H

// The value reader of the little-endian formats (3ds chunks, TerraPage
// tokens): sizeof(T) bytes as they lie (the host is little-endian); a short
// stream fails as the value wrapper does (kySerializeBinaryReadFailed).
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <cstring>

template <class T>
inline T kyDbReadLittle(kySerializeAdapter* adapter)
{
    unsigned char bytes[sizeof(T)];
    if (adapter->read(bytes, sizeof(T)) != sizeof(T))
        kySerializeBinaryReadFailed(adapter, sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

#endif
