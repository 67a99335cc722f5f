#ifndef KYSOCKETADDRESS_H
#define KYSOCKETADDRESS_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyHostAddress.h"
#include "kyString.h"

enum kySocketAddressType
{
    KY_SOCKET_ADDRESS_TYPE_UNKNOWN = 0, ///< no bytes, or a family other than IPv4
    KY_SOCKET_ADDRESS_TYPE_INET = 1     ///< the first two bytes read as family 2 (IPv4)
};

/// The raw bytes of a system socket address, passed to the socket calls as
/// they are; its length is the byte count. The constructors that take a
/// host or a port build the 16-byte IPv4 form: family 2 in host order, the
/// port and the address in network order, then eight zero bytes.
class KYBASE_EXPORT kySocketAddress
{
public:
    /// The local host address (getLocalHostAddress) with port 0.
    kySocketAddress();
    /// host:port for an IPv4 host; 16 zero bytes (no family, port lost) for
    /// an invalid host.
    kySocketAddress(const kyHostAddress& host, unsigned short port);
    /// kyHostAddress(host), which resolves a name, and the port.
    kySocketAddress(const kyString& host, unsigned short port);
    /// The any address (0.0.0.0) with the port.
    explicit kySocketAddress(unsigned short port);
    /// A copy of length raw bytes (none for a null pointer).
    kySocketAddress(const unsigned char* bytes, unsigned int length);
    virtual ~kySocketAddress();

    /// Equal length and bytes.
    bool operator==(const kySocketAddress& other) const;
    bool operator!=(const kySocketAddress& other) const { return !(*this == other); }

    /// kyString::formatString(format, host text, port): "%s:%d" gives 10.0.0.1:80.
    kyString asString(const kyString& format) const;
    kySocketAddressType getAddressType() const;
    /// The raw bytes (null when there are none).
    unsigned char* getData();
    const unsigned char* getData() const;
    unsigned int getLength() const { return m_bytes.getSize(); }
    /// The IPv4 address in bytes 4 to 7, whatever the family; an invalid
    /// address when the bytes stop before byte 8.
    kyHostAddress getHostAddress() const;
    /// Bytes 2 and 3 in host order; 0 when the bytes stop before byte 8.
    unsigned short getPort() const;
    /// Every byte is zero (also with no bytes).
    bool isNull() const;

private:
    void build(const kyHostAddress& host, unsigned short port);

    kyArray<unsigned char> m_bytes;
};

#endif
