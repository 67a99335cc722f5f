/*
 * Runs a real TCP server on the loopback address and checks what HTTP clients get back from it,
 * using curl, plain sockets and slow test clients. A fixture writes one patterned file to disk and
 * keeps the same bytes in memory; our server answers from memory, nginx from the disk copy. The
 * first tests compare content, connection reuse and reply order. The later ones watch the server's
 * connection list and the descriptor and thread counts of the process, to see that finished,
 * abandoned and stalled connections leave nothing behind.
 */
#include "kyHTTPConnection.h"

#include "kyFileTestSupport.h"
#include "kyHTTPFileServer.h"
#include "kyServerTestSupport.h"
#include "kyTestSupport.h"
#include "kyThreadDeallocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

/// A file of a few kilobytes with every byte value, served by our server
/// and, where nginx is installed, by nginx from the same directory.
struct HttpFixture
{
    kyTempDirectory directory;
    HttpServedFile file;
    // Port 0 lets the system pick a free port. The connections hold a bare pointer to file, so
    // server is declared after it and is therefore released first.
    kyRefPointer<kyTcpConnectionServer> server{new kyTcpConnectionServer(0, kyHostAddress(127, 0, 0, 1))};
    unsigned short port = 0;

    HttpFixture()
    {
        // The size must stay 5000, because the expected headers in the tests below spell out
        // "Content-Length: 5000".
        const std::vector<unsigned char> bytes = kyPatternBytes(5000, 7);
        file.path = "/file.bin";
        file.bytes.assign(bytes.begin(), bytes.end());
        // nginx gets www as its root, so "/file.bin" names the same content on both servers.
        std::filesystem::create_directories(directory / "www");
        kyWriteWholeFile(directory / "www/file.bin", bytes);
        // Cloning this connection copies its file pointer, so the clones all read the one file
        // object of the fixture.
        server->setConnection(new FileHttpConnection(&file));
        // A constructor cannot use the ASSERT macros, which return from the function, so failures
        // here are recorded and the test goes on.
        EXPECT_TRUE(server->run(false));
        EXPECT_TRUE(server->waitForListening(10000));
        // The chosen port is known only once the server listens, hence the wait before it is read.
        port = server->getListenPort();
    }
    // The port is a parameter so that the same path can be requested from our server or from
    // nginx.
    std::string url(unsigned short p) const { return "http://127.0.0.1:" + std::to_string(p) + file.path; }
    std::string read(const std::string& name) const
    {
        const std::vector<unsigned char> bytes = kyReadWholeFile(directory / name);
        return std::string(bytes.begin(), bytes.end());
    }
};

/// nginx on a free port of 127.0.0.1 serving dir/www, as the current user
/// (no master process); stopped by its process id when the object goes.
struct HttpNginx
{
    std::string prefix;
    unsigned short port = 0;
    bool started = false;

    explicit HttpNginx(const std::string& dir) : prefix(dir)
    {
        // Binding to port 0 makes the system choose a free port. The probe must be closed before
        // nginx starts, or nginx could not bind that number itself.
        kySocket probe;
        probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
        port = probe.getBindAddress().getPort();
        probe.close(false);
        // The stream is a temporary, closed at the end of this statement, so the configuration is
        // completely on disk when nginx reads it. All temporary paths lie under prefix, so no
        // system directory has to be writable.
        std::ofstream(prefix + "/nginx.conf")
            << "daemon on; master_process off; worker_processes 1;\n"
            << "pid " << prefix << "/nginx.pid; error_log " << prefix << "/error.log;\n"
            << "events { worker_connections 64; }\n"
            << "http { access_log off; client_body_temp_path " << prefix << "/body; proxy_temp_path " << prefix
            << "/proxy; fastcgi_temp_path " << prefix << "/fcgi; uwsgi_temp_path " << prefix
            << "/uwsgi; scgi_temp_path " << prefix << "/scgi;\n"
            << "  server { listen 127.0.0.1:" << port << "; root " << prefix << "/www; } }\n";
        // With "daemon on" the command returns while nginx keeps running in the background. Its
        // own output is discarded, so "ok" appears only if it exited with success.
        started = kyServerRunCommand("nginx -p " + prefix + " -c " + prefix + "/nginx.conf >/dev/null 2>&1 && echo ok")
                      .output == "ok\n";
    }
    ~HttpNginx()
    {
        // The daemon has detached from the shell that started it, so it is found through its pid
        // file.
        if (started)
            kyServerRunCommand("kill $(cat " + prefix + "/nginx.pid) 2>/dev/null");
    }
};

