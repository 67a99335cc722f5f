#include "kySocket.h"

#include "kyError.h"
#include "kyHostInfo.h"
#include "kyNetNamespace.h"
#include "kyTestSupport.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Views the text as unsigned bytes without copying it, so the text must stay alive for as long as
// the result is used.
const unsigned char* bytes(const char* s)
{
    return reinterpret_cast<const unsigned char*>(s);
}

// Counts up to the first zero byte and leaves that byte out, so it suits plain text but not data
// with zeros inside.
unsigned int length(const char* s)
{
    return static_cast<unsigned int>(std::string(s).size());
}

// Port 0 lets the system pick a free port at bind; getBindAddress() then tells the chosen one.
// This keeps tests from colliding on fixed ports.
kySocketAddress loopback(unsigned short port)
{
    return kySocketAddress(kyHostAddress(127, 0, 0, 1), port);
}

/// A datagram socket bound to 127.0.0.1 on a port the system chooses.
std::unique_ptr<kySocket> datagramSocket()
{
    // The ASSERT macros return without a value and cannot be used in a function that returns the
    // socket. A failed EXPECT is recorded, and the test goes on with the socket as it is.
    std::unique_ptr<kySocket> socket(new kySocket);
    EXPECT_TRUE(socket->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM));
    EXPECT_TRUE(socket->bind(loopback(0)));
    return socket;
}

/// A listening stream socket on 127.0.0.1, a client connected to it and the
/// accepted end.
struct Connection
{
    // Members are destroyed in reverse order, so after the destructor body has closed the client,
    // the server goes before the listener.
    kySocket listener;
    kySocket client;
    std::unique_ptr<kySocket> server;

    // One thread can do both sides: the system completes the handshake for a listening socket by
    // itself and queues the connection until accept() takes it. The order matters, as the client
    // needs the port that bind() obtained and a listener that already listens.
    Connection()
    {
        EXPECT_TRUE(listener.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
        EXPECT_TRUE(listener.bind(loopback(0)));
        EXPECT_TRUE(listener.listen(0));
        EXPECT_TRUE(client.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
        EXPECT_TRUE(client.connect(listener.getBindAddress()));
        // The accepted socket comes as a raw pointer and is owned by server from here on. A failed
        // accept leaves server null, which is why tests check it before they use it.
        server.reset(listener.accept());
        EXPECT_NE(server, nullptr);
    }
    /// The client goes first, without waiting, so that the server's drain
    /// sees its end at once.
    ~Connection() { client.close(false); }
};

/// Reads exactly n bytes from a stream socket.
std::string receiveAll(kySocket& socket, unsigned int n)
{
    // A stream has no message borders, so one receive may give fewer bytes than the peer sent; the
    // loop goes on until n bytes are together.
    std::string all;
    unsigned char buffer[256];
    while (all.size() < n) {
        // The request is cut to what is still missing. With n = 300 and 256 bytes read, the next
        // call asks for 44, so bytes beyond n stay in the socket for a later read.
        const int got = socket.receive(buffer, sizeof(buffer) < n - all.size() ? sizeof(buffer) : n - all.size());
        // Both the end of the stream (0) and a failure (-1) stop the loop. The caller then gets a
        // short string, and its comparison fails instead of the test hanging.
        if (got <= 0)
            break;
        all.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    return all;
}

/// Keeps every "NetData" notification: its text, sender address and the
/// notification's sender key, and the thread it arrived on.
class NetDataSubscriber : public kyNotifyInterface
{
public:
    // Holds copies instead of pointers into the message, so an item stays usable after the
    // notification has returned.
    struct Item
    {
        std::string command;
        std::string data;
        kySocketAddress address;
        unsigned long long sender;
        unsigned int thread;
    };

    // Leaving has to happen here, while m_mutex and m_items still exist; the base class destructor
    // runs only after they are gone.
    ~NetDataSubscriber() override { leaveAllMasters(); }

    // May run on a pool thread while the test thread reads the list, so the list is changed under
    // the mutex. The static_cast checks nothing: subscribe this class only to senders whose
    // message data is a kyNetData.
    void onNotify(kyNotifyManager*, kyRefPointer<kyNotifyMessage>& message, unsigned long long sender) override
    {
        kyNetData* data = static_cast<kyNetData*>(message->getData());
        kyDynamicArray<unsigned char>& array = data->data.getData();
        std::lock_guard<std::mutex> guard(m_mutex);
        // The text is built from pointer and size, so zero bytes inside the data are kept. The
        // thread number is taken here because this code runs on the delivering thread.
        m_items.push_back(Item{message->getCommand().getString(),
                               std::string(reinterpret_cast<const char*>(array.getData()), array.getSize()),
                               data->address, sender, kyThread::getThreadID()});
    }

    // Gives a copy made under the lock, so the caller can walk it while further notifications are
    // added.
    std::vector<Item> items()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_items.size();
    }

private:
    // Guards m_items, which is written by the notifying thread and read by the test thread.
    std::mutex m_mutex;
    std::vector<Item> m_items;
};

unsigned long long senderKey(kySocket& socket)
{
    // The cast to kyTypeInterface comes before the conversion to a number, because a base part can
    // lie at another address than the whole object. Leaving it out could give a key that differs
    // from the sender passed to onNotify.
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(static_cast<kyTypeInterface*>(&socket)));
}

/// Waits until the datagram socket has a datagram waiting.
void waitForDatagram(kySocket& socket)
{
    // Shows that at least one datagram is there. After two sends it does not prove that the second
    // has arrived, so tests wait again before they read that one.
    EXPECT_TRUE(socket.isReadyToReceive(5000));
}

// --- State, texts and errors -------------------------------------------------

TEST(kySocket, NewSocketIsClosedAndAnswersWithoutTheSystem)
{
    kySocket socket;
    EXPECT_EQ(socket.getSocketType(), KY_SOCKET_TYPE_NONE);
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_NONE);
    EXPECT_TRUE(socket.isBlocking());
    EXPECT_FALSE(socket.getStopTickerOnFirstRecieve());
    EXPECT_FALSE(socket.getCloseOnNoDataInRead());
    // This starting size is the limit that BufferedReceiveIsBoundByTheBufferStorage exceeds by one
    // byte.
    EXPECT_EQ(socket.getReceiveBufferSize(), 1000u);
    EXPECT_FALSE(socket.isActive());
    EXPECT_EQ(socket.getPendingBytes(), 0u);
    EXPECT_EQ(socket.bufferGetPendingBytes(), 0u);
    EXPECT_EQ(socket.getBindAddress().getPort(), 0);
    // An unbound socket answers with the local host and port 0 instead of an address without
    // bytes.
    EXPECT_EQ(socket.getBindAddress().getHostAddress(), getLocalHostAddress());
    EXPECT_EQ(std::string(socket.getType()->getName()), "kySocket");
    EXPECT_EQ(socket.getType()->getParent(), nullptr);
    // The closed state is tested before the option number: 14 gives the same text here, while an
    // open socket refuses it as an unknown option.
    for (int option = 0; option <= 14; ++option) {
        EXPECT_FALSE(socket.setOption(static_cast<kySocketOption>(option), kyDynamicType(1.0)));
        kyDynamicTypeError value(socket.getOption(static_cast<kySocketOption>(option)));
        EXPECT_TRUE(value.is("error"));
        EXPECT_EQ(kyTestSupport::text(value.getError()), "kySocket not created") << option;
    }
    // None of them recorded anything.
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_NONE);
    // The tick of a socket that was never created does nothing.
    NetDataSubscriber subscriber;
    // The subscriber is declared after the socket and is therefore destroyed first, while the
    // socket it is subscribed to still exists.
    subscriber.subscribe(&socket);
    socket.poll();
    EXPECT_EQ(subscriber.count(), 0u);
}

