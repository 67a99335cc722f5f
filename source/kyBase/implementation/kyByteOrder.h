#ifndef KYBYTEORDER_H
#define KYBYTEORDER_H

// Little-endian words read from bytes of stored or received data, whatever
// the byte order and alignment of the machine.

/// The 32-bit little-endian word at bytes.
inline unsigned int kyLittleEndian32(const unsigned char* bytes)
{
    return static_cast<unsigned int>(bytes[0]) | (static_cast<unsigned int>(bytes[1]) << 8) |
           (static_cast<unsigned int>(bytes[2]) << 16) | (static_cast<unsigned int>(bytes[3]) << 24);
}

/// The 64-bit little-endian word at bytes.
inline unsigned long long kyLittleEndian64(const unsigned char* bytes)
{
    unsigned long long value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

#endif
