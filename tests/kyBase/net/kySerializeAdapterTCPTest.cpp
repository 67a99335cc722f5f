/*
 * Drives kySerializeAdapterTCP over real loopback sockets, from URL parsing and connecting to the
 * choice of local address, reading, writing and time-outs. TcpListener supplies a port and the
 * matching URL, TcpAdapterRef opens such a URL through the factory and keeps the error it reports,
 * and TcpPair joins both with the accepted server socket. The tests of URL splitting and of the
 * local address instead build an adapter on a scheme that opens nothing and call openURL
 * afterwards. Where a call may wait, the time it takes is checked as well as its result.
 */
#include "kySerializeAdapterTCP.h"

#include "kyKeyDatabase.h"
#include "kySocket.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A listening stream socket on 127.0.0.1 (a port the system chooses).
struct TcpListener
{
    kySocket socket;

    // The checks are EXPECT because ASSERT returns from its function, which a constructor does not
    // allow; a failed step is reported and the test runs on.
    explicit TcpListener(unsigned int backlog = 0)
    {
        EXPECT_TRUE(socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
        // Port 0 lets the system choose, so port() and url() give a usable number only after this
        // bind.
        EXPECT_TRUE(socket.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0)));
        EXPECT_TRUE(socket.listen(backlog));
    }
    unsigned short port() const { return socket.getBindAddress().getPort(); }
    std::string url(const std::string& options = std::string()) const
    {
        return "tcp:127.0.0.1:" + std::to_string(port()) + (options.empty() ? "" : "?" + options);
    }
};

/// An adapter made through the URL factory, released when it goes.
struct TcpAdapterRef
{
    // Before the adapter: the factory writes them while it is made.
    kyString error;
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    kyRefPointer<kySerializeAdapter> adapter;

    explicit TcpAdapterRef(const std::string& url)
        : adapter(kySerializeAdapter::getURLAdapter(kyString(url.c_str()), KY_SERIALIZE_INPUT_OUTPUT,
                                                    KY_ADAPTER_FLAG_QUIET, kyString(), &error, &type))
    {
    }
    // The cast is unchecked, so the URL must have been a tcp: one; after a failed open the pointer
    // is null, so ask valid() first.
    kySerializeAdapterTCP* operator->() const { return static_cast<kySerializeAdapterTCP*>(adapter.get()); }
    bool valid() const { return adapter.valid(); }
};

// A failed ASSERT leaves only this helper, not the test that called it.
void tcpSendText(kySocket& socket, const std::string& text)
{
    ASSERT_EQ(socket.send(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size())),
              static_cast<int>(text.size()));
}

// The result is cut to the bytes really read, so a time-out or an ended stream shows as a short or
// empty string.
std::string tcpRead(kySerializeAdapter& adapter, unsigned int count)
{
    std::string out(count, '\0');
    const unsigned int got = adapter.read(reinterpret_cast<unsigned char*>(&out[0]), count);
    out.resize(got);
    return out;
}

double tcpSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- URL forms ---------------------------------------------------------------

struct TcpUrlRow : kyTestSupport::NamedRow
{
    const char* url;
    const char* address;
    unsigned short port;
};

// The first row has no port and expects 6800. The last expects the host as written, not resolved
// to a number, and its option must end up in neither host nor port.
const TcpUrlRow kTcpUrlCases[] = {
    {{"DefaultPort"}, "tcp:127.0.0.1", "127.0.0.1", 6800},
    {{"GivenPort"}, "tcp:127.0.0.1:7000", "127.0.0.1", 7000},
    {{"SlashesRemoved"}, "tcp:/127.0.0.1:7000/", "127.0.0.1", 7000},
    {{"NameKept"}, "tcp:localhost:7001?no_nic=yes", "localhost", 7001},
};

class kySerializeAdapterTCPUrl : public ::testing::TestWithParam<TcpUrlRow>
{
};

TEST_P(kySerializeAdapterTCPUrl, SplitsHostAndPort)
{
    const TcpUrlRow& row = GetParam();
    // Another scheme opens nothing; openURL then reads the URL (whether the
    // connect succeeds does not matter here).
    kyRefPointer<kySerializeAdapterTCP> adapter(
        new kySerializeAdapterTCP(kyString("file:x"), KY_SERIALIZE_INPUT, 0, kyString()));
    adapter->openURL(kyString(row.url));
    EXPECT_EQ(kyTestSupport::text(adapter->getAddress()), row.address);
    EXPECT_EQ(adapter->getPort(), row.port);
}

