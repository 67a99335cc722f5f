/*
 * Runs the pipe transport as server and client over local named pipes, and checks return values,
 * error codes and open state at each stage. A server has to be open before its client, and traffic
 * starts once the server reports the connection, which a thread of its own brings about. After a
 * loss the server goes back to waiting by itself, while a client keeps its open flag until close
 * or isConnected clears it. The parameterised test replaces the client with a raw pipe that writes
 * faulty frame headers.
 */
#include "kyDistError.h"
#include "kyDistTransportPipe.h"
#include "kyDistTransportTestSupport.h"
#include "kyPipe.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

typedef kyDistTransportTestSupport::Bytes PipeBytes;

// Frame marks of the two transports. The TCP one serves here as a well-known wrong value that a
// pipe server has to refuse.
constexpr unsigned int kPipeFrameMagic = 0x6A9919A0u;
constexpr unsigned int kTcpFrameMagic = 0xBABBE1A0u;

/// A pipe name no other test process uses.
kyString pipeName(const char* stem)
{
    // The process id separates processes and the counter separates calls within one: the first
    // call with "Open" in process 4321 gives kyDistPipeOpen4321n0. The "n" keeps the two numbers
    // apart, since process 12 with counter 34 and process 123 with counter 4 would otherwise both
    // end in 1234.
    static std::atomic<int> counter{0};
    return kyString((std::string("kyDistPipe") + stem + std::to_string(::getpid()) + "n" +
                     std::to_string(counter++))
                        .c_str());
}

/// A server open on name, and a client connected to it.
struct PipePair
{
    // Builds both ends without opening either, so a test can look at the closed state or open them
    // one at a time.
    explicit PipePair(const kyString& name)
        : server(name, true, KY_PIPE_CONNECTION_LOCAL), client(name, false, KY_PIPE_CONNECTION_LOCAL)
    {
    }
    // The server goes first because a client's open fails when nobody serves the name. The final
    // wait is needed since the client can be connected before the server has noticed it.
    bool connect()
    {
        return server.open() && client.open() &&
               kyTestSupport::eventually([&] { return server.isConnected(false); });
    }
    kyDistTransportPipe server;
    kyDistTransportPipe client;
};

TEST(kyDistTransportPipe, AServerIsOpenAtOnceAndConnectedOnceAClientOpenedTheName)
{
    kyDistClearLastError();
    PipePair pair(pipeName("Open"));
    EXPECT_TRUE(pair.server.isServer());
    unsigned char buffer[64];
    EXPECT_EQ(pair.server.receive(buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_OPEN);

    ASSERT_TRUE(pair.server.open());
    EXPECT_TRUE(pair.server.isOpen());
    EXPECT_FALSE(pair.server.isConnected(false));
    EXPECT_TRUE(pair.server.isOpen());
    // A second open is refused even though no client has come yet, with the "already connected"
    // code. The TCP transport differs here: opening it again succeeds and changes nothing.
    EXPECT_FALSE(pair.server.open());
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_CONNECTED);
    // Being open is not enough to send: without a client the data is refused, not kept for the one
    // that comes later.
    EXPECT_FALSE(pair.server.send(buffer, 1));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED);

    ASSERT_TRUE(pair.client.open());
    EXPECT_TRUE(pair.client.isConnected(false));
    EXPECT_FALSE(pair.client.open());
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_CONNECTED);
    ASSERT_TRUE(kyTestSupport::eventually([&] { return pair.server.isConnected(false); }));

    // Each payload goes to the server and back to the client, so framing is checked in both
    // directions on one connection.
    for (unsigned int length : {1u, 29u, 1024u}) {
        const PipeBytes payload = kyDistTransportTestSupport::pattern(length, length);
        ASSERT_TRUE(pair.client.send(payload.data(), length));
        std::vector<unsigned char> got(2048);
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(pair.server, got.data(), 2048), static_cast<int>(length));
        EXPECT_EQ(PipeBytes(got.begin(), got.begin() + length), payload);
        ASSERT_TRUE(pair.server.send(payload.data(), length));
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(pair.client, got.data(), 2048), static_cast<int>(length));
        EXPECT_EQ(PipeBytes(got.begin(), got.begin() + length), payload);
    }
    EXPECT_EQ(pair.server.receive(buffer, sizeof(buffer), 0), 0);
    pair.client.close();
    pair.server.close();
    EXPECT_FALSE(pair.server.isOpen());
    pair.server.close();
}

