/*
 * Tests kyPipe from the named handshake to the loss of a peer, with other processes, hand-made
 * datagrams and a Python peer as the far end. A creator's connect blocks until an opener arrives,
 * so PipeCreatorThread runs it on its own thread, while PipeDirectPair joins two pipes by port
 * without a name. Data is read directly with pipeRead, or delivered to a PipeCollector by the
 * reader thread that run starts. A collector has to subscribe before the data of interest arrives,
 * and a pipe must be connected before its bytes are checked. The remaining tests cover the
 * process-wide port pool, re-connecting and "pipe:" URLs.
 */
#include "kyPipe.h"

#include "kyBatchManager.h"
#include "kyMessageCapture.h"
#include "kyNetNamespace.h"
#include "kyPipePeerProcess.h"
#include "kyPipeProtocol.h"
#include "kySerializeAdapterQueue.h"
#include "kySocket.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// Collects what a pipe's reader thread delivers.
class PipeCollector : public kyPipeRecieveDataInterface
{
public:
    // Unsubscribes while the collector is still whole. In a base class destructor it would be too
    // late: the mutex and vectors would be gone while a reader thread might still call in.
    ~PipeCollector() override { leaveAllMasters(); }

    // Called on the pipe's reader thread. A null bytes pointer means that count bytes are pending
    // and have not been read, which happens when alloc receive data is off.
    void onPipeRecieveData(kyPipe* pipe, unsigned char* bytes, unsigned int count) override
    {
        {
            // The lock covers only the vectors and is released before the pipe is read or the
            // signal raised, so a waiting test is not held up.
            std::lock_guard<std::mutex> guard(m_mutex);
            if (bytes)
                m_bytes.insert(m_bytes.end(), bytes, bytes + count);
            else
                m_announced.push_back(count);
        }
        // The first two announcements are left unread on purpose, to show that the same count is
        // announced again. The size is read without the lock because this callback is the only
        // place that changes the vector.
        if (m_readAnnounced && !bytes && m_announced.size() > 2) {
            std::vector<unsigned char> take(count);
            const unsigned int got = pipe->readPipe(take.data(), count, false);
            std::lock_guard<std::mutex> guard(m_mutex);
            m_bytes.insert(m_bytes.end(), take.begin(), take.begin() + got);
        }
        // Raised after the bytes are stored, so a test that wakes up finds them.
        received.raise();
    }
    void onPipeTerminate(kyPipe*) override
    {
        // Counted before the signal, so whoever waited for terminated sees at least 1.
        ++m_terminates;
        terminated.raise();
    }

    std::vector<unsigned char> bytes() const
    {
        // Returns a copy made under the lock, because the reader thread may be adding bytes during
        // the comparison.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_bytes;
    }
    std::string text() const
    {
        const std::vector<unsigned char> b = bytes();
        return std::string(b.begin(), b.end());
    }
    std::vector<unsigned int> announced() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_announced;
    }
    int terminates() const { return m_terminates.load(); }
    /// With alloc receive data off: read the pending bytes from the third
    /// announcement on.
    void readAnnounced() { m_readAnnounced = true; }

    kyTestSupport::Signal received;
    kyTestSupport::Signal terminated;

private:
    mutable std::mutex m_mutex;
    std::vector<unsigned char> m_bytes;
    // Counts from the calls that came without bytes, in the order of arrival.
    std::vector<unsigned int> m_announced;
    std::atomic<int> m_terminates{0};
    // Set by the test thread and read on the reader thread.
    std::atomic<bool> m_readAnnounced{false};
};

/// A creator connecting on a thread of its own.
class PipeCreatorThread
{
public:
    explicit PipeCreatorThread(kyPipeControlInterface* control = nullptr) : pipe(new kyPipe(control)) {}
    ~PipeCreatorThread()
    {
        // A test may end while the creator still waits. Stopping the connect lets the join return,
        // and without the join the destruction of a running std::thread would end the process.
        if (m_thread.joinable()) {
            pipe->stopConnecting();
            m_thread.join();
        }
    }
    void start(const std::string& name, unsigned int retry = 30, const std::string& options = std::string(),
               kyPipeConnection kind = KY_PIPE_CONNECTION_LOCAL)
    {
        // The strings are captured by value because callers pass temporaries that are gone before
        // the thread uses them.
        m_thread = std::thread([this, name, retry, options, kind] {
            // The result is stored before done is raised, so result() does not see the initial -1
            // after its wait.
            m_result = pipe->connect(pipeText(name), true, kind, retry, pipeText(options)) ? 1 : 0;
            done.raise();
        });
    }
    /// The connect's result once it has returned (false after 20 s).
    bool result()
    {
        // On a timeout the thread stays joinable, and the destructor stops and joins it.
        if (!done.waitFor())
            return false;
        // Call result() once per start after success, since joining the same thread a second time
        // throws.
        m_thread.join();
        return m_result == 1;
    }
    // True once connect has returned, whether it succeeded or not.
    bool finished() const { return done.count() > 0; }

    kyRefPointer<kyPipe> pipe;
    kyTestSupport::Signal done;

private:
    std::thread m_thread;
    std::atomic<int> m_result{-1};
};

/// A TCP port on which nothing listens right now.
unsigned short pipeFreePort()
{
    kySocket probe;
    probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    // Binding to port 0 makes the system choose the port. Nothing holds it for the caller
    // afterwards, so it should be used right away.
    probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
    return probe.getBindAddress().getPort();
}

/// Two direct pipes connected to each other over 127.0.0.1.
struct PipeDirectPair
{
    kyRefPointer<kyPipe> server{new kyPipe()};
    kyRefPointer<kyPipe> client{new kyPipe()};
    bool connected = false;

    PipeDirectPair()
    {
        const unsigned short port = pipeFreePort();
        std::atomic<bool> accepted{false};
        // createPipe waits for the other end, so it needs a thread of its own while openPipe runs
        // here. Both get 50 retries, so either may start first.
        std::thread listen([&] { accepted = server->createPipe(port, 50); });
        const bool opened = client->openPipe(kyString("127.0.0.1"), port, 50, kyString());
        listen.join();
        // Read after the join, when the accepting side has stored its result. Tests must check
        // connected before they use the pair.
        connected = opened && accepted;
    }
};