INSTANTIATE_TEST_SUITE_P(kySerializeAdapterTCP, kySerializeAdapterTCPUrl, ::testing::ValuesIn(kTcpUrlCases),
                         kyTestSupport::RowName());

// --- Opening -----------------------------------------------------------------

TEST(kySerializeAdapterTCP, FactoryBuildsConnectedAdapter)
{
    TcpListener listener;
    // Nothing calls accept here: the system completes the connection for a listening socket by
    // itself.
    TcpAdapterRef adapter(listener.url());
    ASSERT_TRUE(adapter.valid()) << kyTestSupport::text(adapter.error);
    EXPECT_TRUE(adapter.adapter->isOfType(kySerializeAdapterTCP::getClassType()));
    EXPECT_TRUE(adapter->isActive());
    EXPECT_FALSE(adapter->hasError());
}

TEST(kySerializeAdapterTCP, OpenErrors)
{
    // No host.
    {
        // The host between the two colons is empty, and the error text has to repeat the whole
        // URL.
        TcpAdapterRef adapter("tcp::7000");
        EXPECT_FALSE(adapter.valid());
        EXPECT_NE(kyTestSupport::text(adapter.error).find("Missing IP adress tcp::7000"), std::string::npos)
            << kyTestSupport::text(adapter.error);
        EXPECT_EQ(adapter.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED);
    }
    // A port nobody listens on: refused at once, with the socket's text.
    unsigned short freePort;
    {
        // The inner block ends the listener before the connect below, which leaves a port number
        // that was in use a moment ago and now has no listener.
        TcpListener listener;
        freePort = listener.port();
    }
    const auto start = std::chrono::steady_clock::now();
    TcpAdapterRef refused("tcp:127.0.0.1:" + std::to_string(freePort));
    EXPECT_FALSE(refused.valid());
    // The bound lies below the three seconds a silent peer is given, so a refusal that was waited
    // out would fail here.
    EXPECT_LT(tcpSecondsSince(start), 2.0);
    const std::string text = kyTestSupport::text(refused.error);
    EXPECT_NE(text.find("Connection was refused when connecting to IP adress tcp:127.0.0.1:"), std::string::npos)
        << text;
}

TEST(kySerializeAdapterTCP, ConnectGivesUpAfterThreeSeconds)
{
    // A listener that never accepts: once its queue is full, further
    // connects get no answer.
    TcpListener listener(1);
    std::vector<std::unique_ptr<kySocket>> fillers;
    // Eight connects are well above what a backlog of 1 holds, so the queue is full before the
    // adapter tries.
    for (int i = 0; i < 8; ++i) {
        std::unique_ptr<kySocket> filler(new kySocket);
        filler->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        // Without this, a filler that gets no answer would itself hold up the test.
        filler->setBlocking(false);
        filler->connect(listener.socket.getBindAddress());
        // The sockets must stay open until the test ends, as a closed filler would no longer keep
        // the queue full.
        fillers.push_back(std::move(filler));
    }
    const auto start = std::chrono::steady_clock::now();
    TcpAdapterRef adapter(listener.url());
    const double elapsed = tcpSecondsSince(start);
    EXPECT_FALSE(adapter.valid());
    EXPECT_NE(kyTestSupport::text(adapter.error).find("Unable to connect IP adress " + listener.url()),
              std::string::npos)
        << kyTestSupport::text(adapter.error);
    // The window surrounds the three second limit: slightly less for timer rounding, more above
    // for a busy machine.
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 4.5);
}

// --- Interface choice ----------------------------------------------------------

struct TcpNicRow : kyTestSupport::NamedRow
{
    // The first three fields feed the competing sources: the URL's options, setNicAddress and the
    // environment variable. An empty string leaves that source unset.
    const char* options;
    const char* property;
    const char* key;
    const char* expected;
};

