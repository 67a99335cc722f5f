#ifndef KYDYNAMICTYPEBYTES_H
#define KYDYNAMICTYPEBYTES_H

#include "kyDynamicType.h"
#include "kyError.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kyString.h"

#include <cmath>
#include <cstring>

/// Little-endian encoders and decoders of the data bytes of dynamic values.
/// The payload is little-endian on every host, so bytes are assembled one by
/// one instead of copying host words.
namespace kyDynBytes {

/// First byte of an interned text or tag: 0xFC, then the identifier minus one.
constexpr unsigned char INTERNED_MARK = 0xfc;

inline void putU64(unsigned char* d, unsigned long long v)
{
    for (unsigned int i = 0; i < 8; ++i)
        d[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline unsigned long long getU64(const unsigned char* d)
{
    unsigned long long v = 0;
    for (unsigned int i = 0; i < 8; ++i)
        v |= static_cast<unsigned long long>(d[i]) << (8 * i);
    return v;
}

inline void putU32(unsigned char* d, unsigned int v)
{
    for (unsigned int i = 0; i < 4; ++i)
        d[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline unsigned int getU32(const unsigned char* d)
{
    return static_cast<unsigned int>(d[0]) | (static_cast<unsigned int>(d[1]) << 8) |
           (static_cast<unsigned int>(d[2]) << 16) | (static_cast<unsigned int>(d[3]) << 24);
}

inline void putFloat(unsigned char* d, float f)
{
    unsigned int bits;
    std::memcpy(&bits, &f, 4);
    putU32(d, bits);
}

inline float getFloat(const unsigned char* d)
{
    const unsigned int bits = getU32(d);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void putDouble(unsigned char* d, double v)
{
    unsigned long long bits;
    std::memcpy(&bits, &v, 8);
    putU64(d, bits);
}

inline double getDouble(const unsigned char* d)
{
    const unsigned long long bits = getU64(d);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

inline void putInternedID(unsigned char* d, unsigned short id)
{
    const unsigned int index = static_cast<unsigned int>(id) - 1u;
    d[0] = INTERNED_MARK;
    d[1] = static_cast<unsigned char>(index & 0xff);
    d[2] = static_cast<unsigned char>((index >> 8) & 0xff);
}

/// The smallest exact form of a number: 1, 2 or 4 bytes for whole numbers
/// of the signed 32-bit range (by the range they fit), else the 8 bytes of
/// the double. Returns the byte count.
inline unsigned int encodeNumber(double a, unsigned char* d)
{
    // The range first (NaN is outside it); inside it the truncating
    // conversion gives the number back exactly when it is whole (-0 too, as
    // 0), without a call to trunc.
    if (!(a >= -2147483648.0 && a <= 2147483647.0) || static_cast<double>(static_cast<int>(a)) != a) {
        putDouble(d, a);
        return 8;
    }
    const int b = static_cast<int>(a);
    if (b >= -128 && b <= 127) {
        d[0] = static_cast<unsigned char>(static_cast<signed char>(b));
        return 1;
    }
    const unsigned int u = static_cast<unsigned int>(b);
    if (b >= -32768 && b <= 32767) {
        d[0] = static_cast<unsigned char>(u);
        d[1] = static_cast<unsigned char>(u >> 8);
        return 2;
    }
    putU32(d, u);
    return 4;
}

/// A payload shorter than a fixed-size value fails like the value wrapper's
/// read on a memory adapter over it: the error text is set there and the
/// fatal error raised.
[[noreturn]] inline void failShort(const unsigned char* d, unsigned int n, unsigned int need)
{
    kySerializeAdapterMemory adapter(const_cast<unsigned char*>(d), n);
    kySerializeBinaryReadFailed(&adapter, need);
}

inline void requireBytes(const unsigned char* d, unsigned int n, unsigned int need)
{
    if (n < need)
        failShort(d, n, need);
}

/// 1 byte signed 8-bit, 2 bytes signed 16-bit, 4 bytes signed 32-bit, any
/// other length an 8-byte double.
inline double decodeNumber(const unsigned char* d, unsigned int n)
{
    switch (n) {
    case 1:
        return static_cast<signed char>(d[0]);
    case 2:
        return static_cast<short>(static_cast<unsigned short>(d[0] | (d[1] << 8)));
    case 4:
        return static_cast<int>(getU32(d));
    default:
        requireBytes(d, n, 8);
        return getDouble(d);
    }
}

/// Decodes an encoded text: no bytes the empty text; 0xFC 0xFF 0xFF then the
/// text; 0xFC lo hi the interned string hi * 256 + lo + 1; else the bytes.
inline kyString decodeText(const unsigned char* d, unsigned int n)
{
    if (n == 0)
        return kyString();
    if (d[0] != INTERNED_MARK)
        return kyString(reinterpret_cast<const char*>(d), static_cast<unsigned short>(n > 65535u ? 65535u : n));
    if (n < 3)
        throwFatalTemplateError("kyArray [] index out of bounds");
    if (d[1] == 0xff && d[2] == 0xff) {
        const unsigned int rest = n - 3;
        return kyString(reinterpret_cast<const char*>(d + 3), static_cast<unsigned short>(rest > 65535u ? 65535u : rest));
    }
    return kyDynamicType::getInternedText(static_cast<unsigned short>(d[2] * 256u + d[1] + 1u));
}

/// A stream that ended inside the data bytes of a value.
[[noreturn]] inline void throwTruncated(kySerializeAdapter* adapter, unsigned int length, unsigned int got)
{
    if (!adapter->hasError())
        adapter->setError(kyString::formatString("kyDynamicType::read got %d of %d data bytes", got, length));
    kyExceptionThrows::kyThrowFatal("kyDynamicType::read failure in adapter '%s' !", adapter->getName());
}

} // namespace kyDynBytes

#endif
