// The network streams against their peers, in one executable:
// - HTTP responses parsed per second: the client rules of kyHTTPMessageParser
//   against libhttp-parser on the same captured responses (headers and a
//   short body, as Python's server, nginx and a chunked server send them);
// - HTTP requests parsed per second: the server rules, as the HTTP
//   interpreter's thread runs them (the block pushed into its input queue,
//   then one cycle of its start rule per request), against libhttp-parser
//   on the same requests (as wrk, curl, a browser and a form post send them);
// - a 100 MB download from nginx on 127.0.0.1 (started here, when installed)
//   through the "http:" adapter against curl writing to /dev/null;
// - "tcp:" read throughput against a plain recv loop on the same loopback
//   traffic (a thread sends 64 KiB blocks).
// The counters "items_per_second" / "bytes_per_second" are the figures to
// compare. The peer of each pair runs first; our row prints the ratio of our
// rate to the peer's as the counter "vs_peer" (above 1: ours is faster).
#include "kyHTTPInterpreter.h"
#include "kyHTTPMessageParser.h"
#include "kyBasicParser.h"
#include "kySerializeAdapterHttp.h"
#include "kySerializeAdapterTCP.h"
#include "kySocket.h"

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn and posix_spawnp take the child's environment explicitly. Passing this array gives
// nginx and curl the same one as the benchmark itself.
extern char** environ;

namespace {

// Each response carries 16 body bytes, framed by Content-Length in three of them and by one chunk
// in the third, where the hexadecimal size "10" means 16. The parser rows count one item per
// response, so adding an entry also changes the expected count in the row for our parser.
const char* const kCapturedResponses[] = {
    "HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\nDate: Mon, 14 Dec 2026 05:50:01 GMT\r\n"
    "Content-type: application/octet-stream\r\nContent-Length: 16\r\nLast-Modified: Mon, 14 Dec 2026 05:49:59 GMT\r\n"
    "\r\n0123456789abcdef",
    "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Mon, 14 Dec 2026 05:50:02 GMT\r\nContent-Type: text/html\r\n"
    "Content-Length: 16\r\nLast-Modified: Mon, 14 Dec 2026 05:49:59 GMT\r\nConnection: keep-alive\r\n"
    "ETag: \"6579a0c7-10\"\r\nAccept-Ranges: bytes\r\n\r\n0123456789abcdef",
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nCache-Control: no-cache\r\n\r\n"
    "10\r\n0123456789abcdef\r\n0\r\n\r\n",
    "HTTP/1.0 404 File not found\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\nDate: Mon, 14 Dec 2026 05:50:03 GMT\r\n"
    "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: 16\r\n\r\n<html>none</html"};

class BenchRules : public kyHTTPMessageParser
{
public:
    BenchRules() : kyHTTPMessageParser(m_tokens, kyHTTPRulePolicy::client()) {}
    unsigned long long body = 0;

protected:
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules<kyHTTPMessageParser>(this); }
    // Only adds up the length, as httpParserBody does for the peer, so neither row pays for
    // storing body data.
    void onMessageBody(const unsigned char*, unsigned int length) override { body += length; }

private:
    kyBasicParser m_tokens;
};

/// The peers' rates (per second), measured first, for the ratio on our rows.
double g_peerParserRate = 0;
// Stays 0 until the curl row has finished a measurement. A run filtered to our row alone, or one
// without curl, therefore has no peer rate.
double g_peerDownloadRate = 0;
double g_peerTcpRate = 0;

/// amount per second over the loop that started at start.
double benchRate(std::chrono::steady_clock::time_point start, double amount)
{
    // This is wall-clock time for the whole loop. The library bases "items_per_second" on CPU time
    // unless the row asks for real time, so "vs_peer" on the parser rows can differ a little from
    // the quotient of the two printed rates.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds > 0 ? amount / seconds : 0;
}

/// Our rate against the peer's, as the counter "vs_peer" (above 1: faster).
void benchRatio(benchmark::State& state, double ours, double peer)
{
    // A peer that was filtered out or skipped leaves its rate at 0. The counter is then left off
    // the row instead of dividing by zero. With ours at 3,000,000 and the peer at 2,000,000, it
    // shows 1.5.
    if (peer > 0)
        state.counters["vs_peer"] = ours / peer;
}


