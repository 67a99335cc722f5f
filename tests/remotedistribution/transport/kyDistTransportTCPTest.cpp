/*
 * Exercises the TCP transport, and the socket server that feeds it, over loopback sockets. A
 * transport is paired with another transport, a raw stream writing frame bytes by hand, or an
 * outside program. A frame is an 8-byte header of magic and length, then the payload. Most tests
 * open, wait until the server reports its peer, pass traffic, then provoke a loss or fault and
 * compare result, error code and open state. After a loss the server stays open for another peer,
 * while a client closes once receive, send or isConnected(true) meets it.
 */
#include "kyDistError.h"
#include "kyDistSocketServer.h"
#include "kyDistTestSupport.h"
#include "kyDistTransportTCP.h"
#include "kyDistTransportTestSupport.h"
#include "kyHostAddress.h"
#include "kySocket.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kyDistTransportTestSupport::Bytes TcpBytes;
typedef kyDistTransportTestSupport::Stream TcpStream;
typedef kyDistTransportTestSupport::Listener TcpListener;

// The magic that opens a TCP frame header, and the pipe transport's magic, which a TCP server must
// refuse although its layout is the same.
constexpr unsigned int kTcpMagic = 0xBABBE1A0u;
constexpr unsigned int kPipeMagicOnTcp = 0x6A9919A0u;

kyHostAddress loopback()
{
    return kyHostAddress(127, 0, 0, 1);
}

/// A server transport on 127.0.0.1, open, with the port the system chose.
std::unique_ptr<kyDistTransportTCP> openServer()
{
    // createServer merely stores the address; binding happens in open, which is where a port in
    // use is reported. The checks in this helper do not stop the caller, so after a failure the
    // test goes on with a server that is not open.
    std::unique_ptr<kyDistTransportTCP> server(new kyDistTransportTCP);
    EXPECT_TRUE(server->createServer(0, loopback()));
    EXPECT_TRUE(server->open());
    return server;
}

// Meaningful after open, when the port 0 asked for has become a real one. Tests ask again after a
// reopen or a loss instead of keeping the old number.
unsigned short serverPort(const kyDistTransportTCP& server)
{
    return server.getServerListenAddress().getPort();
}

TEST(kyDistTransportTCP, ServerIsOpenAtOnceConnectedOnceAPeerComesAndTakesNoSecondPeer)
{
    kyDistClearLastError();
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    EXPECT_TRUE(server->isServer());
    EXPECT_TRUE(server->isOpen());
    EXPECT_FALSE(server->isConnected(false));
    // Port 0 became the port the system chose.
    const unsigned short port = serverPort(*server);
    EXPECT_NE(port, 0);
    EXPECT_EQ(server->getServerListenAddress().getHostAddress(), loopback());
    // Open again: nothing changes.
    EXPECT_TRUE(server->open());
    EXPECT_EQ(serverPort(*server), port);

    unsigned char buffer[64];
    // An open server without a peer answers "not connected", not "not open": the two states have
    // separate codes.
    EXPECT_EQ(server->receive(buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED);

    // The connect can complete in the listening socket's queue before the server has accepted it,
    // so a valid stream does not yet mean that the server knows its peer.
    TcpStream first = TcpStream::connectTo(port);
    ASSERT_TRUE(first.valid());
    // This wait must come before the second connect. Until the accept has taken the listening
    // socket away, a second peer could still get into its queue and look accepted.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    EXPECT_EQ(server->getClientConnectAddress().getHostAddress(), loopback());
    // The listening socket went with the accept: a second peer is refused.
    TcpStream second = TcpStream::connectTo(port);
    EXPECT_FALSE(second.valid());

    ASSERT_TRUE(first.write(kyDistTransportTestSupport::frame(kTcpMagic, {1, 2, 3})));
    EXPECT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer, sizeof(buffer)), 3);
    EXPECT_EQ(TcpBytes(buffer, buffer + 3), (TcpBytes{1, 2, 3}));
    const TcpBytes reply = {9, 8, 7, 6};
    ASSERT_TRUE(server->send(reply.data(), 4));
    // Twelve bytes are the 8 of the header and the 4 of the reply, read raw so that the header
    // itself is compared.
    EXPECT_EQ(first.read(12), kyDistTransportTestSupport::frame(kTcpMagic, reply));

    server->close();
    EXPECT_FALSE(server->isOpen());
    EXPECT_TRUE(first.peerClosed());
    // Closing a closed server must be harmless.
    server->close();

    // Opened again, it listens again.
    ASSERT_TRUE(server->open());
    TcpStream again;
    // Each attempt asks for the port again and replaces the stream, so the one left in again is
    // the one that connected.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        again = TcpStream::connectTo(serverPort(*server));
        return again.valid();
    }));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    ASSERT_TRUE(server->send(reply.data(), 4));
    EXPECT_EQ(again.read(12), kyDistTransportTestSupport::frame(kTcpMagic, reply));
}

