#include "kySerializeAdapterHttp.h"

#include "kyFileTestSupport.h"
#include "kyKeyDatabase.h"
#include "kySocket.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

/// The Python the servers run on: the system's, which starts at once.
const char* httpPython()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

/// A program the test starts (a server on 127.0.0.1), stopped by its id when
/// the object goes. The first line it prints is kept.
class HttpTestProcess
{
public:
    explicit HttpTestProcess(const std::vector<std::string>& arguments, bool readLine = true)
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        m_output = ::fdopen(pipeEnds[0], "r");
        if (readLine && m_pid && m_output) {
            char line[512] = {};
            if (std::fgets(line, sizeof(line), m_output))
                m_line = line;
        }
    }
    ~HttpTestProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            if (!reap(std::chrono::seconds(10), status)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        if (m_output)
            std::fclose(m_output);
    }
    bool started() const { return m_pid > 0; }
    /// True while the program runs.
    bool running()
    {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }
    /// Waits until the program ends by itself; true when it exited with 0.
    /// A program still running after the limit is killed and counts as failed,
    /// so that a stuck peer fails the test instead of hanging it.
    bool wait(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        bool ok = reap(limit, status);
        if (!ok) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        m_pid = 0;
        return ok;
    }
    const std::string& line() const { return m_line; }

private:
    /// Waits up to limit for the program to end; false if it still runs.
    bool reap(std::chrono::seconds limit, int& status)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid || (got < 0 && errno != EINTR))
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t m_pid = 0;
    FILE* m_output = nullptr;
    std::string m_line;
};

/// A server that answers each request with a canned response: the request
/// for ".../name" is saved as name.request in the directory and answered
/// with the bytes of name.response, whose parts (split at "<<SPLIT>>") are
/// sent 100 ms apart; without a response file it never answers.
const char* const kHttpCannedServer = R"PY(
import os, socket, sys, threading, time
directory = sys.argv[1]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
def serve(connection):
    data = b''
    connection.settimeout(5)
    try:
        while b'\r\n\r\n' not in data:
            more = connection.recv(65536)
            if not more:
                break
            data += more
    except Exception:
        pass
    words = data.split(b'\r\n', 1)[0].decode('latin1').split(' ')
    name = words[1].split('?')[0].rsplit('/', 1)[-1] if len(words) > 1 else ''
    name = name or 'index'
    with open(os.path.join(directory, name + '.request'), 'wb') as out:
        out.write(data)
    path = os.path.join(directory, name + '.response')
    if not os.path.exists(path):
        time.sleep(60)
    else:
        parts = open(path, 'rb').read().split(b'<<SPLIT>>')
        for index, part in enumerate(parts):
            if index:
                time.sleep(0.1)
            connection.sendall(part)
    connection.close()
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)PY";

class CannedHttpServer
{
public:
    CannedHttpServer()
    {
        kyWriteWholeFile(m_dir / "server.py",
                         std::vector<unsigned char>(kHttpCannedServer, kHttpCannedServer + std::strlen(kHttpCannedServer)));
        m_process.reset(new HttpTestProcess({httpPython(), "-u", m_dir / "server.py", m_dir.path()}));
        m_port = static_cast<unsigned short>(std::atoi(m_process->line().c_str()));
    }
    bool ready() const { return m_port != 0; }
    unsigned short port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
    }
    void respond(const std::string& name, const std::string& response)
    {
        kyWriteWholeFile(m_dir / (name + ".response"), std::vector<unsigned char>(response.begin(), response.end()));
    }
    bool sawRequest(const std::string& name) const { return ::access((m_dir / (name + ".request")).c_str(), F_OK) == 0; }
    std::string request(const std::string& name) const
    {
        const std::vector<unsigned char> bytes = kyReadWholeFile(m_dir / (name + ".request"));
        return std::string(bytes.begin(), bytes.end());
    }

private:
    kyTempDirectory m_dir;
    std::unique_ptr<HttpTestProcess> m_process;
    unsigned short m_port = 0;
};

struct HttpAdapterRef
{
    kyString error;
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    kyRefPointer<kySerializeAdapter> adapter;