TEST(kySocket, OperationsOnAClosedSocketRecordAnInvalidDescriptor)
{
    kySocket socket;
    // The change fails without a descriptor, so the flag keeps its old value; unlike setOption()
    // on a closed socket, this call records an error.
    socket.setBlocking(false);
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_INVALID_DESCRIPTOR);
    EXPECT_TRUE(socket.isBlocking());
    unsigned char buffer[4];
    // Cleared before each call, so that the error seen afterwards comes from that call and not
    // from the one before.
    socket.clearSocketError();
    EXPECT_EQ(socket.receive(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_INVALID_DESCRIPTOR);
    socket.clearSocketError();
    EXPECT_FALSE(socket.isReadyToReceive(0));
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_INVALID_DESCRIPTOR);
    // close on a closed socket only resets the error and the blocking flag.
    socket.close(true);
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_NONE);
    EXPECT_EQ(socket.getSocketType(), KY_SOCKET_TYPE_NONE);
}

TEST(kySocket, ErrorTexts)
{
    // Ties each text to the number of its error, so moving an enum value shows up here. The
    // numbers 1, 2, 7 to 9, 28 and -1 share the general text, and 0 gives the same text as 26.
    static const struct
    {
        int error;
        const char* text;
    } rows[] = {
        {0, "kySocket error: Operation aborted"},
        {1, "kySocket error: Unknown socket error"},
        {2, "kySocket error: Unknown socket error"},
        {3, "kySocket error: Protocol family is not supported"},
        {4, "kySocket error: Address family is not supported"},
        {5, "kySocket error: Permission denied"},
        {6, "kySocket error: Protocol not supported in domain"},
        {7, "kySocket error: Unknown socket error"},
        {8, "kySocket error: Unknown socket error"},
        {9, "kySocket error: Unknown socket error"},
        {10, "kySocket error: Socket not configured or active"},
        {11, "kySocket error: Host not reachable"},
        {12, "kySocket error: Network not reachable"},
        {13, "kySocket error: Option unknown at the level indicated"},
        {14, "kySocket error: Invalid descriptor"},
        {15, "kySocket error: Invalid argument"},
        {16, "kySocket error: Address already in use"},
        {17, "kySocket error: Cannot assign requested address"},
        {18, "kySocket error: Is already connected"},
        {19, "kySocket error: Is not connected"},
        {20, "kySocket error: Connection was reset"},
        {21, "kySocket error: Connection was aborted"},
        {22, "kySocket error: Connection was refused"},
        {23, "kySocket error: Connection timed out"},
        {24, "kySocket error: Operation would block"},
        {25, "kySocket error: Message was truncated"},
        {26, "kySocket error: Operation aborted"},
        {27, "kySocket error: No such device"},
        {28, "kySocket error: Unknown socket error"},
        {-1, "kySocket error: Unknown socket error"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kyTestSupport::text(kySocket::getSocketErrorText(static_cast<kySocketError>(row.error))), row.text) << row.error;
}

TEST(kySocket, SystemErrorsAreTranslatedAndThrownOnlyWhenAsked)
{
    // A port that nobody listens on: bound once by the system's choice, then freed.
    unsigned short freePort = 0;
    {
        // The inner block ends the probe's life before the first connect, which gives the port
        // back to the system.
        kySocket probe;
        ASSERT_TRUE(probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
        ASSERT_TRUE(probe.bind(loopback(0)));
        freePort = probe.getBindAddress().getPort();
    }
    kySocket socket;
    ASSERT_TRUE(socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    // Loopback answers a connect to a port without a listener with a refusal at once, so no
    // timeout is involved.
    EXPECT_FALSE(socket.connect(loopback(freePort)));
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_CONNECTION_REFUSED);
    // The connect address stays the default after a failure.
    EXPECT_EQ(socket.getConnectAddress().getPort(), 0);
    // The system error is cleared once it is recorded.
    EXPECT_EQ(kyGetLastSysError(), 0);

    // With exceptions the text is thrown after the error is stored.
    ASSERT_TRUE(socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    socket.useExceptions(true);
    // Stays empty if nothing is thrown, so the comparison after the block also fails when the
    // exception is missing.
    std::string thrown;
    try {
        socket.connect(loopback(freePort));
    } catch (const kyWarningError& e) {
        thrown = e.getErrorString().getString();
    }
    EXPECT_EQ(thrown, "kySocket error: Connection was refused");
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_CONNECTION_REFUSED);
    // Errors stored directly never throw.
    EXPECT_NO_THROW(socket.setSocketError(KY_SOCKET_ERROR_NO_DATA_IN_READ));
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_NO_DATA_IN_READ);
    // Exceptions are still switched on here. The refused option number is recorded without a
    // throw; an exception would leave the test body and fail it.
    EXPECT_FALSE(socket.setOption(KY_SOCKET_OPTION_RESERVED, kyDynamicType(1.0)));
    EXPECT_EQ(socket.getSocketError(), KY_SOCKET_ERROR_UNKNOWN_OPTION);
    socket.setSocketError(KY_SOCKET_ERROR_NONE);
    EXPECT_FALSE(socket.hasSocketError());
}

TEST(kySocket, BusyPortAndFamiliesTheSystemLacks)
{
    kySocket first;
    ASSERT_TRUE(first.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    ASSERT_TRUE(first.bind(loopback(0)));
    // Listening keeps the port taken for the bind that follows, which uses the address with the
    // real port and not the port 0 that was asked for.
    ASSERT_TRUE(first.listen(1));
    kySocket second;
    ASSERT_TRUE(second.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    EXPECT_FALSE(second.bind(first.getBindAddress()));
    EXPECT_EQ(second.getSocketError(), KY_SOCKET_ERROR_ADDRESS_IN_USE);
    // A failed bind leaves the default address (local host, port 0).
    EXPECT_EQ(second.getBindAddress().getPort(), 0);

    // The infrared family is gone: the open fails and keeps the earlier type.
    kySocket infrared;
    EXPECT_FALSE(infrared.create(KY_SOCKET_FAMILY_IRDA, KY_SOCKET_TYPE_DATAGRAM));
    EXPECT_EQ(infrared.getSocketError(), KY_SOCKET_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(infrared.getSocketType(), KY_SOCKET_TYPE_NONE);
    EXPECT_TRUE(infrared.isBlocking());
}

// --- Transfer --------------------------------------------------------------

TEST(kySocket, StreamExchangeOnLoopback)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    EXPECT_EQ(c.server->getSocketType(), KY_SOCKET_TYPE_STREAM);
    // An accepted socket has the listener's address as its local one. Its connect address is the
    // client, whose port the system chose, so only the host is compared below.
    EXPECT_TRUE(c.server->isBindTo(c.listener.getBindAddress()));
    EXPECT_TRUE(c.client.isConnectedTo(c.listener.getBindAddress()));
    EXPECT_NE(c.listener.getBindAddress().getPort(), 0);
    EXPECT_EQ(c.server->getConnectAddress().getHostAddress(), kyHostAddress(127, 0, 0, 1));

    EXPECT_EQ(c.client.send(bytes("hello"), 5), 5);
    EXPECT_EQ(receiveAll(*c.server, 5), "hello");
    EXPECT_EQ(c.server->send(bytes("back"), 4), 4);
    // A connection names no sender: the peer is the connect address.
    ASSERT_TRUE(c.client.isReadyToReceive(5000));
    // Starts without any bytes, so the equality below can hold only if receiveFrom() fills the
    // address in, although a stream delivers no sender with the data.
    kySocketAddress from(nullptr, 0);
    unsigned char buffer[16];
    EXPECT_EQ(c.client.receiveFrom(from, buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "back");
    EXPECT_EQ(from, c.client.getConnectAddress());
    EXPECT_TRUE(c.client.isReadyToSend(0));

    // Accepting on a socket that does not listen fails and answers null.
    kySocket idle;
    ASSERT_TRUE(idle.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    // The null result needs no clean-up, whereas a successful accept() hands over a socket the
    // caller must delete.
    EXPECT_EQ(idle.accept(), nullptr);
    EXPECT_EQ(idle.getSocketError(), KY_SOCKET_ERROR_INVALID_ARGUMENT);
}

TEST(kySocket, DatagramExchangeReportsSenderAndTruncation)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> b = datagramSocket();
    EXPECT_EQ(a->sendTo(b->getBindAddress(), bytes("ping"), 4), 4);
    waitForDatagram(*b);
    // The size of the waiting datagram can be asked without taking it; the receive that follows
    // still gets all four bytes.
    EXPECT_EQ(b->getPendingBytes(), 4u);
    kySocketAddress from(nullptr, 0);
    unsigned char buffer[64];
    EXPECT_EQ(b->receiveFrom(from, buffer, sizeof(buffer)), 4);
    EXPECT_EQ(from, a->getBindAddress());
    EXPECT_EQ(from.getLength(), 16u);

    // A datagram larger than the receive is consumed and reported as cut.
    EXPECT_EQ(a->sendTo(b->getBindAddress(), bytes("0123456789"), 10), 10);
    EXPECT_EQ(a->sendTo(b->getBindAddress(), bytes("next"), 4), 4);
    waitForDatagram(*b);
    // Four of the ten bytes would fit. A datagram cannot be read in parts, so the other six are
    // lost and the call answers -1, not 4. The next receive therefore starts at "next".
    EXPECT_EQ(b->receiveFrom(from, buffer, 4), -1);
    EXPECT_EQ(b->getSocketError(), KY_SOCKET_ERROR_MESSAGE_TRUNCATED);
    EXPECT_EQ(from, a->getBindAddress()); // unchanged by the failure
    b->clearSocketError();
    waitForDatagram(*b);
    EXPECT_EQ(b->receive(buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "next");
}

TEST(kySocket, SendToAClosedPeerFailsWithoutEndingTheProcess)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    c.server->close(false);
    // The peer's end arrives first; sends then fail once its reset is back.
    ASSERT_TRUE(c.client.isReadyToReceive(5000));
    unsigned char buffer[8];
    // A result of 0 is the end of the stream, not an error; the client's own sending side is still
    // open after it.
    EXPECT_EQ(c.client.receive(buffer, sizeof(buffer)), 0);
    int result = 0;
    // The first send can succeed, because the system accepts the bytes before the peer's reset
    // comes back. The wait after a successful send gives the reset time to arrive, and 200 rounds
    // keep the loop from running without end.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = c.client.send(bytes("data"), 4);
        if (result >= 0)
            c.client.isReadyToReceive(50);
    }
    // Reaching this line is part of the test: by default a send on a broken connection raises
    // SIGPIPE, which would end the whole process.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_CONNECTION_RESET);
}

TEST(kySocket, ReceiveTimeOutIsATimedOutError)
{
    std::unique_ptr<kySocket> socket = datagramSocket();
    // Nobody sends to this socket, so without a timeout the blocking receive below would never
    // return.
    EXPECT_TRUE(socket->setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(30.0)));
    unsigned char buffer[4];
    EXPECT_EQ(socket->receive(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(socket->getSocketError(), KY_SOCKET_ERROR_TIMED_OUT);
    // Without blocking the same receive would block.
    socket->clearSocketError();
    // The timeout is still set, yet the error changes. The system reports both cases with the same
    // error number, EAGAIN, so the two results have to be told apart by more than that number.
    socket->setBlocking(false);
    EXPECT_FALSE(socket->isBlocking());
    EXPECT_EQ(socket->receive(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(socket->getSocketError(), KY_SOCKET_ERROR_WOULD_BLOCK);
}

TEST(kySocket, DescriptorAboveTheSelectLimitWorks)
{
    // select() works only with descriptors below FD_SETSIZE, 1024 on Linux. Sockets numbered above
    // it show that readiness checks and ticks do not depend on that limit.
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1200) {
        struct rlimit raised = limit;
        // Raises the soft limit, which needs no special rights up to the hard limit. A hard limit
        // of 4096 gives 1200; one of 1000 gives 1000, and the test is then skipped below.
        raised.rlim_cur = limit.rlim_max < 1200 ? limit.rlim_max : 1200;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    struct rlimit now;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    if (now.rlim_cur < 1100)
        GTEST_SKIP() << "the process may not open 1,100 descriptors";
    // Fill every free descriptor up to 1,050 so that the sockets get higher ones.
    std::vector<int> fillers;
    for (;;) {
        // open() returns the lowest free number, so the loop closes every gap from below. The one
        // that reaches 1050 is closed again, and the next socket gets 1050 or higher.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd >= 1050) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    {
        // The sockets and the subscriber live in this inner block, so they are gone before the
        // fillers are closed and the old limit is put back.
        std::unique_ptr<kySocket> a = datagramSocket();
        std::unique_ptr<kySocket> b = datagramSocket();
        NetDataSubscriber subscriber;
        subscriber.subscribe(b.get());
        EXPECT_EQ(a->sendTo(b->getBindAddress(), bytes("high"), 4), 4);
        EXPECT_TRUE(b->isReadyToReceive(5000));
        EXPECT_TRUE(b->isReadyToSend(0));
        b->poll();
        ASSERT_EQ(subscriber.count(), 1u);
        EXPECT_EQ(subscriber.items()[0].data, "high");
        EXPECT_FALSE(b->hasSocketError());
    }
    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// --- Buffered receive --------------------------------------------------------

TEST(kySocket, BufferedReceiveKeepsSendersApartAndKeepsTheRest)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> b = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    EXPECT_EQ(a->sendTo(r->getBindAddress(), bytes("aaaaaa"), 6), 6);
    waitForDatagram(*r);
    EXPECT_EQ(b->sendTo(r->getBindAddress(), bytes("bbbb"), 4), 4);

    kySocketAddress from(nullptr, 0);
    unsigned char buffer[16] = {};
    // Part of A's datagram; the rest stays buffered with A as its sender.
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "aa");
    EXPECT_EQ(from, a->getBindAddress());
    // Adds both places where bytes can wait: four left from A in the buffer and four of B's
    // datagram still in the system.
    EXPECT_EQ(r->bufferGetPendingBytes(), 4u + 4u);
    // The rest of A's bytes only, although B's datagram was read meanwhile.
    waitForDatagram(*r);
    // Sixteen bytes are asked for and eight exist, but one call never mixes senders, so it stops
    // after A's four.
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 16), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "aaaa");
    EXPECT_EQ(from, a->getBindAddress());
    // B's bytes next, pushed-back bytes first, with B's sender kept.
    r->bufferPushBack(bytes("xy"), 2);
    // Two pushed-back bytes and B's four, which the previous call had already moved into the
    // buffer. Pushing back does not replace the sender kept for them.
    EXPECT_EQ(r->bufferGetPendingBytes(), 6u);
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 6), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "xybbbb");
    EXPECT_EQ(from, b->getBindAddress());

    // Two datagrams of one sender read as one stream.
    EXPECT_EQ(a->sendTo(r->getBindAddress(), bytes("123"), 3), 3);
    EXPECT_EQ(a->sendTo(r->getBindAddress(), bytes("456"), 3), 3);
    waitForDatagram(*r);
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 2), 2);
    // The first call took "12" and left "3" buffered; this one joins it with "456" to make four
    // bytes, which is allowed because the sender is the same.
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "3456");
    EXPECT_EQ(from, a->getBindAddress());
}

