#ifndef KYGRAPHSTREAMFIELDS_H
#define KYGRAPHSTREAMFIELDS_H

// Little-endian fields of the render-state records. The readers take a
// field only when the adapter still holds all of its bytes and otherwise
// leave the value as it was, so that a short stream keeps the defaults.
// kyGraphFieldReader reads a record's fields in turn and stops at the first
// field the stream cannot hold: no later field is taken from the bytes of an
// earlier one. The fields themselves are the graph's object-record fields
// (kyGraphStream).

#include "implementation/kyGraphStream.h"

inline void kyGraphWriteU32(kySerializeAdapter* adapter, unsigned int value)
{
    kyGraphStream::put(adapter, value);
}
inline void kyGraphWriteU16(kySerializeAdapter* adapter, unsigned short value)
{
    kyGraphStream::put(adapter, value);
}
inline void kyGraphWriteFloat(kySerializeAdapter* adapter, float value)
{
    kyGraphStream::put(adapter, value);
}

inline bool kyGraphReadU32(kySerializeAdapter* adapter, unsigned int& value)
{
    return kyGraphStream::take(adapter, value);
}
inline bool kyGraphReadU16(kySerializeAdapter* adapter, unsigned short& value)
{
    return kyGraphStream::take(adapter, value);
}
inline bool kyGraphReadByte(kySerializeAdapter* adapter, unsigned char& value)
{
    return kyGraphStream::take(adapter, value);
}
inline bool kyGraphReadFloat(kySerializeAdapter* adapter, float& value)
{
    return kyGraphStream::take(adapter, value);
}

/// An enumeration stored as 32 bits.
template <class E>
inline bool kyGraphReadEnum(kySerializeAdapter* adapter, E& value)
{
    unsigned int raw;
    if (!kyGraphReadU32(adapter, raw))
        return false;
    value = static_cast<E>(raw);
    return true;
}

class kyGraphFieldReader
{
public:
    explicit kyGraphFieldReader(kySerializeAdapter* adapter) : m_adapter(adapter), m_ended(false) {}

    bool u32(unsigned int& value) { return take(4) && kyGraphReadU32(m_adapter, value); }
    bool u16(unsigned short& value) { return take(2) && kyGraphReadU16(m_adapter, value); }
    bool byte(unsigned char& value) { return take(1) && kyGraphReadByte(m_adapter, value); }
    bool f32(float& value) { return take(4) && kyGraphReadFloat(m_adapter, value); }
    template <class E>
    bool enumeration(E& value)
    {
        return take(4) && kyGraphReadEnum(m_adapter, value);
    }
    /// Four floats, all or none.
    bool vec4(float* values)
    {
        if (!take(16))
            return false;
        for (int i = 0; i < 4; ++i)
            kyGraphReadFloat(m_adapter, values[i]);
        return true;
    }
    /// True while n more bytes are there; false from the first short field on.
    bool take(unsigned int n)
    {
        if (!m_ended && m_adapter->length() < n)
            m_ended = true;
        return !m_ended;
    }
    bool ended() const { return m_ended; }

private:
    kySerializeAdapter* m_adapter;
    bool m_ended;
};

#endif
