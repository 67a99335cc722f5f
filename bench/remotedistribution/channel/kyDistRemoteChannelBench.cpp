// Session messages of 100 bytes and 4 KiB between two remote channels on
// the two sides of a network namespace pair over UDP multicast, beside raw
// UDP multicast sendto/recvfrom of the same payloads in the same set-up, in
// interleaved batches (kyBenchPair::run: the "ratio" counter is ours / raw).
// The second argument says how the raw side sends a payload: 0 as one
// datagram, 1 as datagrams of the sizes of the channel's fragments (a 4 KiB
// message is five of at most 1,024 bytes), the same number of system calls
// and bytes on the wire as the channel's (a 100-byte message is one datagram
// of 145 bytes: the 29-byte header, the session prefix, the body).
// - Throughput: a burst of 16 messages sent from side A, then all 16 read
//   on side B; counters give messages per second of each side.
// - Latency: one message from A to B and one back; counters give the
//   one-way latency (half the round trip) in microseconds of each side.
// Both sides poll without waiting (the channel reads with a time-out of 0).
// Needs root for the namespaces; skipped otherwise.
#include "kyBenchPair.h"
#include "kyDistChannelFactory.h"
#include "kyDistProtocolMessageHeader.h"
#include "kyDistRemoteChannel.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyHostAddress.h"
#include "kyHostInfo.h"
#include "net/kyNetNamespace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

constexpr const char* kGroup = "239.213.7.20";
constexpr unsigned short kChannelPort = 47870;
constexpr unsigned short kRawPort = 47871;
constexpr int kBurst = 16;

kyRefPointer<kyDistRemoteMessageSession> message(unsigned int bodyBytes)
{
    kyRefPointer<kyDistRemoteMessageSession> out(new kyDistRemoteMessageSession(kyString("bench"), 2, 7));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kyDistProtocolMessageHeader::SIZE);
    adapter.setStore(&out->getFragments());
    out->writePrefix(adapter);
    std::vector<unsigned char> body(bodyBytes, 0x5A);
    adapter.write(body.data(), bodyBytes);
    adapter.setStore(nullptr);
    return out;
}

/// Polls until a message comes (true) or a second passes (false).
bool receiveMessage(kyDistRemoteChannel& channel)
{
    kyRefPointer<kyDistRemoteMessage> received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end)
        if (channel.receive(received) && received.valid())
            return true;
    return false;
}

/// One side's raw sockets: a send socket on the side's address and a
/// receive socket on the port, joined to the group there.
struct RawSide
{
    int sender = -1;
    int receiver = -1;
    unsigned short sendPort = 0;

    explicit RawSide(const char* self)
    {
        in_addr address{};
        ::inet_pton(AF_INET, self, &address);
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr = address;
        ::bind(sender, reinterpret_cast<sockaddr*>(&bound), sizeof(bound));
        socklen_t length = sizeof(bound);
        ::getsockname(sender, reinterpret_cast<sockaddr*>(&bound), &length);
        sendPort = ntohs(bound.sin_port);
        ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address));
        receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        const int size = 0xFFFFF;
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kRawPort);
        ::bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof(any));
        ip_mreq membership{};
        ::inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
        membership.imr_interface = address;
        ::setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
    }
    ~RawSide()
    {
        ::close(sender);
        ::close(receiver);
    }
    void send(const std::vector<unsigned char>& payload, std::size_t length) const
    {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(kRawPort);
        ::inet_pton(AF_INET, kGroup, &group.sin_addr);
        ::sendto(sender, payload.data(), length, 0, reinterpret_cast<sockaddr*>(&group), sizeof(group));
    }
    /// Polls until a datagram from another sender than self comes.
    bool receiveFromOther(std::vector<unsigned char>& buffer) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n = ::recvfrom(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0 && ntohs(from.sin_port) != sendPort)
                return true;
        }
        return false;
    }
};

/// The pair, both channels open on their sides and both raw sides.
struct Setup
{
    kyNetNamespacePair pair;
    kyRefPointer<kyDistRemoteChannel> a;
    kyRefPointer<kyDistRemoteChannel> b;
    std::unique_ptr<RawSide> rawA;
    std::unique_ptr<RawSide> rawB;
    bool ready = false;

    Setup()
    {
        if (!pair.ready())
            return;
        a = kyDistCreateChannel(0, KY_DIST_TRANSPORT_UDP_MULTICAST, nullptr, kyString(kGroup), kChannelPort,
                                kyString(kyNetNamespacePair::ADDRESS_A));
        b = kyDistCreateChannel(0, KY_DIST_TRANSPORT_UDP_MULTICAST, nullptr, kyString(kGroup), kChannelPort,
                                kyString(kyNetNamespacePair::ADDRESS_B));
        bool opened = true;
        pair.run(kyNetNamespacePair::A, [&] {
            opened = a->open() && opened;
            rawA.reset(new RawSide(kyNetNamespacePair::ADDRESS_A));
        });
        pair.run(kyNetNamespacePair::B, [&] {
            opened = b->open() && opened;
            rawB.reset(new RawSide(kyNetNamespacePair::ADDRESS_B));
        });
        ready = opened && rawA && rawB;
    }
};