TEST(kySocket, BufferedReceiveFailureAfterBufferedBytesReturnsThemFirst)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    // On a blocking socket the request for ten bytes further down could wait for a datagram that
    // never comes.
    r->setBlocking(false);
    EXPECT_EQ(a->sendTo(r->getBindAddress(), bytes("abcdef"), 6), 6);
    waitForDatagram(*r);
    kySocketAddress from(nullptr, 0);
    unsigned char buffer[16] = {};
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 2), 2);
    // Four bytes are buffered; the receive for more fails (nothing waits),
    // but the call still delivers what it took, without an error yet.
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 10), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "cdef");
    EXPECT_EQ(from, a->getBindAddress());
    EXPECT_FALSE(r->hasSocketError());
    // The next call reports the failure.
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer, 10), -1);
    EXPECT_EQ(r->getSocketError(), KY_SOCKET_ERROR_WOULD_BLOCK);
    r->clearSocketError();
    EXPECT_EQ(r->bufferReceive(buffer, 10), -1);
    EXPECT_EQ(r->getSocketError(), KY_SOCKET_ERROR_WOULD_BLOCK);
}

TEST(kySocket, BufferedReceiveIsBoundByTheBufferStorage)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    // One byte more than the starting buffer size of 1000. The datagram is cut although the caller
    // offers room for 2000, because it passes through the socket's own buffer first.
    std::vector<unsigned char> big(1001, 'z');
    EXPECT_EQ(a->sendTo(r->getBindAddress(), big.data(), 1001), 1001);
    waitForDatagram(*r);
    kySocketAddress from(nullptr, 0);
    std::vector<unsigned char> buffer(2000);
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer.data(), 2000), -1);
    EXPECT_EQ(r->getSocketError(), KY_SOCKET_ERROR_MESSAGE_TRUNCATED);
    r->clearSocketError();
    r->setReceiveBufferSize(1001, 0);
    EXPECT_EQ(r->getReceiveBufferSize(), 1001u);
    // Sent again because a cut datagram is consumed by the failed receive; with room for 1001
    // bytes it now passes whole.
    EXPECT_EQ(a->sendTo(r->getBindAddress(), big.data(), 1001), 1001);
    waitForDatagram(*r);
    EXPECT_EQ(r->bufferReceiveFrom(from, buffer.data(), 2000), 1001);
}