TEST(kyDistTransportPipe, AFrameLargerThanTheBufferComesOverSeveralCalls)
{
    PipePair pair(pipeName("Large"));
    ASSERT_TRUE(pair.connect());
    // With a buffer of 1024 the frame comes out as 1024, 1024 and 952 bytes. The second and third
    // calls use time-out 0, so they succeed only if the first one already took the whole frame off
    // the pipe.
    const PipeBytes payload = kyDistTransportTestSupport::pattern(3000);
    ASSERT_TRUE(pair.client.send(payload.data(), 3000));
    PipeBytes buffer(1024);
    ASSERT_EQ(kyDistTransportTestSupport::receiveSome(pair.server, buffer.data(), 1024), 1024);
    PipeBytes got(buffer.begin(), buffer.end());
    // Gone before the rest is asked for: the rest is the transport's.
    pair.client.close();
    ASSERT_EQ(pair.server.receive(buffer.data(), 1024, 0), 1024);
    got.insert(got.end(), buffer.begin(), buffer.end());
    ASSERT_EQ(pair.server.receive(buffer.data(), 1024, 0), 952);
    got.insert(got.end(), buffer.begin(), buffer.begin() + 952);
    EXPECT_EQ(got, payload);
}

TEST(kyDistTransportPipe, ANewClientConnectsAfterTheServerNoticedTheLossWithoutAnyCallOnTheServer)
{
    const kyString name = pipeName("Next");
    kyDistTransportPipe server(name, true, KY_PIPE_CONNECTION_LOCAL);
    ASSERT_TRUE(server.open());
    unsigned char buffer[16];
    // The same server object serves both rounds with no open or close between them. Each round
    // sends its own number, so a byte left over from the first client would show in the second.
    for (unsigned char round = 1; round <= 2; ++round) {
        kyDistTransportPipe client(name, false, KY_PIPE_CONNECTION_LOCAL);
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(kyTestSupport::eventually([&] { return server.isConnected(false); }));
        ASSERT_TRUE(client.send(&round, 1));
        ASSERT_EQ(kyDistTransportTestSupport::receiveSome(server, buffer, sizeof(buffer)), 1);
        EXPECT_EQ(buffer[0], round);
        client.close();
        // The server notices the loss and waits again.
        ASSERT_TRUE(kyTestSupport::eventually([&] { return !server.isConnected(false); }));
        EXPECT_TRUE(server.isOpen());
    }
}

TEST(kyDistTransportPipe, AClientThatLostItsServerFailsUntilReopened)
{
    const kyString name = pipeName("Lost");
    // Held by pointer so that reset can destroy the server while the client is still connected.
    std::unique_ptr<kyDistTransportPipe> server(new kyDistTransportPipe(name, true, KY_PIPE_CONNECTION_LOCAL));
    kyDistTransportPipe client(name, false, KY_PIPE_CONNECTION_LOCAL);
    ASSERT_TRUE(server->open());
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isConnected(false); }));
    server.reset();
    unsigned char buffer[16];
    EXPECT_EQ(kyDistTransportTestSupport::receiveSome(client, buffer, sizeof(buffer)), -1);
    // Two codes are accepted because the loss can surface as a failed read or as a connection
    // found to be gone.
    const kyDistErrorCode code = kyDistTransportTestSupport::lastCode();
    EXPECT_TRUE(code == KY_DIST_ERROR_PIPE_READ_FAILED || code == KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED) << code;
    // The open flag stays until close.
    EXPECT_TRUE(client.isOpen());
    // The failed send leaves the client open, so the open that follows is refused as well.
    // Recovery has to pass through close or isConnected before a new open.
    EXPECT_FALSE(client.send(buffer, 1));
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED);
    EXPECT_FALSE(client.open());
    EXPECT_EQ(kyDistTransportTestSupport::lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_CONNECTED);
    // isConnected closes a client whose pipe is gone.
    EXPECT_FALSE(client.isConnected(false));
    EXPECT_FALSE(client.isOpen());
}

