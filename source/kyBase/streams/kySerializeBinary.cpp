/*
 * Moves float vectors, float matrices and variable-length integers to and from a serialize
 * adapter. Each vector or matrix holds one kySerializeBinary<float> per component and delegates to
 * it, so byte order and short reads are handled in that template. Assignment fills the components,
 * write sends them in order, and a read followed by the conversion operator gives the value back.
 * Push-back visits the components from last to first, because what is pushed last is read first. A
 * short float read ends in the shared failure function, which does not return.
 */
#include "kySerializeBinary.h"

#include "kyError.h"
#include "kyMessage.h"

// The size reported is that of the whole value, not the count of bytes that arrived: a float cut
// off after 3 bytes reports 4. The template's read relies on this function not returning, since it
// would otherwise go on to reorder incomplete bytes.
void kySerializeBinaryReadFailed(kySerializeAdapter* adapter, unsigned int size)
{
    const kyString text = kyString::formatString(
        kyMessage::translate("TolvaneSDK", "Failed to read kySerializeBinary (%d) bytes"), size);
    // Set before the raise, so that code catching the error still finds the text on the adapter.
    adapter->setError(text);
    throwFatalTemplateError(adapter->getError().getString());
}

// --- Vectors ------------------------------------------------------------------

namespace {

/// Reads the members in order; a short member raises the error with the
/// members before it already holding their new values.
void readMembers(kySerializeBinary<float>* members, unsigned int count, kySerializeAdapter* adapter)
{
    for (unsigned int i = 0; i < count; ++i)
        members[i].read(adapter);
}
void writeMembers(kySerializeBinary<float>* members, unsigned int count, kySerializeAdapter* adapter)
{
    for (unsigned int i = 0; i < count; ++i)
        members[i].write(adapter);
}
/// Last member first, so that a following read meets them in index order.
void pushBackAll(kySerializeBinary<float>* members, unsigned int count, kySerializeAdapter* adapter)
{
    // The test comes before the decrement, so a count of 9 visits 8 down to 0, and a count of 0
    // visits nothing without the unsigned index wrapping.
    for (unsigned int i = count; i-- > 0;)
        members[i].pushBack(adapter);
}

} // namespace

kySerializeVec2::kySerializeVec2(bool bigEndian) : m_x(bigEndian), m_y(bigEndian) {}
// Returns the argument, not this object, so a chained assignment passes the plain vector on. The
// byte order is left as it was.
const kyVec2_<float>& kySerializeVec2::operator=(const kyVec2_<float>& value)
{
    m_x.m_value = value.x;
    m_y.m_value = value.y;
    return value;
}
kySerializeVec2::operator kyVec2_<float>() const { return kyVec2_<float>(m_x.m_value, m_y.m_value); }
// Stored values are in host order and stay unchanged; the flag takes effect at the next write,
// read or pushBack.
void kySerializeVec2::setBigEndian(bool bigEndian)
{
    m_x.m_bigEndian = m_y.m_bigEndian = bigEndian;
}
void kySerializeVec2::write(kySerializeAdapter* adapter)
{
    m_x.write(adapter);
    m_y.write(adapter);
}
// A short m_x raises before m_y is touched. A short m_y leaves the new m_x in place, and
// kySerializeBinaryVector::read copies that state out before passing the error on.
void kySerializeVec2::read(kySerializeAdapter* adapter)
{
    m_x.read(adapter);
    m_y.read(adapter);
}
// The stream carries x before y, so y goes back first and x ends up in front for the next read.
void kySerializeVec2::pushBack(kySerializeAdapter* adapter)
{
    m_y.pushBack(adapter);
    m_x.pushBack(adapter);
}
unsigned int kySerializeVec2::getDataSize(kySerializeAdapter* adapter) const
{
    return m_x.getDataSize(adapter) + m_y.getDataSize(adapter);
}

