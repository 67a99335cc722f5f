#include "kyDistError.h"
#include "kyDistTransportTestSupport.h"
#include "kyDistTransportUDP.h"
#include "kyHostAddress.h"
#include "kyHostInfo.h"
#include "net/kyNetNamespace.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<unsigned char> UdpBytes;

kyHostAddress udpLoopback()
{
    return kyHostAddress(127, 0, 0, 1);
}

/// A plain datagram socket on 127.0.0.1 (port 0: the system's choice).
class UdpPeer
{
public:
    // A failed bind, as when the port is already taken, only leaves bound() false. A test that
    // asks for a certain port has to check it before relying on it.
    explicit UdpPeer(unsigned short port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = kyDistTransportTestSupport::loopbackAddress(port);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // Read back from the socket, because with port 0 the argument does not say which port the
        // system chose.
        m_port = kyDistTransportTestSupport::boundPort(m_fd);
    }
    ~UdpPeer() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
    // after it had been given to another socket.
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool bound() const { return m_bound; }
    unsigned short port() const { return m_port; }
    // True when the whole datagram was accepted. An empty vector sends a datagram of zero bytes,
    // and 0 == 0 counts as success.
    bool sendTo(unsigned short port, const UdpBytes& bytes)
    {
        const sockaddr_in address = kyDistTransportTestSupport::loopbackAddress(port);
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                        sizeof(address)) == static_cast<ssize_t>(bytes.size());
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    unsigned short m_port = 0;
};

/// A UDP port that was free a moment ago.
unsigned short freeUdpPort()
{
    UdpPeer probe;
    // The number is copied out before probe's destructor closes the socket. Nothing reserves the
    // port after that.
    return probe.port();
}

/// A unicast transport opened on 127.0.0.1 at a free port, with a plain
/// peer socket; the thread's last distribution error cleared first.
struct OpenUnicastOnLoopback
{
    unsigned short port = freeUdpPort();
    kyDistTransportUDP transport;
    UdpPeer peer;
    bool opened = false;

    // A gtest ASSERT cannot stand in a constructor, so the outcome is kept in opened and each test
    // asserts it before using the other members.
    OpenUnicastOnLoopback()
    {
        kyDistClearLastError();
        opened = transport.createUnicast(udpLoopback(), port, udpLoopback()) && transport.open();
    }
};

TEST(kyDistTransportUDP, UnicastOnLoopbackDropsItsOwnDatagramsAndTakesAPeers)
{
    // An error left on this thread by an earlier test would otherwise make the hasError() check
    // near the end fail.
    kyDistClearLastError();
    const unsigned short port = freeUdpPort();
    kyDistTransportUDP transport;
    EXPECT_EQ(transport.getMode(), 0);
    unsigned char buffer[1024];
    // An unopened transport answers -1, not 0, since 0 stands for an open transport that has
    // nothing to deliver.
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_OPEN);
    EXPECT_FALSE(transport.send(buffer, 1));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_OPEN);

    // The destination is the transport's own address and receive port, so whatever it sends comes
    // back to it. That is what lets the test see the dropping.
    ASSERT_TRUE(transport.createUnicast(udpLoopback(), port, udpLoopback()));
    EXPECT_EQ(transport.getMode(), 1);
    ASSERT_TRUE(transport.open());
    EXPECT_TRUE(transport.isOpen());
    EXPECT_TRUE(transport.isConnected(false));
    // Opening again is accepted and changes nothing the test can see, while a new create is
    // refused for as long as the transport is open.
    EXPECT_TRUE(transport.open());
    EXPECT_FALSE(transport.createUnicast(udpLoopback(), port, udpLoopback()));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN);
    EXPECT_EQ(transport.getSendBoundAddress().getHostAddress(), udpLoopback());
    // Sending uses a port of its own, apart from the receive port. Receivers see this one as the
    // sender's port.
    EXPECT_NE(transport.getSendBoundAddress().getPort(), 0);
    EXPECT_EQ(transport.getReceiveBoundAddress().getPort(), port);

    // Its own datagram comes back to the destination port and is dropped.
    const UdpBytes own = {1, 2, 3};
    ASSERT_TRUE(transport.send(own.data(), 3));
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 300), 0);

    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(port, {7, 8, 9, 10}));
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(transport, buffer, sizeof(buffer)), 4);
    EXPECT_EQ(UdpBytes(buffer, buffer + 4), (UdpBytes{7, 8, 9, 10}));
    EXPECT_EQ(transport.getLastSender().getPort(), peer.port());
    // An empty datagram is skipped, the one behind it returned.
    ASSERT_TRUE(peer.sendTo(port, {}));
    // Were the empty datagram returned, its length 0 would look like "nothing came". The byte
    // behind it shows that skipping does not hold up the queue.
    ASSERT_TRUE(peer.sendTo(port, {5}));
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(transport, buffer, sizeof(buffer)), 1);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 0), 0);
    // Holds only if the errors provoked above are no longer stored and if dropping and skipping
    // datagrams record none.
    EXPECT_FALSE(kyDistGetLastError(false).hasError());

    transport.close();
    EXPECT_FALSE(transport.isOpen());
    // Closing a closed transport must do no harm; send then fails just as it did before the first
    // open.
    transport.close();
    EXPECT_FALSE(transport.send(own.data(), 3));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_OPEN);
}