TEST(kyDistTransportTCP, AFrameLargerThanTheBufferComesInPartsWithoutReadingTheSocketAgain)
{
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    TcpStream peer = TcpStream::connectTo(serverPort(*server));
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    // Taken with a buffer of 1024, the payload comes out as 1024, 1024 and 952 bytes. The magic
    // and length are stripped once, before the first part.
    const TcpBytes payload = kyDistTransportTestSupport::pattern(3000);
    ASSERT_TRUE(peer.write(kyDistTransportTestSupport::frame(kTcpMagic, payload)));

    TcpBytes buffer(1024);
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 1024), 1024);
    TcpBytes got(buffer.begin(), buffer.end());
    // The peer is gone before the rest is asked for: the rest comes from
    // the transport, not from the socket.
    peer.close();
    // Time-out 0 and a closed peer: this succeeds only if the first receive took in the whole
    // frame.
    ASSERT_EQ(server->receive(buffer.data(), 1024, 0), 1024);
    got.insert(got.end(), buffer.begin(), buffer.end());
    ASSERT_EQ(server->receive(buffer.data(), 1024, 0), 952);
    got.insert(got.end(), buffer.begin(), buffer.begin() + 952);
    EXPECT_EQ(got, payload);
    // Only now the loss shows.
    EXPECT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 1024), -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED);
    // The loss ends the connection but not the server, which can take another peer.
    EXPECT_TRUE(server->isOpen());
}

// Two transports talk to each other, so both the framing and its parsing are the library's own on
// each side. The raw-stream tests check the bytes on the wire.
TEST(kyDistTransportTCP, FramesOfEveryLengthUpToTheLimitPassBothWays)
{
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    kyDistTransportTCP client;
    ASSERT_TRUE(client.createClient(kySocketAddress(loopback(), serverPort(*server))));
    ASSERT_TRUE(client.open());
    EXPECT_FALSE(client.isServer());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    TcpBytes buffer(2048);
    // The largest length equals the buffer, so each non-empty frame fits one call and no remainder
    // is carried into the next round.
    for (unsigned int length : {0u, 1u, 29u, 1024u, 2048u}) {
        const TcpBytes payload = kyDistTransportTestSupport::pattern(length, length);
        ASSERT_TRUE(client.send(payload.data(), length));
        ASSERT_TRUE(server->send(payload.data(), length));
        // Receive answers 0 for an empty frame just as it does for a time-out, so the result alone
        // cannot show that the frame was consumed. The next round does: a header left half read
        // would spoil its payload.
        if (length == 0) {
            // An empty frame reads as nothing.
            EXPECT_EQ(server->receive(buffer.data(), 2048, 1000), 0);
            EXPECT_EQ(client.receive(buffer.data(), 2048, 1000), 0);
            continue;
        }
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 2048), static_cast<int>(length));
        EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + length), payload);
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(client, buffer.data(), 2048), static_cast<int>(length));
        EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + length), payload);
    }
    // Nothing waiting: time-out 0 returns at once with 0.
    EXPECT_EQ(server->receive(buffer.data(), 2048, 0), 0);
    EXPECT_EQ(client.receive(buffer.data(), 2048, 0), 0);
}

TEST(kyDistTransportTCP, FramesWrittenInOneGoAreReadAheadAndHandedOutOneByOne)
{
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    TcpStream peer = TcpStream::connectTo(serverPort(*server));
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    std::vector<TcpBytes> payloads;
    // The four frames are joined to one block of 1364 bytes: 1332 of payload and four headers of
    // 8.
    TcpBytes stream;
    for (unsigned int length : {7u, 1024u, 1u, 300u}) {
        payloads.push_back(kyDistTransportTestSupport::pattern(length, length));
        const TcpBytes framed = kyDistTransportTestSupport::frame(kTcpMagic, payloads.back());
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    ASSERT_TRUE(peer.write(stream));
    // Bytes waiting in the socket do not count as buffered; they do so once a receive or readAhead
    // has taken them into the transport.
    EXPECT_FALSE(server->hasBufferedData());
    TcpBytes buffer(1024);
    // Lengths and contents differ from frame to frame, so a boundary put in the wrong place or a
    // frame handed out twice shows at the index printed.
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        const int length = kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 1024);
        ASSERT_EQ(length, static_cast<int>(payloads[k].size())) << k;
        EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + length), payloads[k]) << k;
    }
    EXPECT_FALSE(server->hasBufferedData());
    EXPECT_EQ(server->receive(buffer.data(), 1024, 0), 0);
}

TEST(kyDistTransportTCP, AfterAnIdleWaitSawNothingOneLookDoesNotReadAndTheNextDoes)
{
    // The channel's idle wait timed out with the socket unreadable: the
    // pass after it does not read (a read would end in "would block"), the
    // readiness wait after that forgets the mark, and nothing is lost.
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    TcpStream peer = TcpStream::connectTo(serverPort(*server));
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    const TcpBytes payload = kyDistTransportTestSupport::pattern(40, 3);
    TcpBytes buffer(1024);
    // The mark can be cleared in two ways: by the look that it suppresses, or by asking for the
    // descriptor. One round covers each.
    for (const bool waitBetween : {false, true}) {
        ASSERT_TRUE(peer.write(kyDistTransportTestSupport::frame(kTcpMagic, payload)));
        // Waits until the bytes have really reached the socket. Otherwise the 0 expected below
        // could come from an empty socket and prove nothing about the mark.
        ASSERT_TRUE(kyTestSupport::eventually([&] {
            pollfd readable{server->getReceiveDescriptor(), POLLIN, 0};
            return ::poll(&readable, 1, 0) == 1;
        }));
        // Has to follow the poll above, because asking for the descriptor there would clear the
        // mark again.
        server->noteNothingReadable();
        if (waitBetween) {
            // A readiness wait (its descriptor asked for) clears the mark.
            ASSERT_GE(server->getReceiveDescriptor(), 0);
        } else {
            EXPECT_EQ(server->receive(buffer.data(), 1024, 0), 0) << "the marked look read";
        }
        // In both rounds the mark is gone by now, so even a look with time-out 0 must find the
        // frame that was there all along.
        ASSERT_EQ(server->receive(buffer.data(), 1024, 0), static_cast<int>(payload.size())) << waitBetween;
        EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + payload.size()), payload);
    }
    // A look that may wait reads after the mark.
    ASSERT_TRUE(peer.write(kyDistTransportTestSupport::frame(kTcpMagic, payload)));
    // No poll is needed before this mark: the receive may wait up to 5000 ms, so it finds the
    // frame whether or not it has arrived yet.
    server->noteNothingReadable();
    EXPECT_EQ(server->receive(buffer.data(), 1024, 5000), static_cast<int>(payload.size()));
}

