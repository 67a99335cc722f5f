/*
 * Runs a kyPipeServer against clients in this process and in a peer process, and checks reading,
 * echo, relaying, purging, stopping and creation from a URL. serverStarted starts the accept loop,
 * serverAccepted joins a client by name, and serverSend then feeds bytes that the server gathers
 * in one queue for serverRead. Clients and server work on different threads, so the tests wait on
 * the server's counters before they rely on a state. A client has to be counted as accepted before
 * a test can expect the server to deal with it.
 */
#include "kyPipeServer.h"

#include "kyPipePeerProcess.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Given to servers and clients alike, so that both ends meet on the loopback interface.
const char* const kServerNic = "nic=127.0.0.1";

/// A server under a fresh name, its accept loop running.
kyRefPointer<kyPipeServer> serverStarted(const std::string& name, const std::string& options = std::string())
{
    const std::string all = options.empty() ? std::string(kServerNic) : std::string(kServerNic) + "&" + options;
    kyRefPointer<kyPipeServer> server(new kyPipeServer(pipeText(name), pipeText(all), true));
    server->run(false);
    return server;
}

/// A client of this process, connected by name.
kyRefPointer<kyPipe> serverClient(const std::string& name)
{
    kyRefPointer<kyPipe> pipe(new kyPipe());
    // The false makes this end the opener, with the server as creator. A failed connect returns an
    // empty pointer, which callers must check with valid().
    if (!pipe->connect(pipeText(name), false, KY_PIPE_CONNECTION_BROADCAST, 30, kyString(kServerNic)))
        return kyRefPointer<kyPipe>();
    return pipe;
}

/// Connects a client and waits until the server has counted the accept.
kyRefPointer<kyPipe> serverAccepted(kyPipeServer& server, const std::string& name)
{
    // Read before connecting: if the accept were counted first, the wait below would look for an
    // increase that had already happened.
    const unsigned int before = server.getAcceptedCount();
    kyRefPointer<kyPipe> pipe = serverClient(name);
    if (pipe.valid() && !kyTestSupport::eventually([&] { return server.getAcceptedCount() > before; }))
        return kyRefPointer<kyPipe>();
    return pipe;
}

void serverSend(kyPipe& pipe, const std::string& text)
{
    // The count written is not checked here; lost bytes show up when the test compares what was
    // received.
    pipe.writePipe(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

std::string serverRead(kySerializeAdapter& adapter, unsigned int count)
{
    std::string out(count, '\0');
    // Cuts the text to what was really read, so a read that times out gives an empty string and
    // not zero bytes.
    out.resize(adapter.read(reinterpret_cast<unsigned char*>(&out[0]), count));
    return out;
}

/// What a client receives within 20 s, count bytes.
std::string serverClientReceives(kyPipe& pipe, unsigned int count)
{
    std::string out;
    kyTestSupport::eventually([&] {
        unsigned char buffer[256];
        // Takes whatever is pending, even beyond count, so surplus bytes that arrive in time make
        // the caller's comparison fail.
        const unsigned int got = pipe.readPipe(buffer, sizeof(buffer), false);
        out.append(reinterpret_cast<const char*>(buffer), got);
        return out.size() >= count;
    });
    return out;
}

double serverSeconds(const std::function<void()>& action)
{
    const double start = kyTime::systemSeconds();
    action();
    return kyTime::systemSeconds() - start;
}

TEST(kyPipeServer, WithoutAClientEvenABlockingReadReturnsAtOnce)
{
    // The read timeout of 30 s lies far above the 10 s allowed below, so a read that waited for it
    // would be noticed.
    kyRefPointer<kyPipeServer> server = serverStarted(pipeTestName("srvNone"), "blocking=yes&timeout=30");
    EXPECT_FALSE(server->isActive());
    std::string got = "x";
    EXPECT_LT(serverSeconds([&] { got = serverRead(*server, 4); }), 10.0);
    EXPECT_EQ("", got);
    // Writing with nobody connected sends nothing and keeps nothing.
    server->write(reinterpret_cast<const unsigned char*>("lost"), 4);
    EXPECT_EQ(0u, server->length());
}

TEST(kyPipeServer, ReadsWaitOnlyWhenBlockingAndSpanPackets)
{
    const std::string name = pipeTestName("srvRead");
    kyRefPointer<kyPipeServer> server = serverStarted(name);
    kyRefPointer<kyPipe> client = serverAccepted(*server, name);
    ASSERT_TRUE(client.valid());
    EXPECT_TRUE(server->isActive());
    EXPECT_FALSE(server->getBlockingRead());
    EXPECT_EQ("", serverRead(*server, 1));

    server->setBlockingRead(true);
    server->setBlockingTimeout(0.3);
    std::string got = "x";
    // Slightly less than the 0.3 s timeout is accepted, to allow for timer rounding.
    EXPECT_GE(serverSeconds([&] { got = serverRead(*server, 1); }), 0.25);
    EXPECT_EQ("", got);

    serverSend(*client, "abc");
    // Waiting for the first three bytes keeps the two sends apart, so the read of eight has to
    // join data from two packets.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->getQueuedBytes() == 3; }));
    serverSend(*client, "defgh");
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->getQueuedBytes() == 8; }));
    EXPECT_EQ(8u, server->length());
    EXPECT_EQ("abcdefgh", serverRead(*server, 8));
    EXPECT_EQ(0u, server->getQueuedBytes());
}