// The settings from createUnicast survive close, so open can follow without a second create. Only
// the send port is drawn anew.
TEST(kyDistTransportUDP, EveryOpenTakesANewSendPort)
{
    kyDistTransportUDP transport;
    ASSERT_TRUE(transport.createUnicast(udpLoopback(), freeUdpPort(), udpLoopback()));
    ASSERT_TRUE(transport.open());
    const unsigned short first = transport.getSendBoundAddress().getPort();
    transport.close();
    // The old port is taken meanwhile, so the new one must differ whatever
    // the system would choose.
    UdpPeer holder(first);
    // If holder had not got the port, the comparison below would depend on the system's choice.
    ASSERT_TRUE(holder.bound());
    ASSERT_TRUE(transport.open());
    EXPECT_NE(transport.getSendBoundAddress().getPort(), first);
    EXPECT_NE(transport.getSendBoundAddress().getPort(), 0);
}

TEST(kyDistTransportUDP, ReceiveWithTimeOutZeroNeverWaitsAndWithATimeOutWaitsAboutThatLong)
{
    kyDistTransportUDP transport;
    ASSERT_TRUE(transport.createUnicast(udpLoopback(), freeUdpPort(), udpLoopback()));
    ASSERT_TRUE(transport.open());
    unsigned char buffer[64];
    typedef std::chrono::steady_clock Clock;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 0), 0);
    // The limit is generous so that a busy machine does not fail the test.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    // Only its own datagrams arrive meanwhile: still 0, after the time-out.
    const UdpBytes own = {1};
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(transport.send(own.data(), 1));
    // Ten datagrams are on their way back by now. The receive must drop each and go on waiting for
    // the rest of its 250 ms instead of returning at the first one.
    start = Clock::now();
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 250), 0);
    // The 10 ms below the time-out allow for timer rounding. No upper limit is checked.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(240));
}

TEST(kyDistTransportUDP, AfterAnIdleWaitSawNothingOneLookDoesNotReadAndTheNextDoes)
{
    // As over TCP: the pass after the channel's idle wait timed out does not
    // read, the next look or a readiness wait does, and nothing is lost.
    OpenUnicastOnLoopback side;
    ASSERT_TRUE(side.opened);
    unsigned char buffer[64];
    // With false, the marked look returns 0 and the next one gets the 3 bytes. With true, asking
    // for the descriptor lifts the mark, so the first look already gets them.
    for (const bool waitBetween : {false, true}) {
        ASSERT_TRUE(side.peer.sendTo(side.port, {4, 5, 6}));
        // Waits until the datagram is really queued; otherwise a 0 from the marked look could just
        // mean that it had not arrived yet.
        ASSERT_TRUE(kyTestSupport::eventually([&] {
            pollfd readable{side.transport.getReceiveDescriptor(), POLLIN, 0};
            return ::poll(&readable, 1, 0) == 1;
        }));
        // Has to come after the poll above, whose getReceiveDescriptor call would lift the mark
        // again.
        side.transport.noteNothingReadable();
        if (waitBetween)
            ASSERT_GE(side.transport.getReceiveDescriptor(), 0);
        else
            EXPECT_EQ(side.transport.receive(buffer, sizeof(buffer), 0), 0) << "the marked look read";
        ASSERT_EQ(side.transport.receive(buffer, sizeof(buffer), 0), 3) << waitBetween;
        EXPECT_EQ(UdpBytes(buffer, buffer + 3), (UdpBytes{4, 5, 6}));
    }
    ASSERT_TRUE(side.peer.sendTo(side.port, {7}));
    side.transport.noteNothingReadable();
    // A receive with a time-out is not stopped by the mark: it returns the datagram within the
    // same call.
    EXPECT_EQ(side.transport.receive(buffer, sizeof(buffer), 5000), 1);
}

