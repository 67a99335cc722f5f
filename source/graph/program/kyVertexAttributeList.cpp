/*
 * Defines the type records, layouts and constant-value calls of the vertex attribute lists, and
 * their stream records. A list is written as its object part followed by its values; when one is
 * read back, a factory key picks the list class. Two of the lists share a key, so isStreamRecord
 * examines the raw bytes and works out the element width from the record's size and count. The
 * factories are registered by a static initializer at the end, which depends on the type records
 * defined before it.
 */
#include "kyVertexAttributeList.h"

#include "implementation/kyGeometryStream.h"

#include <type_traits>

KY_DEFINE_TYPE(kyVertexAttributeList, kyObject);

// Disables whatever m_listIndex is at this moment, so a setListIndex between activate and
// deactivate would leave the earlier attribute enabled.
void kyVertexAttributeList::deactivate() { kyGraphicsAbstractionLayer::imp_kyDisableVertexAttribArray(m_listIndex); }

typedef kyGraphicsAbstractionLayer kyAttributeLayer;

// activate passes components and glType with a stride of 0, which means tightly packed values, so
// count times the width of type must equal the size of T.
#define KY_VERTEX_ATTRIBUTE_TYPE(T, name, count, type)                                                                 \
    kyType kyVertexAttributeTraits<T>::s_type(&kyVertexAttributeList::s_type, name);                                   \
    const int kyVertexAttributeTraits<T>::components = count;                                                          \
    const kyEnum kyVertexAttributeTraits<T>::glType = type