std::string pipeRead(kyPipe& pipe, unsigned int count)
{
    std::string result;
    std::vector<unsigned char> buffer(count);
    while (result.size() < count) {
        // Asks for just the remaining bytes, so data beyond count stays in the pipe for the next
        // read. A read of 0 ends the loop, and the caller then gets a shorter text.
        const unsigned int got = pipe.readPipe(buffer.data(), count - static_cast<unsigned int>(result.size()), true);
        if (got == 0)
            break;
        result.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    return result;
}

unsigned int pipeWrite(kyPipe& pipe, const std::string& text)
{
    return pipe.writePipe(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

/// The error text the pipe stores, whatever its connection says.
std::string pipeStoredError(kyPipe& pipe)
{
    // Calls the base class version by name, because kyPipe's own getError answers "Lost Pipe
    // Connection" for an unconnected pipe and would hide the stored text.
    return kyTestSupport::text(pipe.kySerializeAdapter::getError());
}

// --- Named pipes ------------------------------------------------------------------------

TEST(kyPipeNamed, CreatorAndPeerOpenerExchangeBytesUntilThePeerCloses)
{
    const std::string name = pipeTestName("create");
    PipeCreatorThread creator;
    creator.start(name);
    auto peer = pipePeer("open", name);
    std::string rest;
    // The rest of the peer's line holds a pipe ID, a space and a port.
    ASSERT_EQ("connected", peer->readWord(&rest));
    ASSERT_TRUE(creator.result());
    kyPipe& pipe = *creator.pipe;
    EXPECT_TRUE(pipe.isConnected());
    EXPECT_FALSE(pipe.hasError());
    EXPECT_EQ("", kyTestSupport::text(pipe.getError()));
    EXPECT_EQ(name, kyTestSupport::text(pipe.getPipeName()));
    EXPECT_EQ(name, kyTestSupport::text(pipe.getName()));
    // The part before the space is the creator's ID as the opener learned it, so this checks that
    // the handshake carried it across.
    EXPECT_EQ(rest.substr(0, rest.find(' ')), kyTestSupport::text(pipe.getPipeID()));
    EXPECT_NE(0, pipe.getPipePort());
    EXPECT_FALSE(pipe.getDirectConnect());

    EXPECT_EQ(5u, pipeWrite(pipe, "hello"));
    // The peer sends back what it receives, so one write and one read test both directions.
    EXPECT_EQ("hello", pipeRead(pipe, 5));
    // Through the adapter interface as well.
    pipe.write(reinterpret_cast<const unsigned char*>("abc"), 3);
    unsigned char back[3];
    EXPECT_EQ(3u, pipe.read(back, 3));
    EXPECT_EQ(0, std::memcmp(back, "abc", 3));

    // The peer takes this text as the order to close and exit, and does not echo it.
    pipeWrite(pipe, "QUIT");
    EXPECT_EQ(0, peer->wait());
    EXPECT_TRUE(kyTestSupport::eventually([&] { return !pipe.isConnected(); }));
    EXPECT_TRUE(pipe.hasError());
    EXPECT_EQ("Lost Pipe Connection", kyTestSupport::text(pipe.getError()));
    // A lost named connection also clears the creator's port, as the port goes back to the pool.
    EXPECT_EQ(0, pipe.getPipePort());
}

TEST(kyPipeNamed, OpenerConnectsToAPeerCreatorOnTheAnnouncedPort)
{
    const std::string name = pipeTestName("open");
    auto peer = pipePeer("create", name);
    kyRefPointer<kyPipe> pipe(new kyPipe());
    ASSERT_TRUE(pipe->connect(pipeText(name), false, KY_PIPE_CONNECTION_LOCAL, 30, kyString()));
    std::string rest;
    ASSERT_EQ("connected", peer->readWord(&rest));
    EXPECT_EQ(rest.substr(0, rest.find(' ')), kyTestSupport::text(pipe->getPipeID()));
    // The port printed by the creating process must be the one this opener learned through the
    // handshake.
    EXPECT_EQ(std::stoi(rest.substr(rest.find(' ') + 1)), pipe->getPipePort());
    EXPECT_EQ(6u, pipeWrite(*pipe, "ping\n\n"));
    EXPECT_EQ("ping\n\n", pipeRead(*pipe, 6));
}

struct PipeOptionCase : kyTestSupport::NamedRow
{
    // The first three values go into connect, the expected ones are read back from the pipe
    // afterwards.
    unsigned int retry;
    kyPipeConnection kind;
    const char* options;
    unsigned int expectedRetry;
    kyPipeConnection expectedKind;
    const char* expectedInterface;
};

// A retry argument below 2 is raised to 2, but a retry option replaces the argument and is taken
// as it stands, even 0 or 1. An interface option turns broadcast into the interface kind and
// leaves the local kind alone. A kind outside the enumeration falls back to local.
const PipeOptionCase kPipeOptionCases[] = {
    {{"Retry0"}, 0, KY_PIPE_CONNECTION_LOCAL, "", 2, KY_PIPE_CONNECTION_LOCAL, ""},
    {{"Retry1"}, 1, KY_PIPE_CONNECTION_LOCAL, "", 2, KY_PIPE_CONNECTION_LOCAL, ""},
    {{"Retry2"}, 2, KY_PIPE_CONNECTION_LOCAL, "", 2, KY_PIPE_CONNECTION_LOCAL, ""},
    {{"Retry3"}, 3, KY_PIPE_CONNECTION_LOCAL, "", 3, KY_PIPE_CONNECTION_LOCAL, ""},
    {{"OptionZeroWins"}, 50, KY_PIPE_CONNECTION_LOCAL, "retry=0", 0, KY_PIPE_CONNECTION_LOCAL, ""},
    {{"OptionOneWins"}, 50, KY_PIPE_CONNECTION_LOCAL, "retry=1", 1, KY_PIPE_CONNECTION_LOCAL, ""},
    {{"NicTurnsBroadcastToNic"}, 5, KY_PIPE_CONNECTION_BROADCAST, "nic=127.0.0.1", 5, KY_PIPE_CONNECTION_NIC,
     "127.0.0.1"},
    {{"NicKeepsLocal"}, 5, KY_PIPE_CONNECTION_LOCAL, "nic=127.0.0.1", 5, KY_PIPE_CONNECTION_LOCAL, "127.0.0.1"},
    {{"UnknownKindIsLocal"}, 5, static_cast<kyPipeConnection>(7), "", 5, KY_PIPE_CONNECTION_LOCAL, ""},
};

class kyPipeOptions : public ::testing::TestWithParam<PipeOptionCase>
{
};

TEST_P(kyPipeOptions, AreTakenBeforeTheProcedureRuns)
{
    // A pipe whose stop connecting is set ends its creator procedure at the
    // first check, after the options are taken.
    const PipeOptionCase& row = GetParam();
    kyRefPointer<kyPipe> pipe(new kyPipe());
    // Set before connect, so no peer is needed and the false result does not depend on the options
    // in the row.
    pipe->stopConnecting();
    EXPECT_FALSE(pipe->connect(pipeText(pipeTestName("options")), true, row.kind, row.retry, kyString(row.options)));
    EXPECT_EQ(row.expectedRetry, pipe->getRetry());
    EXPECT_EQ(row.expectedKind, pipe->getConnectionKind());
    EXPECT_EQ(row.expectedInterface, kyTestSupport::text(pipe->getInterface()));
    EXPECT_FALSE(pipe->getAutoReConnect());
}

INSTANTIATE_TEST_SUITE_P(kyPipe, kyPipeOptions, ::testing::ValuesIn(kPipeOptionCases), kyTestSupport::RowName());

TEST(kyPipeNamed, InterfaceFormRefusesAnInvalidAddressAndTakesAutoAndDest)
{
    kyRefPointer<kyPipe> pipe(new kyPipe());
    pipe->stopConnecting();
    // The address has five parts and a first one above 255. It is refused before anything is
    // stored, so the name stays empty and the retry is 0, neither the argument 5 nor the option 9.
    EXPECT_FALSE(pipe->connect(kyString("first"), kyString("300.1.2.3.4"), true, 5, kyString("retry=9")));
    EXPECT_EQ("", kyTestSupport::text(pipe->getPipeName()));
    EXPECT_EQ(0u, pipe->getRetry());

    EXPECT_FALSE(pipe->connect(kyString("second"), kyString("127.0.0.1"), true, 5, kyString("auto=yes&dest=10.1.1.1")));
    EXPECT_EQ("second", kyTestSupport::text(pipe->getPipeName()));
    // Naming an interface as an argument selects the interface kind, without a nic option.
    EXPECT_EQ(KY_PIPE_CONNECTION_NIC, pipe->getConnectionKind());
    EXPECT_EQ("127.0.0.1", kyTestSupport::text(pipe->getInterface()));
    EXPECT_EQ("10.1.1.1", kyTestSupport::text(pipe->getDestination()));
    EXPECT_TRUE(pipe->getAutoReConnect());
    // Not connected, but re-connecting: the stored error state counts.
    EXPECT_FALSE(pipe->hasError());
    // The two answers differ here: getError still names the missing connection although hasError
    // is false.
    EXPECT_EQ("Lost Pipe Connection", kyTestSupport::text(pipe->getError()));
}

/// Sends open requests by hand and reports whether a creator answered.
struct PipeHandOpener
{
    kySocket udp;
    kySerializeAdapterQueue payload{KY_QUEUE_FIFO, 100};

    PipeHandOpener()
    {
        EXPECT_TRUE(udp.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM));
        // The system refuses to send to a broadcast address unless the socket has this option.
        EXPECT_TRUE(udp.setOption(KY_SOCKET_OPTION_BROADCAST, kyDynamicType(1.0)));
        EXPECT_TRUE(udp.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0)));
    }
    // The loopback network's broadcast address reaches the creators on this machine that listen on
    // the command port, so no single one has to be addressed.
    static kySocketAddress target() { return kySocketAddress(kyHostAddress(127, 255, 255, 255), KY_PIPE_COMMAND_PORT); }

    /// Sends an open request every 0.3 s, as an opener does; true when an
    /// ack server for it arrives within limit tenths.
    bool ask(const std::string& name, const std::string& openerID, unsigned int counter, unsigned int limit = 5)
    {
        // The same request with the same counter is sent in each round, which works because a
        // creator answers an equal counter again.
        kyPipeOpen request(pipeText(name), pipeText(openerID), kyString(), counter);
        const double end = kyTime::systemSeconds() + limit * 0.1;
        kySocketAddress from;
        kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
        while (kyTime::systemSeconds() < end) {
            EXPECT_TRUE(kySendPipeCommand(udp, target(), KY_PIPE_COMMAND_OPEN, &request));
            // Waits up to 0.3 s for an answer; without one the loop sends the request again until
            // the time is up.
            if (!kyReceivePipeCommand(udp, from, command, 3, &payload))
                continue;
            kyPipeAckServer ack;
            ack.read(&payload);
            // Other datagrams can arrive at this socket, so an answer counts only if it is an ack
            // server that carries this opener's ID.
            if (command == KY_PIPE_COMMAND_ACK_SERVER && ack.m_openerID == pipeText(openerID))
                return true;
        }
        return false;
    }
};

