/*
 * Checks how a host address is built from numbers, dotted text, host names and network adapter
 * names, and how it converts back. Text made of four decimal parts is read directly; other text is
 * looked up as a name and gives an invalid address when the lookup fails. Tests that depend on
 * adapters or on a failing lookup run inside network namespaces and are skipped where these cannot
 * be set up.
 */
#include "kyHostAddress.h"

#include "kyHostInfo.h"
#include "kyMessageCapture.h"
#include "kyNetNamespace.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(kyHostAddress, ValuesAndTexts)
{
    EXPECT_FALSE(kyHostAddress().isValid());
    EXPECT_EQ(kyTestSupport::text(kyHostAddress().asString()), "Unknown");
    EXPECT_EQ(kyHostAddress().asULong(), 0xFFFFu);
    // The wider form has room for a distinct answer: valid addresses lie between 0 and 0xFFFFFFFF,
    // so -1 cannot be one of them.
    EXPECT_EQ(kyHostAddress().asLongLong(), -1);
    kyHostAddress address(10, 0, 0, 1);
    EXPECT_EQ(address.getHostAddressType(), KY_HOST_ADDRESS_TYPE_IPV4);
    EXPECT_EQ(kyTestSupport::text(address.asString()), "10.0.0.1");
    // The first part is the most significant byte: 10 goes to the top as 0x0A and 1 to the bottom.
    EXPECT_EQ(address.asULong(), 0x0A000001u);
    EXPECT_TRUE(kyHostAddress(0x0A000001u) == address);
    EXPECT_TRUE(kyHostAddress(0x7F000001u) == kyHostAddress(127, 0, 0, 1));
    EXPECT_EQ(kyTestSupport::text(kyHostAddress(255, 255, 255, 255).asString()), "255.255.255.255");
    EXPECT_EQ(kyHostAddress(255, 255, 255, 255).asLongLong(), 0xFFFFFFFFLL);
    // The invalid address differs from 0.0.0.0: the types differ.
    EXPECT_TRUE(kyHostAddress() != kyHostAddress(0, 0, 0, 0));
}

TEST(kyHostAddress, DottedTexts)
{
    static const struct
    {
        const char* text;
        unsigned int value;
    } rows[] = {
        {"192.168.1.20", 0xC0A80114u},
        {"10.0.0.1", 0x0A000001u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.1", 0x00000001u},
        {"010.001.000.009", 0x0A010009u},
    };
    // The row with leading zeros shows that parts are read as decimal: "010" gives 10 (0x0A), not
    // the octal 8.
    for (const auto& row : rows) {
        const kyHostAddress address{kyString(row.text)};
        EXPECT_EQ(address.getHostAddressType(), KY_HOST_ADDRESS_TYPE_IPV4) << row.text;
        EXPECT_EQ(address.asULong(), row.value) << row.text;
    }
    EXPECT_EQ(kyTestSupport::text(kyHostAddress(kyString("192.168.1.20")).asString()), "192.168.1.20");
    // A name the host table knows resolves without the network.
    EXPECT_EQ(kyHostAddress(kyString("localhost")), kyHostAddress(127, 0, 0, 1));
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

TEST(kyHostAddress, AdaptersOfANamespaceByNameAliasAndLabel)
{
    // The local host is resolved once and then served from memory, so this is done here, before
    // any code runs inside a namespace.
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    const std::string name = kyNetNamespacePair::interfaceName(kyNetNamespacePair::A);
    // The quotes keep the alias, which contains blanks, together as one argument.
    ASSERT_TRUE(pair.ip(kyNetNamespacePair::A, "link set dev " + name + " alias \"Test Veth Adapter\""));
    ASSERT_TRUE(pair.ip(kyNetNamespacePair::A, "addr add 10.213.9.1/24 dev " + name + " label " + name + ":web"));
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        // The label added above contains the interface name too, yet the plain name still finds
        // the interface's own address.
        EXPECT_EQ(kyTestSupport::text(kyGetHostAddress(kyString(name.c_str())).asString()), kyNetNamespacePair::ADDRESS_A);
        EXPECT_EQ(kyTestSupport::text(kyGetHostAddress("veth adapter").asString()), kyNetNamespacePair::ADDRESS_A);
        // A labelled address is an adapter of its own.
        EXPECT_EQ(kyTestSupport::text(kyGetHostAddress(kyString((name + ":WEB").c_str())).asString()), "10.213.9.1");
        EXPECT_EQ(kyTestSupport::text(kyGetHostAddress("eth0").asString()), "0.0.0.0");
    }));
    ASSERT_TRUE(pair.run(kyNetNamespacePair::B, [&] {
        // The alias belongs to the other namespace's interface.
        EXPECT_EQ(kyTestSupport::text(kyGetHostAddress("veth adapter").asString()), "0.0.0.0");
        EXPECT_EQ(kyTestSupport::text(kyGetHostAddress("lo").asString()), "127.0.0.1");
    }));
}

TEST(kyHostAddress, TextsThatAreNotFourDecimalPartsAreResolvedAsNames)
{
    getLocalHostAddress();
    // In a namespace of its own no lookup reaches a name server.
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        // Each text breaks the form in its own way: a part above 255, five parts, an empty last or
        // middle part, a four-digit part, a sign.
        for (const char* name : {"10.0.0.256", "1.2.3.4.5", "1.2.3.", "1..2.3", "1.2.3.1000", "-1.2.3.4"}) {
            // Braces are needed: with parentheses this line would declare a function taking a
            // parameter called name.
            const kyHostAddress address{kyString(name)};
            EXPECT_FALSE(address.isValid()) << name;
            // One message per text shows that it went to the lookup once. The quotes around the
            // name keep "1.2.3." from also matching the line for "1.2.3.1000".
            EXPECT_EQ(capture.linesWith(std::string("Host '") + name + "' not found").size(), 1u) << name;
        }
    }));
}

} // namespace