// Each source has its own loopback address, so the address the server sees tells which one won. In
// the second row .2, .3 and .4 compete and .2, the property, is expected. With no_nic, or with no
// source at all, the connection comes from the ordinary 127.0.0.1.
const TcpNicRow kTcpNicCases[] = {
    {{"NoNicWinsOverAll"}, "no_nic=yes&nic=127.0.0.3", "127.0.0.2", "127.0.0.4", "127.0.0.1"},
    {{"PropertyWinsOverOption"}, "nic=127.0.0.3", "127.0.0.2", "127.0.0.4", "127.0.0.2"},
    {{"OptionWinsOverKey"}, "nic=127.0.0.3", "", "127.0.0.4", "127.0.0.3"},
    {{"KeyLast"}, "", "", "127.0.0.4", "127.0.0.4"},
    {{"NoneAtAll"}, "", "", "", "127.0.0.1"},
};

/// TOLVANE_HTTP_NIC set through the environment, with the system registry
/// off so that nothing is written back.
class kySerializeAdapterTCPNic : public ::testing::TestWithParam<TcpNicRow>
{
protected:
    void SetUp() override { kyKeyDatabase::enableSystemRegistry(0); }
    void TearDown() override
    {
        // The variable belongs to the whole process, so it is cleared together with the user key
        // before the next row; the registry comes back on only after both.
        kySetEnvironmentVariable(kyString("TOLVANE_HTTP_NIC"), kyString(""));
        kyKeyDatabase::removeUserKey(kyString("TOLVANE_HTTP_NIC"));
        kyKeyDatabase::enableSystemRegistry(1);
    }
};

TEST_P(kySerializeAdapterTCPNic, ChoosesTheLocalAddress)
{
    const TcpNicRow& row = GetParam();
    kySetEnvironmentVariable(kyString("TOLVANE_HTTP_NIC"), kyString(row.key));
    TcpListener listener;
    kyRefPointer<kySerializeAdapterTCP> adapter(
        new kySerializeAdapterTCP(kyString("file:x"), KY_SERIALIZE_INPUT, 0, kyString()));
    // This has to come before openURL, which connects and so fixes the local address. That is why
    // the adapter was first built on a scheme that opens nothing.
    adapter->setNicAddress(kyString(row.property));
    ASSERT_TRUE(adapter->openURL(kyString(listener.url(row.options).c_str()))) << kyTestSupport::text(adapter->getError());
    std::unique_ptr<kySocket> server(listener.socket.accept());
    ASSERT_NE(server, nullptr);
    // Seen from the accepted socket, the connect address is the adapter's local end.
    EXPECT_EQ(kyTestSupport::text(server->getConnectAddress().getHostAddress().asString()), row.expected);
    // Locals are destroyed in reverse order, so without this call the server's end would go first.
    adapter->close();
}

INSTANTIATE_TEST_SUITE_P(kySerializeAdapterTCP, kySerializeAdapterTCPNic, ::testing::ValuesIn(kTcpNicCases),
                         kyTestSupport::RowName());

// --- Reading and writing ---------------------------------------------------------

/// An adapter connected to a listener, and the accepted end.
struct TcpPair
{
    // The order of these members matters: the URL needs the bound port, and accept needs the
    // connection the adapter has made.
    TcpListener listener;
    TcpAdapterRef adapter;
    std::unique_ptr<kySocket> server;

    explicit TcpPair(const std::string& options = std::string())
        : listener(), adapter(listener.url(options)), server(listener.socket.accept())
    {
        EXPECT_TRUE(adapter.valid()) << kyTestSupport::text(adapter.error);
        EXPECT_NE(server, nullptr);
    }
    /// The adapter's end goes first, so that the server's close finds the
    /// connection ended.
    ~TcpPair()
    {
        // After a failed open the adapter pointer is null and there is nothing to close.
        if (adapter.valid())
            adapter->close();
    }
};