// Body callback for libhttp-parser. The parser's data pointer must point to an unsigned long long
// counter, which httpParserRun sets up before parsing. Returning 0 lets parsing go on; another
// value would stop it with an error.
int httpParserBody(http_parser* parser, const char*, size_t length)
{
    *static_cast<unsigned long long*>(parser->data) += length;
    return 0;
}

/// The peer's loop over the messages of one kind, each parsed from its
/// start; the rate (messages per second) is returned for the ratio.
template <size_t N>
double httpParserRun(benchmark::State& state, const char* const (&messages)[N], http_parser_type type)
{
    http_parser_settings settings;
    // The library skips callbacks that are null, so clearing the struct leaves on_body as the only
    // call made during parsing.
    std::memset(&settings, 0, sizeof(settings));
    settings.on_body = httpParserBody;
    unsigned long long body = 0;
    long long parsed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const char* message : messages) {
            // A new parser state for each message keeps the result independent of the one before,
            // which matters because some responses are HTTP/1.0 or announce that the connection
            // closes.
            http_parser parser;
            http_parser_init(&parser, type);
            parser.data = &body;
            // The length is measured inside the timed loop here and in our response row, so both
            // carry the same cost.
            const size_t length = std::strlen(message);
            // The call returns how many bytes it consumed, and a syntax error stops it early. A
            // message counts only if all of it was consumed and no error code is set.
            if (http_parser_execute(&parser, &settings, message, length) == length &&
                HTTP_PARSER_ERRNO(&parser) == HPE_OK)
                ++parsed;
        }
    }
    // Each iteration must parse all N messages: with four messages and 1000 iterations, anything
    // but 4000 turns the row into an error, so a fast but failing parser cannot report a rate.
    if (parsed != static_cast<long long>(state.iterations()) * static_cast<long long>(N))
        state.SkipWithError("a message did not parse");
    state.SetItemsProcessed(parsed);
    return benchRate(start, static_cast<double>(parsed));
}

void BM_httpParser_Responses(benchmark::State& state)
{
    // The library may call this function several times while it searches for an iteration count.
    // Each call overwrites the rate, so the value from the last run is the one our row compares
    // with.
    g_peerParserRate = httpParserRun(state, kCapturedResponses, HTTP_RESPONSE);
}
// Rows run in the order they are registered, so this one has to stay ahead of our parser's row,
// which reads the rate it stores.
BENCHMARK(BM_httpParser_Responses);

void BM_kyHTTPMessageParser_Responses(benchmark::State& state)
{
    // One rules object serves the whole run, so parseInput has to cope with starting a new
    // response on an object that has already parsed others. The peer sets up its state anew for
    // each message.
    BenchRules rules;
    long long parsed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const char* response : kCapturedResponses) {
            // An empty string means success; any text is the error and leaves the response
            // uncounted.
            const kyString error = rules.parseInput(reinterpret_cast<const unsigned char*>(response),
                                                    static_cast<unsigned int>(std::strlen(response)));
            if (error.isEmpty())
                ++parsed;
        }
    }
    // The 4 is the number of entries in kCapturedResponses and has to change along with that
    // array.
    if (parsed != static_cast<long long>(state.iterations()) * 4)
        state.SkipWithError("a response did not parse");
    state.SetItemsProcessed(parsed);
    benchRatio(state, benchRate(start, static_cast<double>(parsed)), g_peerParserRate);
}
BENCHMARK(BM_kyHTTPMessageParser_Responses);

// The first three requests end with their blank line and the fourth after the 16 bytes its
// Content-Length names ("name=ky&value=42"). Each end can be found without closing the connection,
// which lets our row join them all into one block.
const char* const kCapturedRequests[] = {
    "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
    ("GET /index.html HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n"),
    ("GET /docs/search?q=kySDK&page=2 HTTP/1.1\r\nHost: localhost:8080\r\nConnection: keep-alive\r\n"
     "Cache-Control: no-cache\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
     "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\nAccept-Language: en-US,en;q=0.5\r\n"
     "Accept-Encoding: gzip, deflate, br\r\nReferer: http://localhost:8080/docs/\r\n\r\n"),
    ("POST /form HTTP/1.1\r\nHost: localhost:8080\r\nContent-Type: application/x-www-form-urlencoded\r\n"
     "Content-Length: 16\r\n\r\nname=ky&value=42")};
