#include "kyDistAttribute.h"

#include "kyDistBuiltInNames.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kyUniqueString.h"
#include "implementation/kyDistBytes.h"
#include "implementation/kyDistStoredForm.h"

#include <cstring>

KY_DIST_DEFINE_CLASS_POOL(kyDistAttribute);

namespace {

constexpr unsigned char kInternedNameMark = 0xFC;
constexpr unsigned int kEscapeIndex = 0xFFFF;
/// The first byte of a value's interned tag (kyDynamicType's stored form).
constexpr unsigned char kInternedTagMark = 0xFC;

/// The identifier of a name that travels in its interned form, else 0.
unsigned short sharedIDOf(const kyString& name)
{
    const unsigned short id = name.getUniqueID();
    return kyDistIsSharedUniqueID(id) ? id : 0;
}

bool needsEscape(const kyString& name)
{
    return name.length() != 0 && static_cast<unsigned char>(name.getString()[0]) == kInternedNameMark;
}

/// kyDynamicType's payload assignment (protected there), for reads that
/// decode a value's stored form themselves and fill the payload it answers.
struct ValuePayload : kyDynamicType
{
    static unsigned char* assign(kyDynamicType& value, unsigned short tagID, unsigned int length)
    {
        unsigned char* (kyDynamicType::*const member)(unsigned short, unsigned int) = &ValuePayload::assignData;
        return (value.*member)(tagID, length);
    }
};

} // namespace

kyDistAttribute::kyDistAttribute() : m_value(), m_name()
{
}

kyDistAttribute::kyDistAttribute(const kyDistAttribute& other)
    : kyMemBaseAlloc_kyDistAttribute(), m_value(other.m_value), m_name(other.m_name)
{
}

kyDistAttribute::kyDistAttribute(const kyString& name) : m_value(), m_name(name)
{
}

kyDistAttribute::kyDistAttribute(const kyString& name, const kyDynamicType& value) : m_value(value), m_name(name)
{
}

kyDistAttribute& kyDistAttribute::operator=(const kyDistAttribute& other)
{
    m_value = other.m_value;
    m_name = other.m_name;
    return *this;
}

kyDistAttribute::~kyDistAttribute()
{
}

void kyDistAttribute::storeName(kySerializeAdapter* adapter, const kyString& name)
{
    if (const unsigned short id = sharedIDOf(name)) {
        const unsigned int index = id - 1u;
        const unsigned char bytes[3] = {kInternedNameMark, static_cast<unsigned char>(index),
                                        static_cast<unsigned char>(index >> 8)};
        adapter->write(bytes, 3);
        return;
    }
    if (needsEscape(name)) {
        const unsigned char escape[3] = {kInternedNameMark, 0xFF, 0xFF};
        adapter->write(escape, 3);
    }
    kyDistBytes::writeName(adapter, name);
}

void kyDistAttribute::restoreName(kySerializeAdapter* adapter, kyString& name)
{
    // A plain name in the adapter's window is read there at once.
    unsigned int count = 0;
    const unsigned char* window = adapter->peekDirectBytes(count);
    if (window && count && window[0] != kInternedNameMark) {
        // A record read again (a reused transaction's) mostly meets its own
        // name: the same bytes, then the 0 byte that ends them.
        const unsigned int length = name.length();
        if (length != 0 && length < count && !name.isUnique() &&
            std::memchr(window, 0, length + 1u) == window + length &&
            std::memcmp(window, name.getString(), length) == 0) {
            adapter->skipDirectBytes(length + 1u);
            return;
        }
        if (kyDistBytes::readNameDirect(adapter, name))
            return;
    }

    kySerializeBinary<unsigned char> first(true);
    first.read(adapter);
    if (first.m_value != kInternedNameMark) {
        adapter->pushBack(first.m_value);
        kyDistBytes::readName(adapter, name);
        return;
    }
    kySerializeBinary<unsigned short> index(false);
    index.read(adapter);
    if (index.m_value == kEscapeIndex) {
        kyDistBytes::readName(adapter, name);
        return;
    }
    const unsigned short id = static_cast<unsigned short>(index.m_value + 1u);
    if (kyUniqueString::isFreeId(id)) {
        // The text makeUnique would give, without binding the identifier.
        name = kyString::formatString("Unique(%d)", static_cast<unsigned int>(id));
        return;
    }
    name.clear();
    name.makeUnique(id);
}