TEST(kyDistTransportPipe, CloseOfAServerStillWaitingReturnsWithoutAPeer)
{
    kyDistTransportPipe server(pipeName("Waiting"), true, KY_PIPE_CONNECTION_LOCAL);
    ASSERT_TRUE(server.open());
    // Whether the thread is inside its wait already or not.
    server.close();
    EXPECT_FALSE(server.isOpen());
    EXPECT_FALSE(server.isRunning());
    // The first close comes right after open; this round sleeps first, so that the thread has time
    // to enter its wait and close must wake it.
    ASSERT_TRUE(server.open());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.close();
    EXPECT_FALSE(server.isRunning());
}

// A failed open has to leave the client closed, and its error is fatal and not a mere notice.
TEST(kyDistTransportPipe, AClientWithoutServerFailsWith17)
{
    kyDistTransportPipe client(pipeName("Nobody"), false, KY_PIPE_CONNECTION_LOCAL);
    EXPECT_FALSE(client.open());
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_TRANSPORT_OPEN_FAILED);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    EXPECT_FALSE(client.isOpen());
}

struct PipeFaultCase : kyTestSupport::NamedRow
{
    unsigned int magic;
    unsigned int length;
};

// The first row has an acceptable length, so the magic alone is at fault. The second has the right
// magic and a length of 65537, one more than the 65536 allowed.
const PipeFaultCase kPipeFaultCases[] = {
    {"TcpMagic", kTcpFrameMagic, 4},
    {"LengthAboveTheLimit", kPipeFrameMagic, 64u * 1024u + 1},
};

class kyDistTransportPipeFaults : public ::testing::TestWithParam<PipeFaultCase>
{
};

TEST_P(kyDistTransportPipeFaults, AreRefusedWith18AndDropTheConnection)
{
    const kyString name = pipeName("Fault");
    kyDistTransportPipe server(name, true, KY_PIPE_CONNECTION_LOCAL);
    ASSERT_TRUE(server.open());
    // A raw pipe peer writes the header by hand.
    kyRefPointer<kyPipe> peer(new kyPipe());
    ASSERT_TRUE(peer->connect(name, false, KY_PIPE_CONNECTION_LOCAL, 50, kyString()));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server.isConnected(false); }));
    PipeBytes bytes = kyDistTransportTestSupport::frameHeader(GetParam().magic, GetParam().length);
    // A complete, valid frame behind the bad header. A server that skipped the 8 header bytes and
    // read on would deliver 1, 2, 3, 4 instead of failing.
    const PipeBytes hidden = kyDistTransportTestSupport::frame(kPipeFrameMagic, {1, 2, 3, 4});
    bytes.insert(bytes.end(), hidden.begin(), hidden.end());
    ASSERT_EQ(peer->writePipe(bytes.data(), static_cast<unsigned int>(bytes.size())), bytes.size());
    unsigned char buffer[1024];
    EXPECT_EQ(kyDistTransportTestSupport::receiveSome(server, buffer, sizeof(buffer)), -1);
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_FAULTY_MESSAGE);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    // The peer is dropped but the server remains open, so a faulty client does not end the
    // service.
    EXPECT_FALSE(server.isConnected(false));
    EXPECT_TRUE(server.isOpen());
    peer->disconnect(false);
}

INSTANTIATE_TEST_SUITE_P(kyDistTransportPipe, kyDistTransportPipeFaults, ::testing::ValuesIn(kPipeFaultCases),
                         kyTestSupport::RowName());

} // namespace
