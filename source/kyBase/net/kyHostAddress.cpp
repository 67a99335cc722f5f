#include "kyHostAddress.h"

#include "platform/kyPlatformNetwork.h"

kyHostAddress::kyHostAddress() : m_type(KY_HOST_ADDRESS_TYPE_INVALID), m_bytes() {}

kyHostAddress::kyHostAddress(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
    : m_type(KY_HOST_ADDRESS_TYPE_IPV4), m_bytes(4)
{
    m_bytes[0] = a;
    m_bytes[1] = b;
    m_bytes[2] = c;
    m_bytes[3] = d;
}

kyHostAddress::kyHostAddress(unsigned int value)
    : kyHostAddress(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value))
{
}

kyHostAddress::kyHostAddress(const kyString& text) : kyHostAddress()
{
    unsigned int parts = 0;
    long long value = text.dotValue(256, &parts);
    if (parts == 4 && value != 0)
        *this = kyHostAddress(static_cast<unsigned int>(value & 0xffffffffLL));
}

kyHostAddress::~kyHostAddress() = default;

kyString kyHostAddress::asString() const
{
    if (m_type != KY_HOST_ADDRESS_TYPE_IPV4 || m_bytes.getSize() != 4)
        return kyString("Unknown");
    kyString text;
    for (unsigned int i = 0; i < 4; ++i) {
        if (i)
            text += '.';
        text += kyString(static_cast<long long>(m_bytes.get(i)), 10, 0);
    }
    return text;
}

unsigned int kyHostAddress::asULong() const
{
    if (m_type != KY_HOST_ADDRESS_TYPE_IPV4 || m_bytes.getSize() != 4)
        return 0xFFFF;
    unsigned int value = 0;
    for (unsigned int i = 0; i < 4; ++i)
        value = (value << 8) | m_bytes.get(i);
    return value;
}

long long kyHostAddress::asLongLong() const
{
    if (m_type != KY_HOST_ADDRESS_TYPE_IPV4 || m_bytes.getSize() != 4)
        return -1;
    return static_cast<long long>(asULong());
}

bool kyHostAddress::operator==(const kyHostAddress& other) const
{
    if (m_type != other.m_type || m_bytes.getSize() != other.m_bytes.getSize())
        return false;
    for (unsigned int i = 0; i < m_bytes.getSize(); ++i)
        if (m_bytes.get(i) != other.m_bytes.get(i))
            return false;
    return true;
}

kyHostAddress kyGetHostAddress(const kyString& adapterDescription)
{
    std::vector<kyPlatformAdapter> adapters;
    if (!kyPlatformListAdapters(&adapters))
        return kyHostAddress(0u);
    for (const kyPlatformAdapter& adapter : adapters) {
        if (adapter.address != 0 && kyString(adapter.description.c_str()).contains(adapterDescription, 0, 0))
            return kyHostAddress(adapter.address);
    }
    return kyHostAddress(0u);
}