TEST(kyDistTransportUDP, ADatagramLongerThanTheBufferReadsAsAFailure)
{
    OpenUnicastOnLoopback loopback;
    ASSERT_TRUE(loopback.opened);
    kyDistTransportUDP& transport = loopback.transport;
    UdpPeer& peer = loopback.peer;
    const unsigned short port = loopback.port;
    // The 2000 bytes do not fit the 1024-byte buffer below. A datagram socket hands over what fits
    // and discards the rest, so the remainder cannot be fetched by a later read.
    const UdpBytes longer(2000, 0x77);
    unsigned char buffer[1024];

    // Alone: -1, the buffer zeroed, no error code.
    std::memset(buffer, 0xEE, sizeof(buffer));
    // The fill 0xEE and the payload 0x77 both differ from zero, so the check below proves that the
    // transport wiped the whole buffer.
    ASSERT_TRUE(peer.sendTo(port, longer));
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(transport, buffer, sizeof(buffer)), -1);
    EXPECT_FALSE(kyDistGetLastError(false).hasError());
    EXPECT_EQ(UdpBytes(buffer, buffer + sizeof(buffer)), UdpBytes(sizeof(buffer), 0));

    // Followed by a good datagram: the good one comes in the same call.
    ASSERT_TRUE(peer.sendTo(port, longer));
    ASSERT_TRUE(peer.sendTo(port, {3, 4}));
    // Loopback datagrams are queued by the time sendto returns: both wait.
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 1000), 2);
    EXPECT_EQ(buffer[0], 3);

    // Two failures in one call: error 24.
    ASSERT_TRUE(peer.sendTo(port, longer));
    ASSERT_TRUE(peer.sendTo(port, longer));
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 1000), -1);
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_SOCKET_RECEIVE_FAILED);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_WARNING);
}

TEST(kyDistTransportUDP, AWaitingReceiveTakesEachPeerDatagramOnceInOrderWhileOwnOnesArriveBetween)
{
    // Another thread sends a peer's datagrams and the transport's own,
    // interleaved, while this one reads with a time-out: a read either
    // finds a datagram waiting or waits for one, and every peer datagram
    // comes out once, in order, with its sender.
    OpenUnicastOnLoopback loopback;
    ASSERT_TRUE(loopback.opened);
    kyDistTransportUDP& transport = loopback.transport;
    constexpr int kCount = 200;
    // A plain bool is enough: only the sender thread writes it while running, and this thread
    // reads it after join().
    bool sent = true;
    std::thread sender([&] {
        // Read as a number this pair gives 65535, which is never expected, so an own datagram that
        // slipped through would end the reading loop.
        const unsigned char own[2] = {0xFF, 0xFF};
        for (int i = 0; i < kCount; ++i) {
            // The number goes low byte first and is rebuilt below as buffer[0] + 256 * buffer[1]:
            // 199 travels as {199, 0}, and 300 would travel as {44, 1}.
            const UdpBytes bytes = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)};
            // The send stands left of && so that it still runs after an earlier failure; the other
            // way round, one failure would stop all later sends.
            sent = loopback.peer.sendTo(loopback.port, bytes) && sent;
            sent = transport.send(own, sizeof(own)) && sent;
        }
    });
    unsigned char buffer[64];
    int next = 0;
    // Leaves by break and not by ASSERT, because returning while the thread is still joinable
    // would end the program. After a break, next is the number that did not come as expected.
    for (; next < kCount; ++next) {
        const int got = kyDistTransportTestSupport::receiveSome(transport, buffer, sizeof(buffer));
        if (got != 2 || buffer[0] + 256 * buffer[1] != next)
            break;
        if (transport.getLastSender() != kySocketAddress(udpLoopback(), loopback.peer.port()))
            break;
    }
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(next, kCount);
    EXPECT_EQ(transport.receive(buffer, sizeof(buffer), 0), 0);
    // The last error is kept per thread, so this covers the receiving side; failed sends show in
    // sent.
    EXPECT_FALSE(kyDistGetLastError(false).hasError());
}

