// The HTTP connection server against nginx: the same small file served on
// 127.0.0.1 by a connection server whose HTTP interpreter answers from onOK,
// and by nginx; load from wrk and from ab (keep-alive), eight connections.
// Counters: requests per second and mean latency of each side, and the
// ratio ours / nginx of the request rates (below 1: ours serves fewer).
// Needs nginx, wrk and ab (Debian nginx-light, wrk, apache2-utils).
//
// BM_kyHTTPConnection_FloorWrk loads, the same way, a plain server of the
// connection server's thread structure and nginx: per connection a thread
// that receives (blocking) and hands each block over a mutex and condition
// variable queue to a second thread, which finds the requests' ends and
// sends the same reply in one send. It has none of our parsing, locks or
// polls: its ratio against nginx is what two threads and a hand-off per
// connection cost by themselves. BM_kyHTTPConnection_FloorPollWrk adds the
// connection loop's idle cadence: the receiving thread waits for data at
// most 10 ms at a time (poll) before it receives.

#include "kyHTTPConnection.h"
#include "kyHTTPInterpreter.h"
#include "kySocketAddress.h"
#include "kyTcpConnectionServer.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct HttpBenchFile
{
    std::string path = "/small.html";
    std::string bytes;
};

class HttpBenchInterpreter : public kyHTTPInterpreter
{
public:
    explicit HttpBenchInterpreter(const HttpBenchFile* file) : m_file(file) {}
    ~HttpBenchInterpreter() override { quitAndWait(); }
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules(this); }
    kyParseResult parseRequestURI() override
    {
        const unsigned int start = getTokenPos();
        const kyParseResult result = kyHTTPInterpreter::parseRequestURI();
        if (result == KY_PARSE_OK)
            getTokenText(start, getTokenPos() - start, m_path);
        return result;
    }

protected:
    void onOK() override
    {
        const bool found = std::string(m_path.getString(), m_path.length()) == m_file->path;
        const std::string& body = found ? m_file->bytes : m_missing;
        const std::string header = std::string(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                                   "Connection: keep-alive\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n";
        m_path.clear();
        if (kyInterpreterDataInterface* out = getResponseInterface()) {
            out->push(reinterpret_cast<unsigned char*>(const_cast<char*>(header.data())),
                      static_cast<unsigned int>(header.size()));
            out->push(reinterpret_cast<unsigned char*>(const_cast<char*>(body.data())),
                      static_cast<unsigned int>(body.size()));
        }
    }

private:
    const HttpBenchFile* m_file;
    std::string m_missing = "missing\n";
};

class HttpBenchConnection : public kyHTTPConnection
{
public:
    explicit HttpBenchConnection(const HttpBenchFile* file) : m_file(file) {}
    HttpBenchConnection(const HttpBenchConnection& other) : kyHTTPConnection(other), m_file(other.m_file) {}
    ~HttpBenchConnection() override { endConnection(); }
    kyReference* clone() const override { return new HttpBenchConnection(*this); }

protected:
    void installInterpreter() override
    {
        if (!m_interpreter.valid())
            startInterpreter(new HttpBenchInterpreter(m_file));
    }

private:
    const HttpBenchFile* m_file;
};

