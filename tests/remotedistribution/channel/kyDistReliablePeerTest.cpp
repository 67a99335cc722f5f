// Reliable delivery between processes: the peer program as one sender and
// three receivers, each another machine in its own namespace on one Ethernet
// segment, on the default session channel (reliable multicast) with seeded
// loss, duplication and reordering on every peer's sending side; and the same
// over TCP between two processes on 127.0.0.1. Every wait has a deadline.
#include "kyDistPeerConversation.h"
#include "kyFileTestSupport.h"
#include "kyHostInfo.h"
#include "kyTestSupport.h"
#include "net/kyNetNamespace.h"
#include "net/kyNetNamespaceSegment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kyDistReliablePeerTest {

/// The channel tests' peer program, talked to by lines.
class ChannelPeer : public kyDistPeerConversation
{
public:
    ChannelPeer(const std::string& netns, const std::string& machineIdFile)
        : kyDistPeerConversation(netns, machineIdFile, KY_DIST_CHANNEL_PEER)
    {
    }
};

const unsigned int kMessages = 10000;
// Generous: the receivers usually finish in seconds, under ASan on a loaded
// machine in well under a minute.
const unsigned int kDeadlineMs = 240000;

std::vector<std::string> words(std::initializer_list<std::string> list)
{
    return std::vector<std::string>(list);
}

/// A machine-id file for machine k under folder.
std::string machineId(const kyTempDirectory& folder, unsigned int k)
{
    const std::string path = folder.path() + "/machine-id-" + std::to_string(k);
    char id[33];
    std::snprintf(id, sizeof(id), "%08x%08x%08x%08x", 0x3f9c2a71u + k * 7919u, 0xd0e84b65u ^ (k * 104729u),
                  0x97a1c3e5u + k, 0xf7092b4du - k * 31u);
    std::ofstream(path) << id << "\n";
    return path;
}

std::string faults(double loss, unsigned int seed)
{
    return "faults " + std::to_string(loss) + " " + std::to_string(loss) + " " + std::to_string(loss) + " " +
           std::to_string(seed);
}

struct LossCase : kyTestSupport::NamedRow
{
    double loss; ///< the chance of loss, of duplication and of reordering
    bool netem;  ///< made by the kernel (tc netem on every member) instead of the peers
};

const LossCase kLossCases[] = {
    {"OnePercent", 0.01, false},
    {"FivePercent", 0.05, false},
    {"OnePercentNetem", 0.01, true},
};

class kyDistReliablePeers : public ::testing::TestWithParam<LossCase>
{
};

/// Four peers, each another machine on one segment, each with the default
/// session channel (reliable) over faults of chance loss seeded from seed on,
/// or over the kernel's netem with that chance. skip says why it cannot run
/// here, why why a peer could not be set up (both empty when all is well).
struct SegmentRun
{
    kyNetNamespaceSegment segment{4};
    kyTempDirectory folder;
    std::vector<std::unique_ptr<ChannelPeer>> peers;
    std::string skip;
    std::string why;

    SegmentRun(double loss, unsigned int seed, bool netem = false)
    {
        getLocalHostAddress();
        if (!segment.ready()) {
            skip = segment.why();
            return;
        }
        if (std::system("command -v unshare >/dev/null 2>&1") != 0) {
            skip = "unshare is not installed";
            return;
        }
        const std::string percent = std::to_string(loss * 100) + "%";
        for (unsigned int k = 0; netem && k < 4; ++k)
            if (std::system(("tc -n " + segment.name(k) + " qdisc add dev " + std::string("kyeth0") +
                             " root netem loss " + percent + " duplicate " + percent + " reorder " + percent +
                             " delay 1ms >/dev/null 2>&1")
                                .c_str()) != 0) {
                skip = "the kernel offers no netem";
                return;
            }
        for (unsigned int k = 0; k < 4; ++k) {
            peers.emplace_back(new ChannelPeer(segment.name(k), machineId(folder, k)));
            const std::vector<std::string> set = peers[k]->ask(faults(netem ? 0 : loss, seed + k));
            const std::vector<std::string> opened = peers[k]->ask("session " + segment.address(k) + " 1");
            if (set != words({"ok"}) || opened.size() != 3 || opened[0] != "ok") {
                why = "peer " + std::to_string(k) + " did not open: " + (opened.empty() ? "" : opened[0]);
                peers.clear();
                return;
            }
        }
    }
};

} // namespace kyDistReliablePeerTest

using namespace kyDistReliablePeerTest;