TEST(kyPipeNamed, OpenCountersAreAnsweredAgainWhenEqualAndIgnoredWhenLowerAcrossCreators)
{
    const std::string first = pipeTestName("counterA");
    const std::string second = pipeTestName("counterB");
    PipeCreatorThread a;
    PipeCreatorThread b;
    a.start(first);
    b.start(second);
    PipeHandOpener opener;
    // One ID is used for all requests, because the counters are compared per opener.
    const std::string openerID = pipeTestName("opener");
    // The creators' sockets may still be opening: ask until one answers.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return opener.ask(first, openerID, 5, 2); }));
    // The creator waits 1.1 s for the ack client that never comes, then
    // answers the same counter again.
    EXPECT_TRUE(opener.ask(first, openerID, 5, 20));
    // The 1.5 s of asking outlast the creator's 1.1 s wait for an ack client, so silence means
    // that the lower counter was ignored and not that the creator was busy.
    EXPECT_FALSE(opener.ask(first, openerID, 4, 15));
    // The record belongs to the process: the other creator ignores the lower
    // counter too, and answers a higher one.
    EXPECT_FALSE(opener.ask(second, openerID, 4, 15));
    EXPECT_TRUE(opener.ask(second, openerID, 6, 20));
    // Nobody completed a handshake: both still wait.
    EXPECT_FALSE(a.finished());
    EXPECT_FALSE(b.finished());
}

TEST(kyPipeNamed, TerminateEndsTheNamedWaitThenEveryWait)
{
    const std::string first = pipeTestName("termA");
    const std::string second = pipeTestName("termB");
    PipeCreatorThread a;
    PipeCreatorThread b;
    a.start(first);
    b.start(second);
    // A new pipe terminates over the loopback (kind 0). The creators'
    // sockets may not be open yet: repeat until the first one ends.
    kyRefPointer<kyPipe> terminator(new kyPipe());
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        EXPECT_TRUE(terminator->terminate(pipeText(first), kyString()));
        // Sends again until the creator ends. The comma expression pauses only if it has not ended
        // yet, then looks once more before the next terminate is sent.
        return a.done.count() > 0 || (kyThread::kyDelayFunction(50), a.done.count() > 0);
    }));
    EXPECT_FALSE(a.result());
    // The terminate carried the first name, so the creator under the second name must still be
    // waiting.
    EXPECT_FALSE(b.finished());
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        // An empty name addresses whichever creators are waiting, so this ends the second one
        // without naming it.
        EXPECT_TRUE(terminator->terminate(kyString(), kyString()));
        return b.done.count() > 0 || (kyThread::kyDelayFunction(50), b.done.count() > 0);
    }));
    EXPECT_FALSE(b.result());
}

TEST(kyPipeNamed, StopConnectingFromAnotherThreadEndsTheWait)
{
    PipeCreatorThread creator;
    // With 100 retries the wait would last far longer than the 1 s allowed below, so an early end
    // has to come from the stop.
    creator.start(pipeTestName("stop"), 100);
    kyThread::kyDelayFunction(100);
    EXPECT_FALSE(creator.finished());
    const double start = kyTime::systemSeconds();
    creator.pipe->stopConnecting();
    EXPECT_FALSE(creator.result());
    EXPECT_LT(kyTime::systemSeconds() - start, 1.0);
    // Being stopped is not treated as a failure: connect returns false but no error text is
    // stored.
    EXPECT_EQ("", pipeStoredError(*creator.pipe));
    // Once set, the flag ends every later wait at once.
    EXPECT_FALSE(creator.pipe->connect(kyString("again"), true, KY_PIPE_CONNECTION_LOCAL, 30, kyString()));
}

TEST(kyPipeNamed, QueryListsTheWaitingPipes)
{
    // With no creator waiting under any name, the answer is an empty list and not an error.
    EXPECT_EQ("", kyTestSupport::text(kyPipe::queryNamedPipe(kyString("127.0.0.1"), 3)));

    const std::string first = pipeTestName("queryA");
    const std::string second = pipeTestName("queryB");
    PipeCreatorThread a;
    PipeCreatorThread b;
    a.start(first);
    b.start(second);
    // An entry is the name, a colon, the pipe's ID and a semicolon. The ID exists from
    // construction, so it can be read while the pipe is still waiting.
    const std::string entryA = first + ":" + kyTestSupport::text(a.pipe->getPipeID()) + ";";
    const std::string entryB = second + ":" + kyTestSupport::text(b.pipe->getPipeID()) + ";";
    std::string listed;
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        listed = kyTestSupport::text(kyPipe::queryNamedPipe(kyString("127.0.0.1"), 3));
        // Comparing lengths avoids relying on the order of the two entries; the searches below
        // then check that each is present.
        return listed.size() == entryA.size() + entryB.size();
    })) << listed;
    EXPECT_NE(std::string::npos, listed.find(entryA)) << listed;
    EXPECT_NE(std::string::npos, listed.find(entryB)) << listed;
    // Answering a query must not end the creator's wait.
    EXPECT_FALSE(a.finished());
}

