/*
 * Checks host lookup, the choice of the local address from a host's list, and the client ID built
 * from machine and thread. The choice is tested on records made by hand, so its order of
 * preference does not depend on the machine. Real lookups use names and numbers that need no name
 * server, and the failing one runs inside a network namespace. Captured messages show which cases
 * report something and that a remembered answer stays silent.
 */
#include "kyHostInfo.h"

#include "kyGUID.h"
#include "kyMessageCapture.h"
#include "kyNetNamespace.h"
#include "kyThread.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <vector>
#include <string>
#include <thread>

namespace {

// Builds a record as a successful lookup would leave it. The order of the addresses is kept,
// because the choice depends on it.
kyHostInfo hostWith(const std::vector<const char*>& addresses)
{
    kyHostInfo info;
    info.valid = true;
    info.name = "test-host";
    // The list gets its full size first; the loop below assigns by index and does not append.
    info.addresses.setSize(static_cast<unsigned int>(addresses.size()));
    unsigned int i = 0;
    for (const char* address : addresses)
        info.addresses[i++] = kyHostAddress(kyString(address));
    return info;
}

TEST(kyHostInfo, DefaultRecordIsEmptyAndInvalid)
{
    const kyHostInfo info;
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.name.length(), 0);
    EXPECT_EQ(info.aliases.getSize(), 0u);
    EXPECT_EQ(info.addresses.getSize(), 0u);
}

TEST(kyHostInfo, LocalAddressChoice)
{
    const struct
    {
        const char* name;
        std::vector<const char*> addresses;
        const char* chosen;
        size_t warnings;
    } rows[] = {
        {"first plain address wins", {"127.0.0.1", "192.168.0.5", "10.0.0.7", "10.0.0.8"}, "10.0.0.7", 0},
        {"last second choice", {"192.168.0.5", "169.254.1.1"}, "169.254.1.1", 0},
        {"second choice until a better one", {"169.254.1.1", "172.16.0.2", "192.168.0.5"}, "172.16.0.2", 0},
        {"both loopbacks skipped", {"127.0.1.1", "127.0.0.1", "192.168.0.9"}, "192.168.0.9", 0},
        {"broadcast ends the walk", {"192.168.0.5", "255.255.255.255", "10.0.0.7"}, "255.255.255.255", 0},
        {"only loopback", {"127.0.0.1"}, "127.0.0.1", 1},
        {"no addresses", {}, "0.0.0.0", 0},
    };
    for (const auto& row : rows) {
        // A capture for each row lets the count start from zero, so a warning from one row is not
        // counted in the next.
        kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
        const kyHostAddress chosen = kyChooseLocalHostAddress(hostWith(row.addresses));
        EXPECT_EQ(kyTestSupport::text(chosen.asString()), row.chosen) << row.name;
        EXPECT_EQ(capture.linesWith("Local Host interface only resolved to 127.0.0.1").size(), row.warnings)
            << row.name;
    }
    // An invalid record gives 0.0.0.0 without a message.
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyHostInfo invalid = hostWith({"10.0.0.1"});
    invalid.valid = false;
    EXPECT_EQ(kyTestSupport::text(kyChooseLocalHostAddress(invalid).asString()), "0.0.0.0");
    EXPECT_TRUE(capture.lines().empty());
}

TEST(kyHostInfo, LocalHostIsResolvedOnce)
{
    // The machine's name and addresses are not known in advance, so the calls are compared with
    // each other and not with fixed values.
    const kyHostInfo local = getHostInfo();
    const kyHostAddress chosen = getLocalHostAddress();
    EXPECT_EQ(chosen, kyChooseLocalHostAddress(local));
    {
        // Later calls are served from memory, without a message.
        kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        EXPECT_EQ(getLocalHostAddress(), chosen);
        EXPECT_TRUE(capture.lines().empty());
    }
    const kyHostInfo again = getHostInfo();
    EXPECT_EQ(again.valid, local.valid);
    EXPECT_EQ(kyTestSupport::text(again.name), kyTestSupport::text(local.name));
    EXPECT_EQ(again.addresses.getSize(), local.addresses.getSize());
}

TEST(kyHostInfo, NamesFromTheHostTable)
{
    const kyHostInfo info = getHostInfo("localhost");
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(kyTestSupport::text(info.name), "localhost");
    // Stops the test on an empty list, since the next line reads the first element.
    ASSERT_GE(info.addresses.getSize(), 1u);
    EXPECT_EQ(info.addresses.get(0), kyHostAddress(127, 0, 0, 1));
    // A numeric address resolves to itself, once.
    const kyHostInfo numeric = getHostInfo("10.1.2.3");
    EXPECT_TRUE(numeric.valid);
    ASSERT_EQ(numeric.addresses.getSize(), 1u);
    EXPECT_EQ(numeric.addresses.get(0), kyHostAddress(10, 1, 2, 3));
    // A host with IPv6 addresses only is valid with empty lists.
    const kyHostInfo inet6 = getHostInfo("::1");
    EXPECT_TRUE(inet6.valid);
    // Valid means that the name was resolved, not that there is an address to use. A caller has to
    // look at the size before taking the first element.
    EXPECT_EQ(inet6.addresses.getSize(), 0u);
    EXPECT_EQ(inet6.aliases.getSize(), 0u);
    EXPECT_FALSE(kyHostAddress(kyString("::1")).isValid());
}

TEST(kyHostInfo, UnresolvableNameInANamespace)
{
    // Fills the remembered local address outside the namespace, so that its lookup adds no line to
    // the capture below, where exactly one is expected.
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        // The top-level domain .invalid is reserved and resolves nowhere, so the name cannot come
        // to exist later.
        const char* name = "kytest-no-such-host.invalid";
        const kyHostInfo info = getHostInfo(name);
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.addresses.getSize(), 0u);
        // Asserted, not just expected, because the lines after it read the first entry.
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].text, std::string("Host '") + name + "' not found");
        EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_DEBUG);
        // An address from the name stays invalid, and so does a socket address.
        const kyHostAddress address{kyString(name)};
        EXPECT_EQ(kyTestSupport::text(address.asString()), "Unknown");
        EXPECT_EQ(address.asULong(), 0xFFFFu);
        EXPECT_EQ(address.asLongLong(), -1);
    }));
}

TEST(kyHostInfo, NetworkClientID)
{
    const std::string machine = kyTestSupport::text(kyString(static_cast<long long>(kyGUID::getMachineNumber()), 10, 0));
    const std::string here = kyTestSupport::text(getNetworkClientID());
    EXPECT_EQ(here, kyTestSupport::text(getNetworkClientID()));
    // The ID is the two decimal numbers joined without a separator: machine 12 and thread 34 would
    // give "1234".
    EXPECT_EQ(here, machine + std::to_string(kyThread::getThreadID()));
    std::string there;
    unsigned int otherThread = 0;
    std::thread other([&] {
        there = kyTestSupport::text(getNetworkClientID());
        // Has to be read on the new thread, since the call answers for the thread that makes it.
        otherThread = kyThread::getThreadID();
    });
    // Both variables are written by the other thread, so they may be read only after the join.
    other.join();
    EXPECT_EQ(there, machine + std::to_string(otherThread));
    // This thread was running all the while, so the two thread numbers differ, and with them the
    // IDs of the same machine.
    EXPECT_NE(there, here);
}

} // namespace
