#include "kyTcpConnectionServer.h"

#include "kyDynamicType.h"
#include "kySocketAddress.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// What the connections of one test saw.
struct ServerLog
{
    // Held while a callback appends to data or names and while text() reads data. The signals are
    // raised after it is released.
    std::mutex mutex;
    std::string data;
    std::vector<std::string> names;
    kyTestSupport::Signal initialized;
    kyTestSupport::Signal gotData;
    kyTestSupport::Signal finalized;

    // Returns a copy, so that the caller can compare it while a connection goes on appending.
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return data;
    }
};

class RecordingConnection : public kyTcpConnectionInterface
{
public:
    explicit RecordingConnection(std::shared_ptr<ServerLog> log) : m_log(std::move(log)) {}
    // Shares the log instead of copying it: a clone reports to the same ServerLog as the prototype
    // the test created.
    RecordingConnection(const RecordingConnection& other) : kyTcpConnectionInterface(other), m_log(other.m_log) {}
    // Ends the connection here, while m_log and the overridden callbacks still exist. By the time
    // the base destructor runs, a call to onFinalize would no longer reach this class.
    ~RecordingConnection() override { endConnection(); }
    kyReference* clone() const override { return new RecordingConnection(*this); }

protected:
    void onInitialize() override
    {
        {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            m_log->names.push_back(kyTestSupport::text(getName()));
        }
        // Raised after the name is stored, so a test that has waited for this signal finds the
        // name in the log.
        m_log->initialized.raise();
    }
    void onData(kySocketAddress& /*from*/, unsigned char* data, unsigned int length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_log->mutex);
            // Appends by length, so zero bytes are kept and a text that arrives in several pieces
            // is joined again.
            m_log->data.append(reinterpret_cast<const char*>(data), length);
        }
        m_log->gotData.raise();
    }
    void onFinalize() override { m_log->finalized.raise(); }

private:
    std::shared_ptr<ServerLog> m_log;
};

/// A client connection to 127.0.0.1:port whose receives give up after 10 s.
struct ServerClient
{
    kySocket socket;
    bool connected = false;

    // A constructor cannot use the ASSERT macros, which return a value-less result, so the outcome
    // is kept in connected for the test to assert.
    explicit ServerClient(unsigned short port)
    {
        EXPECT_TRUE(socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
        socket.setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(10000));
        connected = socket.connect(kySocketAddress(kyHostAddress(127, 0, 0, 1), port));
    }
    ~ServerClient() { socket.close(false); }
    void send(const std::string& text)
    {
        // The whole text has to go out in a single send; a partial send fails the expectation.
        EXPECT_EQ(socket.send(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size())),
                  static_cast<int>(text.size()));
    }
    /// True when the server closed the connection (a receive of 0 bytes).
    bool closedByServer()
    {
        // A receive that times out gives a negative result and a byte that arrives gives 1, so
        // both count as still open. Such a byte is consumed and lost to later receives.
        unsigned char byte;
        return socket.receive(&byte, 1) == 0;
    }
};

/// A started server on 127.0.0.1 (the system picks the port) with a
/// recording prototype unless told otherwise.
struct RunningServer
{
    std::shared_ptr<ServerLog> log = std::make_shared<ServerLog>();
    kyRefPointer<kyTcpConnectionServer> server;
    unsigned short port = 0;

    // Port 0 lets the system choose, so the real port is known only from getListenPort() once the
    // server listens.
    explicit RunningServer(bool withPrototype = true, const kyHostAddress& iface = kyHostAddress(127, 0, 0, 1))
        : server(new kyTcpConnectionServer(0, iface))
    {
        if (withPrototype)
            server->setConnection(new RecordingConnection(log));
        EXPECT_TRUE(server->run(false));
        // run(false) returns without waiting for the listener, so this wait has to come before the
        // port is read.
        EXPECT_TRUE(server->waitForListening(10000));
        port = server->getListenPort();
    }
};

struct ServerStopRow : kyTestSupport::NamedRow
{
    unsigned int address;
};

const ServerStopRow kServerStopCases[] = {
    {{"AnyAddress"}, 0u},
    {{"Loopback"}, 0x7F000001u},
};

class kyTcpConnectionServerStop : public ::testing::TestWithParam<ServerStopRow>
{
};