// --- Options ---------------------------------------------------------------

TEST(kySocket, OptionsAndTheirErrors)
{
    std::unique_ptr<kySocket> socket = datagramSocket();
    struct Row
    {
        // Kept as int so that the table can also hold numbers such as 14 and -1, which are refused
        // as unknown.
        int option;
        double value;
        bool accepted;
        kySocketError error;
    };
    static const Row rows[] = {
        {KY_SOCKET_OPTION_BROADCAST, 1, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_RESERVED, 1, false, KY_SOCKET_ERROR_UNKNOWN_OPTION},
        {KY_SOCKET_OPTION_LINGER_ON, 2, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_LINGER_OFF, 0, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_KEEP_ALIVE, 1, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_REUSE_ADDRESS, 1, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_MULTICAST_TTL, 7.9, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_MULTICAST_LOOP, 0, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_RECEIVE_BUFFER, 65536, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_SEND_BUFFER, 65536, true, KY_SOCKET_ERROR_NONE},
        {KY_SOCKET_OPTION_RECEIVE_TIMEOUT, 250, true, KY_SOCKET_ERROR_NONE},
        {14, 1, false, KY_SOCKET_ERROR_UNKNOWN_OPTION},
        {-1, 1, false, KY_SOCKET_ERROR_UNKNOWN_OPTION},
    };
    for (const Row& row : rows) {
        // Errors stay recorded, so without this a refused row would make the accepted rows after
        // it fail.
        socket->clearSocketError();
        EXPECT_EQ(socket->setOption(static_cast<kySocketOption>(row.option), kyDynamicType(row.value)), row.accepted)
            << row.option;
        EXPECT_EQ(socket->getSocketError(), row.error) << row.option;
    }
    // The readable options give their numbers (the time to live cut to 7).
    socket->clearSocketError();
    EXPECT_EQ(socket->getOption(KY_SOCKET_OPTION_MULTICAST_TTL).getNumber(), 7.0);
    // Compared with at least, since the system may grant more than was asked: Linux doubles the
    // requested size for its own bookkeeping.
    EXPECT_GE(socket->getOption(KY_SOCKET_OPTION_RECEIVE_BUFFER).getNumber(), 65536.0);
    EXPECT_GT(socket->getOption(KY_SOCKET_OPTION_SEND_BUFFER).getNumber(), 0.0);
    EXPECT_FALSE(socket->hasSocketError());

    struct Refusal
    {
        int option;
        kySocketError error;
        const char* text;
    };
    // Reading sorts the options differently from setting. RESERVED is unknown when set but not
    // supported when read, and RECEIVE_TIMEOUT can be set but counts as unknown when read.
    static const Refusal refusals[] = {
        {KY_SOCKET_OPTION_BROADCAST, KY_SOCKET_ERROR_OPTION_NOT_SUPPORTED, "Socket option not supported"},
        {KY_SOCKET_OPTION_RESERVED, KY_SOCKET_ERROR_OPTION_NOT_SUPPORTED, "Socket option not supported"},
        {KY_SOCKET_OPTION_DROP_MEMBERSHIP, KY_SOCKET_ERROR_OPTION_NOT_SUPPORTED, "Socket option not supported"},
        {KY_SOCKET_OPTION_RECEIVE_TIMEOUT, KY_SOCKET_ERROR_UNKNOWN_OPTION, "Unknown socket option"},
        {-1, KY_SOCKET_ERROR_UNKNOWN_OPTION, "Unknown socket option"},
    };
    for (const Refusal& row : refusals) {
        socket->clearSocketError();
        kyDynamicTypeError value(socket->getOption(static_cast<kySocketOption>(row.option)));
        EXPECT_TRUE(value.is("error"));
        EXPECT_EQ(kyTestSupport::text(value.getError()), row.text) << row.option;
        EXPECT_EQ(socket->getSocketError(), row.error) << row.option;
    }
}