TEST(kyHTTPConnection, CurlFetchesTheFileAsNginxServesIt)
{
    if (!kyServerHasProgram("curl"))
        GTEST_SKIP() << "curl is not installed";
    HttpFixture fixture;
    const kyServerCommandResult ours = kyServerRunCommand("curl -sS --max-time 10 -o " + (fixture.directory / "ours.bin") +
                                                          " " + fixture.url(fixture.port) + " 2>&1");
    // The command redirects stderr to stdout, so a failure message shows curl's own error.
    ASSERT_EQ(ours.status, 0) << ours.output;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of binary bytes.
    EXPECT_TRUE(fixture.read("ours.bin") == fixture.file.bytes);
    // Our own server has been checked by now; a missing nginx skips only the comparison.
    if (!kyServerHasProgram("nginx"))
        GTEST_SKIP() << "nginx is not installed";
    HttpNginx nginx(fixture.directory.path());
    ASSERT_TRUE(nginx.started);
    // The retry options cover a refused connection, which curl would otherwise report at once.
    const kyServerCommandResult theirs = kyServerRunCommand(
        "curl -sS --max-time 10 --retry 5 --retry-connrefused --retry-delay 0 -o " + (fixture.directory / "nginx.bin") +
        " " + fixture.url(nginx.port) + " 2>&1");
    ASSERT_EQ(theirs.status, 0) << theirs.output;
    EXPECT_TRUE(kyCmpEqual(fixture.directory / "ours.bin", fixture.directory / "nginx.bin"));
}

TEST(kyHTTPConnection, KeepAliveServesSeveralRequestsOnOneConnection)
{
    if (!kyServerHasProgram("curl"))
        GTEST_SKIP() << "curl is not installed";
    HttpFixture fixture;
    const std::string url = fixture.url(fixture.port);
    // Passing three URLs to one curl process lets it reuse the connection. The option -v writes
    // the connection messages and reply headers that the checks below search for.
    const kyServerCommandResult result =
        kyServerRunCommand("curl -sS -v --max-time 10 -o " + (fixture.directory / "a.bin") + " " + url + " -o " +
                           (fixture.directory / "b.bin") + " " + url + " -o " + (fixture.directory / "c.txt") +
                           " http://127.0.0.1:" + std::to_string(fixture.port) + "/other 2>&1");
    // curl exits with 0 even though the last reply is a 404, because it was not told to fail on
    // HTTP errors.
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Re-using existing connection"), std::string::npos) << result.output;
    // Equal first and last positions mean the text does not occur twice, so no second connection
    // was made.
    EXPECT_EQ(result.output.find("Connected to"), result.output.rfind("Connected to")) << result.output;
    EXPECT_TRUE(fixture.read("a.bin") == fixture.file.bytes);
    EXPECT_TRUE(fixture.read("b.bin") == fixture.file.bytes);
    EXPECT_EQ(fixture.read("c.txt"), "missing\n");
    EXPECT_NE(result.output.find("< HTTP/1.1 404 Not Found"), std::string::npos);
}