/// A control that refuses every answer of a creator.
class PipeRefusingControl : public kyPipeControlInterface
{
public:
    bool onPipeOpenAck(const kyString&, const kyString&) override
    {
        // Counts the answers offered to the opener; returning false turns each of them down, so
        // the handshake cannot complete.
        ++asked;
        return false;
    }
    std::atomic<int> asked{0};
};

TEST(kyPipeNamed, AnOpenerWhoseControlKeepsRefusingGivesUpAfterBoundedTries)
{
    const std::string name = pipeTestName("refuse");
    PipeCreatorThread creator;
    creator.start(name);
    // Wait until the creator answers at all.
    PipeHandOpener probe;
    ASSERT_TRUE(kyTestSupport::eventually([&] { return probe.ask(name, pipeTestName("probe"), 1, 2); }));

    // Declared before the pipe that holds a pointer to it, so it is destroyed after the pipe.
    PipeRefusingControl control;
    kyRefPointer<kyPipe> pipe(new kyPipe(&control));
    EXPECT_FALSE(pipe->connect(pipeText(name), false, KY_PIPE_CONNECTION_LOCAL, 10, kyString()));
    EXPECT_GE(control.asked.load(), 1);
    // The creator would answer again and again, so an upper bound shows that the opener does not
    // go on for ever.
    EXPECT_LE(control.asked.load(), 14);
    EXPECT_EQ("Failed to connect to server pipe", pipeStoredError(*pipe));
    // The refusals leave the creator waiting, ready for another opener.
    EXPECT_FALSE(creator.finished());
}

TEST(kyPipeNamed, ACreatorWhoseOpenerDiesMidHandshakeServesTheNextOpener)
{
    const std::string name = pipeTestName("midway");
    PipeCreatorThread creator;
    creator.start(name);
    {
        // This opener gets its ack server and is gone before its ack client.
        PipeHandOpener dying;
        ASSERT_TRUE(kyTestSupport::eventually([&] { return dying.ask(name, pipeTestName("dying"), 1, 2); }));
    }
    // The creator may still be waiting for the lost opener's ack client, so this peer has to keep
    // asking until it is served.
    auto peer = pipePeer("open", name);
    EXPECT_EQ("connected", peer->readWord());
    ASSERT_TRUE(creator.result());
    EXPECT_EQ(2u, pipeWrite(*creator.pipe, "ok"));
    EXPECT_EQ("ok", pipeRead(*creator.pipe, 2));
}

TEST(kyPipeNamed, OpenerWithoutCreatorFails)
{
    kyRefPointer<kyPipe> pipe(new kyPipe());
    const double start = kyTime::systemSeconds();
    // The false makes this pipe the opener; with 5 retries and nobody to answer, it has to give up
    // by itself.
    EXPECT_FALSE(pipe->connect(pipeText(pipeTestName("nobody")), false, KY_PIPE_CONNECTION_LOCAL, 5, kyString()));
    EXPECT_LT(kyTime::systemSeconds() - start, 10.0);
    // The stored text tells why the connect failed, while getError on the next line reports the
    // state of the connection.
    EXPECT_EQ("Failed to connect to server pipe", pipeStoredError(*pipe));
    EXPECT_EQ("Lost Pipe Connection", kyTestSupport::text(pipe->getError()));
}

struct PipeInterfaceCase : kyTestSupport::NamedRow
{
    // Used by both ends, while the options differ because each end has an interface address of its
    // own.
    kyPipeConnection kind;
    const char* creatorOptions;
    const char* openerOptions;
};

// In the Nic row both ends name their own interface. In the last row only the opener has an
// option: it sends straight to the creator's address, while the creator listens as for a
// broadcast.
const PipeInterfaceCase kPipeInterfaceCases[] = {
    {{"Broadcast"}, KY_PIPE_CONNECTION_BROADCAST, "", ""},
    {{"Nic"}, KY_PIPE_CONNECTION_NIC, "nic=10.213.7.1", "nic=10.213.7.2"},
    {{"OpenerSendsToDest"}, KY_PIPE_CONNECTION_BROADCAST, "", "dest=10.213.7.1"},
};

class kyPipeInterfaces : public ::testing::TestWithParam<PipeInterfaceCase>
{
};

TEST_P(kyPipeInterfaces, MeetAcrossTwoNetworkNamespaces)
{
    // Kinds other than the loopback broadcast on real interfaces: the two
    // ends sit in namespaces of their own, joined by a veth pair.
    kyNetNamespacePair pair;
    // Creating network namespaces needs rights that not every system grants, so the test is
    // skipped with the reason and does not fail.
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    const PipeInterfaceCase& row = GetParam();
    const std::string name = pipeTestName("nic");
    std::atomic<bool> creatorConnected{false};
    std::string received;
    // Both ends have to run at the same time, so the creator's side gets a thread, which enters
    // the first namespace through pair.run.
    std::thread creatorSide([&] {
        pair.run(kyNetNamespacePair::A, [&] {
            kyRefPointer<kyPipe> pipe(new kyPipe());
            if (!pipe->connect(pipeText(name), true, row.kind, 30, kyString(row.creatorOptions)))
                return;
            creatorConnected = true;
            received = pipeRead(*pipe, 4);
            pipeWrite(*pipe, "pong");
            unsigned char byte;
            // Waits for the opener to disconnect. Without this read the creator's pipe could close
            // while "pong" is still on its way.
            pipe->readPipe(&byte, 1, true);
        });
    });
    std::string answer;
    ASSERT_TRUE(pair.run(kyNetNamespacePair::B, [&] {
        kyRefPointer<kyPipe> pipe(new kyPipe());
        // The creator may not wait yet: the opener tries again.
        bool connected = false;
        // Up to five connects with 30 retries each cover a creator that starts late.
        for (int attempt = 0; attempt < 5 && !connected; ++attempt)
            connected = pipe->connect(pipeText(name), false, row.kind, 30, kyString(row.openerOptions));
        if (!connected)
            return;
        pipeWrite(*pipe, "ping");
        answer = pipeRead(*pipe, 4);
        pipe->disconnect(false);
    }));
    // No answer means that the opener's side failed, and the join below could then wait on a
    // creator that nobody will meet. The terminate has to be sent from the creator's namespace,
    // because each namespace has a loopback of its own.
    if (answer.empty()) {
        // The creator still waits: a terminate inside its namespace ends it.
        pair.run(kyNetNamespacePair::A, [&] {
            kyRefPointer<kyPipe> terminator(new kyPipe());
            for (int i = 0; i < 20 && terminator->terminate(pipeText(name), kyString()); ++i)
                kyThread::kyDelayFunction(100);
        });
    }
    // The join has to come before the checks, since received is a plain string written by the
    // other thread.
    creatorSide.join();
    EXPECT_TRUE(creatorConnected);
    EXPECT_EQ("ping", received);
    EXPECT_EQ("pong", answer);
}

INSTANTIATE_TEST_SUITE_P(kyPipe, kyPipeInterfaces, ::testing::ValuesIn(kPipeInterfaceCases),
                         kyTestSupport::RowName());