/// The datagrams the raw side sends for one payload: one of its size, or
/// one of each fragment's size of the channel's message.
struct RawPayload
{
    std::vector<unsigned char> bytes;
    std::vector<std::size_t> datagrams;

    RawPayload(unsigned int size, bool asFragments, kyDistRemoteMessage& message) : bytes(size, 0x5A)
    {
        if (asFragments) {
            for (auto* node = message.getFragments().getFirstNode(); node; node = node->m_next)
                if (node->m_item)
                    datagrams.push_back(node->m_item->getUsedLength());
        } else {
            datagrams.push_back(size);
        }
        for (std::size_t length : datagrams)
            if (length > bytes.size())
                bytes.resize(length, 0x5A);
    }
    void send(const RawSide& side) const
    {
        for (std::size_t length : datagrams)
            side.send(bytes, length);
    }
    bool receive(const RawSide& side, std::vector<unsigned char>& buffer) const
    {
        bool all = true;
        for (std::size_t k = 0; k < datagrams.size(); ++k)
            all = side.receiveFromOther(buffer) && all;
        return all;
    }
};

/// The set-up, or null with the benchmark skipped.
std::unique_ptr<Setup> setUp(benchmark::State& state)
{
    getLocalHostAddress();
    std::unique_ptr<Setup> setup(new Setup);
    if (setup->ready)
        return setup;
    state.SkipWithError("no namespace pair (needs root)");
    return nullptr;
}

void BM_kyDistRemoteChannel_Throughput(benchmark::State& state)
{
    std::unique_ptr<Setup> made = setUp(state);
    if (!made)
        return;
    Setup& setup = *made;
    const unsigned int bytes = static_cast<unsigned int>(state.range(0));
    kyRefPointer<kyDistRemoteMessageSession> ours = message(bytes);
    const RawPayload raw(bytes, state.range(1) != 0, *ours);
    std::vector<unsigned char> buffer(65536);
    bool failed = false;
    kyBenchPair::run(
        state, 1,
        [&] {
            for (int i = 0; i < kBurst; ++i)
                setup.a->send(ours.get());
            for (int i = 0; i < kBurst; ++i)
                failed = !receiveMessage(*setup.b) || failed;
        },
        [&] {
            for (int i = 0; i < kBurst; ++i)
                raw.send(*setup.rawA);
            for (int i = 0; i < kBurst; ++i)
                failed = !raw.receive(*setup.rawB, buffer) || failed;
        });
    if (failed) {
        state.SkipWithError("a message was lost");
        return;
    }
    state.counters["ours_msgs_per_s"] = kBurst * 1e9 / state.counters["ours_ns"];
    state.counters["raw_msgs_per_s"] = kBurst * 1e9 / state.counters["peer_ns"];
    state.counters["raw_datagrams"] = static_cast<double>(raw.datagrams.size());
}

void BM_kyDistRemoteChannel_Latency(benchmark::State& state)
{
    std::unique_ptr<Setup> made = setUp(state);
    if (!made)
        return;
    Setup& setup = *made;
    const unsigned int bytes = static_cast<unsigned int>(state.range(0));
    kyRefPointer<kyDistRemoteMessageSession> ping = message(bytes);
    kyRefPointer<kyDistRemoteMessageSession> pong = message(bytes);
    const RawPayload raw(bytes, state.range(1) != 0, *ping);
    std::vector<unsigned char> buffer(65536);
    bool failed = false;
    kyBenchPair::run(
        state, 8,
        [&] {
            setup.a->send(ping.get());
            failed = !receiveMessage(*setup.b) || failed;
            setup.b->send(pong.get());
            failed = !receiveMessage(*setup.a) || failed;
        },
        [&] {
            raw.send(*setup.rawA);
            failed = !raw.receive(*setup.rawB, buffer) || failed;
            raw.send(*setup.rawB);
            failed = !raw.receive(*setup.rawA, buffer) || failed;
        });
    if (failed) {
        state.SkipWithError("a message was lost");
        return;
    }
    state.counters["ours_one_way_us"] = state.counters["ours_ns"] / 2e3;
    state.counters["raw_one_way_us"] = state.counters["peer_ns"] / 2e3;
    state.counters["raw_datagrams"] = static_cast<double>(raw.datagrams.size());
}

BENCHMARK(BM_kyDistRemoteChannel_Throughput)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->UseRealTime();
BENCHMARK(BM_kyDistRemoteChannel_Latency)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->UseRealTime();

} // namespace