TEST_P(kyTcpConnectionServerStop, StopWaitsForTheServerThread)
{
    RunningServer running(true, kyHostAddress(GetParam().address));
    ASSERT_NE(running.port, 0);
    ServerClient client(running.port);
    ASSERT_TRUE(client.connected);
    // Makes sure that a live connection exists when the server is stopped.
    ASSERT_TRUE(running.log->initialized.waitFor(1));
    running.server->stop(false); // waits all the same
    // Checked without polling: the server thread has to be gone by the time stop() returns.
    EXPECT_FALSE(running.server->isRunning());
    EXPECT_EQ(running.server->getListenPort(), 0);
    // A stopped server may run again.
    ASSERT_TRUE(running.server->run(false));
    ASSERT_TRUE(running.server->waitForListening(10000));
    running.server->stop();
    EXPECT_FALSE(running.server->isRunning());
}

INSTANTIATE_TEST_SUITE_P(kyTcpConnectionServer, kyTcpConnectionServerStop, ::testing::ValuesIn(kServerStopCases),
                         kyTestSupport::RowName());

TEST(kyTcpConnectionServer, StopOnAServerThatDoesNotRunReturnsAtOnce)
{
    kyRefPointer<kyTcpConnectionServer> server(new kyTcpConnectionServer(0, kyHostAddress(127, 0, 0, 1)));
    server->stop(true);
    EXPECT_FALSE(server->isRunning());
}

TEST(kyTcpConnectionServer, WithoutPrototypeEveryConnectionIsClosed)
{
    RunningServer running(false);
    // The connect itself succeeds, since the system completes it for a listening socket. The
    // missing prototype shows only afterwards, as a receive of 0 bytes.
    ServerClient client(running.port);
    ASSERT_TRUE(client.connected);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(running.server->getActiveConnections(), 0u);
}

TEST(kyTcpConnectionServer, PeerCloseFinalizesOnceAndLeavesTheList)
{
    RunningServer running;
    {
        ServerClient client(running.port);
        ASSERT_TRUE(client.connected);
        client.send("hello");
        ASSERT_TRUE(running.log->gotData.waitFor(1));
        // The signal counts calls of onData, not bytes. TCP may deliver "hello" in pieces, so the
        // full text is polled for.
        ASSERT_TRUE(kyTestSupport::eventually([&] { return running.log->text() == "hello"; }));
        EXPECT_EQ(running.server->getActiveConnections(), 1u);
        client.socket.close(false);
        ASSERT_TRUE(running.log->finalized.waitFor(1));
    }
    // finalized is raised from inside the connection's own callback, and the server may drop the
    // connection from its list a little later.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return running.server->getActiveConnections() == 0; }));
    // Read after the connection has left the list, so that a second onFinalize on the way out
    // would be counted too.
    EXPECT_EQ(running.log->finalized.count(), 1);
    EXPECT_EQ(running.log->names, std::vector<std::string>{"127.0.0.1"});
}

struct PeerEndRow : kyTestSupport::NamedRow
{
    bool boost;
    bool reset;
};

const PeerEndRow kPeerEndCases[] = {
    {{"CloseRightAfterData"}, false, false},
    {{"ResetRightAfterData"}, false, true},
    {{"BoostCloseRightAfterData"}, true, false},
    {{"BoostResetRightAfterData"}, true, true},
};

class kyTcpConnectionServerPeerEnd : public ::testing::TestWithParam<PeerEndRow>
{
};

// A peer that sends and at once closes (or resets) its side, polled or
// boosted: a connection that has just taken every pending byte waits for
// more without asking for a count first, and the end must still be seen.
TEST_P(kyTcpConnectionServerPeerEnd, EndsTheConnectionOnce)
{
    RunningServer running;
    kyRefPointer<RecordingConnection> prototype(new RecordingConnection(running.log));
    // Set on the prototype before any client connects, because the test never gets hold of the
    // connections made from it.
    prototype->setBoostConnection(GetParam().boost);
    running.server->setConnection(prototype.get());
    // All rounds share one log, so the awaited counts and the expected text add up: round 1 waits
    // for the second signal and expects "block0block1".
    for (int round = 0; round < 3; ++round) {
        ServerClient client(running.port);
        ASSERT_TRUE(client.connected);
        client.send("block" + std::to_string(round));
        if (!GetParam().reset) {
            // The bytes are delivered before the end is noticed.
            ASSERT_TRUE(running.log->gotData.waitFor(round + 1));
            const std::string expected = round == 0 ? "block0" : round == 1 ? "block0block1" : "block0block1block2";
            ASSERT_TRUE(kyTestSupport::eventually([&] { return running.log->text() == expected; }));
        } else {
            // A linger time of 0 makes close() send a reset instead of an orderly end. A reset may
            // discard bytes not yet read, so these rows do not check the data.
            client.socket.setOption(KY_SOCKET_OPTION_LINGER_ON, kyDynamicType(0.0));
        }
        client.socket.close(false);
        ASSERT_TRUE(running.log->finalized.waitFor(round + 1));
        ASSERT_TRUE(kyTestSupport::eventually([&] { return running.server->getActiveConnections() == 0; }));
    }
    EXPECT_EQ(running.log->finalized.count(), 3);
}

