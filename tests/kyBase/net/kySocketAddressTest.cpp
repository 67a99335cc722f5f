/*
 * Pins the byte layout behind a socket address: each test builds addresses from a host and port,
 * from a port alone or from raw bytes, then compares the stored bytes with the port, host and
 * family read back from them. The raw helper copies the stored bytes into a vector, so that a
 * whole address is compared in one step. The tests share no state and may run in any order.
 */
#include "kySocketAddress.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A null data pointer gives an empty vector, so an address without bytes can be compared like any
// other.
std::vector<unsigned char> raw(const kySocketAddress& address)
{
    const unsigned char* data = address.getData();
    return data ? std::vector<unsigned char>(data, data + address.getLength()) : std::vector<unsigned char>();
}

TEST(kySocketAddress, HostAndPortMakeTheSixteenByteForm)
{
    const kySocketAddress address(kyHostAddress(10, 1, 2, 3), 8080);
    // Family 2 comes first in little-endian order, then the port in network order (8080 is
    // 0x1F90), then the four host bytes; the last eight stay zero.
    EXPECT_EQ(raw(address), (std::vector<unsigned char>{0x02, 0x00, 0x1F, 0x90, 0x0A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0,
                                                        0, 0, 0}));
    EXPECT_EQ(address.getPort(), 8080);
    EXPECT_EQ(address.getHostAddress(), kyHostAddress(10, 1, 2, 3));
    EXPECT_EQ(address.getAddressType(), KY_SOCKET_ADDRESS_TYPE_INET);
    EXPECT_FALSE(address.isNull());
    EXPECT_EQ(kyTestSupport::text(address.asString("%s:%d")), "10.1.2.3:8080");
    // The dotted text gives the same bytes.
    EXPECT_EQ(kySocketAddress(kyString("10.1.2.3"), 8080), address);
    EXPECT_NE(kySocketAddress(kyHostAddress(10, 1, 2, 3), 8081), address);
}

TEST(kySocketAddress, InvalidHostLosesFamilyAndPort)
{
    const kySocketAddress address(kyHostAddress(), 8080);
    // An invalid host clears the whole form, port 8080 included, but the length stays 16.
    EXPECT_EQ(raw(address), std::vector<unsigned char>(16, 0));
    EXPECT_EQ(address.getPort(), 0);
    EXPECT_EQ(address.getAddressType(), KY_SOCKET_ADDRESS_TYPE_UNKNOWN);
    EXPECT_TRUE(address.isNull());
    EXPECT_EQ(kyTestSupport::text(address.asString("%s:%d")), "0.0.0.0:0");
}

TEST(kySocketAddress, PortAloneIsTheAnyAddress)
{
    const kySocketAddress address(static_cast<unsigned short>(80));
    EXPECT_EQ(raw(address), (std::vector<unsigned char>{2, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(address.getHostAddress(), kyHostAddress(0, 0, 0, 0));
    EXPECT_FALSE(address.isNull());
}

TEST(kySocketAddress, RawBytesPassThroughAndShortOnesReadNothing)
{
    // Another family (10, the IPv6 family here) is kept as it is.
    const unsigned char inet6[28] = {10, 0, 0x1F, 0x90};
    // The initializer sets four bytes and the language zeroes the other 24. The port is read from
    // bytes 2 and 3 although the family is not the IPv4 one.
    const kySocketAddress other(inet6, sizeof(inet6));
    EXPECT_EQ(other.getLength(), 28u);
    EXPECT_EQ(other.getAddressType(), KY_SOCKET_ADDRESS_TYPE_UNKNOWN);
    EXPECT_EQ(other.getPort(), 8080);

    // Fewer than 8 bytes have no port and no host part: read as 0 and
    // invalid, never past the bytes.
    static const struct
    {
        const char* name;
        unsigned int length;
    } shortRows[] = {{"empty", 0}, {"family only", 2}, {"up to the port", 4}, {"seven bytes", 7}};
    const unsigned char bytes[8] = {2, 0, 0x1F, 0x90, 10, 1, 2, 3};
    for (const auto& row : shortRows) {
        // The empty row passes null instead of the array, so the constructor also meets a missing
        // pointer.
        const kySocketAddress address(row.length ? bytes : nullptr, row.length);
        EXPECT_EQ(address.getLength(), row.length) << row.name;
        EXPECT_EQ(address.getPort(), 0) << row.name;
        EXPECT_FALSE(address.getHostAddress().isValid()) << row.name;
        EXPECT_EQ(kyTestSupport::text(address.asString("%s:%d")), "Unknown:0") << row.name;
    }
    EXPECT_TRUE(kySocketAddress(nullptr, 0).isNull());
    EXPECT_EQ(kySocketAddress(nullptr, 0).getAddressType(), KY_SOCKET_ADDRESS_TYPE_UNKNOWN);
    // The family needs two bytes only, so it is known where port and host are not.
    EXPECT_EQ(kySocketAddress(bytes, 2).getAddressType(), KY_SOCKET_ADDRESS_TYPE_INET);
    // Eight bytes are enough.
    const kySocketAddress eight(bytes, 8);
    EXPECT_EQ(eight.getPort(), 8080);
    EXPECT_EQ(eight.getHostAddress(), kyHostAddress(10, 1, 2, 3));

    // Equality is length and bytes; copies are equal.
    const kySocketAddress copy = eight;
    EXPECT_EQ(copy, eight);
    // The seven bytes match the first seven of the other address; the length alone makes them
    // differ.
    EXPECT_NE(kySocketAddress(bytes, 7), eight);
}

} // namespace