// --- The port pool (fresh processes: ctest runs each suite on its own) -----------------

TEST(kyPipePool, TheFirstHandshakeFillsThePoolHighestPortFirst)
{
    // The pool belongs to the whole process and is filled once, so an earlier handshake in the
    // same process would make these checks meaningless.
    if (kyPipe::hasAllocatedPorts())
        GTEST_SKIP() << "the pool of this process is already filled";
    EXPECT_EQ(7000, kyPipe::getPortStart());
    EXPECT_EQ(1000, kyPipe::getPortRange());
    // Both setters succeed as long as the pool has not been filled.
    EXPECT_TRUE(kyPipe::setPortStart(7000));
    EXPECT_TRUE(kyPipe::setPortRange(1000));

    // 7999 is taken first, unless another socket holds it right now.
    kySocket probe;
    probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    // The highest port is the start plus the range less one: 7000 + 1000 - 1 = 7999. The probe is
    // closed again before the handshake, which needs the port itself.
    const bool free7999 = probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 7999));
    probe.close(false);

    const std::string name = pipeTestName("pool");
    PipeCreatorThread creator;
    creator.start(name);
    auto peer = pipePeer("open", name);
    ASSERT_EQ("connected", peer->readWord());
    ASSERT_TRUE(creator.result());
    // If another socket held 7999, the pipe gets a different port, so the exact number cannot be
    // checked.
    if (free7999) {
        EXPECT_EQ(7999, creator.pipe->getPipePort());
    }
    EXPECT_TRUE(kyPipe::hasAllocatedPorts());
    // Once the pool is filled both setters refuse, and the old values must still be in place
    // afterwards.
    EXPECT_FALSE(kyPipe::setPortStart(6000));
    EXPECT_FALSE(kyPipe::setPortRange(10));
    EXPECT_EQ(7000, kyPipe::getPortStart());
    EXPECT_EQ(1000, kyPipe::getPortRange());
}

TEST(kyPipePoolExhausted, ACreatorWaitsUntilAPortIsGivenBack)
{
    if (kyPipe::hasAllocatedPorts())
        GTEST_SKIP() << "the pool of this process is already filled";
    unsigned short port = 0;
    // Looks for one port that can be bound now. A port held by somebody else would leave the first
    // creator waiting as well.
    for (unsigned short candidate = 7400; candidate < 7500 && port == 0; ++candidate) {
        kySocket probe;
        probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        if (probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), candidate)))
            port = candidate;
    }
    ASSERT_NE(0, port);
    ASSERT_TRUE(kyPipe::setPortStart(port));
    // A range of 1 makes a pool of exactly this port, so the first pipe uses it up.
    ASSERT_TRUE(kyPipe::setPortRange(1));

    const std::string firstName = pipeTestName("onlyPort");
    PipeCreatorThread first;
    first.start(firstName);
    auto firstPeer = pipePeer("open", firstName);
    ASSERT_EQ("connected", firstPeer->readWord());
    ASSERT_TRUE(first.result());
    EXPECT_EQ(port, first.pipe->getPipePort());

    const std::string secondName = pipeTestName("waiting");
    PipeCreatorThread second;
    second.start(secondName);
    auto secondPeer = pipePeer("open", secondName);
    // The second handshake completes but finds no port: the creator waits.
    kyThread::kyDelayFunction(500);
    // Still waiting is the right state here: an empty pool must not make the connect fail.
    EXPECT_FALSE(second.finished());

    // The first peer closes first (so no closed connection lingers on the
    // port here); the disconnect gives the port back.
    pipeWrite(*first.pipe, "QUIT");
    EXPECT_TRUE(kyTestSupport::eventually([&] { return !first.pipe->isConnected(); }));
    EXPECT_EQ("connected", secondPeer->readWord());
    ASSERT_TRUE(second.result());
    // The second pipe gets the same number, which shows that the port really returned to the pool.
    EXPECT_EQ(port, second.pipe->getPipePort());
}

// --- Data path ----------------------------------------------------------------------------

TEST(kyPipeData, ANeverConnectedPipeReportsTheLostConnection)
{
    kyRefPointer<kyPipe> pipe(new kyPipe());
    EXPECT_FALSE(pipe->isConnected());
    EXPECT_FALSE(pipe->isActive());
    EXPECT_TRUE(pipe->hasError());
    EXPECT_EQ("Lost Pipe Connection", kyTestSupport::text(pipe->getError()));
    unsigned char byte = 1;
    // The true asks the read to wait, but without a connection there is nothing to wait for, so it
    // returns 0.
    EXPECT_EQ(0u, pipe->readPipe(&byte, 1, true));
    EXPECT_EQ(0u, pipe->writePipe(&byte, 1));
    EXPECT_EQ(0u, pipe->pendingBytes());
    // The ID is there without any connection, which lets a waiting creator be listed by it.
    EXPECT_FALSE(pipe->getPipeID().isEmpty());
    EXPECT_TRUE(pipe->getAllocReceiveData());

    kyMessageCapture capture(KY_MESSAGE_WARNING);
    pipe->write(byte);
    pipe->write(reinterpret_cast<const unsigned char*>("ab"), 2);
    // Two writes lose their data, yet just one warning line is expected in the capture.
    EXPECT_EQ(1u, capture.linesWith("Not all data was written in pipe").size());
}

TEST(kyPipeData, ReadWithoutWaitReturnsAtOnceWhenNothingIsPending)
{
    PipeDirectPair pair;
    ASSERT_TRUE(pair.connected);
    unsigned char buffer[8];
    const double start = kyTime::systemSeconds();
    EXPECT_EQ(0u, pair.client->readPipe(buffer, sizeof(buffer), false));
    EXPECT_LT(kyTime::systemSeconds() - start, 0.5);
    EXPECT_TRUE(pair.client->isConnected());

    EXPECT_EQ(3u, pipeWrite(*pair.server, "xyz"));
    // The bytes cross a real connection, so the test waits for them. Asking for pendingBytes does
    // not consume them, and length reports the same number.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return pair.client->pendingBytes() == 3; }));
    EXPECT_EQ(3u, pair.client->length());
    // Offers room for eight bytes and gets the three that are there; the read does not wait to
    // fill the buffer.
    EXPECT_EQ(3u, pair.client->readPipe(buffer, sizeof(buffer), false));
    EXPECT_EQ(0, std::memcmp(buffer, "xyz", 3));
}

TEST(kyPipeData, WithoutAllocReceiveDataTheSameCountIsAnnouncedUntilRead)
{
    PipeDirectPair pair;
    ASSERT_TRUE(pair.connected);
    PipeCollector collector;
    // Switched off before run, so the reader thread announces the bytes from the start and does
    // not read them itself.
    pair.client->setAllocReceiveData(false);
    collector.subscribe(pair.client.get());
    collector.readAnnounced();
    ASSERT_TRUE(pair.client->run(true));
    EXPECT_EQ(4u, pipeWrite(*pair.server, "data"));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return collector.text() == "data"; }));
    const std::vector<unsigned int> announced = collector.announced();
    // The collector reads at its third call, so there are at least three announcements; the first
    // two both say 4 because nothing was taken in between.
    ASSERT_GE(announced.size(), 3u);
    EXPECT_EQ(4u, announced[0]);
    EXPECT_EQ(4u, announced[1]);
    pair.client->stop(true);
    // A stop by the owner is reported to the subscriber too, once.
    EXPECT_EQ(1, collector.terminates());
}