TEST(kyDistTransportTCP, ReadAheadBuffersWhatWaitsAndReceiveStillHandsOutWholeFrames)
{
    // The channel's watch before an idle wait reads ahead: the bytes wait
    // in the transport, receive hands them out frame by frame, and a
    // drained mark makes one look answer nothing without reading.
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    TcpStream peer = TcpStream::connectTo(serverPort(*server));
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    EXPECT_FALSE(server->readAhead()) << "nothing was sent";
    const std::vector<TcpBytes> payloads = {kyDistTransportTestSupport::pattern(300, 1),
                                            kyDistTransportTestSupport::pattern(20, 2)};
    // Both frames go out in one write of 336 bytes, 308 and 28, so a single read can take them
    // together.
    TcpBytes stream;
    for (const TcpBytes& payload : payloads) {
        const TcpBytes framed = kyDistTransportTestSupport::frame(kTcpMagic, payload);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    ASSERT_TRUE(peer.write(stream));
    // As the poll asks for the descriptor and so clears any mark, it comes before
    // noteNothingReadable. It also makes sure that a false from readAhead is due to the mark and
    // not to late bytes.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        pollfd readable{server->getReceiveDescriptor(), POLLIN, 0};
        return ::poll(&readable, 1, 0) == 1;
    }));
    server->noteNothingReadable();
    EXPECT_FALSE(server->readAhead()) << "the marked look read";
    // The refused look used up the mark, so the second call reads. What it took in is then visible
    // through hasBufferedData, although no frame has been handed out.
    ASSERT_TRUE(server->readAhead());
    EXPECT_TRUE(server->hasBufferedData());
    TcpBytes buffer(1024);
    for (const TcpBytes& payload : payloads) {
        ASSERT_EQ(server->receive(buffer.data(), 1024, 0), static_cast<int>(payload.size()));
        EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + payload.size()), payload);
    }
    // Once the last whole frame is out, nothing may be left, or a channel asking this before an
    // idle wait would believe there was still work.
    EXPECT_FALSE(server->hasBufferedData());
}

TEST(kyDistTransportTCP, GatheredSendsGoOutTogetherInOrderAtTheFlush)
{
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    kyDistTransportTCP client;
    ASSERT_TRUE(client.createClient(kySocketAddress(loopback(), serverPort(*server))));
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    TcpBytes buffer(2048);
    client.gatherSends(true);
    // The middle frame is much larger than its neighbours, so a flush that wrote in any other
    // order, or cut a frame, would show in the lengths.
    const std::vector<unsigned int> lengths = {5u, 2048u, 1u};
    // Each payload is a temporary that is gone after its send. A gathered frame therefore has to
    // hold its own copy of the bytes until the flush.
    for (unsigned int length : lengths)
        ASSERT_TRUE(client.send(kyDistTransportTestSupport::pattern(length, length).data(), length));
    // Nothing was written yet.
    EXPECT_EQ(server->receive(buffer.data(), 2048, 0), 0);
    client.flushSends();
    // The frames arrive as three separate receives: gathering joins the writes, not the messages.
    for (unsigned int length : lengths) {
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 2048), static_cast<int>(length));
        EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + length), kyDistTransportTestSupport::pattern(length, length));
    }

    // Frames reaching 64 KiB go out by themselves: 31 frames of 2,048 bytes
    // (8 of header each) fit, the 32nd makes the first 31 go.
    const TcpBytes payload = kyDistTransportTestSupport::pattern(2048, 3);
    // With headers, 31 frames take 31 x 2056 = 63736 bytes, which is below 65536; a 32nd would
    // make 65792. The limit is looked at before the new frame is added, so that frame stays behind
    // alone.
    for (int k = 0; k < 32; ++k)
        ASSERT_TRUE(client.send(payload.data(), 2048));
    for (int k = 0; k < 31; ++k)
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 2048), 2048) << k;
    // The 32nd frame is still held by the client and has not reached the server.
    EXPECT_EQ(server->receive(buffer.data(), 2048, 0), 0);
    // Turning gathering off writes the rest; later sends go out at once.
    client.gatherSends(false);
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 2048), 2048);
    // Sent with gathering off and without a flush, so it arrives only if send writes at once
    // again.
    ASSERT_TRUE(client.send(payload.data(), 9));
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 2048), 9);
}

// One faulty header: what it claims to be, and the frame limit that the server applies to it.
struct FaultyHeaderCase : kyTestSupport::NamedRow
{
    unsigned int magic;
    unsigned int length;
    // 0 leaves the transport's default limit in place; another value is set with
    // setMaxFrameLength.
    unsigned int limit;
};

