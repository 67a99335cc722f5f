/*
 * Builds remote channels through the factory functions and checks how they are set up and whether
 * two of them can talk. The first tests need no peer: they cover rejected kinds, ports, resend
 * sizes and address rules. The others join a channel a to a channel b, over loopback or between
 * two network namespaces, and all but the netem test run exchange, which sends in both directions
 * and compares what arrives. A socket stays in the namespace it was made in, so openOn switches
 * sides only for the open, and sending and receiving need no switch.
 */
#include "kyDistChannelFactory.h"
#include "kyDistChannelTestSupport.h"
#include "kyDistDefaultCompressor.h"
#include "kyDistDefaultEncoder.h"
#include "kyDistError.h"
#include "kyDistRemoteChannel.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistTransportTCP.h"
#include "kyDistTransportUDP.h"
#include "kyDistTrigger.h"
#include "kyHostAddress.h"
#include "kyHostInfo.h"
#include "net/kyNetNamespace.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

using namespace kyDistChannelTestSupport;

namespace {

/// The message body of session message i of a run, n fragments long.
Bytes bodyFor(unsigned int fragments, unsigned int seed)
{
    // The prefix takes 27 bytes of the first fragment; 995 bytes per fragment.
    return body(fragments * 995 - 27 - 100, seed);
}

// Gives null for an empty reference as well as for another message type, so one check covers both.
// The result is borrowed: it is good only while message holds the object.
kyDistRemoteMessageSession* asSession(const kyRefPointer<kyDistRemoteMessage>& message)
{
    return dynamic_cast<kyDistRemoteMessageSession*>(message.get());
}

/// Opens channel on a side of the pair (its sockets are made there).
bool openOn(const kyNetNamespacePair& pair, kyNetNamespacePair::Side side, kyDistRemoteChannel* channel)
{
    // Stays false when the side cannot be entered or channel is null, so callers can assert on the
    // result without checking the factory's pointer first.
    bool opened = false;
    EXPECT_TRUE(pair.run(side, [&] { opened = channel && channel->open(); }));
    EXPECT_TRUE(opened) << kyTestSupport::text(kyDistGetLastError(false).getErrorString());
    return opened;
}

/// Sends one- and three-fragment session messages and a server message
/// from a to b and back, checking every byte that arrives.
void exchange(kyDistRemoteChannel& a, kyDistRemoteChannel& b)
{
    // Each payload gets its own seed, 1 and 2 from a to b, then 3 and 4 back, so a message left
    // over from an earlier step cannot pass for the expected one.
    unsigned int seed = 1;
    // a sends first. Over TCP b is the listening side, and it has accepted the connection by the
    // time its own turn to send comes.
    for (kyDistRemoteChannel* from : {&a, &b}) {
        kyDistRemoteChannel* to = from == &a ? &b : &a;
        for (unsigned int fragments : {1u, 3u}) {
            const Bytes payload = bodyFor(fragments, seed++);
            // send returns the number of fragments: a body of 868 bytes goes out as 1, one of 2858
            // bytes as 3. A failed ASSERT leaves only this helper, and the calling test carries on
            // after it.
            ASSERT_EQ(from->send(sessionMessage(payload).get()), static_cast<int>(fragments));
            kyRefPointer<kyDistRemoteMessage> received = receiveOne(*to);
            ASSERT_TRUE(received.valid()) << fragments;
            ASSERT_NE(asSession(received), nullptr);
            EXPECT_EQ(asSession(received)->getFragments().getSize(), fragments);
            EXPECT_EQ(bodyOf(*asSession(received)), payload);
        }
        // A second message type on the same channel shows that the receiver rebuilds the right
        // class, not only the right bytes.
        kyRefPointer<kyDistRemoteMessageServer> server(new kyDistRemoteMessageServer(2));
        server->setName(kyString("replica"));
        server->setStatus(3);
        ASSERT_EQ(from->send(server.get()), 1);
        kyRefPointer<kyDistRemoteMessage> received = receiveOne(*to);
        ASSERT_TRUE(received.valid());
        kyDistRemoteMessageServer* back = dynamic_cast<kyDistRemoteMessageServer*>(received.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(kyTestSupport::text(back->getName()), "replica");
        EXPECT_EQ(back->getStatus(), 3);
    }
}

} // namespace

// --- Factories on their own ----------------------------------------------------------

TEST(kyDistChannelFactory, UnknownKindsGiveNull)
{
    // 3 lies past the kinds the factory knows. The two default factories below also turn down the
    // TCP client kind, since they build UDP channels only.
    EXPECT_EQ(kyDistCreateChannel(0, static_cast<kyDistTransportType>(3), nullptr, kyString("127.0.0.1"), 4000,
                                  kyString("")),
              nullptr);
    EXPECT_EQ(kyDistCreateDefaultServerChannel(0, KY_DIST_TRANSPORT_TCP_CLIENT, kyHostAddress(), nullptr), nullptr);
    EXPECT_EQ(kyDistCreateDefaultSessionChannel(1, KY_DIST_TRANSPORT_TCP_CLIENT, kyHostAddress(), nullptr), nullptr);
    EXPECT_EQ(kyDistCreateDefaultSessionChannel(1, static_cast<kyDistTransportType>(-1), kyHostAddress(), nullptr),
              nullptr);
}

TEST(kyDistChannelFactory, DefaultChannelsHaveTheirPortsGroupAndRings)
{
    // One row per default factory. Both share a signature, so the same checks run through the
    // function pointer.
    struct Row
    {
        const char* name;
        kyDistRemoteChannel* (*make)(unsigned char, kyDistTransportType, const kyHostAddress&, kyDistEncoderInterface*);
        unsigned short port;
        // Resend size expected of a reliable channel; a best effort one must report 0 whatever the
        // row says.
        unsigned int reliableSize;
    };
    const Row rows[] = {{"server", kyDistCreateDefaultServerChannel, 1122, 50},
                        {"session", kyDistCreateDefaultSessionChannel, 2211, 5000}};
    kyRefPointer<kyDistDefaultEncoder> encoder(new kyDistDefaultEncoder(3));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (unsigned char reliable : {0, 1}) {
            kyRefPointer<kyDistRemoteChannel> channel(
                row.make(reliable, KY_DIST_TRANSPORT_UDP_MULTICAST, kyHostAddress(127, 0, 0, 1), encoder.get()));
            ASSERT_TRUE(channel.valid());
            // The factory returns the channel closed, so these checks run without opening a
            // socket.
            EXPECT_FALSE(channel->isOpen());
            EXPECT_EQ(channel->isReliable(), reliable != 0);
            EXPECT_EQ(channel->getResendBufferSize(), reliable ? row.reliableSize : 0u);
            EXPECT_EQ(channel->getPendingData(), 0u);
            EXPECT_EQ(channel->getEncoder(), encoder.get());
            kyDistTransportUDP* udp = dynamic_cast<kyDistTransportUDP*>(channel->getTransport());
            ASSERT_NE(udp, nullptr);
            EXPECT_EQ(udp->getMode(), 2);
            EXPECT_EQ(kyTestSupport::text(udp->getDestination().asString(kyString("%s:%d"))),
                      "234.5.6.7:" + std::to_string(row.port));
        }
        kyRefPointer<kyDistRemoteChannel> broadcast(
            row.make(0, KY_DIST_TRANSPORT_UDP_BROADCAST, kyHostAddress(127, 0, 0, 1), nullptr));
        ASSERT_TRUE(broadcast.valid());
        kyDistTransportUDP* udp = dynamic_cast<kyDistTransportUDP*>(broadcast->getTransport());
        ASSERT_NE(udp, nullptr);
        EXPECT_EQ(udp->getMode(), 3);
        EXPECT_EQ(udp->getDestination().getPort(), row.port);
    }
    // The loop's channels are gone by now, so only the test's own reference may be left. A higher
    // count would mean that a channel kept the encoder.
    EXPECT_EQ(encoder->getRef(), 1u);
}