TEST(kyPipeData, ANamedPipeWhosePeerClosesEndsItsReaderWithOneTerminate)
{
    const std::string name = pipeTestName("closing");
    PipeCreatorThread creator;
    creator.start(name);
    auto peer = pipePeer("open", name);
    ASSERT_EQ("connected", peer->readWord());
    ASSERT_TRUE(creator.result());
    kyPipe& pipe = *creator.pipe;
    PipeCollector collector;
    // Subscribed before run, so the first bytes and the end of the pipe cannot be missed.
    collector.subscribe(&pipe);
    ASSERT_TRUE(pipe.run(true));
    pipeWrite(pipe, "echo");
    ASSERT_TRUE(kyTestSupport::eventually([&] { return collector.text() == "echo"; }));
    pipeWrite(pipe, "QUIT");
    // The peer's close reaches the subscriber as a terminate without any call on this side. By
    // then the pipe is unconnected, but its thread may need a moment longer to end.
    ASSERT_TRUE(collector.terminated.waitFor());
    EXPECT_FALSE(pipe.isConnected());
    EXPECT_TRUE(kyTestSupport::eventually([&] { return !pipe.isRunning(); }));
    EXPECT_EQ(1, collector.terminates());
    EXPECT_EQ("echo", collector.text());
}

TEST(kyPipeData, ADirectPipeDoesNotReportItsPeerClosing)
{
    PipeDirectPair pair;
    ASSERT_TRUE(pair.connected);
    PipeCollector collector;
    collector.subscribe(pair.client.get());
    ASSERT_TRUE(pair.client->run(true));
    pipeWrite(*pair.server, "last");
    ASSERT_TRUE(kyTestSupport::eventually([&] { return collector.text() == "last"; }));
    pair.server->disconnect(false);
    // The close is not seen: the pipe stays connected, reads give 0 and the
    // reader keeps polling.
    kyThread::kyDelayFunction(100);
    EXPECT_TRUE(pair.client->isConnected());
    EXPECT_TRUE(pair.client->isRunning());
    EXPECT_EQ(0, collector.terminates());
    unsigned char byte;
    // Even a read that may wait returns 0 after the peer has gone, so a caller cannot tell this
    // from an idle connection.
    EXPECT_EQ(0u, pair.client->readPipe(&byte, 1, true));
    pair.client->stop(true);
    // The one terminate comes from the stop, not from the peer's close.
    EXPECT_EQ(1, collector.terminates());
}

TEST(kyPipeData, DisconnectWhileTheReaderRuns)
{
    // Rounds 0, 2 and 4 pass true to disconnect, rounds 1 and 3 pass false. Repeating the test
    // gives the reader different moments at which the connection goes away.
    for (int round = 0; round < 5; ++round) {
        PipeDirectPair pair;
        ASSERT_TRUE(pair.connected);
        PipeCollector collector;
        collector.subscribe(pair.client.get());
        ASSERT_TRUE(pair.client->run(true));
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            // Ends when the flag is cleared or when a write no longer takes the whole ten bytes.
            while (writing && pipeWrite(*pair.server, "0123456789") == 10) {
            }
        });
        // Waits for the first delivery, so the disconnect hits a reader that is in the middle of
        // its work.
        ASSERT_TRUE(collector.received.waitFor());
        pair.client->disconnect(round % 2 == 0);
        EXPECT_FALSE(pair.client->isConnected());
        ASSERT_TRUE(collector.terminated.waitFor());
        writing = false;
        // Disconnecting before the join lets a write that is still in progress come to an end.
        pair.server->disconnect(false);
        writer.join();
        EXPECT_EQ(1, collector.terminates());
    }
}

TEST(kyPipeData, AQueuedWriterWritesOnABatchThread)
{
    PipeDirectPair pair;
    ASSERT_TRUE(pair.connected);
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(1));
    kyPipeWriter* writer = new kyPipeWriter();
    writer->setPipe(pair.server.get());
    // A reference to the writer's own buffer, so filling it here fills what will be sent. It must
    // get its size before the copy.
    kyDynamicArray<unsigned char>& buffer = writer->getBuffer();
    buffer.setSize(5);
    std::memcpy(buffer.getData(), "queue", 5);
    manager->addWork(writer, true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 0xFFFFFFFFu);
    // The blocking read also serves as the wait for the batch thread. Stopping the manager
    // afterwards cannot cut the work short.
    EXPECT_EQ("queue", pipeRead(*pair.client, 5));
    manager->stop(true);
}

// --- Direct pipes ---------------------------------------------------------------------------

TEST(kyPipeDirect, CreateWithRetryZeroGivesUpAtOnce)
{
    kyRefPointer<kyPipe> pipe(new kyPipe());
    const double start = kyTime::systemSeconds();
    // Retry 0 is taken as it stands here, unlike in a named connect, where it is raised to 2.
    EXPECT_FALSE(pipe->createPipe(pipeFreePort(), 0));
    EXPECT_LT(kyTime::systemSeconds() - start, 0.5);
    EXPECT_EQ("Pipe was created but connect failed", pipeStoredError(*pipe));
    EXPECT_TRUE(pipe->getDirectConnect());
    // A direct pipe exchanges no IDs, so a fixed text stands in for the remote one.
    EXPECT_EQ("Remote Port", kyTestSupport::text(pipe->getRemotePipeID()));

    kyRefPointer<kyPipe> stopped(new kyPipe());
    stopped->stopConnecting();
    EXPECT_FALSE(stopped->createPipe(pipeFreePort(), 20));
    // A stopped createPipe stores no error, in contrast to the one above that ran out of retries.
    EXPECT_EQ("", pipeStoredError(*stopped));
}

TEST(kyPipeDirect, OpenWithoutInterfaceConnectsAndAClosedPortFailsQuietly)
{
    PipeDirectPair pair;
    ASSERT_TRUE(pair.connected);
    EXPECT_TRUE(pair.client->getDirectConnect());
    EXPECT_EQ("", kyTestSupport::text(pair.client->getInterface()));
    EXPECT_EQ("Remote Port", kyTestSupport::text(pair.client->getRemotePipeID()));
    // The pair's other tests mostly write from the server; this checks the direction from the
    // client.
    EXPECT_EQ(2u, pipeWrite(*pair.client, "hi"));
    EXPECT_EQ("hi", pipeRead(*pair.server, 2));

    kyRefPointer<kyPipe> pipe(new kyPipe());
    EXPECT_FALSE(pipe->openPipe(kyString("127.0.0.1"), pipeFreePort(), 2, kyString("127.0.0.1")));
    // An opener that finds a closed port returns false but stores nothing, so the return value is
    // the only sign.
    EXPECT_EQ("", pipeStoredError(*pipe));
}

