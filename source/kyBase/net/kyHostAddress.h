#ifndef KYHOSTADDRESS_H
#define KYHOSTADDRESS_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyString.h"

enum kyHostAddressType
{
    KY_HOST_ADDRESS_TYPE_INVALID = 0, ///< no address; the bytes are empty
    KY_HOST_ADDRESS_TYPE_IPV4 = 1     ///< four-byte IPv4 address
};

/// An IPv4 host address: its kind and its bytes, most significant first.
/// A plain value; lists of addresses are kyArray<kyHostAddress>.
class KYBASE_EXPORT kyHostAddress
{
public:
    /// An invalid address.
    kyHostAddress();
    /// The IPv4 address a.b.c.d.
    kyHostAddress(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
    /// From a host-order value whose most significant byte is the first address byte.
    explicit kyHostAddress(unsigned int value);
    /// A dotted address of four decimal parts, each 0 to 255, that is not
    /// 0.0.0.0. Any other text (a host name, "10.0.0.256", "0.0.0.0") is
    /// resolved with getHostInfo and gives its first IPv4 address; the
    /// address stays invalid when the name does not resolve to one.
    explicit kyHostAddress(const kyString& text);
    virtual ~kyHostAddress();

    /// The bytes in decimal joined by "." (10.0.0.1), or "Unknown" when not IPv4.
    kyString asString() const;
    /// The bytes folded into a host-order value; 0xFFFF when not IPv4.
    unsigned int asULong() const;
    /// The same in 64 bits; -1 when not IPv4.
    long long asLongLong() const;
    bool isValid() const { return m_type != KY_HOST_ADDRESS_TYPE_INVALID; }
    kyHostAddressType getHostAddressType() const { return m_type; }

    /// Equal type, length and bytes.
    bool operator==(const kyHostAddress& other) const;
    bool operator!=(const kyHostAddress& other) const { return !(*this == other); }

private:
    kyHostAddressType m_type;
    kyArray<unsigned char> m_bytes;
};

/// The first IPv4 address of the first network adapter whose description
/// contains the text, compared without regard to case, and whose address is
/// not 0.0.0.0; 0.0.0.0 when none does or the adapters cannot be listed. On
/// this platform an adapter's description is its interface name (an address
/// label such as "eth0:1" counts as an adapter of its own), or the alias the
/// administrator gave the interface. An empty text matches every adapter.
KYBASE_EXPORT kyHostAddress kyGetHostAddress(const kyString& adapterDescription);

/// Host and network byte order: swaps the bytes on a little-endian host,
/// returns the value unchanged on a big-endian one.
KYBASE_EXPORT unsigned int kySwapNetworkBytesL(unsigned int value);
KYBASE_EXPORT unsigned short kySwapNetworkBytesS(unsigned short value);

#endif
