// Reliable delivery between two reliable remote channels on the two sides of
// a network namespace pair over UDP multicast, beside ZeroMQ PUB/SUB over its
// PGM reliable multicast (epgm://) in the same namespaces, in interleaved
// batches (kyBenchPair::run: the "ratio" counter is ours / ZeroMQ). The loss
// argument (per mille) drops that share of the UDP datagrams arriving in
// side B with an iptables rule in B's namespace, for both alike.
// - Throughput: a burst of 256 messages of 100 bytes from A, all read in B
//   (A serves resends meanwhile); counters give delivered messages per
//   second of each, and for ours the resend amplification: fragments A sent
//   per fragment delivered.
// - Latency: one message from A to B and one back; counters give the one-way
//   latency (half the round trip) in microseconds of each.
// Needs root (namespaces, iptables); skipped otherwise.
#include "kyBenchPair.h"
#include "kyDistChannelFactory.h"
#include "kyDistProtocolMessageHeader.h"
#include "kyDistRemoteChannel.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistTestTransport.h"
#include "kyDistPgmSide.h"
#include "kyDistTransportUDP.h"
#include "kyHostAddress.h"
#include "kyHostInfo.h"
#include "kySocketAddress.h"
#include "kyThread.h"
#include "net/kyNetNamespace.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kGroup = "239.213.7.21";
constexpr unsigned short kChannelPort = 47872;
constexpr const char* kPgmForth = "239.213.7.22:47882";
constexpr const char* kPgmBack = "239.213.7.23:47883";
constexpr int kBurst = 256;
constexpr unsigned int kBytes = 100;

using kyDistTestTransportSupport::FaultPlan;
using kyDistTestTransportSupport::FaultyTransport;

kyRefPointer<kyDistRemoteMessageSession> message()
{
    kyRefPointer<kyDistRemoteMessageSession> out(new kyDistRemoteMessageSession(kyString("bench"), 2, 7));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kyDistProtocolMessageHeader::SIZE);
    adapter.setStore(&out->getFragments());
    out->writePrefix(adapter);
    std::vector<unsigned char> body(kBytes, 0x5A);
    adapter.write(body.data(), kBytes);
    adapter.setStore(nullptr);
    return out;
}

/// A reliable channel (the session channel's ring) whose transport counts
/// what it sends, and the messages it sends: a message stays in the resend
/// ring after it went out, its header giving its index, so one is used again
/// only after twice the ring's size of sends.
struct Side
{
    kyRefPointer<kyDistRemoteChannel> channel;
    FaultyTransport* counter = nullptr;
    std::vector<kyRefPointer<kyDistRemoteMessageSession>> pool;
    size_t next = 0;

    kyDistRemoteMessageSession* nextMessage()
    {
        if (pool.empty())
            for (unsigned int k = 0; k < 2 * KY_DIST_DEFAULT_SESSION_RESEND_SIZE; ++k)
                pool.push_back(message());
        kyDistRemoteMessageSession* out = pool[next].get();
        next = (next + 1) % pool.size();
        return out;
    }

    explicit Side(const char* address)
    {
        kyDistTransportUDP* udp = new kyDistTransportUDP(0x3FFFF, 0xFFFFF);
        udp->createMulticast(kySocketAddress(kyString(kGroup), kChannelPort), kyHostAddress(kyString(address)));
        counter = new FaultyTransport(udp, FaultPlan());
        channel = new kyDistRemoteChannel(KY_DIST_DEFAULT_SESSION_RESEND_SIZE);
        channel->setTransport(counter, nullptr);
    }
};

struct Setup
{
    kyNetNamespacePair pair;
    std::unique_ptr<Side> a;
    std::unique_ptr<Side> b;
    std::unique_ptr<PgmSide> pgmA;
    std::unique_ptr<PgmSide> pgmB;
    std::string why;

    explicit Setup(unsigned int lossPerMille)
    {
        if (!pair.ready()) {
            why = pair.why();
            return;
        }
        bool opened = true;
        pair.run(kyNetNamespacePair::A, [&] {
            a.reset(new Side(kyNetNamespacePair::ADDRESS_A));
            opened = a->channel->open() && opened;
            pgmA.reset(new PgmSide(kyNetNamespacePair::ADDRESS_A, kPgmForth, kPgmBack));
        });
        pair.run(kyNetNamespacePair::B, [&] {
            b.reset(new Side(kyNetNamespacePair::ADDRESS_B));
            opened = b->channel->open() && opened;
            pgmB.reset(new PgmSide(kyNetNamespacePair::ADDRESS_B, kPgmBack, kPgmForth));
        });
        if (!opened || !pgmA->ready || !pgmB->ready) {
            why = "a channel or an epgm socket could not be opened";
            return;
        }
        if (lossPerMille != 0) {
            const std::string rule = "ip netns exec " + pair.name(kyNetNamespacePair::B) +
                                     " iptables -A INPUT -p udp -m statistic --mode random --probability " +
                                     std::to_string(lossPerMille / 1000.0) + " -j DROP >/dev/null 2>&1";
            if (std::system(rule.c_str()) != 0) {
                why = "no iptables rule can drop datagrams in the namespace";
                return;
            }
        }
        // Both know each other before the clock runs, and PGM has joined.
        for (int round = 0; round < 300; ++round) {
            drive(*a->channel);
            drive(*b->channel);
            kyThread::kyDelayFunction(10);
        }
    }