// The bounds are missed by one: 65537 against the default 65536, and 2049 against a set 2048. For
// 0xFFFFFFFF, adding the 8 header bytes in 32 bits would wrap to 7, so this row also guards a
// length check made on such a sum.
const FaultyHeaderCase kFaultyHeaderCases[] = {
    {"WrongMagic", 0xBABBE1A1u, 10, 0},
    {"PipeMagic", kPipeMagicOnTcp, 10, 0},
    {"LengthAboveTheDefaultLimit", kTcpMagic, 64u * 1024u + 1, 0},
    {"FourGigabytes", kTcpMagic, 0xFFFFFFFFu, 0},
    {"LengthAboveASetLimit", kTcpMagic, 2049, 2048},
};

class kyDistTransportTCPFaultyHeaders : public ::testing::TestWithParam<FaultyHeaderCase>
{
};

TEST_P(kyDistTransportTCPFaultyHeaders, CloseTheConnectionAndTheServerTakesTheNextPeer)
{
    const FaultyHeaderCase& row = GetParam();
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    // Set before the peer connects, so the limit already holds when the first header is read.
    if (row.limit)
        server->setMaxFrameLength(row.limit);
    TcpStream peer = TcpStream::connectTo(serverPort(*server));
    ASSERT_TRUE(peer.valid());
    // The payload that follows looks like a good frame: read as a header,
    // it would deliver bytes the peer never framed.
    TcpBytes bytes = kyDistTransportTestSupport::frameHeader(row.magic, row.length);
    const TcpBytes hidden = kyDistTransportTestSupport::frame(kTcpMagic, {0x55});
    bytes.insert(bytes.end(), hidden.begin(), hidden.end());
    ASSERT_TRUE(peer.write(bytes));
    // The faulty bytes were written before this wait; connecting alone does not parse them. The
    // receive below is what finds the fault.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    unsigned char buffer[1024];
    EXPECT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer, sizeof(buffer)), -1);
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_FAULTY_MESSAGE);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    // The server's side ends the connection. After a bad header the next frame boundary is
    // unknown, so there is no place in the stream to go on from.
    EXPECT_TRUE(peer.peerClosed());
    EXPECT_TRUE(server->isOpen());
    EXPECT_FALSE(server->isConnected(false));

    // Listening again without any call.
    TcpStream next;
    // The new listening socket may not be there at the first attempt, so connecting is repeated,
    // each time with the current port.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        next = TcpStream::connectTo(serverPort(*server));
        return next.valid();
    }));
    ASSERT_TRUE(next.write(kyDistTransportTestSupport::frame(kTcpMagic, {4, 5})));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    // Exactly the new peer's two bytes arrive. Bytes of the old connection kept in the transport
    // would come first and spoil this.
    EXPECT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer, sizeof(buffer)), 2);
}

INSTANTIATE_TEST_SUITE_P(kyDistTransportTCP, kyDistTransportTCPFaultyHeaders, ::testing::ValuesIn(kFaultyHeaderCases),
                         kyTestSupport::RowName());

TEST(kyDistTransportTCP, AClientMustReopenAfterALoss)
{
    TcpListener listener;
    kyDistTransportTCP client;
    ASSERT_TRUE(client.createClient(kySocketAddress(loopback(), listener.port())));
    ASSERT_TRUE(client.open());
    // Opening an open client succeeds without a second connection, unlike the pipe transport,
    // which refuses it.
    EXPECT_TRUE(client.open());
    TcpStream peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(client.isConnected(false));
    // A set-up change on an open transport is refused.
    EXPECT_FALSE(client.createClient(kySocketAddress(loopback(), 1)));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN);
    // The refused change must leave the old address in force, and the reopen further down depends
    // on it.
    EXPECT_EQ(client.getClientConnectAddress().getPort(), listener.port());

    peer.close();
    unsigned char buffer[16];
    // Here receive meets the loss. It closes the client as a side effect, so the send after it
    // fails with "not open" and not with "not connected".
    EXPECT_EQ(kyDistTransportTestSupport::receiveSome(client, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED);
    EXPECT_FALSE(client.isOpen());
    const unsigned char byte = 1;
    EXPECT_FALSE(client.send(&byte, 1));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_OPEN);

    // No new createClient is needed: the address given at first outlives the loss.
    ASSERT_TRUE(client.open());
    TcpStream again = listener.accept();
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(client.send(&byte, 1));
    // The 8 header bytes and one of payload. Nothing of the send that failed earlier comes before
    // them.
    EXPECT_EQ(again.read(9), kyDistTransportTestSupport::frame(kTcpMagic, {1}));
}

TEST(kyDistTransportTCP, ALostConnectionSeenBySendOrIsConnected)
{
    TcpListener listener;
    kyDistTransportTCP client;
    ASSERT_TRUE(client.createClient(kySocketAddress(loopback(), listener.port())));
    ASSERT_TRUE(client.open());
    TcpStream peer = listener.accept();
    // Nothing is received on this client, so the loss has to be noticed by the calls under test.
    peer.close();
    // isConnected without reconnect only answers.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !client.isConnected(false); }));
    EXPECT_TRUE(client.isOpen());
    const unsigned char byte = 1;
    // This send both reports the loss and closes the client. Since the transport was still open
    // when called, the code is "not connected"; a further send would find it closed.
    EXPECT_FALSE(client.send(&byte, 1));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED);
    EXPECT_FALSE(client.isOpen());

    ASSERT_TRUE(client.open());
    TcpStream again = listener.accept();
    again.close();
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !client.isConnected(false); }));
    // With true the question has consequences: a client that lost its peer is closed. The listener
    // is still there, yet the answer is false, so the caller has to open again itself.
    EXPECT_FALSE(client.isConnected(true));
    EXPECT_FALSE(client.isOpen());
}