TEST(kyHTTPConnection, PushedRepliesArriveInOrder)
{
    HttpFixture fixture;
    kySocket client;
    ASSERT_TRUE(client.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    // With a time-out, a missing reply makes receive() return and the loop end, instead of
    // blocking the test for good.
    client.setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(10000));
    ASSERT_TRUE(client.connect(kySocketAddress(kyHostAddress(127, 0, 0, 1), fixture.port)));
    // Three requests in one send: six pushes that must reach the peer in order.
    const std::string request = "GET /file.bin HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\nGET /file.bin HTTP/1.1\r\n\r\n";
    client.send(reinterpret_cast<const unsigned char*>(request.data()), static_cast<unsigned int>(request.size()));
    const std::string okHeader = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5000\r\n\r\n";
    const std::string missing =
        "HTTP/1.1 404 Not Found\r\nContent-Type: application/octet-stream\r\nContent-Length: 8\r\n\r\nmissing\n";
    // Each file reply is an 81-byte header plus 5000 bytes, and the 404 reply is 93 bytes, so
    // 10255 bytes are expected in total.
    const std::string expected = okHeader + fixture.file.bytes + missing + okHeader + fixture.file.bytes;
    std::string got;
    unsigned char buffer[4096];
    // TCP keeps no push boundaries, so pieces of up to 4096 bytes are joined until the full length
    // is there. An error, a time-out or a closed connection ends the loop early, and the
    // comparison below then fails.
    while (got.size() < expected.size()) {
        const int n = client.receive(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got == expected);
    client.close(false);
}

TEST(kyHTTPConnection, ClientLeavingWithRepliesQueued)
{
    // Each of the eight clients asks for 20 files, about 100 KB of replies, and closes at once.
    // The server must drop such connections from its list although their replies cannot be
    // delivered.
    HttpFixture fixture;
    for (int i = 0; i < 8; ++i) {
        kySocket client;
        ASSERT_TRUE(client.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
        ASSERT_TRUE(client.connect(kySocketAddress(kyHostAddress(127, 0, 0, 1), fixture.port)));
        std::string requests;
        for (int r = 0; r < 20; ++r)
            requests += "GET /file.bin HTTP/1.1\r\n\r\n";
        client.send(reinterpret_cast<const unsigned char*>(requests.data()), static_cast<unsigned int>(requests.size()));
        client.close(false); // leaves without reading a reply
    }
    ASSERT_TRUE(kyTestSupport::eventually([&] { return fixture.server->getActiveConnections() == 0; }));
}

// Must match byte for byte the header that FileHttpInterpreter::onOK builds for the 5000-byte
// file.
const std::string kHttpOkHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5000\r\n\r\n";

/// Fetches the fixture's file on a connection of its own; what came back
/// (the reply's header and body when all went well).
std::string httpFetch(unsigned short port)
{
    kySocket client;
    EXPECT_TRUE(client.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
    client.setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(10000));
    // An empty result fails the callers' comparison of size or content, so the test notices the
    // failed connection there too.
    if (!client.connect(kySocketAddress(kyHostAddress(127, 0, 0, 1), port)))
        return std::string();
    const std::string request = "GET /file.bin HTTP/1.1\r\n\r\n";
    client.send(reinterpret_cast<const unsigned char*>(request.data()), static_cast<unsigned int>(request.size()));
    std::string got;
    unsigned char buffer[4096];
    // Stops at the exact reply length, since the server keeps the connection open after answering
    // and waiting for its end would only run into the time-out.
    while (got.size() < kHttpOkHeader.size() + 5000) {
        const int n = client.receive(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    client.close(false);
    return got;
}

/// Whether every connection, its socket, its threads and its writer are gone:
/// the server lists none and the process holds the descriptors and threads
/// it held before.
// At most the counts from before: a thread another test left behind may end
// meanwhile, but nothing of these connections may stay.
bool httpAllGiveBack(HttpFixture& fixture, std::size_t descriptors, std::size_t threads)
{
    // The counts cover the whole process, including sockets the test itself holds, so clients must
    // be closed before this can become true. It is meant to be polled, as threads and descriptors
    // go away some time after the last reply.
    return fixture.server->getActiveConnections() == 0 && !kyThreadDeallocator::isDeallocatorRunning() &&
           kyServerProcEntries("fd") <= descriptors && kyServerProcEntries("task") <= threads;
}

TEST(kyHTTPConnection, AnsweredConnectionsGiveBackTheirDescriptorsAndThreads)
{
    HttpFixture fixture;
    // A deallocator still busy from an earlier test would be included in the baseline and raise
    // the limit, which could hide a leak.
    ASSERT_TRUE(kyTestSupport::eventually([] { return !kyThreadDeallocator::isDeallocatorRunning(); }));
    // Taken after the fixture has started, so the server's own listening socket and threads belong
    // to the baseline.
    const std::size_t descriptors = kyServerProcEntries("fd");
    const std::size_t threads = kyServerProcEntries("task");
    // The connections run one after another; if each left a single descriptor or thread behind,
    // the count would end 50 too high.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(httpFetch(fixture.port).size(), kHttpOkHeader.size() + 5000) << "client " << i;
    EXPECT_TRUE(kyTestSupport::eventually([&] { return httpAllGiveBack(fixture, descriptors, threads); }))
        << fixture.server->getActiveConnections() << " listed, deallocator "
        << kyThreadDeallocator::isDeallocatorRunning() << ", " << kyServerProcEntries("fd") << " descriptors ("
        << descriptors << " before), " << kyServerProcEntries("task") << " threads (" << threads << " before)";
}

/// 200 connections each trickling a request that never ends do not keep a
/// normal client waiting; the request time-out closes them all although
/// none is ever idle, and their descriptors and threads go with them.
TEST(kyHTTPConnection, SlowlorisClientsNeitherBlockOthersNorStay)
{
    HttpFixture fixture;
    // The idle time-out leaves room for the server to take all 200 first.
    fixture.server->setConnectionTimeouts(15.0, 1.5);
    ASSERT_TRUE(kyTestSupport::eventually([] { return !kyThreadDeallocator::isDeallocatorRunning(); }));
    const std::size_t descriptors = kyServerProcEntries("fd");
    const std::size_t threads = kyServerProcEntries("task");
    {
        // This block destroys the slow clients before the final count, because their sockets
        // belong to the same process.
        std::vector<std::unique_ptr<kyServerTestClient>> slow;
        for (int i = 0; i < 200; ++i) {
            slow.push_back(std::make_unique<kyServerTestClient>(fixture.port));
            ASSERT_TRUE(slow.back()->open()) << "client " << i;
        }
        // Waiting for the full 200 before anything is sent makes sure the normal client later
        // meets the whole crowd.
        ASSERT_TRUE(kyTestSupport::eventually([&] { return fixture.server->getActiveConnections() == 200; }))
            << fixture.server->getActiveConnections() << " listed";
        // The X-Slow line is left without its end, so every trickled byte only lengthens the field
        // value and the request never completes.
        for (const std::unique_ptr<kyServerTestClient>& client : slow)
            client->send("GET /file.bin HTTP/1.1\r\nX-Slow: ");
        // These start values fail the checks below, so the test cannot pass if the third round is
        // never reached.
        bool served = false;
        std::size_t hanging = 0;
        unsigned int listed = 0;
        // A byte to each about every 100 ms: only the request time-out ends them.
        EXPECT_TRUE(kyServerTrickle(slow, "abcdefgh", 100, 20.0, [&](int round) {
            // Round 3 comes after roughly 300 ms, early enough that the request time-out has not
            // yet closed the slow clients.
            if (round != 3)
                return;
            // The fetch comes first: counting afterwards proves that the slow clients were still
            // there when it finished.
            served = httpFetch(fixture.port) == kHttpOkHeader + fixture.file.bytes;
            listed = fixture.server->getActiveConnections();
            hanging = static_cast<std::size_t>(
                std::count_if(slow.begin(), slow.end(), [](const auto& client) { return client->open(); }));
        }));
        EXPECT_TRUE(served);
        // Served while every slow client was still connected and listed.
        EXPECT_EQ(hanging, 200u);
        // At least 200 rather than exactly 200, because the connection of the fetch just made may
        // still be listed.
        EXPECT_GE(listed, 200u);
    }
    // The slow clients are gone here, so the counts can fall back to the baseline; polling gives
    // the server time to finish its cleanup.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return httpAllGiveBack(fixture, descriptors, threads); }))
        << fixture.server->getActiveConnections() << " listed, " << kyServerProcEntries("fd") << " descriptors ("
        << descriptors << " before), " << kyServerProcEntries("task") << " threads (" << threads << " before)";
}

} // namespace