TEST(kyDistTransportUDP, AFailedSendIsReportedOnceAndTheNextSendGoesOut)
{
    const unsigned short port = freeUdpPort();
    kyDistTransportUDP transport;
    ASSERT_TRUE(transport.createUnicast(udpLoopback(), port, udpLoopback()));
    ASSERT_TRUE(transport.open());
    // Longer than any datagram can be.
    const UdpBytes tooLong(70000, 1);
    // The length field of UDP has 16 bits, at most 65535, so the system refuses 70000 bytes.
    EXPECT_FALSE(transport.send(tooLong.data(), static_cast<unsigned int>(tooLong.size())));
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_SOCKET_SEND_FAILED);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_WARNING);
    const UdpBytes good = {1, 2};
    EXPECT_TRUE(transport.send(good.data(), 2));
    // Length 0 is reported as success too.
    EXPECT_TRUE(transport.send(good.data(), 0));
}

TEST(kyDistTransportUDP, ABindToAnAddressNotOnTheMachineFailsWith22)
{
    kyDistTransportUDP transport;
    // The create call accepts a foreign own address; it is the bind inside open that finds it out.
    ASSERT_TRUE(transport.createUnicast(udpLoopback(), freeUdpPort(), kyHostAddress(10, 213, 99, 1)));
    EXPECT_FALSE(transport.open());
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_SOCKET_BIND_FAILED);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    EXPECT_EQ(kyTestSupport::text(error.getErrorString()),
              "Failed to bind socket (interface address or port is invalid).");
    // A failed open must not leave the transport half open, and close must still be allowed after
    // it.
    EXPECT_FALSE(transport.isOpen());
    transport.close();
}

// --- Between the two sides of a namespace pair -----------------------------------

/// Opens a transport on a side of the pair (the interface lookups run there).
std::unique_ptr<kyDistTransportUDP> openOn(const kyNetNamespacePair& pair, kyNetNamespacePair::Side side,
                                           const std::function<bool(kyDistTransportUDP&)>& setUp)
{
    std::unique_ptr<kyDistTransportUDP> transport(new kyDistTransportUDP);
    bool opened = false;
    // Two results are kept apart: run's own, and opened for the work done inside it. If setUp
    // fails, open is not tried. The sockets stay in the namespace they were made in, so later
    // sends and receives need no run.
    EXPECT_TRUE(pair.run(side, [&] { opened = setUp(*transport) && transport->open(); }));
    EXPECT_TRUE(opened) << kyTestSupport::text(kyDistGetLastError(false).getErrorString());
    // Null on failure, with the transport destroyed; callers must check before using it.
    return opened ? std::move(transport) : nullptr;
}

// The name comes first in a row because the base is initialised before mode. The number is the one
// getMode() reports, and it also selects the create call.
struct UdpModeCase : kyTestSupport::NamedRow
{
    int mode;
};

const UdpModeCase kUdpModeCases[] = {
    {"Unicast", 1},
    {"Multicast", 2},
    {"Broadcast", 3},
};

class kyDistTransportUDPModes : public ::testing::TestWithParam<UdpModeCase>
{
};