INSTANTIATE_TEST_SUITE_P(kyTcpConnectionServer, kyTcpConnectionServerPeerEnd, ::testing::ValuesIn(kPeerEndCases),
                         kyTestSupport::RowName());

TEST(kyTcpConnectionServer, RemovingAStrangerChangesNothing)
{
    RunningServer running;
    ServerClient client(running.port);
    ASSERT_TRUE(running.log->initialized.waitFor(1));
    // Uses the same log but was never taken in by the server, so removing it has to fail and leave
    // the count at 1.
    kyRefPointer<RecordingConnection> stranger(new RecordingConnection(running.log));
    EXPECT_FALSE(running.server->removeConnection(stranger.get()));
    EXPECT_FALSE(running.server->removeConnection(nullptr));
    EXPECT_EQ(running.server->getActiveConnections(), 1u);
}

TEST(kyTcpConnectionServer, OpenWhileRunningKeepsTheListener)
{
    RunningServer running;
    // The getters report the new port and interface at once, but the client below still gets in
    // through the port bound at the start.
    EXPECT_TRUE(running.server->open(running.port + 1, kyHostAddress(10, 1, 2, 3)));
    EXPECT_EQ(running.server->getPort(), running.port + 1);
    EXPECT_TRUE(running.server->getInterface() == kyHostAddress(10, 1, 2, 3));
    ServerClient client(running.port);
    ASSERT_TRUE(client.connected);
    EXPECT_TRUE(running.log->initialized.waitFor(1));
}

TEST(kyTcpConnectionServer, SendWithoutSocketFails)
{
    kyRefPointer<RecordingConnection> connection(new RecordingConnection(std::make_shared<ServerLog>()));
    const unsigned char bytes[2] = {1, 2};
    EXPECT_EQ(connection->send(bytes, 2), -1);
}

TEST(kyTcpConnectionServer, FailedBindEndsTheServerWithItsError)
{
    RunningServer first;
    kyRefPointer<kyTcpConnectionServer> second(new kyTcpConnectionServer(first.port, kyHostAddress(127, 0, 0, 1)));
    // run() succeeds even though the port is taken. The failed bind shows up in waitForListening()
    // and getListenError().
    ASSERT_TRUE(second->run(false));
    EXPECT_FALSE(second->waitForListening(10000));
    EXPECT_EQ(second->getListenError(), KY_SOCKET_ERROR_ADDRESS_IN_USE);
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !second->isRunning(); }));
}

TEST(kyTcpConnectionServer, ConnectionsPastTheCapAreClosed)
{
    RunningServer running;
    running.server->setMaxConnections(1);
    ServerClient first(running.port);
    // Without this wait the second client could connect before the first one has taken the only
    // place.
    ASSERT_TRUE(running.log->initialized.waitFor(1));
    ServerClient second(running.port);
    ASSERT_TRUE(second.connected);
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(running.server->getActiveConnections(), 1u);
    // Still 1: the refused client was closed without onInitialize being called for it.
    EXPECT_EQ(running.log->initialized.count(), 1);
}