// The names are hashed into the factory keys of object streams, so their exact spelling matters,
// including the underscore in the kyVec3 one.
KY_VERTEX_ATTRIBUTE_TYPE(short, "kyVertexAttributeList<kyInt16>", 1, 0x1402);
KY_VERTEX_ATTRIBUTE_TYPE(int, "kyVertexAttributeList<kyInt32>", 1, 0x1404);
KY_VERTEX_ATTRIBUTE_TYPE(unsigned int, "kyVertexAttributeList<kyUInt32>", 1, 0x1405);
KY_VERTEX_ATTRIBUTE_TYPE(float, "kyVertexAttributeList<kyFloat>", 1, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(double, "kyVertexAttributeList<kyDouble>", 1, 0x140A);
KY_VERTEX_ATTRIBUTE_TYPE(kyVec2_<float>, "kyVertexAttributeList<kyVec2>", 2, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(kyVec3_<float>, "kyVertexAttributeList_<kyVec3>", 3, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(kyVec4_<float>, "kyVertexAttributeList<kyVec4>", 4, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(kyXY<short>, "kyVertexAttributeList<kyInt16XY>", 2, 0x1402);
#undef KY_VERTEX_ATTRIBUTE_TYPE

void kyVertexAttributeTraits<short>::send(unsigned int index, const short& value)
{
    kyAttributeLayer::imp_kyVertexAttrib1sv(index, &value);
}
void kyVertexAttributeTraits<int>::send(unsigned int index, const int& value)
{
    // A float holds every integer only up to 2^24 in magnitude: 16777217 is sent as 16777216.
    const float converted = static_cast<float>(value);
    kyAttributeLayer::imp_kyVertexAttrib1fv(index, &converted);
}
void kyVertexAttributeTraits<unsigned int>::send(unsigned int index, const unsigned int& value)
{
    // Goes through double because it represents each 32-bit unsigned value exactly, which float
    // does not.
    const double converted = static_cast<double>(value);
    kyAttributeLayer::imp_kyVertexAttrib1dv(index, &converted);
}
void kyVertexAttributeTraits<float>::send(unsigned int index, const float& value)
{
    kyAttributeLayer::imp_kyVertexAttrib1fv(index, &value);
}
void kyVertexAttributeTraits<double>::send(unsigned int index, const double& value)
{
    kyAttributeLayer::imp_kyVertexAttrib1dv(index, &value);
}
void kyVertexAttributeTraits<kyVec2_<float>>::send(unsigned int index, const kyVec2_<float>& value)
{
    // The call reads two floats starting at x, so y must directly follow x in memory. The other
    // vector overloads rely on their members in the same way.
    kyAttributeLayer::imp_kyVertexAttrib2fv(index, &value.x);
}
void kyVertexAttributeTraits<kyVec3_<float>>::send(unsigned int index, const kyVec3_<float>& value)
{
    kyAttributeLayer::imp_kyVertexAttrib3fv(index, &value.x);
}
void kyVertexAttributeTraits<kyVec4_<float>>::send(unsigned int index, const kyVec4_<float>& value)
{
    kyAttributeLayer::imp_kyVertexAttrib4fv(index, &value.x);
}
void kyVertexAttributeTraits<kyXY<short>>::send(unsigned int index, const kyXY<short>& value)
{
    kyAttributeLayer::imp_kyVertexAttrib2sv(index, &value.x);
}

// --- Records -----------------------------------------------------------------------

template <class T>
void kyVertexAttributeListTemplate<T>::write(kySerializeAdapter* adapter)
{
    // The object part must stay first and the array last: kyVertexAttributeRecordElementSize finds
    // the count by this layout.
    kyObject::write(adapter);
    kyGeometryStream::putArray(adapter, m_values);
}

template <class T>
void kyVertexAttributeListTemplate<T>::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyGeometryStream::takeArray(adapter, m_values);
}

template <class T>
unsigned int kyVertexAttributeListTemplate<T>::getDataSize(kySerializeAdapter* adapter) const
{
    return kyObject::getDataSize(adapter) + kyGeometryStream::arraySize(m_values);
}

template <class T>
bool kyVertexAttributeListTemplate<T>::sharesFactoryKey() const
{
    return std::is_same_v<T, kyVec2_<float>> || std::is_same_v<T, kyVec4_<float>>;
}

template <class T>
bool kyVertexAttributeListTemplate<T>::isStreamRecord(const unsigned char* data, unsigned int available,
                                                      unsigned int size) const
{
    // The two tests complement each other, so exactly one of the two lists claims a given record:
    // 16 goes to the four-component list, 8 and the undecided 0 to the two-component one.
    if constexpr (std::is_same_v<T, kyVec4_<float>>)
        return kyVertexAttributeRecordElementSize(data, available, size) == 16;
    else if constexpr (std::is_same_v<T, kyVec2_<float>>)
        return kyVertexAttributeRecordElementSize(data, available, size) != 16;
    else
        return false;
}

namespace {

/// The var-uint at data[at] within limit: its value and byte count; false
/// when it does not end within limit.
bool attributeRecordVarUInt(const unsigned char* data, unsigned int at, unsigned int limit, unsigned long long& value,
                            unsigned int& bytes)
{
    // Seven bits per byte, lowest group first, with the high bit set on all but the last byte:
    // 0xAC 0x02 gives 44 + 2 * 128 = 300 in 2 bytes.
    value = 0;
    for (unsigned int i = 0; i < kyVarUInt64::MAX_BYTES && at + i < limit; ++i) {
        value |= static_cast<unsigned long long>(data[at + i] & 0x7F) << (7 * i);
        if ((data[at + i] & 0x80) == 0) {
            bytes = i + 1;
            return true;
        }
    }
    return false;
}

/// Whether the record's last bytes are a count n of elements of width bytes
/// and those n elements, for some n > 0: the count's var-uint must stand just
/// before them and encode exactly n.
bool attributeRecordEndsWith(const unsigned char* data, unsigned int size, unsigned int width)
{
    // Tries each possible n. With size 30 and width 8, n = 3 puts the count at 30 - 24 - 1 = 5,
    // and the record matches if data[5] is 3.
    for (unsigned long long n = 1; n * width < size; ++n) {
        const unsigned int countBytes = kyGeometryStream::varUIntSize(n);
        // The space needed grows with n, so no larger n can fit either.
        if (n * width + countBytes > size)
            break;
        const unsigned int at = size - static_cast<unsigned int>(n * width) - countBytes;
        unsigned long long value = 0;
        unsigned int bytes = 0;
        // The length test rejects a var-uint that runs on into the elements.
        if (attributeRecordVarUInt(data, at, size, value, bytes) && bytes == countBytes && value == n)
            return true;
    }
    return false;
}

} // namespace

unsigned int kyVertexAttributeRecordElementSize(const unsigned char* data, unsigned int available, unsigned int size)
{
    // Four bytes of object part and at least one count byte are the least that can tell anything.
    if (!data || available < 5 || size < 5)
        return 0;
    const unsigned int userData = static_cast<unsigned int>(data[0]) | (static_cast<unsigned int>(data[1]) << 8) |
                                  (static_cast<unsigned int>(data[2]) << 16) |
                                  (static_cast<unsigned int>(data[3]) << 24);
    if (userData == 0) {
        // The usual record: the count stands right after the empty object
        // part, and what follows it is count elements.
        unsigned long long count = 0;
        unsigned int bytes = 0;
        if (!attributeRecordVarUInt(data, 4, available, count, bytes) || count == 0)
            return 0;
        // With a count of 4 in one byte, a 37-byte record leaves 32 = 4 * 8 and a 69-byte record
        // leaves 64 = 4 * 16.
        const unsigned long long values = size - 4ull - bytes;
        if (values == count * 8)
            return 8;
        if (values == count * 16)
            return 16;
        return 0;
    }
    // User data of unknown length in front: the record must end in a count
    // and its elements, which only the whole record shows.
    if (available < size)
        return 0;
    const bool two = attributeRecordEndsWith(data, size, 8);
    const bool four = attributeRecordEndsWith(data, size, 16);
    // Element bytes can look like a count by chance, so a record that fits both widths is as
    // undecided as one that fits neither.
    return two == four ? 0 : (two ? 8 : 16);
}

// The header declares these instantiations extern and the record methods are defined only here, so
// a new element type needs a line here as well as its traits, its extern declaration and its
// registration.
template class kyVertexAttributeListTemplate<short>;
template class kyVertexAttributeListTemplate<int>;
template class kyVertexAttributeListTemplate<unsigned int>;
template class kyVertexAttributeListTemplate<float>;
template class kyVertexAttributeListTemplate<double>;
template class kyVertexAttributeListTemplate<kyVec2_<float>>;
template class kyVertexAttributeListTemplate<kyVec3_<float>>;
template class kyVertexAttributeListTemplate<kyVec4_<float>>;
template class kyVertexAttributeListTemplate<kyXY<short>>;

namespace {

template <class T>
void registerAttributeListFactory()
{
    kyObject::registerFactoryObject(new kyVertexAttributeListTemplate<T>());
}

} // namespace

// Static objects of one source file are initialized in order of definition. The initializer that
// calls this must therefore stay below the s_type definitions, or lists would be registered before
// their type records are constructed.
void kyRegisterVertexAttributeListFactories()
{
    // The two-component list goes before the four-component one: it stands
    // for the records of their shared key that do not tell.
    registerAttributeListFactory<kyXY<short>>();
    registerAttributeListFactory<unsigned int>();
    registerAttributeListFactory<int>();
    registerAttributeListFactory<short>();
    registerAttributeListFactory<float>();
    registerAttributeListFactory<double>();
    registerAttributeListFactory<kyVec2_<float>>();
    registerAttributeListFactory<kyVec3_<float>>();
    registerAttributeListFactory<kyVec4_<float>>();
}

namespace {
/// Object streams create the nine lists from the moment the library is
/// loaded (after the type records above).
const bool s_attributeListFactoriesRegistered = (kyRegisterVertexAttributeListFactories(), true);
} // namespace