kySerializeVec3::kySerializeVec3(bool bigEndian) : m_x(bigEndian), m_y(bigEndian), m_z(bigEndian) {}
const kyVec3_<float>& kySerializeVec3::operator=(const kyVec3_<float>& value)
{
    m_x.m_value = value.x;
    m_y.m_value = value.y;
    m_z.m_value = value.z;
    return value;
}
kySerializeVec3::operator kyVec3_<float>() const { return kyVec3_<float>(m_x.m_value, m_y.m_value, m_z.m_value); }
void kySerializeVec3::setBigEndian(bool bigEndian)
{
    m_x.m_bigEndian = m_y.m_bigEndian = m_z.m_bigEndian = bigEndian;
}
void kySerializeVec3::write(kySerializeAdapter* adapter)
{
    m_x.write(adapter);
    m_y.write(adapter);
    m_z.write(adapter);
}
void kySerializeVec3::read(kySerializeAdapter* adapter)
{
    m_x.read(adapter);
    m_y.read(adapter);
    m_z.read(adapter);
}
void kySerializeVec3::pushBack(kySerializeAdapter* adapter)
{
    m_z.pushBack(adapter);
    m_y.pushBack(adapter);
    m_x.pushBack(adapter);
}
// Comes to 3 * 4 = 12 bytes. kySerializeBinaryVector reports sizeof(V) for the same data, so the
// two agree only while kyVec3_<float> has no padding.
unsigned int kySerializeVec3::getDataSize(kySerializeAdapter* adapter) const
{
    return m_x.getDataSize(adapter) + m_y.getDataSize(adapter) + m_z.getDataSize(adapter);
}

kySerializeVec4::kySerializeVec4(bool bigEndian) : m_x(bigEndian), m_y(bigEndian), m_z(bigEndian), m_w(bigEndian) {}
const kyVec4_<float>& kySerializeVec4::operator=(const kyVec4_<float>& value)
{
    m_x.m_value = value.x;
    m_y.m_value = value.y;
    m_z.m_value = value.z;
    m_w.m_value = value.w;
    return value;
}
kySerializeVec4::operator kyVec4_<float>() const
{
    return kyVec4_<float>(m_x.m_value, m_y.m_value, m_z.m_value, m_w.m_value);
}
void kySerializeVec4::setBigEndian(bool bigEndian)
{
    m_x.m_bigEndian = m_y.m_bigEndian = m_z.m_bigEndian = m_w.m_bigEndian = bigEndian;
}
void kySerializeVec4::write(kySerializeAdapter* adapter)
{
    m_x.write(adapter);
    m_y.write(adapter);
    m_z.write(adapter);
    m_w.write(adapter);
}
void kySerializeVec4::read(kySerializeAdapter* adapter)
{
    m_x.read(adapter);
    m_y.read(adapter);
    m_z.read(adapter);
    m_w.read(adapter);
}
// Mirrors the order in write and read; a change to the component order there has to be reversed
// here.
void kySerializeVec4::pushBack(kySerializeAdapter* adapter)
{
    m_w.pushBack(adapter);
    m_z.pushBack(adapter);
    m_y.pushBack(adapter);
    m_x.pushBack(adapter);
}
unsigned int kySerializeVec4::getDataSize(kySerializeAdapter* adapter) const
{
    return m_x.getDataSize(adapter) + m_y.getDataSize(adapter) + m_z.getDataSize(adapter) + m_w.getDataSize(adapter);
}

// --- Matrices -----------------------------------------------------------------