// --- Close and activity --------------------------------------------------------

TEST(kySocket, CloseWithDrainEndsWhenThePeerCloses)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    // These bytes are never read by the client, so the close has unread data to drain.
    EXPECT_EQ(c.server->send(bytes("unread"), 6), 6);
    // The peer reads the end of our sending side and closes in turn.
    std::thread peer([&] {
        unsigned char buffer[16];
        // Goes on until the client's end arrives (0) or the receive fails (-1); the bytes
        // themselves do not matter.
        while (c.server->receive(buffer, sizeof(buffer)) > 0) {
        }
        c.server->close(false);
    });
    // The peer runs on its own thread because it has to answer while this call is still draining.
    c.client.close(true);
    // Must come before c is destroyed, as the thread uses it by reference. A std::thread that is
    // destroyed without being joined ends the program.
    peer.join();
    EXPECT_FALSE(c.client.isActive());
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_NONE);
    // Closing resets the error but keeps the type; only a socket that was never created
    // successfully answers NONE.
    EXPECT_EQ(c.client.getSocketType(), KY_SOCKET_TYPE_STREAM);
}

TEST(kySocket, CloseWithDrainEndsWhileThePeerStaysOpen)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    // Nothing closes the other end here, so a drain that waited for the peer without a bound would
    // hang. That the call returns is the main check.
    c.client.close(true);
    EXPECT_FALSE(c.client.isActive());
    // The peer sees the end of the stream.
    ASSERT_TRUE(c.server->isReadyToReceive(5000));
    unsigned char buffer[4];
    EXPECT_EQ(c.server->receive(buffer, sizeof(buffer)), 0);
}

TEST(kySocket, ActivityAfterThePeerClosed)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    EXPECT_TRUE(c.client.isActive());
    c.server->close(false);
    // Makes sure that the peer's end has arrived; otherwise isActive() could run too early and
    // answer true for the wrong reason.
    ASSERT_TRUE(c.client.isReadyToReceive(5000));
    // Readable with nothing pending: still active unless the flag says closed.
    EXPECT_TRUE(c.client.isActive());
    c.client.setCloseOnNoDataInRead(true);
    EXPECT_FALSE(c.client.isActive());
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_NO_DATA_IN_READ);
    // Closing clears the error that the activity check had just recorded, also for a peer that is
    // already gone.
    c.client.close(true);
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_NONE);
}

