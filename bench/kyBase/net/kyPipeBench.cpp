// A named pipe between two processes against a plain TCP connection on
// 127.0.0.1 between the same two processes: round trips of 16 bytes, echoed
// blocks of 64 KiB (bytes_per_second counts both directions), and the time
// to connect. The other process is the pipe tests' peer program: "serve"
// waits under the pipe name again after every connection and echoes,
// "tcpecho" is a plain socket echo server. Rows are printed side by side
// (kyBenchPair) at the end; the connect rows time each connect by hand
// (manual time), so they are compared by their Time column.
#include "kyBenchPair.h"
#include "kyPipePeerProcess.h"
#include "kyPipe.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// The two peers, started on first use.
struct PipeBenchPeers
{
    std::string name = "kyPipeBench-" + std::to_string(::getpid());
    PipePeerProcess serve{{KY_PIPE_PEER_PROGRAM, "serve", name, ""}};
    PipePeerProcess tcp{{KY_PIPE_PEER_PROGRAM, "tcpecho", "-"}};
    unsigned short tcpPort = 0;

    PipeBenchPeers()
    {
        const std::string line = tcp.nextLine();
        if (line.rfind("listening ", 0) == 0)
            tcpPort = static_cast<unsigned short>(std::stoi(line.substr(10)));
    }
};

PipeBenchPeers& pipeBenchPeers()
{
    static PipeBenchPeers s_peers;
    return s_peers;
}

/// A pipe connected by name to the serving peer (retrying while the peer
/// starts or re-enters its wait).
bool pipeBenchConnect(kyPipe& pipe)
{
    for (int attempt = 0; attempt < 5; ++attempt)
        if (pipe.connect(kyString(pipeBenchPeers().name.c_str()), false, KY_PIPE_CONNECTION_LOCAL, 30, kyString()))
            return true;
    return false;
}

int pipeBenchTcpConnect()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(pipeBenchPeers().tcpPort);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool pipeBenchExchange(kyPipe& pipe, unsigned char* block, unsigned int size)
{
    if (pipe.writePipe(block, size) != size)
        return false;
    unsigned int got = 0;
    while (got < size) {
        const unsigned int n = pipe.readPipe(block + got, size - got, true);
        if (n == 0)
            return false;
        got += n;
    }
    return true;
}

bool pipeBenchTcpExchange(int fd, unsigned char* block, unsigned int size)
{
    if (::send(fd, block, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        return false;
    unsigned int got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, block + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<unsigned int>(n);
    }
    return true;
}

void pipeBenchOurs(benchmark::State& state, const char* row, unsigned int size)
{
    kyRefPointer<kyPipe> pipe(new kyPipe());
    if (!pipeBenchConnect(*pipe)) {
        state.SkipWithError("the pipe did not connect");
        return;
    }
    std::vector<unsigned char> block(size, 0x5A);
    bool ok = true;
    {
        kyBenchPairTimer timer(state, row, kyBenchSide::Ours);
        for (auto _ : state)
            ok = pipeBenchExchange(*pipe, block.data(), size) && ok;
    }
    if (!ok || block[size - 1] != 0x5A)
        state.SkipWithError("an echo went wrong");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * size * 2);
    pipe->disconnect(true);
}

void pipeBenchPeer(benchmark::State& state, const char* row, unsigned int size)
{
    const int fd = pipeBenchTcpConnect();
    if (fd < 0) {
        state.SkipWithError("the TCP peer did not connect");
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::vector<unsigned char> block(size, 0x5A);
    bool ok = true;
    {
        kyBenchPairTimer timer(state, row, kyBenchSide::Peer);
        for (auto _ : state)
            ok = pipeBenchTcpExchange(fd, block.data(), size) && ok;
    }
    if (!ok || block[size - 1] != 0x5A)
        state.SkipWithError("an echo went wrong");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * size * 2);
    ::close(fd);
}

void BM_kyPipe_RoundTrip16(benchmark::State& state)
{
    pipeBenchOurs(state, "kyPipe round trip 16 B", 16);
}
BENCHMARK(BM_kyPipe_RoundTrip16);

void BM_kyPipe_RoundTrip16_TCP(benchmark::State& state)
{
    pipeBenchPeer(state, "kyPipe round trip 16 B", 16);
}
BENCHMARK(BM_kyPipe_RoundTrip16_TCP);

void BM_kyPipe_Echo64K(benchmark::State& state)
{
    pipeBenchOurs(state, "kyPipe echo 64 KiB", 65536);
}
BENCHMARK(BM_kyPipe_Echo64K);

void BM_kyPipe_Echo64K_TCP(benchmark::State& state)
{
    pipeBenchPeer(state, "kyPipe echo 64 KiB", 65536);
}
BENCHMARK(BM_kyPipe_Echo64K_TCP);

/// Waits until the serving peer answers a discovery query again, so that
/// the next connect finds it waiting.
void pipeBenchAwaitServer(const kyString& name)
{
    const std::string entry = std::string(name.getString()) + ":";
    for (int i = 0; i < 100; ++i) {
        const kyString listed = kyPipe::queryNamedPipe(kyString("127.0.0.1"), 1);
        if (std::string(listed.getString()).find(entry) != std::string::npos)
            return;
    }
}

/// Connect by name: the datagram handshake (with the creator's 20 ms pause
/// before it takes the ack client), the pool port and the TCP connect.
/// Between connects (not timed) the peer is told to close and is waited for
/// until it waits under the name again.
void BM_kyPipe_ConnectByName(benchmark::State& state)
{
    pipeBenchPeers();
    kyRefPointer<kyPipe> pipe(new kyPipe());
    const kyString name(pipeBenchPeers().name.c_str());
    pipeBenchAwaitServer(name);
    long long failed = 0;
    {
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            if (!pipe->connect(name, false, KY_PIPE_CONNECTION_LOCAL, 30, kyString()))
                ++failed;
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            pipe->writePipe(reinterpret_cast<const unsigned char*>("QUIT"), 4);
            pipe->disconnect(true);
            pipeBenchAwaitServer(name);
        }
    }
    if (failed)
        state.SkipWithError("a connect failed");
}
BENCHMARK(BM_kyPipe_ConnectByName)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();

void BM_kyPipe_ConnectByName_TCP(benchmark::State& state)
{
    pipeBenchPeers();
    long long failed = 0;
    {
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const int fd = pipeBenchTcpConnect();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (fd < 0)
                ++failed;
            else
                ::close(fd);
        }
    }
    if (failed)
        state.SkipWithError("a connect failed");
}
BENCHMARK(BM_kyPipe_ConnectByName_TCP)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();

} // namespace