// Taken from the array, so the number of parse cycles and the expected total follow when a request
// is added. The 16 body bytes expected per pass do not follow and need changing by hand if a new
// request has a body.
constexpr int kRequestCount = sizeof(kCapturedRequests) / sizeof(kCapturedRequests[0]);

double g_peerRequestRate = 0;

void BM_httpParser_Requests(benchmark::State& state)
{
    g_peerRequestRate = httpParserRun(state, kCapturedRequests, HTTP_REQUEST);
}
BENCHMARK(BM_httpParser_Requests);

/// Counts the body bytes the server rules hand over.
class BenchServerRules : public kyHTTPInterpreter
{
public:
    // Called in this destructor and not left to a base class, because once it has finished,
    // virtual calls no longer reach the overrides declared here.
    ~BenchServerRules() override { quitAndWait(); }
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules(this); }
    unsigned long long body = 0;

protected:
    void onMessageBody(const unsigned char*, unsigned int length) override { body += length; }
};

void BM_kyHTTPInterpreter_Requests(benchmark::State& state)
{
    // Not started: this thread runs the cycles the interpreter thread would.
    kyRefPointer<BenchServerRules> rules(new BenchServerRules);
    // Holds the four requests back to back, as a client that pipelines them would send them. It is
    // built before the clock starts, so joining is not measured.
    std::string block;
    for (const char* request : kCapturedRequests)
        block += request;
    const kyString startRule = rules->getStartRuleName();
    long long parsed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // One push supplies exactly what the following kRequestCount cycles consume. If a cycle
        // took too little or too much, the next ones would start at the wrong place, and the
        // totals after the loop would show it.
        rules->push(reinterpret_cast<unsigned char*>(block.data()), static_cast<unsigned int>(block.size()));
        for (int i = 0; i < kRequestCount; ++i)
            if (rules->parseRule(startRule) == KY_PARSE_OK)
                ++parsed;
    }
    // Checks two totals: for 1000 iterations, 4000 requests parsed and 16,000 body bytes handed
    // over. The second catches a form post that is accepted without its body being delivered. The
    // rules object is new on every call, so its body count starts at 0.
    if (parsed != static_cast<long long>(state.iterations()) * kRequestCount ||
        rules->body != static_cast<unsigned long long>(state.iterations()) * 16)
        state.SkipWithError("a request did not parse");
    state.SetItemsProcessed(parsed);
    benchRatio(state, benchRate(start, static_cast<double>(parsed)), g_peerRequestRate);
}
BENCHMARK(BM_kyHTTPInterpreter_Requests);

// --- nginx download ------------------------------------------------------------

/// nginx serving a 100 MB file from a directory of its own, started once.
struct BenchNginx
{
    // Remains empty if nginx is absent or the directory cannot be made; the destructor then
    // removes nothing.
    std::string dir;
    unsigned short port = 0;
    // 0 stands for "no nginx running"; both ready() and the destructor rely on it.
    pid_t pid = 0;
    // 100 MiB, that is 104,857,600 bytes. Both download rows use this value for their accounting,
    // and ours also checks the received length against it.
    static constexpr size_t kSize = 100u << 20;