TEST(kyDistChannelFactory, TcpIgnoresTheInterfaceAndEmptyAddressesMeanTheLocalHost)
{
    // The interface text names no real host. A TCP client must still be created, because that
    // argument matters to the UDP kinds alone.
    kyRefPointer<kyDistRemoteChannel> tcp(kyDistCreateChannel(0, KY_DIST_TRANSPORT_TCP_CLIENT, nullptr,
                                                              kyString("127.0.0.1"), 4711, kyString("no such host")));
    ASSERT_TRUE(tcp.valid());
    kyDistTransportTCP* transport = dynamic_cast<kyDistTransportTCP*>(tcp->getTransport());
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(transport->isServer());
    EXPECT_EQ(kyTestSupport::text(transport->getClientConnectAddress().asString(kyString("%s:%d"))), "127.0.0.1:4711");

    const std::string local = kyTestSupport::text(getLocalHostAddress().asString());
    for (const char* empty : {"", "0.0.0.0"}) {
        SCOPED_TRACE(empty);
        // This channel is never opened, so nothing has to listen on port 4712; only the stored
        // connect address is read.
        kyRefPointer<kyDistRemoteChannel> channel(
            kyDistCreateChannel(0, KY_DIST_TRANSPORT_TCP_CLIENT, nullptr, kyString(empty), 4712, kyString(empty)));
        ASSERT_TRUE(channel.valid());
        transport = dynamic_cast<kyDistTransportTCP*>(channel->getTransport());
        EXPECT_EQ(kyTestSupport::text(transport->getClientConnectAddress().getHostAddress().asString()), local);
        kyRefPointer<kyDistRemoteChannel> multicast(
            kyDistCreateChannel(0, KY_DIST_TRANSPORT_UDP_MULTICAST, nullptr, kyString("239.213.7.11"), 4713,
                                kyString(empty)));
        ASSERT_TRUE(multicast.valid());
        // The send socket binds to the interface: the local host address.
        if (multicast->open()) {
            // The bound address is known only once the socket is open, so a host that cannot open
            // the multicast channel leaves this check out.
            kyDistTransportUDP* udp = dynamic_cast<kyDistTransportUDP*>(multicast->getTransport());
            EXPECT_EQ(kyTestSupport::text(udp->getSendBoundAddress().getHostAddress().asString()), local);
        }
    }
}