std::string httpBenchRun(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

bool httpBenchHas(const std::string& program)
{
    return httpBenchRun("command -v " + program + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

/// The number after label in text, scaled when unit follows it ("us", "ms", "s").
double httpBenchNumber(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        return 0;
    std::size_t end = 0;
    const std::string rest = text.substr(at + label.size());
    const std::size_t first = rest.find_first_not_of(" \t");
    double value = std::stod(rest.substr(first), &end);
    const std::string unit = rest.substr(first + end, 2);
    if (unit == "us")
        value /= 1000.0;
    else if (unit[0] == 's')
        value *= 1000.0;
    return value;
}

/// Both servers, set up once for the process.
struct HttpBenchServers
{
    std::string directory;
    HttpBenchFile file;
    kyRefPointer<kyTcpConnectionServer> server;
    unsigned short ours = 0;
    unsigned short nginx = 0;
    bool ready = false;

    HttpBenchServers()
    {
        if (!httpBenchHas("nginx"))
            return;
        directory = (std::filesystem::temp_directory_path() / ("kyhttpbench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(directory + "/www");
        for (int i = 0; file.bytes.size() < 612; ++i)
            file.bytes += "<p>line " + std::to_string(i) + " of a small page</p>\n";
        std::ofstream(directory + "/www/small.html", std::ios::binary) << file.bytes;

        server = new kyTcpConnectionServer(0, kyHostAddress(127, 0, 0, 1));
        server->setConnection(new HttpBenchConnection(&file));
        server->run(false);
        if (!server->waitForListening(10000))
            return;
        ours = server->getListenPort();

        kySocket probe;
        probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
        nginx = probe.getBindAddress().getPort();
        probe.close(false);
        std::ofstream(directory + "/nginx.conf")
            << "daemon on; master_process off; worker_processes 1;\n"
            << "pid " << directory << "/nginx.pid; error_log " << directory << "/error.log;\n"
            << "events { worker_connections 256; }\n"
            << "http { access_log off; client_body_temp_path " << directory << "/body; proxy_temp_path "
            << directory << "/proxy; fastcgi_temp_path " << directory << "/fcgi; uwsgi_temp_path " << directory
            << "/uwsgi; scgi_temp_path " << directory << "/scgi;\n"
            << "  server { listen 127.0.0.1:" << nginx << "; root " << directory << "/www; } }\n";
        ready = httpBenchRun("nginx -p " + directory + " -c " + directory + "/nginx.conf >/dev/null 2>&1 && echo ok") ==
                "ok\n";
        if (ready) // nginx answers before the first measurement
            httpBenchRun("curl -s --retry 10 --retry-connrefused --retry-delay 0 -o /dev/null " + url(nginx));
    }
    ~HttpBenchServers()
    {
        if (ready)
            httpBenchRun("kill $(cat " + directory + "/nginx.pid) 2>/dev/null");
        server = nullptr;
        std::error_code ignored;
        if (!directory.empty())
            std::filesystem::remove_all(directory, ignored);
    }
    std::string url(unsigned short port) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + file.path;
    }
};

HttpBenchServers& httpBenchServers()
{
    static HttpBenchServers servers;
    return servers;
}

void httpBenchReport(benchmark::State& state, const char* load, double oursRate, double peerRate, double oursMs, double peerMs)
{
    state.counters["ours_rps"] = oursRate;
    state.counters["peer_rps"] = peerRate;
    state.counters["ours_latency_ms"] = oursMs;
    state.counters["peer_latency_ms"] = peerMs;
    state.counters["ratio"] = peerRate > 0 ? oursRate / peerRate : 0;
    std::printf("%s: ours %.0f requests/s (mean latency %.3f ms), nginx %.0f requests/s (%.3f ms), ratio %.3f\n",
                load, oursRate, oursMs, peerRate, peerMs, peerRate > 0 ? oursRate / peerRate : 0);
}

/// wrk on the server at port, then on nginx, once per iteration; reports the pair.
void httpBenchWrkPair(benchmark::State& state, const HttpBenchServers& servers, unsigned short port, const char* load)
{
    double oursRate = 0, peerRate = 0, oursMs = 0, peerMs = 0;
    for (auto _ : state) {
        const std::string ours = httpBenchRun("wrk -t2 -c8 -d3s " + servers.url(port) + " 2>&1");
        const std::string peer = httpBenchRun("wrk -t2 -c8 -d3s " + servers.url(servers.nginx) + " 2>&1");
        oursRate = httpBenchNumber(ours, "Requests/sec:");
        peerRate = httpBenchNumber(peer, "Requests/sec:");
        oursMs = httpBenchNumber(ours, "Latency");
        peerMs = httpBenchNumber(peer, "Latency");
    }
    httpBenchReport(state, load, oursRate, peerRate, oursMs, peerMs);
}

void BM_kyHTTPConnection_Wrk(benchmark::State& state)
{
    HttpBenchServers& servers = httpBenchServers();
    if (!servers.ready || !httpBenchHas("wrk")) {
        state.SkipWithError("needs nginx and wrk");
        return;
    }
    httpBenchWrkPair(state, servers, servers.ours, "wrk");
}
BENCHMARK(BM_kyHTTPConnection_Wrk)->Iterations(1)->Unit(benchmark::kSecond);

void BM_kyHTTPConnection_Ab(benchmark::State& state)
{
    HttpBenchServers& servers = httpBenchServers();
    if (!servers.ready || !httpBenchHas("ab")) {
        state.SkipWithError("needs nginx and ab");
        return;
    }
    double oursRate = 0, peerRate = 0, oursMs = 0, peerMs = 0;
    for (auto _ : state) {
        const std::string ours = httpBenchRun("ab -q -k -n 20000 -c 8 " + servers.url(servers.ours) + " 2>&1");
        const std::string peer = httpBenchRun("ab -q -k -n 20000 -c 8 " + servers.url(servers.nginx) + " 2>&1");
        oursRate = httpBenchNumber(ours, "Requests per second:");
        peerRate = httpBenchNumber(peer, "Requests per second:");
        oursMs = httpBenchNumber(ours, "Time per request:");
        peerMs = httpBenchNumber(peer, "Time per request:");
    }
    httpBenchReport(state, "ab", oursRate, peerRate, oursMs, peerMs);
}
BENCHMARK(BM_kyHTTPConnection_Ab)->Iterations(1)->Unit(benchmark::kSecond);

/// The floor of the connection server's structure: a connection thread per
/// accepted socket (blocking receives) handing every received block through
/// a mutex and condition variable queue to an interpreter thread of its
/// own, which sends a canned reply (in one send) for every request end
/// ("\r\n\r\n") it finds. Threads end when the peer closes. With
/// pollMs, the receiving thread waits for data that long at a time before
/// each receive, as an idle connection loop does.
class HttpFloorServer
{
public:
    HttpFloorServer(const std::string& reply, int pollMs) : m_reply(reply), m_pollMs(pollMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, SOMAXCONN) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_accept = std::thread([this] { acceptLoop(); });
    }
    ~HttpFloorServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_accept.joinable())
            m_accept.join();
        ::close(m_listener);
        std::lock_guard<std::mutex> guard(m_lock);
        for (Connection& connection : m_connections) {
            ::shutdown(connection.socket, SHUT_RDWR);
            connection.receiver.join();
            connection.interpreter.join();
            ::close(connection.socket);
        }
    }
    unsigned short port() const { return m_port; }

private:
    struct Connection
    {
        int socket = -1;
        std::mutex lock;
        std::condition_variable arrived;
        std::string queued;
        bool closed = false;
        std::thread receiver;
        std::thread interpreter;
    };

    void acceptLoop()
    {
        for (;;) {
            const int socket = ::accept(m_listener, nullptr, nullptr);
            if (socket < 0)
                return;
            const int on = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            std::lock_guard<std::mutex> guard(m_lock);
            Connection& connection = m_connections.emplace_back();
            connection.socket = socket;
            connection.interpreter = std::thread([this, &connection] { interpret(connection); });
            connection.receiver = std::thread([this, &connection] { receive(connection); });
        }
    }

    void receive(Connection& connection)
    {
        char buffer[4096];
        for (;;) {
            if (m_pollMs > 0) {
                pollfd entry = {connection.socket, POLLIN, 0};
                if (::poll(&entry, 1, m_pollMs) == 0)
                    continue;
            }
            const ssize_t got = ::recv(connection.socket, buffer, sizeof(buffer), 0);
            std::lock_guard<std::mutex> guard(connection.lock);
            if (got <= 0) {
                connection.closed = true;
                connection.arrived.notify_one();
                return;
            }
            connection.queued.append(buffer, static_cast<std::size_t>(got));
            connection.arrived.notify_one();
        }
    }

    void interpret(Connection& connection)
    {
        std::string input;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(connection.lock);
                connection.arrived.wait(guard, [&] { return !connection.queued.empty() || connection.closed; });
                if (connection.queued.empty())
                    return;
                input.append(connection.queued);
                connection.queued.clear();
            }
            std::size_t end;
            while ((end = input.find("\r\n\r\n")) != std::string::npos) {
                input.erase(0, end + 4);
                ::send(connection.socket, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            }
        }
    }

    std::string m_reply;
    int m_pollMs;
    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_accept;
    std::mutex m_lock;
    std::list<Connection> m_connections;
};

void httpBenchFloor(benchmark::State& state, int pollMs, const char* load)
{
    HttpBenchServers& servers = httpBenchServers();
    if (!servers.ready || !httpBenchHas("wrk")) {
        state.SkipWithError("needs nginx and wrk");
        return;
    }
    const std::string& body = servers.file.bytes;
    HttpFloorServer floor("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body,
                          pollMs);
    if (!floor.port()) {
        state.SkipWithError("the floor server could not listen");
        return;
    }
    httpBenchWrkPair(state, servers, floor.port(), load);
}

void BM_kyHTTPConnection_FloorWrk(benchmark::State& state)
{
    httpBenchFloor(state, 0, "wrk, thread-structure floor");
}
BENCHMARK(BM_kyHTTPConnection_FloorWrk)->Iterations(1)->Unit(benchmark::kSecond);

void BM_kyHTTPConnection_FloorPollWrk(benchmark::State& state)
{
    httpBenchFloor(state, 10, "wrk, thread-structure floor with the 10 ms idle poll");
}
BENCHMARK(BM_kyHTTPConnection_FloorPollWrk)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