// A receive that does not wait (as a channel driven by an engine makes it)
// reads without a readiness poll: whatever is pending comes out frame by
// frame, nothing pending answers 0 without an error, and an end of the
// stream or a reset connection is a closed connection.
struct NoWaitEndCase : kyTestSupport::NamedRow
{
    // True makes the peer end with a reset, false with an orderly close. Both must be reported in
    // the same way.
    bool reset;
};

class kyDistTransportTCPNoWaitReceive : public ::testing::TestWithParam<NoWaitEndCase>
{
};

const NoWaitEndCase kNoWaitEndCases[] = {{{"PeerCloses"}, false}, {{"PeerResets"}, true}};

// Walks one connection through its states with time-out 0: nothing pending, two frames at once,
// nothing again, replies, then the end. The order matters, as each empty answer must leave the
// connection usable for the step after it.
TEST_P(kyDistTransportTCPNoWaitReceive, TakesPendingFramesInOrderThenSeesTheEnd)
{
    const NoWaitEndCase& row = GetParam();
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    TcpStream peer = TcpStream::connectTo(serverPort(*server));
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    unsigned char buffer[64];
    // Cleared first, so that the check for "no error" below speaks about this receive and not
    // about an earlier failure.
    kyDistClearLastError();
    EXPECT_EQ(server->receive(buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_NONE);
    EXPECT_TRUE(server->isConnected(false));

    // Two frames in one write.
    TcpBytes bytes = kyDistTransportTestSupport::frame(kTcpMagic, {1, 2, 3});
    const TcpBytes second = kyDistTransportTestSupport::frame(kTcpMagic, {4});
    bytes.insert(bytes.end(), second.begin(), second.end());
    ASSERT_TRUE(peer.write(bytes));
    int first = 0;
    // Stops at the first answer other than 0, be it a length or -1; the check after it tells
    // which. The bytes may need a moment to arrive, so a 0 is not yet a failure.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return (first = server->receive(buffer, sizeof(buffer), 0)) != 0; }));
    ASSERT_EQ(first, 3);
    EXPECT_EQ(TcpBytes(buffer, buffer + 3), (TcpBytes{1, 2, 3}));
    // Needs no retry: both frames came in one write of 20 bytes, 11 and 9, and the first has just
    // been handed out.
    ASSERT_EQ(server->receive(buffer, sizeof(buffer), 0), 1);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(server->receive(buffer, sizeof(buffer), 0), 0);
    EXPECT_TRUE(server->isConnected(false));
    // Gathered frames written after that read (as an engine's pass writes
    // after its receive step) reach the peer whole.
    server->gatherSends(true);
    const unsigned char reply[2] = {7, 8};
    ASSERT_TRUE(server->send(reply, 2));
    ASSERT_TRUE(server->send(reply, 1));
    // Turning gathering off is what writes the two replies, since no flush is called. Together
    // they are 19 bytes, 10 and 9.
    server->gatherSends(false);
    TcpBytes replies = kyDistTransportTestSupport::frame(kTcpMagic, {7, 8});
    const TcpBytes shorter = kyDistTransportTestSupport::frame(kTcpMagic, {7});
    replies.insert(replies.end(), shorter.begin(), shorter.end());
    EXPECT_EQ(peer.read(replies.size()), replies);

    if (row.reset) {
        // Lingering switched on with a time of zero makes close discard the connection with a
        // reset instead of the normal end of stream.
        const linger abort{1, 0};
        ASSERT_EQ(::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    }
    peer.close();
    int last = 0;
    // The end needs time to arrive as well, so 0 is passed over until the transport reports
    // something else.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return (last = server->receive(buffer, sizeof(buffer), 0)) != 0; }));
    EXPECT_EQ(last, -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED);
    EXPECT_FALSE(server->isConnected(false));
    EXPECT_TRUE(server->isOpen());
}

INSTANTIATE_TEST_SUITE_P(kyDistTransportTCP, kyDistTransportTCPNoWaitReceive, ::testing::ValuesIn(kNoWaitEndCases),
                         kyTestSupport::RowName());

// A read that comes short tells the transport the socket was empty then,
// and it does not read again at once: a frame cut across reads at any point
// is still put together, and bytes arriving after the short read are taken
// by the next look without a wait (time-out 0, after at most one empty
// answer) and by a waiting look at once.
struct SplitCase : kyTestSupport::NamedRow
{
    /// Bytes of the second frame written with the first; the rest follows.
    unsigned int cut;
    /// The time-out of the looks after the first frame.
    unsigned int timeoutMs;
};

class kyDistTransportTCPShortReads : public ::testing::TestWithParam<SplitCase>
{
};

// The second frame is 38 bytes long, 8 of header and 30 of payload. A cut of 3 leaves the header
// unfinished, 8 leaves a header without payload, and 13 has 5 payload bytes already there. The
// waiting rows repeat the two outer cuts with a time-out of 500 ms.
const SplitCase kSplitCases[] = {{{"NothingOfTheNext"}, 0, 0},     {{"InsideTheHeader"}, 3, 0},
                                 {{"AtTheHeaderEnd"}, 8, 0},       {{"InsideThePayload"}, 13, 0},
                                 {{"NothingOfTheNextWaiting"}, 0, 500}, {{"InsideThePayloadWaiting"}, 13, 500}};

TEST_P(kyDistTransportTCPShortReads, AFrameCutAcrossReadsOrComingAfterOneIsDelivered)
{
    const SplitCase& row = GetParam();
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    TcpStream peer = TcpStream::connectTo(serverPort(*server));
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    const TcpBytes firstPayload = kyDistTransportTestSupport::pattern(20, 1);
    const TcpBytes nextPayload = kyDistTransportTestSupport::pattern(30, 2);
    const TcpBytes next = kyDistTransportTestSupport::frame(kTcpMagic, nextPayload);
    TcpBytes written = kyDistTransportTestSupport::frame(kTcpMagic, firstPayload);
    // The first write holds the 28 bytes of the first frame plus the cut. With 13 the transport
    // gets 41 bytes and must keep the last 13 until the rest comes.
    written.insert(written.end(), next.begin(), next.begin() + row.cut);
    ASSERT_TRUE(peer.write(written));
    TcpBytes buffer(64);
    int length = 0;
    ASSERT_TRUE(kyTestSupport::eventually([&] { return (length = server->receive(buffer.data(), 64, 0)) != 0; }));
    ASSERT_EQ(length, 20);
    EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + 20), firstPayload);
    // The rest of the next frame comes after the short read.
    std::thread writer([&] {
        // The first frame was taken before this thread started, and the pause leaves time for a
        // look that finds the second one incomplete or missing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.write(TcpBytes(next.begin() + row.cut, next.end()));
    });
    if (row.timeoutMs > 0) {
        // A single call, not a loop: the 500 ms are well above the writer's 50, so a wait that
        // ended without the whole frame would be a failure.
        length = server->receive(buffer.data(), 64, row.timeoutMs);
    } else {
        length = 0;
        kyTestSupport::eventually([&] { return (length = server->receive(buffer.data(), 64, 0)) != 0; });
    }
    // Joined before the next ASSERT on purpose. A failing ASSERT leaves the function, and
    // destroying a thread that is still joinable ends the whole program; for the same reason the
    // loop above is not asserted itself.
    writer.join();
    ASSERT_EQ(length, 30);
    EXPECT_EQ(TcpBytes(buffer.begin(), buffer.begin() + 30), nextPayload);
    // Both frames are out and nothing of them may remain, or the end of the stream below would be
    // hidden behind leftovers.
    EXPECT_FALSE(server->hasBufferedData());
    // The end of the stream after a short read is still seen.
    peer.close();
    // The transport's knowledge that the socket was empty must not outlast the look it was meant
    // for, or the end would go unnoticed.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return (length = server->receive(buffer.data(), 64, 0)) != 0; }));
    EXPECT_EQ(length, -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(kyDistTransportTCP, kyDistTransportTCPShortReads, ::testing::ValuesIn(kSplitCases),
                         kyTestSupport::RowName());

TEST(kyDistTransportTCP, AServerTakesTheNextPeerByItself)
{
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    unsigned char buffer[64];
    // Three clients in turn use one server object that is opened once. Each sends its round
    // number, so a byte from an earlier client would be noticed.
    for (unsigned char round = 1; round <= 3; ++round) {
        kyDistTransportTCP client;
        ASSERT_TRUE(client.createClient(kySocketAddress(loopback(), serverPort(*server))));
        // The server listens again only once it has noticed the loss.
        ASSERT_TRUE(kyTestSupport::eventually([&] { return client.open(); }));
        ASSERT_TRUE(client.send(&round, 1));
        ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer, sizeof(buffer)), 1);
        EXPECT_EQ(buffer[0], round);
        client.close();
        // More than a check: this receive is where the server notices that the client is gone.
        // Without it the next round's client would find no listening socket.
        EXPECT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer, sizeof(buffer)), -1);
        EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED);
        EXPECT_TRUE(server->isOpen());
    }
}