kySerializeMatrix3::kySerializeMatrix3(bool bigEndian) { setBigEndian(bigEndian); }
const kyMatrix3_<float>& kySerializeMatrix3::operator=(const kyMatrix3_<float>& value)
{
    // Index i goes to index i with no transposition, so the stream layout follows the storage
    // order of kyMatrix3_ and changes if that does.
    for (unsigned int i = 0; i < 9; ++i)
        m_m[i].m_value = value.m[i];
    return value;
}
kySerializeMatrix3::operator kyMatrix3_<float>() const
{
    kyMatrix3_<float> result;
    for (unsigned int i = 0; i < 9; ++i)
        result.m[i] = m_m[i].m_value;
    return result;
}
void kySerializeMatrix3::setBigEndian(bool bigEndian)
{
    for (kySerializeBinary<float>& member : m_m)
        member.m_bigEndian = bigEndian;
}
void kySerializeMatrix3::write(kySerializeAdapter* adapter) { writeMembers(m_m, 9, adapter); }
void kySerializeMatrix3::read(kySerializeAdapter* adapter) { readMembers(m_m, 9, adapter); }
void kySerializeMatrix3::pushBack(kySerializeAdapter* adapter) { pushBackAll(m_m, 9, adapter); }
unsigned int kySerializeMatrix3::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    // Nine floats of 4 bytes each, 9 * 4 = 36; the adapter is not used.
    return 36;
}

// The array members are first built with their default, big-endian, and then all get the requested
// order.
kySerializeMatrix4::kySerializeMatrix4(bool bigEndian) { setBigEndian(bigEndian); }
const kyMatrix4_<float>& kySerializeMatrix4::operator=(const kyMatrix4_<float>& value)
{
    for (unsigned int i = 0; i < 16; ++i)
        m_m[i].m_value = value.m[i];
    return value;
}
kySerializeMatrix4::operator kyMatrix4_<float>() const
{
    kyMatrix4_<float> result;
    for (unsigned int i = 0; i < 16; ++i)
        result.m[i] = m_m[i].m_value;
    return result;
}
void kySerializeMatrix4::setBigEndian(bool bigEndian)
{
    for (kySerializeBinary<float>& member : m_m)
        member.m_bigEndian = bigEndian;
}
void kySerializeMatrix4::write(kySerializeAdapter* adapter) { writeMembers(m_m, 16, adapter); }
void kySerializeMatrix4::read(kySerializeAdapter* adapter) { readMembers(m_m, 16, adapter); }
void kySerializeMatrix4::pushBack(kySerializeAdapter* adapter) { pushBackAll(m_m, 16, adapter); }
unsigned int kySerializeMatrix4::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    return 64;
}

// --- Variable-length integer ----------------------------------------------------

unsigned int kyVarUInt64::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    unsigned int n = 1;
    // Counts the seven-bit groups above the lowest one; n starts at 1 because even 0 takes a byte.
    // For 16384 the shifts give 128, then 1, then 0, so the result is 3. This must agree with the
    // count encode returns.
    for (unsigned long long v = m_value >> 7; v != 0; v >>= 7)
        ++n;
    return n;
}

unsigned int kyVarUInt64::encode(unsigned char* bytes) const
{
    unsigned long long v = m_value;
    unsigned int n = 0;
    while (v >= 0x80) {
        // The cast keeps the low eight bits, and setting bit 7 marks that more follow. 16384 gives
        // 80, then 128 gives 80 again, and the remaining 1 is written below as 01.
        bytes[n++] = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    bytes[n++] = static_cast<unsigned char>(v);
    return n;
}

void kyVarUInt64::write(kySerializeAdapter* adapter)
{
    unsigned char bytes[MAX_BYTES];
    const unsigned int n = encode(bytes);
    for (unsigned int i = 0; i < n; ++i)
        adapter->write(bytes[i]);
}

void kyVarUInt64::read(kySerializeAdapter* adapter)
{
    // Cleared first because the groups are ORed in. AC 02 gives 44, then 2 << 7 = 256, together
    // 300.
    m_value = 0;
    for (unsigned int i = 0; i < MAX_BYTES; ++i) {
        const unsigned char b = adapter->read();
        // The tenth byte carries only bit 63; its higher bits have no place.
        m_value |= static_cast<unsigned long long>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0)
            break;
    }
}

// Pushes back the shortest encoding of the current value, which equals the bytes a read consumed
// only if those were in shortest form too.
void kyVarUInt64::pushBack(kySerializeAdapter* adapter)
{
    unsigned char bytes[MAX_BYTES];
    const unsigned int n = encode(bytes);
    adapter->pushBack(bytes, n);
}
