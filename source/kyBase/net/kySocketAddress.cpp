/*
 * Keeps a socket address as raw bytes and reads the family, port and host back out of them.
 * Constructors that take a host or a port all go through build, which lays out the fields; the
 * raw-byte constructor stores its input unchecked, so the readers test the length before touching
 * a field. Fields move by memcpy because a byte array promises no alignment for wider types.
 */
#include "kySocketAddress.h"

#include "kyHostInfo.h"

#include <cstring>

namespace {

/// The length below which an address has no port and host part.
constexpr unsigned int kHostPartEnd = 8;
constexpr unsigned int kInetLength = 16;
constexpr unsigned short kInetFamily = 2;

} // namespace

kySocketAddress::kySocketAddress() : m_bytes()
{
    build(getLocalHostAddress(), 0);
}

kySocketAddress::kySocketAddress(const kyHostAddress& host, unsigned short port) : m_bytes()
{
    build(host, port);
}

kySocketAddress::kySocketAddress(const kyString& host, unsigned short port) : m_bytes()
{
    build(kyHostAddress(host), port);
}

kySocketAddress::kySocketAddress(unsigned short port) : m_bytes()
{
    build(kyHostAddress(0u), port);
}

kySocketAddress::kySocketAddress(const unsigned char* bytes, unsigned int length) : m_bytes()
{
    if (!bytes || length == 0)
        return;
    m_bytes.setSize(length);
    std::memcpy(&m_bytes[0], bytes, length);
}

kySocketAddress::~kySocketAddress() = default;

void kySocketAddress::build(const kyHostAddress& host, unsigned short port)
{
    m_bytes.setSize(kInetLength);
    unsigned char* bytes = &m_bytes[0];
    std::memset(bytes, 0, kInetLength);
    // The bytes are already zeroed here, so a host that is not IPv4 leaves an address for which
    // isNull is true and getPort gives 0.
    if (host.getHostAddressType() != KY_HOST_ADDRESS_TYPE_IPV4)
        return;
    // The family in host order, port and address in network order.
    const unsigned short family = kInetFamily;
    std::memcpy(bytes, &family, 2);
    // Port 80 (0x0050) is stored as the bytes 0x00, 0x50.
    const unsigned short networkPort = kySwapNetworkBytesS(port);
    std::memcpy(bytes + 2, &networkPort, 2);
    const unsigned int networkAddress = kySwapNetworkBytesL(host.asULong());
    std::memcpy(bytes + 4, &networkAddress, 4);
}

bool kySocketAddress::operator==(const kySocketAddress& other) const
{
    const unsigned int length = m_bytes.getSize();
    if (length != other.m_bytes.getSize())
        return false;
    // Two empty addresses are equal without calling memcmp, which must not get the null that
    // getData returns for them. The trailing eight bytes count too, so equal host and port alone
    // are not enough.
    return length == 0 || std::memcmp(getData(), other.getData(), length) == 0;
}

kyString kySocketAddress::asString(const kyString& format) const
{
    const kyString host = getHostAddress().asString();
    return kyString::formatString(format, host, getPort());
}

kySocketAddressType kySocketAddress::getAddressType() const
{
    if (m_bytes.getSize() < 2)
        return KY_SOCKET_ADDRESS_TYPE_UNKNOWN;
    unsigned short family = 0;
    std::memcpy(&family, getData(), 2);
    return family == kInetFamily ? KY_SOCKET_ADDRESS_TYPE_INET : KY_SOCKET_ADDRESS_TYPE_UNKNOWN;
}

unsigned char* kySocketAddress::getData()
{
    return m_bytes.getSize() ? &m_bytes[0] : nullptr;
}

const unsigned char* kySocketAddress::getData() const
{
    return m_bytes.getSize() ? &m_bytes.get(0) : nullptr;
}

kyHostAddress kySocketAddress::getHostAddress() const
{
    if (m_bytes.getSize() < kHostPartEnd)
        return kyHostAddress();
    unsigned int networkAddress = 0;
    std::memcpy(&networkAddress, getData() + 4, 4);
    return kyHostAddress(kySwapNetworkBytesL(networkAddress));
}

unsigned short kySocketAddress::getPort() const
{
    // The port ends at byte 4, yet the host's limit applies: a 6-byte address reports port 0.
    if (m_bytes.getSize() < kHostPartEnd)
        return 0;
    unsigned short networkPort = 0;
    std::memcpy(&networkPort, getData() + 2, 2);
    return kySwapNetworkBytesS(networkPort);
}

bool kySocketAddress::isNull() const
{
    for (unsigned int i = 0; i < m_bytes.getSize(); ++i)
        if (m_bytes.get(i) != 0)
            return false;
    return true;
}