TEST(kyPipeDirect, ConnectingAConnectedPipeClosesTheOldConnectionFirst)
{
    PipeDirectPair pair;
    ASSERT_TRUE(pair.connected);
    // The client opens another direct pipe: its first peer sees the end of
    // its stream.
    kyRefPointer<kyPipe> other(new kyPipe());
    const unsigned short port = pipeFreePort();
    std::atomic<bool> accepted{false};
    std::thread listen([&] { accepted = other->createPipe(port, 50); });
    EXPECT_TRUE(pair.client->openPipe(kyString("127.0.0.1"), port, 50, kyString()));
    listen.join();
    ASSERT_TRUE(accepted);
    unsigned char byte;
    // The old connection was closed when the client opened the new one, so this waiting read ends
    // with 0 and does not hang.
    EXPECT_EQ(0u, pair.server->readPipe(&byte, 1, true));
    EXPECT_EQ(3u, pipeWrite(*pair.client, "new"));
    EXPECT_EQ("new", pipeRead(*other, 3));

    // The same for createPipe (here with no time to accept anything).
    EXPECT_FALSE(other->createPipe(pipeFreePort(), 0));
    EXPECT_EQ(0u, pair.client->readPipe(&byte, 1, true));

    // And for a named connect of a connected pipe.
    const std::string name = pipeTestName("reconnect");
    auto peer = pipePeer("create", name);
    // A new pair is needed because the connections of the first have been closed by the steps
    // above.
    PipeDirectPair second;
    ASSERT_TRUE(second.connected);
    EXPECT_TRUE(second.client->connect(pipeText(name), false, KY_PIPE_CONNECTION_LOCAL, 30, kyString()));
    EXPECT_EQ(0u, second.server->readPipe(&byte, 1, true));
    // A named connect also turns off the direct mode left over from the pair.
    EXPECT_FALSE(second.client->getDirectConnect());
}

// --- One side dies ----------------------------------------------------------------------------

/// Whether bytes hold the sequence i % 251 from their first byte on; the
/// index of the first wrong byte in wrongAt.
bool pipeSequenceHolds(const std::vector<unsigned char>& bytes, size_t& wrongAt)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats after 251 bytes, which does not divide the usual power-of-two block
        // sizes, so a lost or repeated block shifts it. A missing block of 4096 bytes moves it by
        // 4096 - 16 * 251 = 80. On success wrongAt keeps the caller's value.
        if (bytes[i] != static_cast<unsigned char>(i % 251u)) {
            wrongAt = i;
            return false;
        }
    }
    return true;
}

TEST(kyPipeDeath, AKilledPeersBytesAllArriveInOrderBeforeOneTerminate)
{
    // 6 MiB, that is 6291456 bytes, which takes many separate deliveries to the collector.
    const unsigned int total = 6u << 20;
    const std::string name = pipeTestName("stream");
    PipeCreatorThread creator;
    creator.start(name);
    auto peer = pipePeer("stream", name, std::to_string(total));
    ASSERT_EQ("connected", peer->readWord());
    ASSERT_TRUE(creator.result());
    kyPipe& pipe = *creator.pipe;
    PipeCollector collector;
    collector.subscribe(&pipe);
    ASSERT_TRUE(pipe.run(true));
    // The peer reports this once it has written everything. Killing it earlier would lose bytes
    // that never left the process, and the full count could not be expected.
    ASSERT_EQ("written", peer->readWord());
    peer->kill();
    ASSERT_TRUE(collector.terminated.waitFor());
    // Copied as soon as the terminate has come, so bytes delivered after it would show up as
    // missing.
    const std::vector<unsigned char> bytes = collector.bytes();
    EXPECT_EQ(total, bytes.size());
    size_t wrongAt = 0;
    EXPECT_TRUE(pipeSequenceHolds(bytes, wrongAt)) << "byte " << wrongAt;
    EXPECT_EQ(1, collector.terminates());
    EXPECT_FALSE(pipe.isConnected());
}

TEST(kyPipeDeath, BytesReceivedBeforeAResetAreDeliveredBeforeTheTerminate)
{
    const unsigned int total = 60000;
    const std::string name = pipeTestName("reset");
    PipeCreatorThread creator;
    creator.start(name);
    auto peer = pipePeer("stream", name, std::to_string(total));
    ASSERT_EQ("connected", peer->readWord());
    ASSERT_TRUE(creator.result());
    kyPipe& pipe = *creator.pipe;
    ASSERT_EQ("written", peer->readWord());
    // Every byte waits here; bytes the peer never reads make its system
    // reset the connection when it dies.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return pipe.pendingBytes() == total; }));
    // The peer will not read these bytes. A system that closes a TCP connection with unread data
    // sends a reset in place of a normal end.
    EXPECT_EQ(7u, pipeWrite(pipe, "unread!"));
    peer->kill();
    // The loss has not been noticed, because nothing has read from the pipe since the kill.
    EXPECT_TRUE(pipe.isConnected());
    PipeCollector collector;
    collector.subscribe(&pipe);
    // Started only now, so the reader meets the stored bytes and the reset together and must
    // deliver the bytes first.
    ASSERT_TRUE(pipe.run(true));
    ASSERT_TRUE(collector.terminated.waitFor());
    const std::vector<unsigned char> bytes = collector.bytes();
    EXPECT_EQ(total, bytes.size());
    size_t wrongAt = 0;
    EXPECT_TRUE(pipeSequenceHolds(bytes, wrongAt)) << "byte " << wrongAt;
    EXPECT_EQ(1, collector.terminates());
}

TEST(kyPipeDeath, WritesToAKilledPeerReturnZeroAndSetTheError)
{
    const std::string name = pipeTestName("victim");
    PipeCreatorThread creator;
    creator.start(name);
    auto peer = pipePeer("sink", name);
    ASSERT_EQ("connected", peer->readWord());
    ASSERT_TRUE(creator.result());
    kyPipe& pipe = *creator.pipe;
    peer->kill();
    std::vector<unsigned char> block(65536, 0x5A);
    unsigned int result = 1;
    // The first writes after the kill may still succeed, since they only go into the system's
    // buffer. The loop goes on until a write returns 0, with 1000 rounds as its limit.
    for (int i = 0; i < 1000 && result != 0; ++i)
        result = pipe.writePipe(block.data(), static_cast<unsigned int>(block.size()));
    EXPECT_EQ(0u, result);
    EXPECT_FALSE(pipe.isConnected());
    EXPECT_TRUE(pipe.hasError());
    EXPECT_EQ("Lost Pipe Connection", kyTestSupport::text(pipe.getError()));
    // After the loss a further write returns 0 as well, even for a single byte.
    EXPECT_EQ(0u, pipe.writePipe(block.data(), 1));
}

TEST(kyPipeDeath, AutoReConnectFindsANewPeerAndKeepsItsSubscribers)
{
    const std::string name = pipeTestName("auto");
    auto first = pipePeer("create", name);
    kyRefPointer<kyPipe> pipe(new kyPipe());
    ASSERT_TRUE(pipe->connect(pipeText(name), false, KY_PIPE_CONNECTION_LOCAL, 30, kyString("auto=yes")));
    std::string rest;
    ASSERT_EQ("connected", first->readWord(&rest));
    // Kept to prove later that the pipe found a different creator.
    const std::string firstCreator = kyTestSupport::text(pipe->getRemotePipeID());
    PipeCollector collector;
    collector.subscribe(pipe.get());
    ASSERT_TRUE(pipe->run(true));
    pipeWrite(*pipe, "one");
    ASSERT_TRUE(kyTestSupport::eventually([&] { return collector.text() == "one"; }));

    first->kill();
    auto second = pipePeer("create", name);
    // The new peer reports its connection first, so isConnected below cannot be the old state of
    // the killed one.
    ASSERT_EQ("connected", second->readWord());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return pipe->isConnected(); }));
    EXPECT_NE(firstCreator, kyTestSupport::text(pipe->getRemotePipeID()));
    pipeWrite(*pipe, "two");
    // The collector was not subscribed again, so "onetwo" shows that the subscription outlived the
    // old connection.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return collector.text() == "onetwo"; }));
    // With auto on, a lost connection is not reported as a terminate; the one counted below comes
    // from the stop.
    EXPECT_EQ(0, collector.terminates());
    pipe->stop(true);
    EXPECT_EQ(1, collector.terminates());
}

