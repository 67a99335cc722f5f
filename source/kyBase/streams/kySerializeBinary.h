#ifndef KYSERIALIZEBINARY_H
#define KYSERIALIZEBINARY_H

#include "kyMath.h"
#include "kyMatrix.h"
#include "kySerializeAdapter.h"
#include "kySerializeData.h"
#include "kyVec.h"

#include <cstring>
#include <type_traits>

/// Sets the adapter's error text "Failed to read kySerializeBinary (%d) bytes"
/// (translated, with the value's size) and raises the fatal template error
/// with that text. Shared by every instance of kySerializeBinary<T>.
[[noreturn]] KYBASE_EXPORT void kySerializeBinaryReadFailed(kySerializeAdapter* adapter, unsigned int size);

/// One fixed-size value of type T on a stream, in a chosen byte order: with
/// the big-endian flag set (the default) the most significant byte goes
/// first whatever the host, otherwise the least significant. The value is
/// kept in host order in the public member m_value, which owners assign and
/// read directly.
///
/// A read that gets fewer than sizeof(T) bytes sets the adapter's error text
/// and raises a fatal error; readers of streams that may end early test
/// length() or hasData() first.
template <class T>
class kySerializeBinary : public kySerializeData
{
    static_assert(std::is_trivially_copyable<T>::value, "kySerializeBinary needs a plain value type");

public:
    explicit kySerializeBinary(bool bigEndian = true) : m_bigEndian(bigEndian), m_value() {}
    kySerializeBinary(const T& value, bool bigEndian) : m_bigEndian(bigEndian), m_value(value) {}

    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
    bool getBigEndian() const { return m_bigEndian; }

    const T& getValue() const { return m_value; }
    void setValue(const T& value) { m_value = value; }
    kySerializeBinary& operator=(const T& value)
    {
        m_value = value;
        return *this;
    }
    operator T() const { return m_value; }

    void write(kySerializeAdapter* adapter) override
    {
        unsigned char bytes[sizeof(T)];
        toStream(bytes);
        adapter->write(bytes, sizeof(T));
    }
    void read(kySerializeAdapter* adapter) override
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &m_value, sizeof(T));
        const unsigned int got = adapter->read(bytes, sizeof(T));
        if (got != sizeof(T)) {
            // The bytes that did arrive stay in the value.
            std::memcpy(&m_value, bytes, sizeof(T));
            kySerializeBinaryReadFailed(adapter, sizeof(T));
        }
        if (m_bigEndian != kyBigEndian())
            reverse(bytes);
        std::memcpy(&m_value, bytes, sizeof(T));
    }
    void pushBack(kySerializeAdapter* adapter) override
    {
        unsigned char bytes[sizeof(T)];
        toStream(bytes);
        // The block push-back puts the last byte in first, so the next read
        // meets the bytes in stream order.
        adapter->pushBack(bytes, sizeof(T));
    }
    unsigned int getDataSize(kySerializeAdapter* adapter) const override
    {
        (void)adapter;
        return sizeof(T);
    }

    /// True: the stream carries the value most significant byte first.
    bool m_bigEndian;
    /// The value, in host byte order.
    T m_value;

private:
    void toStream(unsigned char* bytes) const
    {
        std::memcpy(bytes, &m_value, sizeof(T));
        if (m_bigEndian != kyBigEndian())
            reverse(bytes);
    }
    static void reverse(unsigned char* bytes)
    {
        for (unsigned int i = 0, j = sizeof(T) - 1; i < j; ++i, --j) {
            const unsigned char t = bytes[i];
            bytes[i] = bytes[j];
            bytes[j] = t;
        }
    }
};

/// Two floats x, y, each in the chosen byte order.
class KYBASE_EXPORT kySerializeVec2 : public kySerializeData
{
public:
    explicit kySerializeVec2(bool bigEndian = true);
    const kyVec2_<float>& operator=(const kyVec2_<float>& value);
    operator kyVec2_<float>() const;
    void setBigEndian(bool bigEndian);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<float> m_x;
    kySerializeBinary<float> m_y;
};

/// Three floats x, y, z, each in the chosen byte order.
class KYBASE_EXPORT kySerializeVec3 : public kySerializeData
{
public:
    explicit kySerializeVec3(bool bigEndian = true);
    const kyVec3_<float>& operator=(const kyVec3_<float>& value);
    operator kyVec3_<float>() const;
    void setBigEndian(bool bigEndian);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<float> m_x;
    kySerializeBinary<float> m_y;
    kySerializeBinary<float> m_z;
};

/// Four floats x, y, z, w, each in the chosen byte order.
class KYBASE_EXPORT kySerializeVec4 : public kySerializeData
{
public:
    explicit kySerializeVec4(bool bigEndian = true);
    const kyVec4_<float>& operator=(const kyVec4_<float>& value);
    operator kyVec4_<float>() const;
    void setBigEndian(bool bigEndian);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<float> m_x;
    kySerializeBinary<float> m_y;
    kySerializeBinary<float> m_z;
    kySerializeBinary<float> m_w;
};

