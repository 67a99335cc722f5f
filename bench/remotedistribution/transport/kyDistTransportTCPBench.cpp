// 1,024-byte frames through the TCP transport on 127.0.0.1 (a client
// transport sending, a server transport receiving, on one thread), beside
// plain send and recv of the same frames with the same 8-byte header over a
// second loopback connection, in interleaved batches (kyBenchPair::run: the
// "ratio" counter is ours / plain). Frames per second and MB/s of each side
// are counters too.
#include "kyBenchPair.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kySocketAddress.h"
#include "kyThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Opens a listening server transport, connects a client transport to it, then builds a plain
// socket pair, and has kyBenchPair::run time two lambdas that each push one frame through their
// own connection. Each lambda sends and then receives on the calling thread, so a whole frame has
// to fit in the socket buffers before anyone reads it. Both share one receive buffer, the byte
// totals and a failure flag, which are judged only after the run.
constexpr unsigned int kFrame = 1024;
// First header word of each plain frame, compared again on receipt.
constexpr unsigned int kMagic = 0xBABBE1A0u;

/// A connected loopback pair of plain sockets (no delay on both, as the
/// transport sets it).
struct PlainPair
{
    int sender = -1;
    int receiver = -1;
    PlainPair()
    {
        // The port stays zero from the value initialization, so bind lets the system pick a free
        // one.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 1);
        // Reads the chosen port back into address, which connect below then uses.
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // One thread can connect and then accept, because the kernel finishes the handshake for a
        // listening socket before accept is called.
        sender = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        receiver = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int on = 1;
        ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        ::setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    ~PlainPair()
    {
        ::close(sender);
        ::close(receiver);
    }
};

// TCP may hand over a frame in pieces, so this loops until count bytes are in. It returns false on
// an error or when the peer closes first.
bool recvExactly(int fd, unsigned char* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, buffer + got, count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void BM_kyDistTransportTCP_Frames(benchmark::State& state)
{
    const kyHostAddress loopback(127, 0, 0, 1);
    kyDistTransportTCP server;
    server.createServer(0, loopback);
    if (!server.open()) {
        state.SkipWithError("server did not open");
        return;
    }
    kyDistTransportTCP client;
    client.createClient(kySocketAddress(loopback, server.getServerListenAddress().getPort()));
    if (!client.open()) {
        state.SkipWithError("client did not connect");
        return;
    }
    // The client's open can return before the server reports the connection. The wait is bounded,
    // so a connection that never comes cannot hang the benchmark.
    for (int i = 0; i < 2000 && !server.isConnected(false); ++i)
        kyThread::kyDelayFunction(1);
    PlainPair plain;

    std::vector<unsigned char> payload(kFrame);
    // Bytes wrap modulo 256, for example i = 37 gives 259, stored as 3. As 7 is odd, the pattern
    // repeats only every 256 bytes, so shifted data shows up in the final compare.
    for (unsigned int i = 0; i < kFrame; ++i)
        payload[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> plainFrame(8 + kFrame);
    const unsigned int header[2] = {htonl(kMagic), htonl(kFrame)};
    std::memcpy(plainFrame.data(), header, 8);
    std::memcpy(plainFrame.data() + 8, payload.data(), kFrame);
    std::vector<unsigned char> buffer(2048);
    unsigned long long oursBytes = 0;
    unsigned long long plainBytes = 0;
    bool failed = false;

    // The first lambda is timed as ours and the second as the peer, which fills ours_ns and
    // peer_ns read below.
    kyBenchPair::run(
        state, 64,
        [&] {
            if (!client.send(payload.data(), kFrame))
                failed = true;
            const int n = server.receive(buffer.data(), 2048, 1000);
            if (n != static_cast<int>(kFrame))
                failed = true;
            // A negative result counts as zero; cast directly, it would add a huge unsigned
            // number.
            oursBytes += static_cast<unsigned int>(n > 0 ? n : 0);
        },
        [&] {
            if (::send(plain.sender, plainFrame.data(), plainFrame.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(plainFrame.size()))
                failed = true;
            unsigned char head[8];
            if (!recvExactly(plain.receiver, head, 8))
                failed = true;
            unsigned int fields[2];
            std::memcpy(fields, head, 8);
            const unsigned int length = ntohl(fields[1]);
            // The length is tested before the read, so a wrong header can never make recvExactly
            // write past the 2048 bytes of buffer.
            if (ntohl(fields[0]) != kMagic || length != kFrame || !recvExactly(plain.receiver, buffer.data(), length))
                failed = true;
            plainBytes += length;
        });
    // The buffer holds the last frame received by whichever side ran last, so only that one is
    // compared byte by byte. Equal totals also require that both sides ran equally often.
    if (failed || std::memcmp(buffer.data(), payload.data(), kFrame) != 0 || oursBytes != plainBytes) {
        state.SkipWithError("a frame was lost or changed");
        return;
    }
    const double oursNs = state.counters["ours_ns"];
    const double plainNs = state.counters["peer_ns"];
    state.counters["ours_frames_per_s"] = 1e9 / oursNs;
    state.counters["plain_frames_per_s"] = 1e9 / plainNs;
    // Bytes per nanosecond times 1000 is MB per second: 1024 bytes in 2048 ns is 0.5, so 500 MB/s.
    state.counters["ours_MB_per_s"] = kFrame / oursNs * 1e3;
    state.counters["plain_MB_per_s"] = kFrame / plainNs * 1e3;
}

BENCHMARK(BM_kyDistTransportTCP_Frames)->UseRealTime();

} // namespace
