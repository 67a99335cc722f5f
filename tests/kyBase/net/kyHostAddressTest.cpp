#include "kyHostAddress.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(kyHostAddress, ValuesAndTexts)
{
    EXPECT_FALSE(kyHostAddress().isValid());
    EXPECT_EQ(kyTestSupport::text(kyHostAddress().asString()), "Unknown");
    EXPECT_EQ(kyHostAddress().asULong(), 0xFFFFu);
    EXPECT_EQ(kyHostAddress().asLongLong(), -1);
    kyHostAddress address(10, 0, 0, 1);
    EXPECT_EQ(address.getHostAddressType(), KY_HOST_ADDRESS_TYPE_IPV4);
    EXPECT_EQ(kyTestSupport::text(address.asString()), "10.0.0.1");
    EXPECT_EQ(address.asULong(), 0x0A000001u);
    EXPECT_TRUE(kyHostAddress(0x0A000001u) == address);
    EXPECT_TRUE(kyHostAddress(kyString("10.0.0.1")) == address);
    EXPECT_TRUE(kyHostAddress(kyString("10.0.0.2")) != address);
    EXPECT_EQ(kyTestSupport::text(kyHostAddress(255, 255, 255, 255).asString()), "255.255.255.255");
    EXPECT_EQ(kyHostAddress(255, 255, 255, 255).asLongLong(), 0xFFFFFFFFLL);
}

TEST(kyHostAddress, AdapterByName)
{
    // The loopback interface is "lo" on Linux; names compare without case.
    EXPECT_EQ(kyTestSupport::text(kyGetHostAddress("lo").asString()), "127.0.0.1");
    EXPECT_EQ(kyTestSupport::text(kyGetHostAddress("LO").asString()), "127.0.0.1");
    EXPECT_EQ(kyTestSupport::text(kyGetHostAddress("kytest-no-such-adapter").asString()), "0.0.0.0");
    // The empty name is contained in every name: the first adapter with an address.
    EXPECT_NE(kyTestSupport::text(kyGetHostAddress("").asString()), "0.0.0.0");
}

} // namespace