TEST(kyTcpConnectionServer, SilentClientsAndUnendingRequestsAreClosed)
{
    RunningServer running;
    // Idle time-out only: a client that sends nothing is closed.
    running.server->setConnectionTimeouts(0.3, 0.0);
    {
        ServerClient silent(running.port);
        ASSERT_TRUE(silent.connected);
        EXPECT_TRUE(silent.closedByServer());
    }
    // Request time-out only: a client sending a request a byte at a time,
    // never finishing it, is closed although it is never idle for long.
    running.server->setConnectionTimeouts(60.0, 0.5);
    ServerClient slow(running.port);
    ASSERT_TRUE(slow.connected);
    // Replaces the 10 s limit by 100 ms. A byte then goes out about every 0.1 s, so the 0.5 s
    // request limit is reached after about five bytes. The 200 rounds last some 20 s at most, too
    // short for the 60 s idle limit to be the cause.
    slow.socket.setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(100));
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        slow.socket.send(reinterpret_cast<const unsigned char*>("x"), 1);
        unsigned char byte;
        // The receive's time-out paces the bytes.
        closed = slow.socket.receive(&byte, 1) == 0;
        slow.socket.clearSocketError();
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(kyTestSupport::eventually([&] { return running.server->getActiveConnections() == 0; }));
}

TEST(kyTcpConnectionServer, AFullServerMakesRoomByTheConnectionIdleLongest)
{
    RunningServer running;
    running.server->setMaxConnections(5);
    std::vector<std::unique_ptr<ServerClient>> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<ServerClient>(running.port));
        ASSERT_TRUE(idle.back()->connected);
    }
    ASSERT_TRUE(running.log->initialized.waitFor(5));
    // A new client is refused while every connection is fresh, and taken in
    // the place of an idle one once one has been idle a second.
    std::unique_ptr<ServerClient> fresh;
    // Each attempt replaces, and so closes, the client before it. A refused client reads 0 bytes
    // and the attempt is repeated; a negative result means that the 50 ms passed with the
    // connection still open, so it was admitted.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        fresh = std::make_unique<ServerClient>(running.port);
        fresh->socket.setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(50));
        unsigned char byte;
        return fresh->connected && fresh->socket.receive(&byte, 1) < 0;
    }));
    fresh->send("served");
    EXPECT_TRUE(kyTestSupport::eventually([&] { return running.log->text().find("served") != std::string::npos; }));
    EXPECT_TRUE(running.log->finalized.waitFor(1));
    // The five idle clients plus the one admitted make 6. The refused attempts are not initialized
    // and do not count.
    EXPECT_EQ(running.log->initialized.count(), 6);
    EXPECT_TRUE(kyTestSupport::eventually([&] { return running.server->getActiveConnections() == 5; }));
}

TEST(kyTcpConnectionInterface, DataEventWakesAWaitingThread)
{
    // A connection run directly on an accepted socket, without a server.
    kySocket listener;
    ASSERT_TRUE(listener.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    ASSERT_TRUE(listener.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0)));
    ASSERT_TRUE(listener.listen(0));
    ServerClient client(listener.getBindAddress().getPort());
    ASSERT_TRUE(client.connected);
    // The connect above has already completed in the listener's queue, so accepting on the same
    // thread does not block.
    kySocket* accepted = listener.accept();
    ASSERT_NE(accepted, nullptr);
    auto log = std::make_shared<ServerLog>();
    kyRefPointer<RecordingConnection> connection(new RecordingConnection(log));
    connection->runConnection(accepted);
    ASSERT_TRUE(log->initialized.waitFor(1));
    // Taken before the send, so that the data cannot arrive unnoticed between the send and the
    // wait.
    connection->lockTrigger();
    client.send("x");
    EXPECT_TRUE(connection->waitForData(10000, true));
    ASSERT_TRUE(log->gotData.waitFor(1));
    EXPECT_EQ(log->names, std::vector<std::string>{""});
    client.socket.close(false);
    ASSERT_TRUE(log->finalized.waitFor(1));
    connection->cleanSocket();
}

TEST(kyTcpConnectionServer, DestroyedWhileClientsClose)
{
    for (int round = 0; round < 3; ++round) {
        // Held by pointer so that the test chooses the moment of destruction.
        auto running = std::make_unique<RunningServer>();
        std::vector<std::unique_ptr<ServerClient>> clients;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<ServerClient>(running->port));
            clients.back()->send("data");
        }
        ASSERT_TRUE(running->log->initialized.waitFor(6));
        // Captures clients by reference, so it has to be joined before the round ends and clients
        // is destroyed.
        std::thread closer([&] {
            for (auto& client : clients)
                client->socket.close(false);
        });
        // Runs against the closer thread on purpose. Nothing is asserted afterwards: the round
        // passes when neither side crashes or hangs.
        running.reset(); // the server goes while its connections end
        closer.join();
    }
}

} // namespace
