/*
 * Drives kySerializeAdapterUDP with real datagrams on loopback and, where the system allows it,
 * between two network namespaces. UdpAdapterRef opens a URL through the factory, and its peer is a
 * second adapter, a UdpSender or a plain socket. The tests cover who hears a broadcast, how writes
 * are cut into datagrams and reads join them again, and what options and time-outs do. Receivers
 * are opened before anything is sent, since a datagram without a bound socket is lost.
 */
#include "kySerializeAdapterUDP.h"

#include "kyNetNamespace.h"
#include "kySocket.h"
#include "kyTestSupport.h"
#include "kyUdpPortLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

/// An adapter made through the URL factory, released when it goes.
struct UdpAdapterRef
{
    // Declared before the adapter because the factory writes to it while the adapter is being
    // made.
    kyString error;
    kyRefPointer<kySerializeAdapter> adapter;

    explicit UdpAdapterRef(const std::string& url)
        : error(), adapter(kySerializeAdapter::getURLAdapter(kyString(url.c_str()), KY_SERIALIZE_INPUT_OUTPUT,
                                                             KY_ADAPTER_FLAG_QUIET, kyString(), &error))
    {
        // Validity is checked here once, so the tests use the adapter without asking again.
        EXPECT_TRUE(adapter.valid()) << url << ": " << kyTestSupport::text(error);
    }
    kySerializeAdapterUDP* operator->() const { return static_cast<kySerializeAdapterUDP*>(adapter.get()); }
};

/// A free UDP port on 127.0.0.1.
unsigned short udpFreePort()
{
    // The probe gives the port back when it goes out of scope on return; the number is only a hint
    // that the port was free just now.
    kySocket probe;
    probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM);
    probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
    return probe.getBindAddress().getPort();
}

/// A datagram socket on 127.0.0.1 (the system picks its port) sending to port.
struct UdpSender
{
    kySocket socket;
    kySocketAddress to;

    explicit UdpSender(unsigned short port) : to(kyHostAddress(127, 0, 0, 1), port)
    {
        EXPECT_TRUE(socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM));
        EXPECT_TRUE(socket.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0)));
    }
    // Returns what sendTo reports, so 0 is the expected result for an empty text.
    int send(const std::string& text)
    {
        return socket.sendTo(to, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned int>(text.size()));
    }
};

std::string udpRead(kySerializeAdapter& adapter, unsigned int count)
{
    std::string out(count, '\0');
    out.resize(adapter.read(reinterpret_cast<unsigned char*>(&out[0]), count));
    return out;
}

void udpWrite(kySerializeAdapter& adapter, const std::string& text)
{
    adapter.write(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

TEST(kySerializeAdapterUDP, LoggerBroadcastSkipsOwnDatagrams)
{
    // The port is fixed, so tests that use it take this lock. Being declared first, it is released
    // last, after the adapters have gone.
    kyUdpLoggerPortLock lock;
    // The logger's read is expected to find nothing, hence the short time-out; the listener waits
    // for real data and gets a generous one.
    UdpAdapterRef logger("udp::45455?nic=127.0.0.1&timeout=0.3");
    UdpAdapterRef listener("udp::45455?nic=127.0.0.1&timeout=5");
    EXPECT_EQ(logger->getDestination().getPort(), 45455);
    EXPECT_EQ(kyTestSupport::text(logger->getNicAddress()), "127.0.0.1");
    EXPECT_TRUE(logger->isActive());
    udpWrite(*logger.adapter, "log line");
    // The other adapter hears it; the sender does not.
    EXPECT_EQ(udpRead(*listener.adapter, 8), "log line");
    EXPECT_EQ(listener->getLastSender(), logger->getSendLocalAddress());
    // The logger's own datagram must not come back, so this read runs into the 0.3 s time-out.
    EXPECT_EQ(udpRead(*logger.adapter, 8), "");
}

TEST(kySerializeAdapterUDP, EchoReadsOwnDatagrams)
{
    kyUdpLoggerPortLock lock;
    UdpAdapterRef adapter("udp::45455?nic=127.0.0.1&echo=yes&timeout=5");
    EXPECT_EQ(adapter->getEcho(), 1);
    // One adapter is both sender and reader here; echo=yes is what lets its own datagram through.
    udpWrite(*adapter.adapter, "me too");
    EXPECT_EQ(udpRead(*adapter.adapter, 6), "me too");
}

TEST(kySerializeAdapterUDP, LongWriteIsCutAtTheMTU)
{
    const unsigned short port = udpFreePort();
    // The receiver bound to 127.0.0.1 is the better match for the
    // datagrams than the adapter's own receive socket on the any address.
    kySocket receiver;
    ASSERT_TRUE(receiver.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM));
    // Address reuse has to be set before the bind below, as the adapter already holds the same
    // port by then.
    receiver.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0));
    UdpAdapterRef adapter("udp:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(receiver.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), port)));
    std::vector<unsigned char> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    // Both limits must give the same cut, so 0 behaves like 1472 here: 3000 = 1472 + 1472 + 56.
    for (unsigned int mtu : {1472u, 0u}) {
        adapter->setMaxMTU(mtu);
        adapter->write(data.data(), 3000);
        std::vector<int> sizes;
        std::vector<unsigned char> joined;
        // Larger than the biggest expected datagram, because the system drops whatever does not
        // fit. Each receive takes one datagram, so sizes records where the write was cut.
        unsigned char buffer[2000];
        while (joined.size() < data.size()) {
            kySocketAddress from;
            const int got = receiver.receiveFrom(from, buffer, sizeof(buffer));
            ASSERT_GT(got, 0);
            sizes.push_back(got);
            joined.insert(joined.end(), buffer, buffer + got);
        }
        EXPECT_EQ(sizes, (std::vector<int>{1472, 1472, 56})) << "maxMTU " << mtu;
        EXPECT_TRUE(joined == data);
    }
}