/// The nine floats of a 3x3 matrix in its storage order, each in the chosen
/// byte order.
class KYBASE_EXPORT kySerializeMatrix3 : public kySerializeData
{
public:
    explicit kySerializeMatrix3(bool bigEndian = true);
    const kyMatrix3_<float>& operator=(const kyMatrix3_<float>& value);
    operator kyMatrix3_<float>() const;
    void setBigEndian(bool bigEndian);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<float> m_m[9];
};

/// The sixteen floats of a 4x4 matrix in its storage order, each in the
/// chosen byte order.
class KYBASE_EXPORT kySerializeMatrix4 : public kySerializeData
{
public:
    explicit kySerializeMatrix4(bool bigEndian = true);
    const kyMatrix4_<float>& operator=(const kyMatrix4_<float>& value);
    operator kyMatrix4_<float>() const;
    void setBigEndian(bool bigEndian);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kySerializeBinary<float> m_m[16];
};

/// Float vectors go component by component through the vector wrappers (each
/// float in the chosen order, components x, y, z, w), not as one reversed
/// block.
template <class V, class W>
class kySerializeBinaryVector : public kySerializeData
{
public:
    explicit kySerializeBinaryVector(bool bigEndian = true) : m_bigEndian(bigEndian), m_value() {}
    kySerializeBinaryVector(const V& value, bool bigEndian) : m_bigEndian(bigEndian), m_value(value) {}

    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
    bool getBigEndian() const { return m_bigEndian; }
    const V& getValue() const { return m_value; }
    void setValue(const V& value) { m_value = value; }
    operator V() const { return m_value; }

    void write(kySerializeAdapter* adapter) override
    {
        W w(m_bigEndian);
        w = m_value;
        w.write(adapter);
    }
    void read(kySerializeAdapter* adapter) override
    {
        W w(m_bigEndian);
        w = m_value;
        try {
            w.read(adapter);
        } catch (...) {
            // Components read before the short one keep their new values.
            m_value = w;
            throw;
        }
        m_value = w;
    }
    void pushBack(kySerializeAdapter* adapter) override
    {
        W w(m_bigEndian);
        w = m_value;
        w.pushBack(adapter);
    }
    unsigned int getDataSize(kySerializeAdapter* adapter) const override
    {
        (void)adapter;
        return sizeof(V);
    }

    bool m_bigEndian;
    V m_value;
};

template <>
class kySerializeBinary<kyVec2_<float>> : public kySerializeBinaryVector<kyVec2_<float>, kySerializeVec2>
{
public:
    using kySerializeBinaryVector::kySerializeBinaryVector;
    kySerializeBinary& operator=(const kyVec2_<float>& value)
    {
        m_value = value;
        return *this;
    }
};
template <>
class kySerializeBinary<kyVec3_<float>> : public kySerializeBinaryVector<kyVec3_<float>, kySerializeVec3>
{
public:
    using kySerializeBinaryVector::kySerializeBinaryVector;
    kySerializeBinary& operator=(const kyVec3_<float>& value)
    {
        m_value = value;
        return *this;
    }
};
template <>
class kySerializeBinary<kyVec4_<float>> : public kySerializeBinaryVector<kyVec4_<float>, kySerializeVec4>
{
public:
    using kySerializeBinaryVector::kySerializeBinaryVector;
    kySerializeBinary& operator=(const kyVec4_<float>& value)
    {
        m_value = value;
        return *this;
    }
};

/// An unsigned 64-bit value as a variable-length integer: seven bits per
/// byte, lowest group first, bit 7 set on every byte but the last. Values
/// below 2^63 take 1 to 9 bytes (0 is 00, 128 is 80 01, 300 is AC 02);
/// values with bit 63 set take a tenth byte 01.
///
/// A read takes at most 10 bytes: a longer run of continuation bytes is not
/// a value this writer produces, and the reader stops there instead of
/// shifting bits past the top of the value.
class KYBASE_EXPORT kyVarUInt64 : public kySerializeData
{
public:
    static constexpr unsigned int MAX_BYTES = 10;

    kyVarUInt64(const unsigned long long& value = 0) : m_value(value) {}
    kyVarUInt64& operator=(const unsigned long long& value)
    {
        m_value = value;
        return *this;
    }
    operator unsigned long long() const { return m_value; }
    unsigned long long getValue() const { return m_value; }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 1 below 2^7, 2 below 2^14, ... 9 below 2^63, else 10.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    /// Encodes the value into bytes (room for MAX_BYTES); returns the count.
    unsigned int encode(unsigned char* bytes) const;

    unsigned long long m_value;
};

#endif