TEST(kySocket, ReceiveNoWaitTellsNothingWaitingFromTheEnd)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    unsigned char buffer[16] = {};
    // A blocking socket does not block here, and nothing is recorded.
    ASSERT_TRUE(c.client.isBlocking());
    // One of four outcomes: a positive count, this constant for an open but quiet connection, 0
    // for the end of the stream and -1 for a recorded failure. Callers must compare with the
    // constant before they treat a result as a count or an end.
    EXPECT_EQ(c.client.receiveNoWait(buffer, sizeof(buffer)), kySocket::NOTHING_WAITING);
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_NONE);
    ASSERT_EQ(c.server->send(bytes("abcdef"), 6), 6);
    ASSERT_TRUE(c.client.isReadyToReceive(5000));
    // At most size bytes; the rest waits for the next call.
    ASSERT_EQ(c.client.receiveNoWait(buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 4), "abcd");
    ASSERT_EQ(c.client.receiveNoWait(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 2), "ef");
    EXPECT_EQ(c.client.receiveNoWait(buffer, sizeof(buffer)), kySocket::NOTHING_WAITING);
    c.server->close(false);
    ASSERT_TRUE(c.client.isReadyToReceive(5000));
    // The end is now in the queue, so the same call that answered NOTHING_WAITING before answers
    // 0.
    EXPECT_EQ(c.client.receiveNoWait(buffer, sizeof(buffer)), 0);
    c.client.close(false);
    EXPECT_EQ(c.client.receiveNoWait(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_INVALID_DESCRIPTOR);
}

TEST(kySocket, SendReadinessAnswersAsActivityAndReadinessToSend)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    // Starts as true, so the false below shows that the call really writes it.
    bool readable = true;
    // The result joins two questions in one call: 1 means active and ready to send, 0 active but
    // not ready, and -1 not active.
    EXPECT_EQ(c.client.getSendReadiness(&readable), 1);
    EXPECT_FALSE(readable);
    // Readable with bytes pending is active.
    ASSERT_EQ(c.server->send(bytes("x"), 1), 1);
    ASSERT_TRUE(c.client.isReadyToReceive(5000));
    EXPECT_EQ(c.client.getSendReadiness(&readable), 1);
    EXPECT_TRUE(readable);
    // A full send buffer: active, not ready (nobody reads the other end).
    c.client.setBlocking(false);
    std::vector<unsigned char> block(64 * 1024, 0x5a);
    // Sends 64 KiB blocks until one fails because the buffers are full. The bound of 10000 rounds,
    // 625 MiB in total, ends the loop even if that never happens.
    for (int i = 0; i < 10000 && c.client.send(block.data(), static_cast<unsigned int>(block.size())) > 0; ++i) {
    }
    // The send that ended the loop left an error recorded, which is not what the checks below are
    // about.
    c.client.clearSocketError();
    EXPECT_EQ(c.client.getSendReadiness(), 0);
    EXPECT_TRUE(c.client.isActive());
    EXPECT_FALSE(c.client.isReadyToSend(0));
}

TEST(kySocket, SendReadinessAfterThePeerClosed)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    c.server->close(false);
    ASSERT_TRUE(c.client.isReadyToReceive(5000));
    // As isActive: still active unless the flag says closed.
    EXPECT_GE(c.client.getSendReadiness(), 0);
    c.client.setCloseOnNoDataInRead(true);
    EXPECT_EQ(c.client.getSendReadiness(), -1);
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_NO_DATA_IN_READ);
    c.client.close(false);
    // The same -1 as for a peer that is gone, so callers need no separate check for a closed
    // socket.
    EXPECT_EQ(c.client.getSendReadiness(), -1);
}

TEST(kySocket, SendReadinessAfterThePeerSentAndClosedIsActiveUntilTheBytesAreRead)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    c.client.setCloseOnNoDataInRead(true);
    ASSERT_EQ(c.server->send(bytes("xy"), 2), 2);
    c.server->close(false);
    // Both the bytes and the end are there.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        // POLLRDHUP reports that the peer has ended its sending side. Plain readiness would
        // already be true with the two bytes alone, and the test could then run before the end had
        // arrived. The timeout of 0 makes each try return at once.
        pollfd entry = {c.client.getDescriptor(), POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLRDHUP);
    }));
    // The end has arrived but two bytes are pending, so the socket still counts as active despite
    // the flag; otherwise those bytes would be lost to the caller.
    ASSERT_EQ(c.client.getPendingBytes(), 2u);
    bool readable = false;
    EXPECT_EQ(c.client.getSendReadiness(&readable), 1);
    EXPECT_TRUE(readable);
    unsigned char buffer[4];
    ASSERT_EQ(c.client.receiveNoWait(buffer, sizeof(buffer)), 2);
    // With the two bytes read, the socket is readable with nothing pending, which the flag turns
    // into closed.
    EXPECT_EQ(c.client.getSendReadiness(), -1);
    EXPECT_EQ(c.client.getSocketError(), KY_SOCKET_ERROR_NO_DATA_IN_READ);
}

// --- Ticks and notifications ---------------------------------------------------

TEST(kySocket, OneTickNotifiesAtMostAHundredDatagrams)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    // Asks for a large system buffer so that the 101 datagrams can queue up before the first tick
    // reads any of them.
    r->setOption(KY_SOCKET_OPTION_RECEIVE_BUFFER, kyDynamicType(1048576.0));
    NetDataSubscriber subscriber;
    subscriber.subscribe(r.get());
    // One more than a tick handles: d0 to d99 belong to the first tick and d100 to the second. The
    // numbers in the texts show that the order is kept.
    for (int i = 0; i < 101; ++i) {
        const std::string item = "d" + std::to_string(i);
        ASSERT_EQ(a->sendTo(r->getBindAddress(), bytes(item.c_str()), length(item.c_str())),
                  static_cast<int>(item.size()));
    }
    waitForDatagram(*r);
    r->poll();
    std::vector<NetDataSubscriber::Item> items = subscriber.items();
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items[0].command, "NetData");
    EXPECT_EQ(items[0].data, "d0");
    EXPECT_EQ(items[99].data, "d99");
    EXPECT_EQ(items[0].address, a->getBindAddress());
    // The notification names the socket by its base address, so a subscriber of several sockets
    // can tell which one received the data.
    EXPECT_EQ(items[0].sender, senderKey(*r));
    r->poll();
    items = subscriber.items();
    ASSERT_EQ(items.size(), 101u);
    EXPECT_EQ(items[100].data, "d100");
    // Nothing left: a tick notifies nothing.
    r->poll();
    EXPECT_EQ(subscriber.count(), 101u);
}

