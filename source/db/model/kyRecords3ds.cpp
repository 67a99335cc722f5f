/*
 * Moves 3D Studio records between their packed file layout and C++ fields. Single records supply a
 * decode and an encode for a byte buffer, and the fixed-record base class does the adapter traffic
 * around them. Arrays write their elements one at a time but read them as one block, decoding each
 * from its slice. Handing data back runs in the reverse of reading order, because what is pushed
 * last is read first. Record reads go through a check that reports a short stream, while names
 * simply end where the stream does.
 */
#include "kyRecords3ds.h"

#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <cstring>
#include <vector>

namespace {

// The format is little-endian, as the machines built for are: values are
// copied byte for byte.
template <class T>
T records3dsGet(const unsigned char* bytes)
{
    // Copying instead of casting the pointer matters because fields may sit at odd alignments: the
    // header's 4-byte length starts at offset 2.
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// T is deduced from the field passed in, so the field's declared type fixes how many bytes are
// stored. Widening a field in the header would overwrite its neighbour's bytes and change the file
// layout.
template <class T>
void records3dsPut(unsigned char* bytes, const T& value)
{
    std::memcpy(bytes, &value, sizeof(T));
}

} // namespace

// valueSize serves only the error report and may be smaller than n: a cut 12-byte vector asks for
// 12 bytes but reports 4, the size of one float.
void kyRead3dsBytes(kySerializeAdapter* adapter, unsigned char* bytes, unsigned int n, unsigned int valueSize)
{
    if (adapter->read(bytes, n) != n)
        kySerializeBinaryReadFailed(adapter, valueSize);
}

void kyWrite3dsBytes(kySerializeAdapter* adapter, const unsigned char* bytes, unsigned int n)
{
    adapter->write(bytes, n);
}

void kyPushBack3dsBytes(kySerializeAdapter* adapter, const unsigned char* bytes, unsigned int n)
{
    adapter->pushBack(bytes, n);
}

// --- kyHeader3ds -------------------------------------------------------------------

kyHeader3ds::~kyHeader3ds() = default;

void kyHeader3ds::read(kySerializeAdapter* adapter)
{
    unsigned char bytes[6];
    // Both reads fill one buffer, so decode sees the same 6 bytes as in the base class. If either
    // read throws, decode is not reached and id and length keep their former values.
    kyRead3dsBytes(adapter, bytes, 2, 2);
    kyRead3dsBytes(adapter, bytes + 2, 4, 4);
    decode(bytes);
}

void kyHeader3ds::decode(const unsigned char* bytes)
{
    id = records3dsGet<unsigned short>(bytes);
    // For example, the bytes 4D 4D 1E 00 00 00 give id 0x4D4D and length 30.
    length = records3dsGet<unsigned int>(bytes + 2);
}

void kyHeader3ds::encode(unsigned char* bytes) const
{
    records3dsPut(bytes, id);
    records3dsPut(bytes + 2, length);
}

// --- kyVector3ds -------------------------------------------------------------------

kyVector3ds::~kyVector3ds() = default;

// useCount is left as it was, since the 12 stored bytes hold only the coordinates.
void kyVector3ds::decode(const unsigned char* bytes)
{
    x = records3dsGet<float>(bytes);
    y = records3dsGet<float>(bytes + 4);
    z = records3dsGet<float>(bytes + 8);
}

void kyVector3ds::encode(unsigned char* bytes) const
{
    records3dsPut(bytes, x);
    records3dsPut(bytes + 4, y);
    records3dsPut(bytes + 8, z);
}

// --- kyFace3ds ---------------------------------------------------------------------

kyFace3ds::~kyFace3ds() = default;

// The four 16-bit values fill all 8 bytes; smoothing is not touched here and must be set
// separately.
void kyFace3ds::decode(const unsigned char* bytes)
{
    a = records3dsGet<unsigned short>(bytes);
    b = records3dsGet<unsigned short>(bytes + 2);
    c = records3dsGet<unsigned short>(bytes + 4);
    flags = records3dsGet<unsigned short>(bytes + 6);
}

void kyFace3ds::encode(unsigned char* bytes) const
{
    records3dsPut(bytes, a);
    records3dsPut(bytes + 2, b);
    records3dsPut(bytes + 4, c);
    records3dsPut(bytes + 6, flags);
}

// --- kyIndex3ds --------------------------------------------------------------------

kyIndex3ds::~kyIndex3ds() = default;

void kyIndex3ds::decode(const unsigned char* bytes)
{
    index = records3dsGet<unsigned short>(bytes);
}

void kyIndex3ds::encode(unsigned char* bytes) const
{
    records3dsPut(bytes, index);
}

// --- kyUVCoord3ds ------------------------------------------------------------------

kyUVCoord3ds::~kyUVCoord3ds() = default;

void kyUVCoord3ds::decode(const unsigned char* bytes)
{
    u = records3dsGet<float>(bytes);
    v = records3dsGet<float>(bytes + 4);
}

void kyUVCoord3ds::encode(unsigned char* bytes) const
{
    records3dsPut(bytes, u);
    records3dsPut(bytes + 4, v);
}

// --- Arrays ------------------------------------------------------------------------

template <class E>
void kyArrayRecord3ds<E>::write(kySerializeAdapter* adapter)
{
    unsigned char bytes[2];
    records3dsPut(bytes, count);
    adapter->write(bytes, 2);
    // count is a field of its own, so the loop is bounded by both it and the array. Callers must
    // keep the two equal: pushBack and getDataSize go by the array's size, while the stored number
    // is count.
    for (unsigned int i = 0; i < count && i < elements.getSize(); ++i)
        elements[i].write(adapter);
}

template <class E>
void kyArrayRecord3ds<E>::read(kySerializeAdapter* adapter)
{
    unsigned char countBytes[2];
    kyRead3dsBytes(adapter, countBytes, 2, 2);
    count = records3dsGet<unsigned short>(countBytes);
    elements.setSize(count);
    if (count == 0)
        return;
    // At most 65,535 elements: the block is bounded whatever the file says.
    std::vector<unsigned char> block(static_cast<std::size_t>(count) * E::STORED_SIZE);
    // The largest block is 65,535 vectors of 12 bytes, 786,420 bytes, which fits an unsigned int.
    const unsigned int want = static_cast<unsigned int>(block.size());
    const unsigned int got = adapter->read(block.data(), want);
    // Only complete elements are decoded. With 3 vectors, want is 36; if 30 bytes arrive, whole is
    // 2 and the last 6 bytes are ignored.
    const unsigned int whole = got / E::STORED_SIZE;
    for (unsigned int i = 0; i < whole; ++i)
        elements[i].decode(block.data() + static_cast<std::size_t>(i) * E::STORED_SIZE);
    // The failure is raised after decoding, so the elements that did arrive stay in the array when
    // the exception leaves.
    if (got != want)
        kySerializeBinaryReadFailed(adapter, E::VALUE_SIZE);
}

template <class E>
void kyArrayRecord3ds<E>::pushBack(kySerializeAdapter* adapter)
{
    // Last element first and the count after them all, so that the next read meets the count, then
    // element 0. The test before the decrement lets an empty array pass without the unsigned index
    // wrapping.
    for (unsigned int i = elements.getSize(); i-- > 0;)
        elements[i].pushBack(adapter);
    unsigned char bytes[2];
    records3dsPut(bytes, count);
    adapter->pushBack(bytes, 2);
}

template <class E>
unsigned int kyArrayRecord3ds<E>::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return 2 + E::STORED_SIZE * elements.getSize();
}