TEST(kyDistTransportTCP, APeerThatDoesNotReadMakesSendFailWith19WithoutClosing)
{
    // Small buffers on both ends, so that they fill after a few frames.
    TcpListener listener(4096);
    // Matches the listener's small buffers, so that the unread data soon has nowhere left to go
    // and send has to refuse.
    kyDistTransportTCP client(4096, 4096);
    ASSERT_TRUE(client.createClient(kySocketAddress(loopback(), listener.port())));
    ASSERT_TRUE(client.open());
    TcpStream peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    const TcpBytes payload = kyDistTransportTestSupport::pattern(1024);
    unsigned int sent = 0;
    bool refused = false;
    // The counter also goes up for the refused send: if five are accepted and the sixth is
    // refused, it ends at 6. That is why one is subtracted below. The bound of 100000 ends the
    // loop if no send is ever refused.
    for (; sent < 100000 && !refused; ++sent)
        refused = !client.send(payload.data(), 1024);
    ASSERT_TRUE(refused);
    const kyDistError error = kyDistGetLastError(true);
    // A full socket is a notice and not a fatal error, and the connection stays up, so the caller
    // may try again later.
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_TRANSPORT_WOULD_BLOCK);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_NOTICE);
    EXPECT_TRUE(client.isOpen());
    EXPECT_TRUE(client.isConnected(false));
    // Every frame that was accepted arrives whole once the peer reads.
    const unsigned int frames = sent - 1;
    // Each frame is 1032 bytes on the wire, and the exact total is asked for, so frames accepted
    // but not delivered make the size fall short.
    const TcpBytes got = peer.read(frames * (1024 + 8));
    ASSERT_EQ(got.size(), frames * (1024 + 8));
    const TcpBytes one = kyDistTransportTestSupport::frame(kTcpMagic, payload);
    // Compared frame by frame: a part of the refused frame written in between would shift all that
    // follows it.
    for (unsigned int i = 0; i < frames; ++i)
        ASSERT_TRUE(std::equal(one.begin(), one.end(), got.begin() + i * one.size())) << i;
    // With the peer's reading the buffers have room again, and the same client sends on without a
    // reopen.
    EXPECT_TRUE(client.send(payload.data(), 1024));
}