TEST(kyPipeDeath, ACreatorWithAutoReConnectOpensAndLeavesTheOtherProcesssPortAlone)
{
    const std::string name = pipeTestName("autoCreator");
    PipeCreatorThread creator;
    // The third argument carries the options, so this creator will look for a new peer after a
    // loss.
    creator.start(name, 30, "auto=yes");
    auto first = pipePeer("open", name);
    ASSERT_EQ("connected", first->readWord());
    ASSERT_TRUE(creator.result());
    kyPipe& pipe = *creator.pipe;
    PipeCollector collector;
    collector.subscribe(&pipe);
    ASSERT_TRUE(pipe.run(true));
    first->kill();
    // The lost connection is replaced by the opener procedure.
    auto second = pipePeer("create", name);
    std::string rest;
    ASSERT_EQ("connected", second->readWord(&rest));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return pipe.isConnected(); }));
    // Takes the number after the space, the port the other process opened for this connection.
    const unsigned short port = static_cast<unsigned short>(std::stoi(rest.substr(rest.find(' ') + 1)));
    EXPECT_EQ(port, pipe.getPipePort());
    pipeWrite(pipe, "again");
    ASSERT_TRUE(kyTestSupport::eventually([&] { return collector.text() == "again"; }));
    pipe.stop(true);
    // That port is the other process's: a disconnect does not put it into
    // this process's pool.
    pipe.disconnect(false);
    // The number stays after the disconnect, unlike the port of a creator, which becomes 0 when it
    // is given back to the pool.
    EXPECT_EQ(port, pipe.getPipePort());
}

// --- A peer written from the datagram tables ----------------------------------------------------

std::unique_ptr<PipePeerProcess> pipePythonPeer(const std::string& role, const std::string& name)
{
    // The peer does not use kyPipe, so these tests check the datagrams themselves; two kyPipe ends
    // could agree on the same mistake.
    return std::unique_ptr<PipePeerProcess>(
        new PipePeerProcess({"python3", KY_PIPE_PYTHON_PEER, role, name}, true));
}

TEST(kyPipePython, HandshakesWithOurCreator)
{
    const std::string name = pipeTestName("pyOpen");
    PipeCreatorThread creator;
    creator.start(name);
    auto peer = pipePythonPeer("open", name);
    ASSERT_TRUE(peer->started());
    ASSERT_TRUE(creator.result());
    // Exactly the twelve bytes of the greeting, which the Python side sends first.
    EXPECT_EQ("python-hello", pipeRead(*creator.pipe, 12));
    pipeWrite(*creator.pipe, "ok");
    std::string rest;
    // The peer prints the bytes it got after the word, which proves the direction from this
    // process to Python.
    EXPECT_EQ("received", peer->readWord(&rest));
    EXPECT_EQ("ok", rest);
    EXPECT_EQ(0, peer->wait());
}

TEST(kyPipePython, HandshakesWithOurOpener)
{
    const std::string name = pipeTestName("pyCreate");
    auto peer = pipePythonPeer("create", name);
    ASSERT_TRUE(peer->started());
    // The peer says that it is waiting before the opener starts, so the opener's first request can
    // already be answered.
    ASSERT_EQ("waiting", peer->readWord());
    kyRefPointer<kyPipe> pipe(new kyPipe());
    ASSERT_TRUE(pipe->connect(pipeText(name), false, KY_PIPE_CONNECTION_LOCAL, 30, kyString()));
    pipeWrite(*pipe, "hello");
    std::string rest;
    EXPECT_EQ("received", peer->readWord(&rest));
    EXPECT_EQ("hello", rest);
    EXPECT_EQ("python-ack", pipeRead(*pipe, 10));
    EXPECT_EQ(0, peer->wait());
}

// --- "pipe:" URLs ------------------------------------------------------------------------------------

TEST(kyPipeURL, WithoutAutoAFailedConnectIsReported)
{
    const std::string name = pipeTestName("urlNobody");
    // Filled by the call below when it fails, together with the error type.
    kyString error;
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    kySerializeAdapter* adapter = kySerializeAdapter::getURLAdapter(
        pipeText("pipe:" + name + "?nic=127.0.0.1&retry=3"), KY_SERIALIZE_INPUT_OUTPUT, KY_ADAPTER_FLAG_QUIET,
        kyString(), &error, &type);
    // Without auto a failed connect gives no adapter at all, so there is nothing to release.
    EXPECT_EQ(nullptr, adapter);
    EXPECT_EQ(KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED, type);
    // The message holds the bare name, with the options of the URL removed.
    EXPECT_EQ("Could not connect to pipe '" + name + "'", kyTestSupport::text(error));
}

TEST(kyPipeURL, WithoutAutoTheConnectedPipeHasNoThread)
{
    const std::string name = pipeTestName("urlPeer");
    auto peer = pipePeer("create", name);
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        pipeText("pipe:" + name + "?nic=127.0.0.1"), KY_SERIALIZE_INPUT_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    ASSERT_TRUE(adapter.valid());
    // The factory returns the general adapter type, and the checks of connection and thread need
    // the pipe itself.
    kyPipe* pipe = dynamic_cast<kyPipe*>(adapter.get());
    ASSERT_NE(nullptr, pipe);
    EXPECT_TRUE(pipe->isConnected());
    // No reader thread means that nobody else takes the bytes, so the test can read the echo
    // itself.
    EXPECT_FALSE(pipe->isRunning());
    EXPECT_EQ(KY_PIPE_CONNECTION_NIC, pipe->getConnectionKind());
    EXPECT_EQ(name, kyTestSupport::text(adapter->getName()));
    adapter->write(reinterpret_cast<const unsigned char*>("url"), 3);
    EXPECT_EQ("url", pipeRead(*pipe, 3));
}

TEST(kyPipeURL, WithAutoThePipeComesBackUnconnectedWithItsThreadRunning)
{
    const std::string name = pipeTestName("urlAuto");
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        pipeText("pipe:" + name + "?auto=yes&nic=127.0.0.1"), KY_SERIALIZE_INPUT_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    ASSERT_TRUE(adapter.valid());
    kyPipe* pipe = dynamic_cast<kyPipe*>(adapter.get());
    ASSERT_NE(nullptr, pipe);
    // The peer has not been started, so the adapter must have come back without waiting for a
    // connection.
    EXPECT_FALSE(pipe->isConnected());
    EXPECT_TRUE(pipe->isRunning());
    EXPECT_TRUE(pipe->getAutoReConnect());
    // The thread connects once a creator waits under the name.
    PipeCollector collector;
    // The collector is declared after the adapter and so is destroyed before it, leaving the pipe
    // while the pipe still exists.
    collector.subscribe(pipe);
    auto peer = pipePeer("create", name);
    ASSERT_EQ("connected", peer->readWord());
    ASSERT_TRUE(kyTestSupport::eventually([&] { return pipe->isConnected(); }));
    pipeWrite(*pipe, "late");
    // Delivery runs on the thread the factory started; the test calls neither run nor connect.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return collector.text() == "late"; }));
}

} // namespace