TEST(kyPipeServer, EchoQueuesWrittenBytesBehindThoseReceived)
{
    const std::string name = pipeTestName("srvEcho");
    kyRefPointer<kyPipeServer> server = serverStarted(name, "echo=yes");
    EXPECT_TRUE(server->getEcho());
    kyRefPointer<kyPipe> client = serverAccepted(*server, name);
    ASSERT_TRUE(client.valid());
    serverSend(*client, "abc");
    // "abc" must be in the queue before the server writes, or the order checked at the end would
    // be left to chance.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->getQueuedBytes() == 3; }));
    server->write(reinterpret_cast<const unsigned char*>("XYZ"), 3);
    // Echo adds a copy to the server's own queue; the client still receives the written bytes.
    EXPECT_EQ("XYZ", serverClientReceives(*client, 3));
    EXPECT_EQ("abcXYZ", serverRead(*server, 6));
}

TEST(kyPipeServer, RelaysFromOneClientToEveryOtherAcrossProcesses)
{
    const std::string name = pipeTestName("srvRelay");
    kyRefPointer<kyPipeServer> server = serverStarted(name);
    kyRefPointer<kyPipe> a = serverAccepted(*server, name);
    ASSERT_TRUE(a.valid());
    // The second client is another process that echoes what it receives.
    const unsigned int before = server->getAcceptedCount();
    auto b = pipePeer("open", name, std::string(), kServerNic);
    ASSERT_EQ("connected", b->readWord());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->getAcceptedCount() > before; }));
    kyRefPointer<kyPipe> c = serverAccepted(*server, name);
    ASSERT_TRUE(c.valid());

    // The server queues "hi" and relays it to B and C. B sends it back, and the server queues it
    // again and relays it to A and C. So C gets four bytes, A two, and the server holds four.
    serverSend(*a, "hi");
    // B's echo comes back through the server: to A and C, not to B again.
    EXPECT_EQ("hihi", serverClientReceives(*c, 4));
    EXPECT_EQ("hi", serverClientReceives(*a, 2));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->length() == 4; }));
    EXPECT_EQ("hihi", serverRead(*server, 4));

    // Turns relaying off: the server still queues what A sends, but C gets nothing.
    server->doEchoPipeData(false);
    serverSend(*a, "solo");
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->length() == 4; }));
    EXPECT_EQ("solo", serverRead(*server, 4));
    EXPECT_EQ(0u, c->pendingBytes());
}

TEST(kyPipeServer, PurgesEndedPipesOnlyAtCountedAccepts)
{
    const std::string name = pipeTestName("srvPurge");
    kyRefPointer<kyPipeServer> server = serverStarted(name);
    kyRefPointer<kyPipe> first = serverAccepted(*server, name);
    ASSERT_TRUE(first.valid());
    first->disconnect(false);
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->getPipeTerminated(); }));
    // The end of a pipe only raises the flag; the pipe is still counted until a purge.
    EXPECT_EQ(1u, server->getPipeCount());

    // The first purge comes after 3 to 10 accepts in all, then every tenth.
    std::vector<kyRefPointer<kyPipe>> clients;
    unsigned int purgedAt = 0;
    // The count starts at 2 because the first client was accepted above. Until the purge the list
    // is as long as the number of accepts; the purge drops the ended pipe, so a fifth accept that
    // purges would leave 4.
    for (unsigned int accepts = 2; accepts <= 10 && purgedAt == 0; ++accepts) {
        // Holding the clients keeps their pipes open, so the first one stays the only one to
        // remove.
        clients.push_back(serverAccepted(*server, name));
        ASSERT_TRUE(clients.back().valid());
        if (server->getPipeCount() == accepts - 1)
            purgedAt = accepts;
        else
            ASSERT_EQ(accepts, server->getPipeCount());
    }
    EXPECT_GE(purgedAt, 3u);
    EXPECT_LE(purgedAt, 10u);
    // The purge also clears the flag, which lets the next ended pipe be noticed below.
    EXPECT_FALSE(server->getPipeTerminated());

    // Without further accepts an ended pipe stays listed.
    clients.back()->disconnect(false);
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->getPipeTerminated(); }));
    EXPECT_EQ(purgedAt - 1, server->getPipeCount());
}