TEST(kyDistChannelFactory, ChannelsTalkOverTcpOnLoopback)
{
    kyDistTransportTCP* server = new kyDistTransportTCP;
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The real
    // number exists only after b is open, which is why it is read below and not before.
    ASSERT_TRUE(server->createServer(0, kyHostAddress(127, 0, 0, 1)));
    kyRefPointer<kyDistRemoteChannel> b(new kyDistRemoteChannel);
    ASSERT_TRUE(b->setTransport(server, nullptr));
    ASSERT_TRUE(b->open());
    const unsigned short port = server->getServerListenAddress().getPort();
    kyRefPointer<kyDistRemoteChannel> a(kyDistCreateChannel(0, KY_DIST_TRANSPORT_TCP_CLIENT, nullptr,
                                                            kyString("127.0.0.1"), port, kyString("")));
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(a->open()) << kyTestSupport::text(kyDistGetLastError(false).getErrorString());
    exchange(*a, *b);
}

TEST(kyDistChannelFactory, ArrivingDataEndsTheIdleWaitOverTcp)
{
    // The session engine's idle wait on a channel: a fire ends it as
    // before, and so does a datagram arriving with no fire at all.
    kyDistTransportTCP* server = new kyDistTransportTCP;
    ASSERT_TRUE(server->createServer(0, kyHostAddress(127, 0, 0, 1)));
    kyRefPointer<kyDistRemoteChannel> b(new kyDistRemoteChannel);
    ASSERT_TRUE(b->setTransport(server, nullptr));
    ASSERT_TRUE(b->open());
    kyRefPointer<kyDistRemoteChannel> a(kyDistCreateChannel(0, KY_DIST_TRANSPORT_TCP_CLIENT, nullptr, kyString("127.0.0.1"),
                                                            server->getServerListenAddress().getPort(), kyString("")));
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(a->open());
    // Accepted and drained: b's transport has its connection, nothing waits.
    exchange(*a, *b);
    kyDistTrigger wake;
    // With a timeout of 0 and nothing waiting the call must come back false. This also proves that
    // exchange left no data behind to end the later wait early.
    EXPECT_FALSE(b->waitForData(wake, 0));
    wake.fire();
    // The trigger is already fired, so the wait has to return at once. The timeout of 3,600,000
    // ms, one hour, makes sure that a true result cannot be mistaken for a short wait running out.
    EXPECT_TRUE(b->waitForData(wake, 3600u * 1000u));
    // Without this the waiter below would return on the old fire, and the test would prove nothing
    // about arriving data.
    wake.clear();

    kyTestSupport::Signal waiting;
    // Written by the waiter thread and read here after the join.
    std::atomic<bool> woken{false};
    // A minute, so that a wait that misses the data fails the test instead
    // of hanging it.
    std::thread waiter([&] {
        // Raised just before the wait, so the message may arrive shortly before or during it. Both
        // must end the wait.
        waiting.raise();
        woken = b->waitForData(wake, 60000);
    });
    ASSERT_TRUE(waiting.waitFor(1));
    const Bytes payload = bodyFor(1, 7);
    ASSERT_EQ(a->send(sessionMessage(payload).get()), 1);
    waiter.join();
    EXPECT_TRUE(woken.load());
    // Shows that the data alone ended the wait, and that waiting on a channel does not fire the
    // trigger itself.
    EXPECT_FALSE(wake.isFired());
    // The wait only reports data and does not consume it: the whole message must still be there to
    // receive.
    kyRefPointer<kyDistRemoteMessage> received = receiveOne(*b);
    ASSERT_TRUE(received.valid());
    ASSERT_NE(asSession(received), nullptr);
    EXPECT_EQ(bodyOf(*asSession(received)), payload);
}