TEST(kySocket, StopTickerOnFirstReceive)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    NetDataSubscriber subscriber;
    subscriber.subscribe(r.get());
    // A long interval: the pool never ticks during the test.
    r->setTickInterval(3600.0);
    r->setStopTickerOnFirstRecieve(true);
    for (const char* item : {"one", "two", "three"})
        a->sendTo(r->getBindAddress(), bytes(item), length(item));
    waitForDatagram(*r);
    // Three datagrams wait but the tick ends after the first. It also switches the flag off and
    // sets the interval to 0, so the stop works once.
    r->poll();
    ASSERT_EQ(subscriber.count(), 1u);
    EXPECT_EQ(subscriber.items()[0].data, "one");
    EXPECT_FALSE(r->getStopTickerOnFirstRecieve());
    EXPECT_EQ(r->getTickInterval(), 0.0);
    // Called by hand, a tick still works with interval 0; with the flag off it takes the remaining
    // two datagrams.
    r->poll();
    EXPECT_EQ(subscriber.count(), 3u);
}

TEST(kySocket, OwnDatagramEndsTheTick)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    NetDataSubscriber subscriber;
    subscriber.subscribe(r.get());
    // The socket sends to its own bound address, so the datagram arrives with the receiver itself
    // as the sender.
    EXPECT_EQ(r->sendTo(r->getBindAddress(), bytes("self"), 4), 4);
    waitForDatagram(*r);
    EXPECT_EQ(a->sendTo(r->getBindAddress(), bytes("other"), 5), 5);
    // The count covers only the next datagram, so it is 4 for "self" and not 9 with "other" behind
    // it. This also proves that the own datagram is first in the queue.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return r->bufferGetPendingBytes() == 4u; }));
    // The own datagram is taken without a notification and ends the tick at once, so "other" waits
    // for the next one.
    r->poll();
    EXPECT_EQ(subscriber.count(), 0u);
    waitForDatagram(*r);
    r->poll();
    ASSERT_EQ(subscriber.count(), 1u);
    EXPECT_EQ(subscriber.items()[0].data, "other");
}

TEST(kySocket, EmptyDatagramDoesNotStallTheTick)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    NetDataSubscriber subscriber;
    subscriber.subscribe(r.get());
    // An empty datagram is valid: the send answers 0, which counts the bytes and is no failure.
    EXPECT_EQ(a->sendTo(r->getBindAddress(), bytes(""), 0), 0);
    EXPECT_EQ(a->sendTo(r->getBindAddress(), bytes("after"), 5), 5);
    waitForDatagram(*r);
    // On a stream a receive of 0 means the end, but here more data follows. The repeated ticks
    // leave open whether the empty datagram ends its tick; they only require that "after" gets
    // through and is notified once.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        r->poll();
        return subscriber.count() == 1u;
    }));
    EXPECT_EQ(subscriber.items()[0].data, "after");
    EXPECT_FALSE(r->hasSocketError());
}

TEST(kySocket, StreamTickNotifiesWaitingBytesFromThePeer)
{
    Connection c;
    ASSERT_NE(c.server, nullptr);
    NetDataSubscriber subscriber;
    subscriber.subscribe(c.server.get());
    EXPECT_EQ(c.client.send(bytes("stream"), 6), 6);
    ASSERT_TRUE(c.server->isReadyToReceive(5000));
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        c.server->poll();
        return subscriber.count() > 0u;
    }));
    // A stream may be delivered in several pieces, so the texts are joined instead of expecting a
    // single item.
    std::string all;
    for (const NetDataSubscriber::Item& item : subscriber.items()) {
        all += item.data;
        EXPECT_EQ(item.address, c.server->getConnectAddress());
    }
    EXPECT_EQ(all, "stream");
}

TEST(kySocket, PoolTicksDeliverOnThePoolThread)
{
    std::unique_ptr<kySocket> a = datagramSocket();
    std::unique_ptr<kySocket> r = datagramSocket();
    NetDataSubscriber subscriber;
    subscriber.subscribe(r.get());
    a->sendTo(r->getBindAddress(), bytes("pooled"), 6);
    waitForDatagram(*r);
    // Has the pool run the tick instead of calling poll() on this thread, so the notification
    // comes from elsewhere.
    r->triggerTick(0);
    ASSERT_TRUE(kyTestSupport::eventually([&] { return subscriber.count() == 1u; }));
    EXPECT_EQ(subscriber.items()[0].data, "pooled");
    // Compares the number taken inside onNotify with that of the test thread, which shows where
    // the subscriber's code ran.
    EXPECT_NE(subscriber.items()[0].thread, kyThread::getThreadID());
    // Destroying the socket stops its ticks first.
    r.reset();
}

// --- Interfaces, broadcast and multicast ------------------------------------------

TEST(kySocket, InterfaceLookupFallsBackWithoutAMatchingInterface)
{
    // Loopback interfaces never count.
    std::unique_ptr<kySocket> socket = datagramSocket();
    EXPECT_EQ(kyTestSupport::text(socket->getBroadcastAddress().asString()), "127.255.255.255");
    EXPECT_EQ(kyTestSupport::text(socket->getNetworkMask().asString()), "0.0.0.0");
}

