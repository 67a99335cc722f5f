/*
 * Converts IPv4 addresses between dotted text, four bytes and a host-order number, finds the
 * address of a network adapter, and swaps integers to and from network byte order. The text
 * constructor tries the strict parser first and falls back to a name lookup, so building an
 * address from text may have to wait for the resolver. Bytes are kept most significant first, and
 * the conversions back to text or number check the type and the length of four before reading
 * them.
 */
#include "kyHostAddress.h"

#include "kyHostInfo.h"
#include "kyMath.h"
#include "platform/kyPlatformNetwork.h"

namespace {

/// The value of a dotted address of exactly four decimal parts, each 0 to
/// 255; false for any other text.
bool parseDotted(const kyString& text, unsigned int* value)
{
    const char* p = text.getString();
    unsigned int result = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        // A part needs at least one digit, so "10..0.1" and an empty text fail here.
        if (*p < '0' || *p > '9')
            return false;
        unsigned int number = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            number = number * 10 + static_cast<unsigned int>(*p - '0');
            // Three digits are enough for 255; more can only be too large.
            if (++digits > 3 || number > 255)
                return false;
            ++p;
        }
        result = (result << 8) | number;
    }
    if (*p != 0)
        return false;
    *value = result;
    return true;
}

} // namespace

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
    unsigned int value = 0;
    if (parseDotted(text, &value) && value != 0) {
        *this = kyHostAddress(value);
        return;
    }
    const kyHostInfo info = getHostInfo(text);
    if (info.valid && info.addresses.getSize() > 0)
        *this = info.addresses.get(0);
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
    // The lengths must agree before the loop, which uses one index for both arrays. Two invalid
    // addresses are equal.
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
        if (adapter.address == 0)
            continue;
        if (kyString(adapter.description.c_str()).contains(adapterDescription, 0, 0) ||
            (!adapter.alias.empty() && kyString(adapter.alias.c_str()).contains(adapterDescription, 0, 0)))
            return kyHostAddress(adapter.address);
    }
    return kyHostAddress(0u);
}

unsigned int kySwapNetworkBytesL(unsigned int value)
{
    if (kyBigEndian())
        return value;
    // On a little-endian host 0x0A000001 becomes 0x0100000A; a second call restores it.
    return ((value & 0xffu) << 24) | ((value & 0xff00u) << 8) | ((value >> 8) & 0xff00u) | (value >> 24);
}

unsigned short kySwapNetworkBytesS(unsigned short value)
{
    if (kyBigEndian())
        return value;
    // The shift is done in int, and the cast drops the bits above 16: 0x1FA5 becomes 0xA51F.
    return static_cast<unsigned short>((value << 8) | (value >> 8));
}