TEST(kyPipeServer, StopEndsTheAcceptLoopAndFreesTheName)
{
    const std::string name = pipeTestName("srvStop");
    kyRefPointer<kyPipeServer> server = serverStarted(name);
    // Waits for the accept loop to run, so the stop ends a running loop and not one still
    // starting.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server->isRunning(); }));
    server->stop(true);
    EXPECT_FALSE(server->isRunning());
    // A client now finds nobody; a new server under the name serves it.
    kyRefPointer<kyPipe> nobody(new kyPipe());
    EXPECT_FALSE(nobody->connect(pipeText(name), false, KY_PIPE_CONNECTION_BROADCAST, 3, kyString(kServerNic)));
    // The stopped server object still exists here, so it is the stop that frees the name and not
    // its destruction.
    kyRefPointer<kyPipeServer> again = serverStarted(name);
    EXPECT_TRUE(serverAccepted(*again, name).valid());
}

TEST(kyPipeServerURL, PsrvOptionsReachTheServer)
{
    const std::string name = pipeTestName("srvURL");
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        pipeText("psrv:" + name + "?timeout=0.5&blocking=yes&nic=127.0.0.1"), KY_SERIALIZE_INPUT_OUTPUT,
        KY_ADAPTER_FLAG_QUIET));
    ASSERT_TRUE(adapter.valid());
    kyPipeServer* server = dynamic_cast<kyPipeServer*>(adapter.get());
    ASSERT_NE(nullptr, server);
    EXPECT_EQ(name, kyTestSupport::text(adapter->getName()));
    EXPECT_TRUE(server->getBlockingRead());
    EXPECT_DOUBLE_EQ(0.5, server->getBlockingTimeout());
    EXPECT_FALSE(server->getEcho());
    EXPECT_TRUE(server->getAllocReceiveData());
    kyRefPointer<kyPipe> client = serverAccepted(*server, name);
    ASSERT_TRUE(client.valid());
    serverSend(*client, "url");
    // No wait is needed before this read: blocking is on, so it waits up to 0.5 s for the bytes.
    EXPECT_EQ("url", serverRead(*adapter, 3));
}

TEST(kyPipeServerThreads, ABlockingReadWhileClientsComeAndGo)
{
    const std::string name = pipeTestName("srvThreads");
    kyRefPointer<kyPipeServer> server = serverStarted(name, "blocking=yes&timeout=0.05");
    const unsigned int clients = 4;
    const std::string block(64, 'k');
    // Written by the reader thread alone, and looked at here only after the join, so it needs no
    // lock.
    std::string received;
    // The reader keeps reading (each read waits at most 50 ms) until every
    // client's bytes are in, or 20 s pass.
    std::thread reader([&] {
        const double end = kyTime::systemSeconds() + 20.0;
        while (received.size() < clients * block.size() && kyTime::systemSeconds() < end) {
            // Reads of up to 100 bytes do not line up with the 64-byte blocks, so one read can
            // span two clients' data.
            unsigned char buffer[100];
            received.append(reinterpret_cast<const char*>(buffer), server->read(buffer, sizeof(buffer)));
        }
    });
    for (unsigned int i = 0; i < clients; ++i) {
        kyRefPointer<kyPipe> client = serverAccepted(*server, name);
        // A fatal assertion would return while the reader is still joinable, and destroying such a
        // thread ends the process. Breaking out leads to the join instead, and the reader stops by
        // itself after 20 s.
        if (!client.valid()) {
            ADD_FAILURE() << "client " << i << " did not connect";
            break;
        }
        serverSend(*client, block);
        // Closes straight after sending, so bytes of a client that has already gone must still
        // reach the queue.
        client->disconnect(true);
    }
    reader.join();
    // All blocks hold the same letter, so only the total of 4 * 64 = 256 bytes counts, not the
    // order of the clients.
    EXPECT_EQ(std::string(clients * block.size(), 'k'), received);
}

} // namespace