TEST(kySocket, BroadcastBetweenNamespaces)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    // Network namespaces need rights that not every system grants, so the test is skipped with the
    // reason instead of failing.
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    const kyHostAddress addressA{kyString(kyNetNamespacePair::ADDRESS_A)};
    const kyHostAddress addressB{kyString(kyNetNamespacePair::ADDRESS_B)};
    // Declared outside the callbacks because a socket stays in the namespace in which it was
    // created. Once made there, it can be used from this thread without switching.
    std::unique_ptr<kySocket> sender;
    std::unique_ptr<kySocket> receiver;
    std::unique_ptr<kySocket> anyReceiver;
    const unsigned short port = 47811;
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        sender.reset(new kySocket);
        EXPECT_TRUE(sender->enableBroadcast(port, addressA));
        // The interface lookup runs in the namespace of the calling thread.
        EXPECT_EQ(kyTestSupport::text(sender->getBroadcastAddress().asString()), kyNetNamespacePair::BROADCAST);
        EXPECT_EQ(kyTestSupport::text(sender->getNetworkMask().asString()), kyNetNamespacePair::NETMASK);
        // An address the namespace does not have cannot be an interface.
        kySocket wrong;
        EXPECT_FALSE(wrong.enableBroadcast(port, kyHostAddress(10, 213, 8, 1)));
        EXPECT_EQ(wrong.getSocketError(), KY_SOCKET_ERROR_ADDRESS_NOT_AVAILABLE);
    }));
    ASSERT_TRUE(pair.run(kyNetNamespacePair::B, [&] {
        receiver.reset(new kySocket);
        EXPECT_TRUE(receiver->enableBroadcast(port, addressB));
        anyReceiver.reset(new kySocket);
        // Binds the port that receiver already holds in this namespace, with the any address as
        // host, so enableBroadcast() must let the two share it.
        EXPECT_TRUE(anyReceiver->enableBroadcast(port));
        // Bound to the any address: the first interface that is up.
        EXPECT_EQ(kyTestSupport::text(anyReceiver->getBroadcastAddress().asString()), kyNetNamespacePair::BROADCAST);
    }));
    ASSERT_TRUE(sender && receiver && anyReceiver);
    EXPECT_EQ(sender->getBindAddress().getHostAddress(), addressA);
    EXPECT_EQ(sender->getBindAddress().getPort(), port);

    NetDataSubscriber heardB;
    heardB.subscribe(receiver.get());
    NetDataSubscriber heardAny;
    heardAny.subscribe(anyReceiver.get());
    NetDataSubscriber heardSelf;
    heardSelf.subscribe(sender.get());
    const kySocketAddress broadcast(kyHostAddress(kyString(kyNetNamespacePair::BROADCAST)), port);
    EXPECT_EQ(sender->sendTo(broadcast, bytes("hello all"), 9), 9);
    // Polls both receivers in each try, because the datagram may reach them at different times.
    // The exact count of 1 also rules out a second notification.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        receiver->poll();
        anyReceiver->poll();
        return heardB.count() == 1u && heardAny.count() == 1u;
    }));
    EXPECT_EQ(heardB.items()[0].data, "hello all");
    EXPECT_EQ(heardB.items()[0].address, kySocketAddress(addressA, port));
    EXPECT_EQ(heardAny.items()[0].data, "hello all");
    // The sender's own copy, if the system loops one back, ends its tick unseen.
    sender->isReadyToReceive(100);
    sender->poll();
    EXPECT_EQ(heardSelf.count(), 0u);
    sender.reset();
    receiver.reset();
    anyReceiver.reset();
}

TEST(kySocket, MulticastBetweenNamespaces)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    // Addresses starting with 239 are the multicast range set aside for local use, so the test
    // does not touch groups of public services.
    const kyHostAddress group(239, 213, 7, 9);
    const kyHostAddress addressA{kyString(kyNetNamespacePair::ADDRESS_A)};
    const kyHostAddress addressB{kyString(kyNetNamespacePair::ADDRESS_B)};
    const unsigned short port = 47812;
    std::unique_ptr<kySocket> sender;
    std::unique_ptr<kySocket> member;
    std::unique_ptr<kySocket> outsider;
    ASSERT_TRUE(pair.run(kyNetNamespacePair::A, [&] {
        sender.reset(new kySocket);
        EXPECT_TRUE(sender->enableMulticast(group, port, addressA, 1));
        // The last argument of enableMulticast() ends up as the time to live; 1 keeps datagrams
        // from being passed on by a router.
        EXPECT_EQ(sender->getOption(KY_SOCKET_OPTION_MULTICAST_TTL).getNumber(), 1.0);
    }));
    ASSERT_TRUE(pair.run(kyNetNamespacePair::B, [&] {
        member.reset(new kySocket);
        EXPECT_TRUE(member->enableMulticast(group, port, addressB, 1));
        // Same port, another group: it must not hear the first group.
        outsider.reset(new kySocket);
        // Shares port and interface with member, so the group is the only thing that can keep the
        // two apart.
        EXPECT_TRUE(outsider->enableMulticast(kyHostAddress(239, 213, 7, 10), port, addressB, 1));
    }));
    ASSERT_TRUE(sender && member && outsider);
    NetDataSubscriber heard;
    heard.subscribe(member.get());
    NetDataSubscriber heardOutside;
    heardOutside.subscribe(outsider.get());
    NetDataSubscriber heardSelf;
    heardSelf.subscribe(sender.get());

    EXPECT_EQ(sender->sendTo(kySocketAddress(group, port), bytes("to the group"), 12), 12);
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        member->poll();
        return heard.count() == 1u;
    }));
    EXPECT_EQ(heard.items()[0].data, "to the group");
    EXPECT_EQ(heard.items()[0].address, kySocketAddress(addressA, port));
    // The looped-back copy at the sender is its own datagram.
    EXPECT_TRUE(sender->isReadyToReceive(5000));
    sender->poll();
    EXPECT_EQ(heardSelf.count(), 0u);
    // Polled after member has heard the datagram, so a copy wrongly delivered to this socket would
    // very likely be waiting by now.
    outsider->poll();
    EXPECT_EQ(heardOutside.count(), 0u);

    // After leaving the group nothing more arrives; a datagram to the
    // outsider's group still does.
    EXPECT_TRUE(member->setOption(KY_SOCKET_OPTION_DROP_MEMBERSHIP, kyDynamicType(double(group.asULong()))));
    EXPECT_EQ(sender->sendTo(kySocketAddress(group, port), bytes("gone"), 4), 4);
    // Serves as a marker: it is sent after "gone" over the same path, so once the outsider hears
    // it, "gone" has had its chance to arrive as well.
    EXPECT_EQ(sender->sendTo(kySocketAddress(kyHostAddress(239, 213, 7, 10), port), bytes("other"), 5), 5);
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        outsider->poll();
        return heardOutside.count() == 1u;
    }));
    // Only this tick would bring up a datagram that reached member after it left, so the count
    // below means nothing without it.
    member->poll();
    EXPECT_EQ(heard.count(), 1u);
    sender.reset();
    member.reset();
    outsider.reset();
}

} // namespace