    explicit HttpAdapterRef(const std::string& url, kySerializeAction action = KY_SERIALIZE_INPUT)
        : adapter(kySerializeAdapter::getURLAdapter(kyString(url.c_str()), action, KY_ADAPTER_FLAG_QUIET, kyString(),
                                                    &error, &type))
    {
    }
    kySerializeAdapterHttp* operator->() const { return static_cast<kySerializeAdapterHttp*>(adapter.get()); }
    bool valid() const { return adapter.valid(); }
};

/// Every byte the adapter delivers.
std::string httpReadAll(kySerializeAdapter& adapter)
{
    std::string all;
    unsigned char buffer[65536];
    for (;;) {
        const unsigned int got = adapter.read(buffer, sizeof(buffer));
        all.append(reinterpret_cast<const char*>(buffer), got);
        if (got < sizeof(buffer))
            return all;
    }
}

std::string httpFileText(const std::string& path)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// --- The request ------------------------------------------------------------------

TEST(kySerializeAdapterHttp, RequestTextAndUrlParts)
{
    CannedHttpServer server;
    ASSERT_TRUE(server.ready());
    server.respond("file.txt", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    HttpAdapterRef adapter("http://bob:secret@127.0.0.1:" + std::to_string(server.port()) + "/dir/file.txt");
    ASSERT_TRUE(adapter.valid()) << kyTestSupport::text(adapter.error);
    EXPECT_TRUE(adapter.adapter->isOfType(kySerializeAdapterHttp::getClassType()));
    EXPECT_EQ(kyTestSupport::text(adapter->getUser()), "bob");
    EXPECT_EQ(kyTestSupport::text(adapter->getPassword()), "secret");
    EXPECT_EQ(kyTestSupport::text(adapter->getHost()), "127.0.0.1");
    EXPECT_EQ(kyTestSupport::text(adapter->getPath()), "dir/file.txt");
    EXPECT_EQ(httpReadAll(*adapter.adapter), "ok");
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(server.request("file.txt"), "GET /dir/file.txt HTTP/1.1\r\nUser-Agent:TolvaneBase HTTP/1.0\r\nHost:" +
                                              host + "\r\nProxy-Connection:Keep-Alive\r\n\r\n");
}

TEST(kySerializeAdapterHttp, PathIsEncodedAndAgentChecked)
{
    CannedHttpServer server;
    ASSERT_TRUE(server.ready());
    server.respond("a%20b", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
    {
        kyRefPointer<kySerializeAdapterHttp> adapter(
            new kySerializeAdapterHttp(kyString("file:x"), KY_SERIALIZE_INPUT, 0, kyString()));
        ASSERT_TRUE(adapter->openURL(kyString(server.url("d\x01ir/a b").c_str())));
        EXPECT_EQ(httpReadAll(*adapter), "x");
    }
    EXPECT_EQ(server.request("a%20b").substr(0, 26), "GET /d%01ir/a%20b HTTP/1.1");

    // A user agent with a line break would add a header: nothing is sent.
    server.respond("agent", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
    kyRefPointer<kySerializeAdapterHttp> adapter(
        new kySerializeAdapterHttp(kyString("file:x"), KY_SERIALIZE_INPUT, 0, kyString()));
    adapter->setUserAgent(kyString("evil\r\nX-Injected: 1"));
    ASSERT_TRUE(adapter->openURL(kyString(server.url("agent").c_str())));
    EXPECT_EQ(httpReadAll(*adapter), "");
    EXPECT_EQ(kyTestSupport::text(adapter->getError()), "User agent holds control characters");
}

TEST(kySerializeAdapterHttp, ProxyGetsTheAbsoluteURI)
{
    CannedHttpServer proxy;
    ASSERT_TRUE(proxy.ready());
    proxy.respond("file", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.port());
    HttpAdapterRef adapter("http://myhost/dir/file?proxy=" + proxyText);
    ASSERT_TRUE(adapter.valid()) << kyTestSupport::text(adapter.error);
    EXPECT_EQ(kyTestSupport::text(adapter->getProxy()), proxyText);
    EXPECT_EQ(httpReadAll(*adapter.adapter), "proxy");
    EXPECT_EQ(proxy.request("file"), "GET http://myhost:80/dir/file HTTP/1.1\r\nUser-Agent:TolvaneBase HTTP/1.0\r\n"
                                     "Host:myhost:80\r\nProxy-Connection:Keep-Alive\r\n\r\n");

    // The loopback server is never reached through a proxy, not even the
    // key's.
    kyKeyDatabase::enableSystemRegistry(0);
    kySetEnvironmentVariable(kyString("TOLVANE_HTTP_PROXY"), kyString("10.255.255.1:9"));
    CannedHttpServer direct;
    direct.respond("here", "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
    {
        HttpAdapterRef local(direct.url("here?proxy=10.255.255.1:9"));
        ASSERT_TRUE(local.valid()) << kyTestSupport::text(local.error);
        EXPECT_EQ(kyTestSupport::text(local->getProxy()), "");
        EXPECT_EQ(httpReadAll(*local.adapter), "direct");
    }
    kySetEnvironmentVariable(kyString("TOLVANE_HTTP_PROXY"), kyString(""));
    kyKeyDatabase::removeUserKey(kyString("TOLVANE_HTTP_PROXY"));
    kyKeyDatabase::enableSystemRegistry(1);
    EXPECT_EQ(direct.request("here").substr(0, 20), "GET /here HTTP/1.1\r\n");
}

TEST(kySerializeAdapterHttp, OpenErrorsHideThePassword)
{
    unsigned short freePort;
    {
        kySocket probe;
        probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
        freePort = probe.getBindAddress().getPort();
    }
    HttpAdapterRef refused("http://bob:secret@127.0.0.1:" + std::to_string(freePort) + "/f");
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(refused.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED);
    const std::string text = kyTestSupport::text(refused.error);
    EXPECT_NE(text.find("Connection was refused (http://bob:***@127.0.0.1:"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;

    HttpAdapterRef badHost("http://bad host/f?no_proxy=yes");
    EXPECT_FALSE(badHost.valid());
    EXPECT_NE(kyTestSupport::text(badHost.error).find("Host name in URL is not valid"), std::string::npos)
        << kyTestSupport::text(badHost.error);
}

TEST(kySerializeAdapterHttp, OutputAdapterSendsNothing)
{
    CannedHttpServer server;
    ASSERT_TRUE(server.ready());
    {
        HttpAdapterRef adapter(server.url("out"), KY_SERIALIZE_OUTPUT);
        ASSERT_TRUE(adapter.valid());
        adapter->write(reinterpret_cast<const unsigned char*>("ignored"), 7);
        EXPECT_EQ(adapter->length(), 0u);
    }
    // The server saw the connection end without a request.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server.sawRequest("index"); }));
    EXPECT_EQ(server.request("index"), "");
}

// --- Responses ---------------------------------------------------------------------

struct HttpResponseRow : kyTestSupport::NamedRow
{
    const char* response;
    const char* body;
    unsigned int code;
    const char* error;
    const char* contentType;
};

const HttpResponseRow kHttpResponseCases[] = {
    {{"SplitHeaders"}, "HTTP/1.0 200 OK\r\nContent-Le<<SPLIT>>ngth: 11\r\n\r<<SPLIT>>\nhello<<SPLIT>> world", "hello world",
     200, "", ""},
    {{"LowerCaseNames"}, "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 3\r\n\r\nabc", "abc", 200, "",
     "text/plain"},
    {{"Chunked"},
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n<<SPLIT>>5;ext=1\r\npedia\r\nE\r\n in\r\n\r\nchunks."
     "\r\n0\r\nTrailer: x\r\n\r\n",
     "Wikipedia in\r\n\r\nchunks.", 200, "", ""},
    {{"ChunkedMalformed"}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", "", 200,
     "HTTP chunked body is malformed", ""},
    {{"NoLengthUntilClose"}, "HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\n\r\nuntil<<SPLIT>> closed",
     "until closed", 200, "", ""},
    {{"BytesPastLength"}, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA BYTES", "body", 200, "", ""},
    {{"NotFound"}, "HTTP/1.0 404 File not found\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: 9\r\n\r\nnot there",
     "not there", 404, "", "text/html;charset=utf-8"},
    {{"ServerAndVia"}, "HTTP/1.1 200 OK\r\nVia: 1.1 proxy\r\nContent-Type: text/html; charset=utf-8\r\n"
                       "Content-Length: 2\r\n\r\nok",
     "ok", 200, "", "text/html; charset=utf-8"},
    {{"ShortBody"}, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "short", 200,
     "HTTP body ended with 5 bytes missing", ""},
    {{"BrokenStatusLine"}, "HTTP/1.1 2000 OK\r\n\r\n", "", 200, "Parse error 'File: kyProtocol", ""},
};

class kySerializeAdapterHttpResponses : public ::testing::TestWithParam<HttpResponseRow>
{
};

TEST_P(kySerializeAdapterHttpResponses, BodyCodeAndErrors)
{
    const HttpResponseRow& row = GetParam();
    CannedHttpServer server;
    ASSERT_TRUE(server.ready());
    server.respond("resource", row.response);
    HttpAdapterRef adapter(server.url("resource"));
    ASSERT_TRUE(adapter.valid()) << kyTestSupport::text(adapter.error);
    EXPECT_EQ(httpReadAll(*adapter.adapter), row.body);
    EXPECT_EQ(adapter->getLastErrorCode(), row.code);
    const std::string error = kyTestSupport::text(adapter->getError());
    if (*row.error) {
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    } else {
        EXPECT_EQ(error, "");
    }
    EXPECT_EQ(kyTestSupport::text(adapter->getLastContentType()), row.contentType);
}

INSTANTIATE_TEST_SUITE_P(kySerializeAdapterHttp, kySerializeAdapterHttpResponses,
                         ::testing::ValuesIn(kHttpResponseCases), kyTestSupport::RowName());

TEST(kySerializeAdapterHttp, LengthBeforeTheFirstRead)
{
    CannedHttpServer server;
    ASSERT_TRUE(server.ready());
    server.respond("hundred", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'h'));
    HttpAdapterRef adapter(server.url("hundred"));
    ASSERT_TRUE(adapter.valid());
    EXPECT_EQ(adapter->length(), 100u);
    EXPECT_EQ(httpReadAll(*adapter.adapter), std::string(100, 'h'));
    EXPECT_EQ(adapter->length(), 0u);
    EXPECT_FALSE(adapter.adapter->hasData(1));
}

TEST(kySerializeAdapterHttp, NonBlockingReadsWhatThePoolDelivers)
{
    CannedHttpServer server;
    ASSERT_TRUE(server.ready());
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += static_cast<char>('a' + i % 26);
    server.respond("pooled", "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body.substr(0, 7000) +
                                 "<<SPLIT>>" + body.substr(7000));
    kyRefPointer<kySerializeAdapterHttp> adapter(
        new kySerializeAdapterHttp(kyString("file:x"), KY_SERIALIZE_INPUT, 0, kyString()));
    adapter->setBlockingRead(0);
    ASSERT_TRUE(adapter->openURL(kyString(server.url("pooled").c_str())));
    EXPECT_EQ(httpReadAll(*adapter), body);
    EXPECT_EQ(adapter->getLastErrorCode(), 200u);
    EXPECT_FALSE(adapter->hasError());
}

TEST(kySerializeAdapterHttp, SilentServerTimesOut)
{
    CannedHttpServer server;
    ASSERT_TRUE(server.ready());
    HttpAdapterRef adapter(server.url("silent"));
    ASSERT_TRUE(adapter.valid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpReadAll(*adapter.adapter), "");
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 9.5);
    EXPECT_EQ(kyTestSupport::text(adapter->getError()), "HTTP Socket silent timeout. No data");
}

// --- Downloads next to curl -------------------------------------------------------------

/// Downloads url with the adapter and with curl; both must equal expected.
void httpCompareWithCurl(const std::string& url, const std::vector<unsigned char>& expected, const std::string& dir)
{
    HttpAdapterRef adapter(url);
    ASSERT_TRUE(adapter.valid()) << kyTestSupport::text(adapter.error);
    const std::string ours = httpReadAll(*adapter.adapter);
    EXPECT_FALSE(adapter->hasError()) << kyTestSupport::text(adapter->getError());
    const std::string curlFile = dir + "/curl.out";
    HttpTestProcess curl({"curl", "-s", "--max-time", "60", "-o", curlFile, url}, false);
    ASSERT_TRUE(curl.wait());
    const std::string theirs = httpFileText(curlFile);
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == std::string(expected.begin(), expected.end()));
    EXPECT_TRUE(theirs == ours);
}

TEST(kySerializeAdapterHttp, DownloadFromPythonServerEqualsCurl)
{
    kyTempDirectory dir;
    const std::vector<unsigned char> data = kyPatternBytes(3u << 20, 35);
    kyWriteWholeFile(dir / "data.bin", data);
    HttpTestProcess server({httpPython(), "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.path(), "0"});
    // "Serving HTTP on 127.0.0.1 port N (...)"
    const std::string& line = server.line();
    const std::string::size_type at = line.find(" port ");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string port = std::to_string(std::atoi(line.c_str() + at + 6));
    httpCompareWithCurl("http://127.0.0.1:" + port + "/data.bin", data, dir.path());
}

TEST(kySerializeAdapterHttp, DownloadFromNginxEqualsCurl)
{
    if (::access("/usr/sbin/nginx", X_OK) != 0)
        GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
    kyTempDirectory dir;
    const std::vector<unsigned char> data = kyPatternBytes(5u << 20, 36);
    kyWriteWholeFile(dir / "data.bin", data);
    // The port is found free and then handed to nginx, so another server may
    // take it in between; nginx then fails to bind and ends. It writes its pid
    // file only once it listens, so a pid file with nginx still running means
    // the port is nginx's; otherwise try another port.
    unsigned short port = 0;
    std::unique_ptr<HttpTestProcess> nginx;
    for (int attempt = 0; attempt < 5 && !nginx; ++attempt) {
        {
            kySocket probe;
            probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
            probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
            port = probe.getBindAddress().getPort();
        }
        std::ostringstream config;
        config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (dir / "nginx.pid")
               << ";\nerror_log " << (dir / "error.log") << ";\nevents { worker_connections 64; }\nhttp {\n"
               << "access_log off;\nclient_body_temp_path " << dir.path() << ";\nproxy_temp_path " << dir.path()
               << ";\nfastcgi_temp_path " << dir.path() << ";\nuwsgi_temp_path " << dir.path()
               << ";\nscgi_temp_path " << dir.path() << ";\nserver { listen 127.0.0.1:" << port << "; root "
               << dir.path() << "; }\n}\n";
        const std::string text = config.str();
        kyWriteWholeFile(dir / "nginx.conf", std::vector<unsigned char>(text.begin(), text.end()));
        ::unlink((dir / "nginx.pid").c_str());
        auto started = std::make_unique<HttpTestProcess>(
            std::vector<std::string>{"/usr/sbin/nginx", "-c", dir / "nginx.conf", "-p", dir.path()}, false);
        ASSERT_TRUE(started->started());
        bool ended = false;
        const bool listening = kyTestSupport::eventually([&] {
            if (!started->running()) {
                ended = true;
                return true;
            }
            return ::access((dir / "nginx.pid").c_str(), F_OK) == 0;
        });
        ASSERT_TRUE(listening) << "nginx neither listens nor ends";
        if (!ended && started->running())
            nginx = std::move(started);
    }
    ASSERT_TRUE(nginx) << "nginx found no free port in 5 tries";
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        kySocket probe;
        probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        return probe.connect(kySocketAddress(kyHostAddress(127, 0, 0, 1), port));
    }));
    httpCompareWithCurl("http://127.0.0.1:" + std::to_string(port) + "/data.bin", data, dir.path());
}

} // namespace