TEST_P(kyDistReliablePeers, EveryReceiverOnTheSegmentGetsEveryMessageOnceInOrder)
{
    SegmentRun run(GetParam().loss, 17, GetParam().netem);
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.peers.size(), 4u) << run.why;
    std::vector<std::unique_ptr<ChannelPeer>>& peers = run.peers;
    for (unsigned int k = 1; k < 4; ++k)
        peers[k]->post("collect " + std::to_string(kMessages - 1) + " " + std::to_string(kDeadlineMs));
    peers[0]->post("sendmany " + std::to_string(kMessages));
    for (unsigned int k = 1; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(peers[k]->answer(kDeadlineMs + 10000), words({"collected", std::to_string(kMessages), "0", "0"}));
    }
    peers[0]->post("stop");
    const std::vector<std::string> sent = peers[0]->answer(kDeadlineMs);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], std::to_string(kMessages));
}

INSTANTIATE_TEST_SUITE_P(kyDistReliablePeer, kyDistReliablePeers, ::testing::ValuesIn(kLossCases),
                         kyTestSupport::RowName());

TEST(kyDistReliablePeer, AKilledReceiverIsDroppedAndARestartedOneGetsEverythingFromItsFirstMessage)
{
    SegmentRun run(0.01, 31);
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.peers.size(), 4u) << run.why;
    std::vector<std::unique_ptr<ChannelPeer>>& peers = run.peers;
    // The third receiver stops reading after message 2999 and is killed: the
    // sender's ring fills while it is pending, and it holds until it gives
    // the silent receiver up (21 unanswered requests, one a second).
    for (unsigned int k = 1; k < 3; ++k)
        peers[k]->post("collect " + std::to_string(kMessages - 1) + " " + std::to_string(kDeadlineMs));
    peers[3]->post("collect 2999 " + std::to_string(kDeadlineMs));
    peers[0]->post("sendmany " + std::to_string(kMessages));
    EXPECT_EQ(peers[3]->answer(kDeadlineMs + 10000), words({"collected", "3000", "0", "0"}));
    peers[3]->kill();
    // Restarted on the same machine: another process, a new instance.
    peers[3].reset(new ChannelPeer(run.segment.name(3), machineId(run.folder, 3)));
    ASSERT_EQ(peers[3]->ask(faults(0.01, 41)), words({"ok"}));
    ASSERT_EQ(peers[3]->ask("session " + run.segment.address(3) + " 1").size(), 3u);
    peers[3]->post("collect " + std::to_string(kMessages - 1) + " " + std::to_string(kDeadlineMs));
    for (unsigned int k = 1; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(peers[k]->answer(kDeadlineMs + 10000), words({"collected", std::to_string(kMessages), "0", "0"}));
    }
    const std::vector<std::string> restarted = peers[3]->answer(kDeadlineMs + 10000);
    ASSERT_EQ(restarted.size(), 4u);
    EXPECT_EQ(restarted[0], "collected");
    // From the first message it heard to the last, each once and in order.
    EXPECT_EQ(std::stoul(restarted[1]) + std::stoul(restarted[2]), kMessages);
    EXPECT_EQ(restarted[3], "0");
    peers[0]->post("stop");
    EXPECT_EQ(peers[0]->answer(kDeadlineMs).size(), 3u);
}

TEST(kyDistReliablePeer, TwoProcessesOverTcpOnTheLoopback)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    if (std::system("command -v unshare >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare is not installed";
    kyTempDirectory folder;
    ChannelPeer server(pair.name(kyNetNamespacePair::A), machineId(folder, 0));
    ChannelPeer client(pair.name(kyNetNamespacePair::A), machineId(folder, 0));
    for (ChannelPeer* peer : {&server, &client}) {
        // The session channel's ring; 1% faults (over a stream every
        // resend queues behind what the socket buffers hold already).
        ASSERT_EQ(peer->ask("ring 5000"), words({"ok"}));
        ASSERT_EQ(peer->ask(faults(0.01, peer == &server ? 5 : 6)), words({"ok"}));
    }
    ASSERT_EQ(server.ask("server 47893 127.0.0.1 0").size(), 3u);
    ASSERT_EQ(client.ask("open 2 127.0.0.1 47893 - 0").size(), 3u);
    server.post("collect " + std::to_string(kMessages - 1) + " " + std::to_string(kDeadlineMs));
    client.post("sendmany " + std::to_string(kMessages));
    EXPECT_EQ(server.answer(kDeadlineMs + 10000), words({"collected", std::to_string(kMessages), "0", "0"}));
    client.post("stop");
    EXPECT_EQ(client.answer(kDeadlineMs).size(), 3u);
}
