// Loopback traffic through kySocket against the same traffic through plain
// socket calls: datagrams per second (64-byte datagrams, sent in bursts of
// 64 and read back, by receiveFrom and by the notifying tick) and stream
// throughput (16 KiB blocks sent and read back on one connection). The
// counter "items_per_second" / "bytes_per_second" is the figure to compare.
#include "kySocket.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBurst = 64;
constexpr unsigned int kDatagram = 64;
// A whole block is sent before the same thread starts reading, so it has to fit in the
// connection's socket buffers; with a much larger value a blocking send would wait for a reader
// that never gets its turn.
constexpr unsigned int kBlock = 16384;

kySocketAddress loopback(unsigned short port)
{
    return kySocketAddress(kyHostAddress(127, 0, 0, 1), port);
}

// Port 0 leaves the choice to the kernel, so runs cannot collide on a fixed port; callers ask for
// the bound address afterwards. The receive buffer request is the same 1048576 bytes as in
// plainDatagram, and a burst carries only 64 * 64 = 4096 payload bytes, queued in full before the
// first read.
void openDatagram(kySocket& socket)
{
    socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM);
    socket.bind(loopback(0));
    socket.setOption(KY_SOCKET_OPTION_RECEIVE_BUFFER, kyDynamicType(1048576.0));
}

void BM_kySocket_DatagramLoopback(benchmark::State& state)
{
    kySocket sender;
    kySocket receiver;
    openDatagram(sender);
    openDatagram(receiver);
    const kySocketAddress to = receiver.getBindAddress();
    unsigned char payload[kDatagram] = {};
    // Larger than kDatagram, so a datagram of the wrong size shows up as a different length
    // instead of being cut to 64 and counted.
    unsigned char buffer[2048];
    kySocketAddress from(nullptr, 0);
    long long received = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            sender.sendTo(to, payload, kDatagram);
        for (int i = 0; i < kBurst; ++i)
            if (receiver.receiveFrom(from, buffer, sizeof(buffer)) == static_cast<int>(kDatagram))
                ++received;
    }
    // 1000 iterations must give exactly 64000 datagrams of the right size.
    if (received != static_cast<long long>(state.iterations()) * kBurst)
        state.SkipWithError("a datagram was lost");
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_kySocket_DatagramLoopback);

/// Counts the datagrams the tick notifies.
class Counter : public kyNotifyInterface
{
public:
    void onNotify(kyNotifyManager*, kyRefPointer<kyNotifyMessage>& message, unsigned long long) override
    {
        // Only payloads of exactly kDatagram bytes count, so a wrong size leaves the total short
        // just as a loss does.
        count += static_cast<kyNetData*>(message->getData())->data->getSize() == kDatagram ? 1 : 0;
    }
    long long count = 0;
};

void BM_kySocket_DatagramLoopbackTick(benchmark::State& state)
{
    kySocket sender;
    kySocket receiver;
    openDatagram(sender);
    openDatagram(receiver);
    Counter counter;
    counter.subscribe(&receiver);
    const kySocketAddress to = receiver.getBindAddress();
    unsigned char payload[kDatagram] = {};
    // A running total across iterations, like counter.count: after the third burst it is 192.
    long long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            sender.sendTo(to, payload, kDatagram);
        expected += kBurst;
        // The loop tests the count and not the number of polls, so it does not depend on how many
        // datagrams one poll delivers. A false isReadyToReceive ends the wait, and the shortfall
        // then shows in the check after the loop.
        while (counter.count < expected && receiver.isReadyToReceive(1000))
            receiver.poll();
    }
    if (counter.count != static_cast<long long>(state.iterations()) * kBurst)
        state.SkipWithError("a datagram was lost");
    state.SetItemsProcessed(counter.count);
}
BENCHMARK(BM_kySocket_DatagramLoopbackTick);

// Returns a bound descriptor that the caller closes, and fills address with where it can be
// reached: bind is given port 0, and getsockname then overwrites the structure with the port
// actually assigned.
int plainDatagram(sockaddr_in* address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(address), sizeof(*address));
    socklen_t length = sizeof(*address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length);
    const int size = 1048576;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return fd;
}