// --- Between the two sides of a namespace pair -----------------------------------------

struct PairCase : kyTestSupport::NamedRow
{
    // Also picks the branch in the test: the TCP client kind needs a server built by hand on side
    // B, the UDP kinds use the factory for both ends.
    kyDistTransportType type;
    bool encoded;
};

// The leading string fills the NamedRow base, the other two values the fields above.
const PairCase kPairCases[] = {
    {"Multicast", KY_DIST_TRANSPORT_UDP_MULTICAST, false},
    {"MulticastEncoded", KY_DIST_TRANSPORT_UDP_MULTICAST, true},
    {"Broadcast", KY_DIST_TRANSPORT_UDP_BROADCAST, false},
    {"BroadcastEncoded", KY_DIST_TRANSPORT_UDP_BROADCAST, true},
    {"Tcp", KY_DIST_TRANSPORT_TCP_CLIENT, false},
    {"TcpEncoded", KY_DIST_TRANSPORT_TCP_CLIENT, true},
};

class kyDistChannelFactoryPair : public ::testing::TestWithParam<PairCase>
{
};

TEST_P(kyDistChannelFactoryPair, MessagesCrossBetweenTheSides)
{
    // The result is dropped: the call is made for its effect, and before the namespaces exist. The
    // other tests on a pair keep the same order.
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    const PairCase& row = GetParam();
    // One encoder serves both ends, so their keys match. The reference outlives the raw pointer
    // taken from it on the next line.
    kyRefPointer<kyDistDefaultEncoder> scrambler(new kyDistDefaultEncoder(0xC0FFEEu));
    kyDistEncoderInterface* encoder = row.encoded ? scrambler.get() : nullptr;
    // A fixed port will do, because the namespaces have port ranges of their own, apart from the
    // host's.
    const unsigned short port = 47850;
    kyRefPointer<kyDistRemoteChannel> a;
    kyRefPointer<kyDistRemoteChannel> b;
    if (row.type == KY_DIST_TRANSPORT_TCP_CLIENT) {
        kyDistTransportTCP* server = new kyDistTransportTCP;
        server->createServer(port, kyHostAddress(kyString(kyNetNamespacePair::ADDRESS_B)));
        b = new kyDistRemoteChannel;
        ASSERT_TRUE(b->setTransport(server, encoder));
        // The server has to listen before a connects, so side B is opened first.
        ASSERT_TRUE(openOn(pair, kyNetNamespacePair::B, b.get()));
        a = kyDistCreateChannel(0, row.type, encoder, kyString(kyNetNamespacePair::ADDRESS_B), port, kyString(""));
    } else {
        a = kyDistCreateChannel(0, row.type, encoder, kyString("239.213.7.12"), port,
                                kyString(kyNetNamespacePair::ADDRESS_A));
        // Both ends share group and port and differ only in the interface address, which ties each
        // to its own side.
        b = kyDistCreateChannel(0, row.type, encoder, kyString("239.213.7.12"), port,
                                kyString(kyNetNamespacePair::ADDRESS_B));
        ASSERT_TRUE(openOn(pair, kyNetNamespacePair::B, b.get()));
    }
    ASSERT_TRUE(openOn(pair, kyNetNamespacePair::A, a.get()));
    exchange(*a, *b);
}