TEST(kySerializeAdapterTCP, ReadSpansChunks)
{
    TcpPair pair;
    tcpSendText(*pair.server, "abcd");
    // The first chunk becomes current once it has arrived.
    EXPECT_EQ(pair.adapter->length(), 4u);
    // Sent only after length() has seen the first four bytes, so that the two texts cannot arrive
    // as one chunk.
    tcpSendText(*pair.server, "efghijkl");
    // Ten bytes take all 4 of the first chunk and 6 of the second; the remaining 2 must be kept
    // for the next read.
    EXPECT_EQ(tcpRead(*pair.adapter.adapter, 10), "abcdefghij");
    EXPECT_EQ(tcpRead(*pair.adapter.adapter, 2), "kl");
    // Written bytes arrive at the server.
    pair.adapter->write(reinterpret_cast<const unsigned char*>("pong"), 4);
    unsigned char back[4] = {};
    EXPECT_EQ(pair.server->receive(back, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), "pong");
}

TEST(kySerializeAdapterTCP, BlockingReadTimesOutAndCloses)
{
    TcpPair pair("timeout=0.3");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tcpRead(*pair.adapter.adapter, 10), "");
    // The bound is a little under the 0.3 s time-out to allow for timer rounding.
    EXPECT_GE(tcpSecondsSince(start), 0.25);
    EXPECT_FALSE(pair.adapter->isActive());
    const auto again = std::chrono::steady_clock::now();
    // The adapter is closed by now, so this read must not wait again; 0.2 s is less than one more
    // time-out.
    EXPECT_EQ(tcpRead(*pair.adapter.adapter, 10), "");
    EXPECT_LT(tcpSecondsSince(again), 0.2);
}

TEST(kySerializeAdapterTCP, LengthWaitsLikeARead)
{
    TcpPair pair("timeout=0.3");
    const auto start = std::chrono::steady_clock::now();
    // Nothing was sent, so length() waits out the time-out and closes the adapter, just as a read
    // does.
    EXPECT_EQ(pair.adapter->length(), 0u);
    EXPECT_GE(tcpSecondsSince(start), 0.25);
    EXPECT_FALSE(pair.adapter->isActive());
}

TEST(kySerializeAdapterTCP, NonBlockingReadReturnsAtOnce)
{
    // The long time-out is there to be ignored: if it were applied, the read would take far more
    // than the 1 s allowed below.
    TcpPair pair("blocking=no&timeout=10");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tcpRead(*pair.adapter.adapter, 10), "");
    EXPECT_LT(tcpSecondsSince(start), 1.0);
    EXPECT_TRUE(pair.adapter->isActive());
    tcpSendText(*pair.server, "late");
    // Arrival takes a moment even on loopback, so length() is polled until all four bytes are
    // there.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return pair.adapter->length() == 4; }));
    EXPECT_EQ(tcpRead(*pair.adapter.adapter, 10), "late");
}

TEST(kySerializeAdapterTCP, PeerCloseEndsTheStream)
{
    TcpPair pair("timeout=30");
    tcpSendText(*pair.server, "last words");
    pair.server->close(false);
    const auto start = std::chrono::steady_clock::now();
    // Only 10 of the 100 bytes exist. The read must return them when the stream ends; waiting for
    // the rest would take the 30 s time-out and break the 5 s bound.
    EXPECT_EQ(tcpRead(*pair.adapter.adapter, 100), "last words");
    EXPECT_LT(tcpSecondsSince(start), 5.0);
    EXPECT_FALSE(pair.adapter->isActive());
    // A close by the peer is a normal end, not an error.
    EXPECT_FALSE(pair.adapter->hasError()) << kyTestSupport::text(pair.adapter->getError());
}

TEST(kySerializeAdapterTCP, LongWriteArrivesWhole)
{
    TcpPair pair;
    // 8 MiB is more than socket buffers usually hold, so the write has to continue while the other
    // end drains.
    std::vector<unsigned char> data(8u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
    std::vector<unsigned char> received;
    // Reading needs its own thread, as the write may not finish until somebody takes the data. A
    // close or an error ends the loop, and the comparison below then fails.
    std::thread reader([&] {
        unsigned char buffer[65536];
        while (received.size() < data.size()) {
            const int got = pair.server->receive(buffer, sizeof(buffer));
            if (got <= 0)
                break;
            received.insert(received.end(), buffer, buffer + got);
        }
    });
    pair.adapter->write(data.data(), static_cast<unsigned int>(data.size()));
    // Only the reader touches received until this join; after it the test may look at it.
    reader.join();
    EXPECT_FALSE(pair.adapter->hasError());
    EXPECT_TRUE(received == data);
}

} // namespace