unsigned int kyDistAttribute::getNameDataSize(const kyString& name)
{
    if (sharedIDOf(name))
        return 3;
    return name.length() + 1u + (needsEscape(name) ? 3u : 0u);
}

bool kyDistAttribute::store(kySerializeAdapter* adapter) const
{
    storeName(adapter, m_name);
    // Writing does not change the value.
    const_cast<kyDynamicType&>(m_value).write(adapter);
    return !adapter->hasError();
}

unsigned int kyDistAttribute::storeInto(unsigned char* bytes, unsigned int room) const
{
    // The name, as storeName writes it.
    unsigned int used;
    if (const unsigned short id = sharedIDOf(m_name)) {
        if (room < 3)
            return 0;
        const unsigned int index = id - 1u;
        bytes[0] = kInternedNameMark;
        bytes[1] = static_cast<unsigned char>(index);
        bytes[2] = static_cast<unsigned char>(index >> 8);
        used = 3;
    } else {
        const unsigned int length = m_name.length();
        const unsigned int escape = needsEscape(m_name) ? 3u : 0u;
        if (room < escape + length + 1u)
            return 0;
        if (escape) {
            bytes[0] = kInternedNameMark;
            bytes[1] = 0xFF;
            bytes[2] = 0xFF;
        }
        std::memcpy(bytes + escape, m_name.getString(), length);
        bytes[escape + length] = 0;
        used = escape + length + 1u;
    }
    // The value, as kyDynamicType::write writes one with an interned tag:
    // 0xFC and the identifier less one (little-endian u16), the data length
    // as a variable-length integer, the data.
    const unsigned short tag = m_value.getDynamicTypeID();
    if (tag == 0)
        return 0;
    const unsigned int size = m_value.getDynamicDataSize();
    unsigned int lengthBytes = 1;
    for (unsigned int rest = size >> 7; rest != 0; rest >>= 7)
        ++lengthBytes;
    if (room - used < 3u + lengthBytes || room - used - 3u - lengthBytes < size)
        return 0;
    unsigned char* out = bytes + used;
    out[0] = kInternedTagMark;
    out[1] = static_cast<unsigned char>(tag - 1u);
    out[2] = static_cast<unsigned char>((tag - 1u) >> 8);
    out += 3;
    unsigned int rest = size;
    while (rest >= 0x80) {
        *out++ = static_cast<unsigned char>(rest | 0x80);
        rest >>= 7;
    }
    *out++ = static_cast<unsigned char>(rest);
    if (size)
        std::memcpy(out, m_value.getDynamicDataBytes(), size);
    return static_cast<unsigned int>(out - bytes) + size;
}

unsigned int kyDistAttribute::restoreSameNameFrom(const unsigned char* bytes, unsigned int room)
{
    // The name: its bytes and the 0 byte (a first byte 0xFC would start an
    // interned or escaped name; an interned name is never read as plain).
    const unsigned int length = m_name.length();
    if (length == 0 || m_name.isUnique() || room < length + 5u || bytes[0] == kInternedNameMark ||
        bytes[length] != 0)
        return 0;
    const char* name = m_name.getString();
    for (unsigned int i = 0; i < length; ++i)
        if (bytes[i] != static_cast<unsigned char>(name[i]))
            return 0;
    // The value, as kyDynamicType::read takes one with an interned tag: 0xFC,
    // the identifier less one (little-endian u16, 0xFFFF marks a text tag),
    // the data length (a one-byte variable-length integer here), the data.
    const unsigned char* value = bytes + length + 1u;
    const unsigned int index = value[1] | (static_cast<unsigned int>(value[2]) << 8);
    const unsigned int size = value[3];
    if (value[0] != kInternedTagMark || index == kEscapeIndex || size >= 0x80 || room - length - 5u < size)
        return 0;
    unsigned char* data = ValuePayload::assign(m_value, static_cast<unsigned short>(index + 1u), size);
    if (size)
        std::memcpy(data, value + 4, size);
    return length + 5u + size;
}

bool kyDistAttribute::restore(kySerializeAdapter* adapter)
{
    return kyDistStoredForm::guarded(adapter, [&] {
        restoreName(adapter, m_name);
        m_value.read(adapter);
    });
}

unsigned int kyDistAttribute::getDataSize() const
{
    return getNameDataSize(m_name) + m_value.getDataSize();
}