INSTANTIATE_TEST_SUITE_P(kyDistChannelFactory, kyDistChannelFactoryPair, ::testing::ValuesIn(kPairCases),
                         kyTestSupport::RowName());

TEST(kyDistChannelFactory, DefaultSessionChannelsHearEachOtherOn2211)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    // Only the interface is given; group and port come from the factory, so the two meet only if
    // its defaults agree.
    kyRefPointer<kyDistRemoteChannel> a(kyDistCreateDefaultSessionChannel(
        0, KY_DIST_TRANSPORT_UDP_MULTICAST, kyHostAddress(kyString(kyNetNamespacePair::ADDRESS_A)), nullptr));
    kyRefPointer<kyDistRemoteChannel> b(kyDistCreateDefaultSessionChannel(
        0, KY_DIST_TRANSPORT_UDP_MULTICAST, kyHostAddress(kyString(kyNetNamespacePair::ADDRESS_B)), nullptr));
    ASSERT_TRUE(openOn(pair, kyNetNamespacePair::A, a.get()));
    ASSERT_TRUE(openOn(pair, kyNetNamespacePair::B, b.get()));
    kyDistTransportUDP* udp = dynamic_cast<kyDistTransportUDP*>(b->getTransport());
    EXPECT_EQ(udp->getReceiveBoundAddress().getPort(), 2211);
    exchange(*a, *b);
}

TEST(kyDistChannelFactory, BestEffortUnderNetemFaultsDeliversOnlyMessagesAsSent)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    // Loss, duplication and reordering on side A's end of the pair.
    const std::string netem = "tc -n " + pair.name(kyNetNamespacePair::A) + " qdisc add dev " +
                              kyNetNamespacePair::interfaceName(kyNetNamespacePair::A) +
                              " root netem loss 10% duplicate 10% delay 2ms reorder 25% >/dev/null 2>&1";
    // Any non-zero exit skips the test. netem acts on outgoing packets, so what a sends passes
    // through the faults.
    if (std::system(netem.c_str()) != 0)
        GTEST_SKIP() << "tc netem is not available in this kernel (sch_netem): faults run on the in-memory "
                        "transport only (kyDistRemoteChannel.BestEffortUnderFaultsDeliversOnlyMessagesAsSent)";
    kyRefPointer<kyDistRemoteChannel> a(kyDistCreateChannel(0, KY_DIST_TRANSPORT_UDP_MULTICAST, nullptr,
                                                            kyString("239.213.7.13"), 47852,
                                                            kyString(kyNetNamespacePair::ADDRESS_A)));
    kyRefPointer<kyDistRemoteChannel> b(kyDistCreateChannel(0, KY_DIST_TRANSPORT_UDP_MULTICAST, nullptr,
                                                            kyString("239.213.7.13"), 47852,
                                                            kyString(kyNetNamespacePair::ADDRESS_B)));
    ASSERT_TRUE(openOn(pair, kyNetNamespacePair::B, b.get()));
    ASSERT_TRUE(openOn(pair, kyNetNamespacePair::A, a.get()));
    std::set<Bytes> sent;
    for (unsigned int i = 0; i < 80; ++i) {
        // Fragment counts run 1, 2, 3, 4 and start again, with seeds 100 to 179. For i = 5 that is
        // 2 fragments, 1863 bytes and seed 105.
        const Bytes payload = bodyFor(1 + i % 4, 100 + i);
        sent.insert(payload);
        ASSERT_GT(a->send(sessionMessage(payload).get()), 0);
    }
    unsigned int delivered = 0;
    for (;;) {
        // Loss makes the number of arrivals unknown, so two seconds of silence end the loop, far
        // more than the 2 ms delay set above.
        kyRefPointer<kyDistRemoteMessage> received = receiveOne(*b, 2000);
        if (!received.valid())
            break;
        ASSERT_NE(asSession(received), nullptr);
        // A body put together from fragments of different messages, or with one missing, is not in
        // the set. Order and repeated delivery are not judged here.
        EXPECT_EQ(sent.count(bodyOf(*asSession(received))), 1u);
        ++delivered;
    }
    // Keeps the test from passing on silence. No exact number can be asked for: at 10% loss a
    // message of 4 fragments arrives whole only about 66% of the time (0.9 to the fourth power).
    EXPECT_GT(delivered, 0u);
}