TEST(kyDistTransportTCP, SetUpFailuresCarryTheirCodesAndTexts)
{
    // Supplies a port on which nobody listens, so that the connection is refused at once.
    kyDistTransportTestSupport::ClosedPort closed;
    kyDistTransportTCP client;
    unsigned char buffer[8];
    EXPECT_EQ(client.receive(buffer, 8, 0), -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_OPEN);
    // Storing an address with no listener succeeds; the failure belongs to open, and its text
    // names address and port.
    ASSERT_TRUE(client.createClient(kySocketAddress(loopback(), closed.port())));
    EXPECT_FALSE(client.open());
    kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_SOCKET_CONNECTION_REFUSED);
    EXPECT_EQ(kyTestSupport::text(error.getAdditionalString()), "127.0.0.1:" + std::to_string(closed.port()));
    EXPECT_FALSE(client.isOpen());

    // A port with a listener already on it cannot be bound again.
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    kyDistTransportTCP second;
    // The taken port is accepted here and refused by open, which is the call that binds.
    ASSERT_TRUE(second.createServer(serverPort(*server), loopback()));
    EXPECT_FALSE(second.open());
    error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_SOCKET_BIND_FAILED);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    EXPECT_EQ(kyTestSupport::text(error.getAdditionalString()), "127.0.0.1:" + std::to_string(serverPort(*server)));
    EXPECT_FALSE(second.isOpen());
    // Like createClient, createServer may not change the set-up of an open transport.
    EXPECT_FALSE(server->createServer(0, loopback()));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN);
}

// A socket that was connected elsewhere can be handed to createClient, but its peer must still be
// there. Otherwise adoption fails and the transport stays closed.
TEST(kyDistTransportTCP, AdoptingASocketThatIsNoLongerActiveFailsWith26)
{
    TcpListener listener;
    kySocket* socket = new kySocket;
    ASSERT_TRUE(socket->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    ASSERT_TRUE(socket->connect(kySocketAddress(loopback(), listener.port())));
    TcpStream peer = listener.accept();
    peer.close();
    // An end of stream makes a socket readable, so this waits until the peer's close has arrived.
    // Without it, createClient might still find a connection that looks alive.
    ASSERT_TRUE(socket->isReadyToReceive(20000));
    kyDistTransportTCP transport;
    EXPECT_FALSE(transport.createClient(socket));
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    EXPECT_FALSE(transport.isOpen());
}

/// Adopts every accepted socket into a transport of its own.
class AdoptingServer : public kyDistSocketServer
{
public:
    // Stopping has to happen in this destructor. Later, in the base class, the mutex and the list
    // would already be destroyed while an accept could still be calling onAccept.
    ~AdoptingServer() override { stop(true); }

    // Hands over the transports collected so far and leaves the list empty. The returned vector is
    // built before the lock is released, so an accept at the same moment cannot touch it halfway.
    std::vector<std::unique_ptr<kyDistTransportTCP>> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_transports);
    }
    // Raised once for each accepted socket after the list is updated, so a count of 3 means that
    // take can see the results of all three.
    kyTestSupport::Signal accepted;

protected:
    // Adoption runs outside the lock, and the signal is raised after the lock is released. It is
    // raised for a failed adoption too, so a waiting test goes on and finds the transport missing
    // from the list.
    void onAccept(kySocket* socket) override
    {
        std::unique_ptr<kyDistTransportTCP> transport(new kyDistTransportTCP);
        const bool adopted = transport->createClient(socket);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (adopted)
                m_transports.push_back(std::move(transport));
        }
        accepted.raise();
    }

private:
    // Guards m_transports, which onAccept fills while the test empties it through take.
    std::mutex m_mutex;
    std::vector<std::unique_ptr<kyDistTransportTCP>> m_transports;
};

TEST(kyDistSocketServer, HandsEveryAcceptedSocketToOnAcceptWhichAdoptsIt)
{
    AdoptingServer server;
    ASSERT_TRUE(server.run(0, 12345, loopback()));
    // A running server refuses a second run and keeps its port, as the clients below show by
    // connecting to it.
    EXPECT_FALSE(server.run(0, 0, loopback()));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN);
    const unsigned short port = server.getListenAddress().getPort();
    ASSERT_NE(port, 0);

    // Several peers at once, unlike the transport's own server.
    std::vector<std::unique_ptr<kyDistTransportTCP>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(new kyDistTransportTCP);
        ASSERT_TRUE(clients.back()->createClient(kySocketAddress(loopback(), port)));
        ASSERT_TRUE(clients.back()->open());
    }
    // An open client is merely connected; its socket may not have been accepted yet. Taking the
    // list before all three signals could miss one.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server.accepted.count() == 3; }));
    std::vector<std::unique_ptr<kyDistTransportTCP>> adopted = server.take();
    ASSERT_EQ(adopted.size(), 3u);
    unsigned char buffer[16];
    for (auto& transport : adopted) {
        EXPECT_TRUE(transport->isOpen());
        // An adopted transport counts as a client, even though its socket came from a listening
        // one.
        EXPECT_FALSE(transport->isServer());
        EXPECT_EQ(transport->getClientConnectAddress().getHostAddress(), loopback());
        // All get the same byte because the order of adoption need not match the order of the
        // clients.
        const unsigned char hello = 0x42;
        ASSERT_TRUE(transport->send(&hello, 1));
    }
    for (auto& client : clients) {
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*client, buffer, sizeof(buffer)), 1);
        EXPECT_EQ(buffer[0], 0x42);
    }
    server.stop(true);
    EXPECT_FALSE(server.isRunning());
    // Stopped, the port takes no peer; run again serves again.
    EXPECT_FALSE(TcpStream::connectTo(port).valid());
    // Port 0 may give another number than before, so the address is asked for again in the next
    // line.
    ASSERT_TRUE(server.run(0, 0, loopback()));
    EXPECT_TRUE(TcpStream::connectTo(server.getListenAddress().getPort()).valid());
}