void BM_PlainSocket_DatagramLoopback(benchmark::State& state)
{
    sockaddr_in senderAddress;
    sockaddr_in receiverAddress;
    const int sender = plainDatagram(&senderAddress);
    const int receiver = plainDatagram(&receiverAddress);
    unsigned char payload[kDatagram] = {};
    unsigned char buffer[2048];
    long long received = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            ::sendto(sender, payload, kDatagram, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&receiverAddress),
                     sizeof(receiverAddress));
        for (int i = 0; i < kBurst; ++i) {
            sockaddr_in from;
            // Set anew for each call, because recvfrom overwrites it with the size of the address
            // it stored.
            socklen_t length = sizeof(from);
            if (::recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length) ==
                static_cast<ssize_t>(kDatagram))
                ++received;
        }
    }
    ::close(sender);
    ::close(receiver);
    if (received != static_cast<long long>(state.iterations()) * kBurst)
        state.SkipWithError("a datagram was lost");
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_PlainSocket_DatagramLoopback);

void BM_kySocket_StreamThroughput(benchmark::State& state)
{
    kySocket listener;
    listener.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    listener.bind(loopback(0));
    listener.listen(0);
    kySocket client;
    client.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    client.connect(listener.getBindAddress());
    // The accepted socket belongs to this function, which deletes it after the loop; null means
    // there was no connection.
    kySocket* server = listener.accept();
    if (!server) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<unsigned char> block(kBlock, 7);
    std::vector<unsigned char> buffer(kBlock);
    long long moved = 0;
    for (auto _ : state) {
        unsigned int sent = 0;
        while (sent < kBlock) {
            const int n = client.send(block.data() + sent, kBlock - sent);
            if (n <= 0)
                break;
            sent += static_cast<unsigned int>(n);
        }
        unsigned int got = 0;
        // Waits for what was sent, not for kBlock: after a short send, waiting for the full block
        // would block on bytes that never come. A block may arrive in pieces, say 10000 and then
        // 6384 bytes, and each piece goes behind the last.
        while (got < sent) {
            const int n = server->receive(buffer.data() + got, kBlock - got);
            if (n <= 0)
                break;
            got += static_cast<unsigned int>(n);
        }
        // Counts received bytes only, so the rate covers one direction.
        moved += got;
    }
    client.close(false);
    delete server;
    if (moved != static_cast<long long>(state.iterations()) * kBlock)
        state.SkipWithError("bytes were lost");
    state.SetBytesProcessed(moved);
}
BENCHMARK(BM_kySocket_StreamThroughput);

void BM_PlainSocket_StreamThroughput(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, 1);
    // The kernel completes the handshake for a listening socket by itself, so connect can return
    // before accept is called and one thread can do both; listen has to come first.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int server = ::accept(listener, nullptr, nullptr);
    std::vector<unsigned char> block(kBlock, 7);
    std::vector<unsigned char> buffer(kBlock);
    long long moved = 0;
    for (auto _ : state) {
        unsigned int sent = 0;
        while (sent < kBlock) {
            // With MSG_NOSIGNAL a broken connection makes send return -1 and ends the loop, where
            // SIGPIPE would by default end the whole benchmark process.
            const ssize_t n = ::send(client, block.data() + sent, kBlock - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<unsigned int>(n);
        }
        unsigned int got = 0;
        while (got < sent) {
            const ssize_t n = ::recv(server, buffer.data() + got, kBlock - got, 0);
            if (n <= 0)
                break;
            got += static_cast<unsigned int>(n);
        }
        moved += got;
    }
    ::close(client);
    ::close(server);
    ::close(listener);
    // Ten iterations must move 10 * 16384 = 163840 bytes; a break out of either inner loop leaves
    // the total short.
    if (moved != static_cast<long long>(state.iterations()) * kBlock)
        state.SkipWithError("bytes were lost");
    state.SetBytesProcessed(moved);
}
BENCHMARK(BM_PlainSocket_StreamThroughput);

} // namespace