// The array members are defined in this file and not in the header, so a new element type needs
// its own instantiation here or its users fail to link.
template class KYDB_EXPORT kyArrayRecord3ds<kyVector3ds>;
template class KYDB_EXPORT kyArrayRecord3ds<kyFace3ds>;
template class KYDB_EXPORT kyArrayRecord3ds<kyUVCoord3ds>;
template class KYDB_EXPORT kyArrayRecord3ds<kyIndex3ds>;

kyPointArray3ds::~kyPointArray3ds() = default;
kyFaceArray3ds::~kyFaceArray3ds() = default;
kyUVCoordArray3ds::~kyUVCoordArray3ds() = default;

// --- kyFaceMaterialArray3ds ----------------------------------------------------------

kyFaceMaterialArray3ds::~kyFaceMaterialArray3ds() = default;

void kyFaceMaterialArray3ds::write(kySerializeAdapter* adapter)
{
    adapter->write(reinterpret_cast<const unsigned char*>(name.getString()), name.length());
    // The zero byte is what tells the reader where the name stops and the 16-bit count begins.
    adapter->write(static_cast<unsigned char>(0));
    kyArrayRecord3ds<kyIndex3ds>::write(adapter);
}

void kyFaceMaterialArray3ds::read(kySerializeAdapter* adapter)
{
    kyRead3dsName(adapter, name);
    kyArrayRecord3ds<kyIndex3ds>::read(adapter);
}

void kyFaceMaterialArray3ds::pushBack(kySerializeAdapter* adapter)
{
    // The reverse of read: the indices and their count go back first, then the terminator, then
    // the name, which is therefore read first.
    kyArrayRecord3ds<kyIndex3ds>::pushBack(adapter);
    adapter->pushBack(static_cast<unsigned char>(0));
    adapter->pushBack(reinterpret_cast<const unsigned char*>(name.getString()), name.length());
}

unsigned int kyFaceMaterialArray3ds::getDataSize(kySerializeAdapter* adapter) const
{
    // A group named Wood with 2 faces takes 4 + 1 + 2 + 2 * 2 = 11 bytes.
    return name.length() + 1 + kyArrayRecord3ds<kyIndex3ds>::getDataSize(adapter);
}

// --- kyTransform3ds ------------------------------------------------------------------

kyTransform3ds::~kyTransform3ds() = default;

void kyTransform3ds::write(kySerializeAdapter* adapter)
{
    for (kyVector3ds& v : axis)
        v.write(adapter);
}

void kyTransform3ds::read(kySerializeAdapter* adapter)
{
    for (kyVector3ds& v : axis)
        v.read(adapter);
}

void kyTransform3ds::pushBack(kySerializeAdapter* adapter)
{
    // Axis 3, the origin, goes back first so that axis 0 is the next one read.
    for (unsigned int i = 4; i-- > 0;)
        axis[i].pushBack(adapter);
}

unsigned int kyTransform3ds::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    // Four vectors of 12 stored bytes; sizeof would be wrong here, as each vector also holds a use
    // count.
    return 48;
}

// --- Names ---------------------------------------------------------------------------

unsigned int kyRead3dsName(kySerializeAdapter* adapter, kyString& name)
{
    std::vector<char> text;
    unsigned int consumed = 0;
    // The end of the stream closes a name without an error, and an exhausted stream yields an
    // empty name and 0.
    while (adapter->hasData(1)) {
        const unsigned char b = adapter->read();
        ++consumed;
        if (b == 0)
            break;
        // The limit keeps the size within the unsigned short passed below; 65,536 would wrap to 0.
        // Bytes past it are still consumed and counted, so the stream stands after the terminator.
        if (text.size() < 65535)
            text.push_back(static_cast<char>(b));
    }
    // An empty vector's data pointer may be null, so an empty name is built without it.
    name = text.empty() ? kyString() : kyString(text.data(), static_cast<unsigned short>(text.size()));
    return consumed;
}