// The failure comes out of run itself, not later from the accepting side, and the second server
// does not stay behind running.
TEST(kyDistSocketServer, RunOnAPortInUseFailsWith22)
{
    AdoptingServer first;
    ASSERT_TRUE(first.run(0, 0, loopback()));
    AdoptingServer second;
    EXPECT_FALSE(second.run(first.getListenAddress().getPort(), 0, loopback()));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_SOCKET_BIND_FAILED);
    EXPECT_FALSE(second.isRunning());
}

/// A peer program run on a thread of its own, joined however the test ends.
class PeerProgram
{
public:
    // The thread starts during construction, so whatever the body uses must exist before this
    // object and live until it is joined.
    explicit PeerProgram(const std::function<void()>& body) : m_thread(body) {}
    // Covers an ASSERT that leaves the test early: a thread still joinable at its destruction
    // would end the program.
    ~PeerProgram() { join(); }
    void join()
    {
        // Lets a test join early to read results, after which the destructor's join finds nothing
        // to do.
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// The peer prints the same sum for what it received, which compares contents without sending them
// back. {1, 2, 3} gives 6; 2048 bytes give at most 522240, far from overflow.
unsigned int byteSum(const unsigned char* bytes, unsigned int count)
{
    unsigned int sum = 0;
    for (unsigned int i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

TEST(kyDistTransportTCPPeers, APythonPeerFramesAndParsesLikeTheTransport)
{
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    const unsigned short port = serverPort(*server);
    // Declared before the peer, because the peer's thread writes to it and is joined when the peer
    // is destroyed.
    std::vector<std::string> lines;
    PeerProgram peer([&] {
        lines = kyDistTestSupport::runLines("python3 " KY_DIST_FRAME_PEER " " + std::to_string(port) + " 2");
    });
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    TcpBytes buffer(4096);
    // The empty frame reads as nothing; the three others in order.
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 4096), 5);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "hello");
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 4096), 1024);
    for (unsigned int i = 0; i < 1024; ++i)
        ASSERT_EQ(buffer[i], i % 256) << i;
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(*server, buffer.data(), 4096), 3000);
    for (unsigned int i = 0; i < 3000; ++i)
        ASSERT_EQ(buffer[i], (i * 7) % 256) << i;

    const TcpBytes small = kyDistTransportTestSupport::pattern(100, 3);
    const TcpBytes large = kyDistTransportTestSupport::pattern(2048, 5);
    // The two frames differ in length and content, so the printed lines also show that they
    // arrived in order and unmerged.
    ASSERT_TRUE(server->send(small.data(), 100));
    ASSERT_TRUE(server->send(large.data(), 2048));
    // The output is complete, and free to be read from this thread, only after the join.
    peer.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"frame 100 " + std::to_string(byteSum(small.data(), 100)),
                                               "frame 2048 " + std::to_string(byteSum(large.data(), 2048)), "done"}));
}

TEST(kyDistTransportTCPPeers, WithFramingOffSocatIsARawPeer)
{
    // The shell's lookup returns zero only if the program is found; without it the test is
    // skipped, not failed.
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed (scripts/setup.sh installs it)";
    std::unique_ptr<kyDistTransportTCP> server = openServer();
    // Switched off before the peer connects, so no byte in either direction is treated as part of
    // a header.
    server->useDistributionFraming(false);
    const unsigned short port = serverPort(*server);
    std::vector<std::string> lines;
    // ignoreeof: socat keeps its sending side open after its input ends,
    // as a peer that has nothing more to say but still listens.
    PeerProgram peer([&] {
        lines = kyDistTestSupport::runLines("socat STDIO,ignoreeof TCP:127.0.0.1:" + std::to_string(port),
                                            "raw bytes, no header");
    });
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    std::string got;
    unsigned char buffer[64];
    // Without frames the stream has no boundaries, and the 20 characters may come in several
    // pieces. A 0 means that 200 ms passed with nothing, and the loop goes on; an error ends the
    // test.
    while (got.size() < 20) {
        const int n = server->receive(buffer, sizeof(buffer), 200);
        ASSERT_GE(n, 0);
        got.append(buffer, buffer + n);
    }
    EXPECT_EQ(got, "raw bytes, no header");
    // The line break ends the line for the collector of the output and is not part of the text
    // compared below.
    const std::string reply = "pong without frame\n";
    ASSERT_TRUE(server->send(reinterpret_cast<const unsigned char*>(reply.data()),
                             static_cast<unsigned int>(reply.size())));
    // Closing ends socat's wait for more.
    server->close();
    peer.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"pong without frame"}));
}

} // namespace