TEST(kySerializeAdapterUDP, ReadSpansDatagrams)
{
    const unsigned short port = udpFreePort();
    UdpAdapterRef adapter("udp:127.0.0.1:" + std::to_string(port) + "?timeout=5");
    UdpSender sender(port);
    std::string first(60, 'a');
    std::string second(40, 'b');
    second += std::string(20, 'c');
    ASSERT_EQ(sender.send(first), 60);
    ASSERT_EQ(sender.send(second), 60);
    // 100 bytes take all 60 of the first datagram and 40 of the second. The 20 left over must be
    // kept for the next read, although a plain socket would discard them.
    EXPECT_EQ(udpRead(*adapter.adapter, 100), first + std::string(40, 'b'));
    EXPECT_EQ(udpRead(*adapter.adapter, 20), std::string(20, 'c'));
    EXPECT_EQ(adapter->getLastSender(), sender.socket.getBindAddress());
}

TEST(kySerializeAdapterUDP, EmptyDatagramIsTakenInItsTurn)
{
    const unsigned short port = udpFreePort();
    // A short time-out: a reader held up by the empty datagram gives up
    // soon instead of waiting out the default.
    UdpAdapterRef adapter("udp:127.0.0.1:" + std::to_string(port) + "?timeout=2");
    UdpSender sender(port);
    // Empty first, then between two datagrams, then last.
    for (const char* datagram : {"", "abc", "", "def", ""})
        ASSERT_EQ(sender.send(datagram), static_cast<int>(std::string(datagram).size()));
    // The empty datagrams must neither end the read nor count as data: 3 + 3 bytes fill the 6
    // asked for.
    EXPECT_EQ(udpRead(*adapter.adapter, 6), "abcdef");
    EXPECT_TRUE(adapter->isActive());
    // The last empty datagram may still be queued ahead of this one, so the read has to pass over
    // it to reach "g".
    ASSERT_EQ(sender.send("g"), 1);
    EXPECT_EQ(udpRead(*adapter.adapter, 1), "g");
}

TEST(kySerializeAdapterUDP, OptionsAndTimeout)
{
    const unsigned short port = udpFreePort();
    // The port option is expected to win over the 5000 in the address part.
    UdpAdapterRef adapter("udp:127.0.0.1:5000?port=" + std::to_string(port) + "&ttl=1&timeout=0.2");
    EXPECT_EQ(adapter->getPort(), port);
    EXPECT_EQ(adapter->getDestination().getPort(), port);
    EXPECT_EQ(adapter->getTTL(), 1u);
    EXPECT_DOUBLE_EQ(adapter->getBlockingTimeout(), 0.2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(udpRead(*adapter.adapter, 10), "");
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.15);
    // A time-out closes the adapter but does not count as an error.
    EXPECT_FALSE(adapter->isActive());
    EXPECT_FALSE(adapter->hasError());

    // Non-blocking: nothing, at once, and still open.
    UdpAdapterRef quick("udp:127.0.0.1:" + std::to_string(udpFreePort()) + "?blocking=no&timeout=10");
    // With blocking=no the 10 s time-out does not apply, and finding nothing leaves the adapter
    // open.
    EXPECT_EQ(udpRead(*quick.adapter, 10), "");
    EXPECT_TRUE(quick->isActive());
}

TEST(kySerializeAdapterUDP, MulticastAndBroadcastInNamespaces)
{
    kyNetNamespacePair pair;
    // Namespaces cannot be set up on every system, so the test is skipped with the reason instead
    // of failing.
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    // Held by pointer because each adapter must be made inside its namespace but is used outside.
    // A socket stays in the namespace it was created in, so the later reads and writes need no
    // run().
    std::unique_ptr<UdpAdapterRef> senderGroup, receiverGroup, senderBroadcast, receiverBroadcast;
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        senderGroup.reset(new UdpAdapterRef("udp:239.1.2.3:5000?nic=10.213.7.1"));
        // Any x.y.z.255 is the broadcast of the sending interface.
        senderBroadcast.reset(new UdpAdapterRef("udp:10.0.0.255:5001"));
    }));
    // Both receivers exist, and have joined the group, before the first write; datagrams sent
    // earlier would be lost.
    ASSERT_TRUE(pair.run(kyNetNamespacePair::B, [&] {
        receiverGroup.reset(new UdpAdapterRef("udp:239.1.2.3:5000?nic=10.213.7.2&timeout=5"));
        receiverBroadcast.reset(new UdpAdapterRef("udp:10.213.7.255:5001?timeout=5"));
    }));
    EXPECT_EQ(kyTestSupport::text((*senderBroadcast)->getDestination().getHostAddress().asString()),
              kyNetNamespacePair::BROADCAST);
    // The URL gives no ttl, so this is the default for a group.
    EXPECT_EQ((*senderGroup)->getTTL(), 32u);
    udpWrite(*senderGroup->adapter, "group");
    EXPECT_EQ(udpRead(*receiverGroup->adapter, 5), "group");
    udpWrite(*senderBroadcast->adapter, "everyone");
    EXPECT_EQ(udpRead(*receiverBroadcast->adapter, 8), "everyone");
}

} // namespace