    BenchNginx()
    {
        if (::access("/usr/sbin/nginx", X_OK) != 0)
            return;
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kyHTTPBench-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        dir = pattern;
        {
            // The inner block frees these 100 MiB before nginx starts. The temporary stream is
            // closed at the end of its statement, so the file is complete by then.
            std::vector<char> data(kSize);
            // Keeps the low eight bits of the shifted product, a repeatable pattern that varies
            // from byte to byte: index 0 gives 0, index 1 gives 187. The rows check only the
            // length, not these values.
            for (size_t i = 0; i < kSize; ++i)
                data[i] = static_cast<char>((i * 2654435761u) >> 13);
            std::ofstream(dir + "/big.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(kSize));
        }
        // Binding to port 0 makes the system pick a free port, which is read back for the
        // configuration and the URL. The probe is closed before nginx starts because nginx has to
        // bind the same number.
        kySocket probe;
        probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
        port = probe.getBindAddress().getPort();
        probe.close(false);
        // With "daemon off" and "master_process off" nginx stays one foreground process, so the
        // spawned pid is the one to signal and wait for. All its temporary paths lie in this
        // directory, so it needs no write access to the system's own.
        std::ofstream(dir + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir
            << "/error.log;\nevents { worker_connections 64; }\nhttp {\naccess_log off;\nsendfile on;\n"
            << "client_body_temp_path " << dir << ";\nproxy_temp_path " << dir << ";\nfastcgi_temp_path " << dir
            << ";\nuwsgi_temp_path " << dir << ";\nscgi_temp_path " << dir << ";\nserver { listen 127.0.0.1:" << port
            << "; root " << dir << "; }\n}\n";
        // A named string, because argv keeps a pointer into it that must stay valid through the
        // spawn.
        const std::string config = dir + "/nginx.conf";
        char* argv[] = {const_cast<char*>("/usr/sbin/nginx"), const_cast<char*>("-c"), const_cast<char*>(config.c_str()),
                        const_cast<char*>("-p"), const_cast<char*>(dir.c_str()), nullptr};
        // posix_spawn returns an error number and does not set pid reliably on failure, hence the
        // reset to 0.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            pid = 0;
        // Polls until a connection is accepted, since nginx needs a moment to listen after the
        // spawn. The pauses add up to about 2 seconds at most (200 times 10 ms), and a failed
        // spawn skips the loop.
        for (int i = 0; i < 200 && pid; ++i) {
            kySocket attempt;
            attempt.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
            if (attempt.connect(kySocketAddress(kyHostAddress(127, 0, 0, 1), port)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~BenchNginx()
    {
        // nginx is stopped and reaped first, so it no longer uses the directory when that is
        // deleted and leaves no zombie behind.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (!dir.empty()) {
            std::remove((dir + "/big.bin").c_str());
            const std::string command = "rm -rf '" + dir + "'";
            // A clean-up that fails is ignored; the test exists only to use the result.
            if (std::system(command.c_str()) != 0) {
            }
        }
    }
    bool ready() const { return pid > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big.bin"; }
};

BenchNginx& benchNginx()
{
    // Built on the first call and destroyed at process exit. Both download rows share the one
    // server, and a run filtered to other rows does not start it.
    static BenchNginx s_nginx;
    return s_nginx;
}


void BM_curl_Download100MB(benchmark::State& state)
{
    BenchNginx& nginx = benchNginx();
    if (!nginx.ready()) {
        state.SkipWithError("nginx is not installed");
        return;
    }
    const std::string url = nginx.url();
    long long total = 0;
    // The clock starts after benchNginx() has returned, so creating the file and starting nginx
    // are not measured.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                        const_cast<char*>("/dev/null"), const_cast<char*>(url.c_str()), nullptr};
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("curl cannot be started");
            // Leaves before the rate is stored, so our download row gets no ratio from this run.
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The exit status is meaningful only after a normal exit, so that is tested first; a curl
        // killed by a signal counts as failed.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
        // curl reports only an exit status here, so the known file size is counted instead of a
        // measured one.
        total += static_cast<long long>(BenchNginx::kSize);
    }
    state.SetBytesProcessed(total);
    g_peerDownloadRate = benchRate(start, static_cast<double>(total));
}
// Real time is needed because curl does the work in another process, which this thread's CPU time
// would miss. Three fixed iterations keep the transfer at 300 MiB per row.
BENCHMARK(BM_curl_Download100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_kySerializeAdapterHttp_Download100MB(benchmark::State& state)
{
    BenchNginx& nginx = benchNginx();
    if (!nginx.ready()) {
        state.SkipWithError("nginx is not installed");
        return;
    }
    std::vector<unsigned char> buffer(1u << 20);
    long long total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new adapter for each download puts the connection set-up inside the timing, as
        // starting curl is for the peer.
        kyRefPointer<kySerializeAdapter> adapter(
            kySerializeAdapter::getURLAdapter(kyString(nginx.url().c_str()), KY_SERIALIZE_INPUT, 1));
        if (!adapter.valid()) {
            state.SkipWithError("the adapter did not open");
            return;
        }
        unsigned long long got = 0;
        for (;;) {
            // A read that does not fill the buffer is taken as the end of the data. The file is
            // exactly 100 buffers of 1 MiB, so after 100 full reads one more returns 0 and ends
            // the loop.
            const unsigned int n = adapter->read(buffer.data(), static_cast<unsigned int>(buffer.size()));
            got += n;
            if (n < buffer.size())
                break;
        }
        if (got != BenchNginx::kSize)
            state.SkipWithError("short download");
        total += static_cast<long long>(got);
    }
    state.SetBytesProcessed(total);
    benchRatio(state, benchRate(start, static_cast<double>(total)), g_peerDownloadRate);
}
BENCHMARK(BM_kySerializeAdapterHttp_Download100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// --- "tcp:" throughput ------------------------------------------------------------

constexpr size_t kTcpBlock = 65536;
// 67,108,864 bytes, which is 1024 blocks of kTcpBlock.
constexpr size_t kTcpTotal = 64u << 20;

/// A listener on 127.0.0.1 whose accepted connection gets kTcpTotal bytes
/// from a thread.
struct TcpSource
{
    int listener = -1;
    unsigned short port = 0;
    std::thread sender;

    TcpSource()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system chooses one at bind; getsockname then reads it
        // back for the clients.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 4);
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Starts only after listen, so a client that connects as soon as the constructor returns
        // waits in the backlog even if the thread has not reached accept. The lambda keeps this
        // pointer, so the object must stay where it was built.
        sender = std::thread([this] {
            const int connection = ::accept(listener, nullptr, nullptr);
            std::vector<char> block(kTcpBlock, 'x');
            size_t sent = 0;
            while (sent < kTcpTotal) {
                // MSG_NOSIGNAL makes a connection closed by the reader show up as an error that
                // ends the loop; a SIGPIPE would end the whole benchmark by default.
                const ssize_t n = ::send(connection, block.data(), kTcpBlock, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::close(connection);
        });
    }
    ~TcpSource()
    {
        // Joined before the listener is closed, because the thread uses it in accept. A client
        // must have connected by now, or the join would wait on that accept.
        sender.join();
        ::close(listener);
    }
};


void BM_plainSocket_Read(benchmark::State& state)
{
    std::vector<char> buffer(kTcpBlock);
    long long total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new source per iteration means thread start, connect and accept are timed along with
        // the transfer, in this row and in the adapter's.
        TcpSource source;
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(source.port);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        size_t got = 0;
        while (got < kTcpTotal) {
            // recv may return less than a full buffer, so the loop counts bytes, not calls; 0
            // (closed) and negative (error) both end it.
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ::close(client);
        if (got != kTcpTotal)
            state.SkipWithError("short read");
        total += static_cast<long long>(got);
    }
    state.SetBytesProcessed(total);
    g_peerTcpRate = benchRate(start, static_cast<double>(total));
}
// Measured in real time because the sending thread and the waits in recv belong to the throughput
// but not to this thread's CPU time.
BENCHMARK(BM_plainSocket_Read)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_kySerializeAdapterTCP_Read(benchmark::State& state)
{
    std::vector<unsigned char> buffer(kTcpBlock);
    long long total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        TcpSource source;
        // Declared after source, so it is destroyed first at the end of the iteration, before the
        // source's destructor waits for the sending thread.
        kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
            kyString(("tcp:127.0.0.1:" + std::to_string(source.port)).c_str()), KY_SERIALIZE_INPUT, 1));
        size_t got = 0;
        while (adapter.valid() && got < kTcpTotal) {
            const unsigned int n = adapter->read(buffer.data(), static_cast<unsigned int>(buffer.size()));
            // Only 0 ends this loop early. Unlike in the download row, a partly filled buffer is
            // accepted, since the expected total is known and checked below.
            if (n == 0)
                break;
            got += n;
        }
        if (got != kTcpTotal)
            state.SkipWithError("short read");
        total += static_cast<long long>(got);
    }
    state.SetBytesProcessed(total);
    benchRatio(state, benchRate(start, static_cast<double>(total)), g_peerTcpRate);
}
BENCHMARK(BM_kySerializeAdapterTCP_Read)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