    /// Reads what waits and ticks the channel; the messages read.
    static int drive(kyDistRemoteChannel& channel)
    {
        int messages = 0;
        kyRefPointer<kyDistRemoteMessage> received;
        while (channel.receive(received))
            messages += received.valid();
        channel.onTick();
        return messages;
    }
};

std::unique_ptr<Setup> setUp(benchmark::State& state)
{
    getLocalHostAddress();
    std::unique_ptr<Setup> setup(new Setup(static_cast<unsigned int>(state.range(0))));
    if (setup->why.empty())
        return setup;
    state.SkipWithError(setup->why.c_str());
    return nullptr;
}

/// Delivers count messages from one side to the other, driving both; false
/// when they did not all arrive within 30 seconds (a lost last message waits
/// for the sender's next index sync, up to 3 seconds, and the receiver's
/// next housekeeping).
bool deliver(Side& from, Side& to, int count)
{
    for (int i = 0; i < count; ++i)
        from.channel->send(from.nextMessage());
    int got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got < count && std::chrono::steady_clock::now() < end) {
        Setup::drive(*from.channel);
        got += Setup::drive(*to.channel);
    }
    return got == count;
}

bool pgmDeliver(PgmSide& from, PgmSide& to, int count)
{
    std::vector<unsigned char> payload(kBytes, 0x5A);
    for (int i = 0; i < count; ++i)
        zmq_send(from.pub, payload.data(), payload.size(), 0);
    for (int i = 0; i < count; ++i)
        if (zmq_recv(to.sub, payload.data(), payload.size(), 0) < 0)
            return false;
    return true;
}

void BM_kyDistReliableChannel_Throughput(benchmark::State& state)
{
    std::unique_ptr<Setup> made = setUp(state);
    if (!made)
        return;
    Setup& setup = *made;
    setup.a->nextMessage();
    bool failed = false;
    bool peerFailed = false;
    const unsigned int before = setup.a->counter->getCounts().delivered;
    long long delivered = 0;
    kyBenchPair::run(
        state, 1,
        [&] {
            failed = !deliver(*setup.a, *setup.b, kBurst) || failed;
            delivered += kBurst;
        },
        [&] { peerFailed = !pgmDeliver(*setup.pgmA, *setup.pgmB, kBurst) || peerFailed; });
    if (failed || peerFailed) {
        state.SkipWithError(failed ? "ours did not deliver within 30 seconds"
                                   : "ZeroMQ did not deliver within 30 seconds");
        return;
    }
    state.counters["ours_msgs_per_s"] = kBurst * 1e9 / state.counters["ours_ns"];
    state.counters["zmq_msgs_per_s"] = kBurst * 1e9 / state.counters["peer_ns"];
    // One fragment per message: fragments sent (syncs and acknowledgement
    // requests included) per message delivered.
    if (delivered > 0)
        state.counters["amplification"] =
            static_cast<double>(setup.a->counter->getCounts().delivered - before) / static_cast<double>(delivered);
}

void BM_kyDistReliableChannel_Latency(benchmark::State& state)
{
    std::unique_ptr<Setup> made = setUp(state);
    if (!made)
        return;
    Setup& setup = *made;
    setup.a->nextMessage();
    setup.b->nextMessage();
    bool failed = false;
    bool peerFailed = false;
    kyBenchPair::run(
        state, 8,
        [&] {
            failed = !deliver(*setup.a, *setup.b, 1) || failed;
            failed = !deliver(*setup.b, *setup.a, 1) || failed;
        },
        [&] {
            peerFailed = !pgmDeliver(*setup.pgmA, *setup.pgmB, 1) || peerFailed;
            peerFailed = !pgmDeliver(*setup.pgmB, *setup.pgmA, 1) || peerFailed;
        });
    if (failed || peerFailed) {
        state.SkipWithError(failed ? "ours did not deliver within 30 seconds"
                                   : "ZeroMQ did not deliver within 30 seconds");
        return;
    }
    state.counters["ours_one_way_us"] = state.counters["ours_ns"] / 2e3;
    state.counters["zmq_one_way_us"] = state.counters["peer_ns"] / 2e3;
}

// Argument: datagrams lost in B, per mille.
BENCHMARK(BM_kyDistReliableChannel_Throughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_kyDistReliableChannel_Latency)->Arg(0)->Arg(10)->UseRealTime();

} // namespace