TEST_P(kyDistTransportUDPModes, CarryDatagramsBetweenTheSidesAndNeverReturnTheirOwn)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    const int mode = GetParam().mode;
    const kyHostAddress addressA{kyString(kyNetNamespacePair::ADDRESS_A)};
    const kyHostAddress addressB{kyString(kyNetNamespacePair::ADDRESS_B)};
    const kyHostAddress group(239, 213, 7, 10);
    // Both sides can use the same number, since each network namespace has its own ports.
    const unsigned short port = 47830;
    auto setUpFor = [&](const kyHostAddress& self, const kyHostAddress& other) {
        // self and other are parameters of the outer lambda and are copied, so the returned one
        // stays valid after it ends. mode, group and port live in the test body and are taken by
        // reference.
        return [&, self, other](kyDistTransportUDP& transport) {
            if (mode == 1)
                return transport.createUnicast(other, port, self);
            if (mode == 2)
                return transport.createMulticast(kySocketAddress(group, port), self);
            return transport.createBroadcast(port, self);
        };
    };
    std::unique_ptr<kyDistTransportUDP> a = openOn(pair, kyNetNamespacePair::A, setUpFor(addressA, addressB));
    std::unique_ptr<kyDistTransportUDP> b = openOn(pair, kyNetNamespacePair::B, setUpFor(addressB, addressA));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->getMode(), mode);
    // createBroadcast got only a port and the own address, so the transport had to work out this
    // destination itself.
    if (mode == 3)
        EXPECT_EQ(kyTestSupport::text(a->getDestination().getHostAddress().asString()), kyNetNamespacePair::BROADCAST);

    unsigned char buffer[1024];
    const UdpBytes fromA = {0xA1, 0xA2, 0xA3};
    ASSERT_TRUE(a->send(fromA.data(), 3));
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*b, buffer, sizeof(buffer)), 3);
    EXPECT_EQ(UdpBytes(buffer, buffer + 3), fromA);
    EXPECT_EQ(b->getLastSender().getHostAddress(), addressA);
    EXPECT_EQ(b->getLastSender().getPort(), a->getSendBoundAddress().getPort());
    const UdpBytes fromB = {0xB1};
    ASSERT_TRUE(b->send(fromB.data(), 1));
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*a, buffer, sizeof(buffer)), 1);
    EXPECT_EQ(buffer[0], 0xB1);
    // Whatever came back of their own sends was dropped.
    EXPECT_EQ(a->receive(buffer, sizeof(buffer), 200), 0);
    EXPECT_EQ(b->receive(buffer, sizeof(buffer), 200), 0);

    // Unicast is left out because A's datagrams then go to B's address alone, and a second
    // transport on A would hear nothing.
    if (mode != 1) {
        // A second transport on side A, with a send socket of its own, hears A.
        std::unique_ptr<kyDistTransportUDP> second =
            openOn(pair, kyNetNamespacePair::A, setUpFor(addressA, addressB));
        ASSERT_TRUE(second);
        ASSERT_TRUE(a->send(fromA.data(), 3));
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*second, buffer, sizeof(buffer)), 3);
        // Both transports on side A have the same address and differ only in send port, so
        // dropping by address alone would lose this datagram.
        EXPECT_EQ(second->getLastSender().getPort(), a->getSendBoundAddress().getPort());
        EXPECT_EQ(a->receive(buffer, sizeof(buffer), 200), 0);
        // B still gets its own copy although second has read one.
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*b, buffer, sizeof(buffer)), 3);
    }
    a->close();
    a->close();
    b->close();
}

INSTANTIATE_TEST_SUITE_P(kyDistTransportUDP, kyDistTransportUDPModes, ::testing::ValuesIn(kUdpModeCases),
                         kyTestSupport::RowName());

TEST(kyDistTransportUDP, APeerSendingFrom127001WithTheSendPortIsTakenForItself)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    // The send socket is bound to the side's own address, which leaves
    // 127.0.0.1 with the same port to a peer of the same machine.
    const kyHostAddress addressA{kyString(kyNetNamespacePair::ADDRESS_A)};
    const unsigned short port = 47832;
    kyDistTransportUDP transport;
    // receive gives -1, 0 or a length, so -2 means that it was never reached. An ASSERT inside the
    // lambda leaves only the lambda, and the checks after run then catch it.
    int own = -2;
    int other = -2;
    unsigned char first = 0;
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        ASSERT_TRUE(transport.createUnicast(udpLoopback(), port, addressA));
        ASSERT_TRUE(transport.open());
        UdpPeer sameport(transport.getSendBoundAddress().getPort());
        ASSERT_TRUE(sameport.bound());
        UdpPeer stranger;
        // Sent before the stranger's datagram, so getting 2 first shows that this one was dropped
        // and not just late.
        ASSERT_TRUE(sameport.sendTo(port, {1}));
        ASSERT_TRUE(stranger.sendTo(port, {2}));
        unsigned char buffer[16];
        other = kyDistTransportTestSupport::receiveSome(transport, buffer, sizeof(buffer));
        first = buffer[0];
        // Nothing may follow the stranger's datagram.
        own = transport.receive(buffer, sizeof(buffer), 0);
    }));
    EXPECT_EQ(other, 1);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(own, 0);
}

TEST(kyDistTransportUDP, AGroupThatIsNoMulticastAddressFailsWith21)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    const kyHostAddress addressA{kyString(kyNetNamespacePair::ADDRESS_A)};
    kyDistError error;
    kyDistTransportUDP transport;
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        EXPECT_TRUE(transport.createMulticast(kySocketAddress(kyHostAddress(10, 213, 7, 200), 47831), addressA));
        EXPECT_FALSE(transport.open());
        // Fetched inside the callback, on the thread that called open, because the last error
        // belongs to its thread.
        error = kyDistGetLastError(true);
    }));
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_SOCKET_OPTION_INVALID);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    // The additional string names the socket option that failed, which the error code alone does
    // not tell.
    EXPECT_EQ(kyTestSupport::text(error.getAdditionalString()), "ADD_MULTICAST_MEMBERSHIP");
    EXPECT_FALSE(transport.isOpen());
    transport.close();
}

} // namespace
