/*
 * Checks that messages cross between two peer programs, each run in its own network namespace with
 * its own machine id. Every row of the case table picks a transport and a key, and the one test
 * body turns them into text commands for both peers. After both report success, each side sends a
 * short and a longer message, and the other's reply must match size, hash and sender machine
 * computed here. Without namespaces or unshare the test is skipped.
 */
#include "kyDistChannelTestSupport.h"
#include "kyDistPeerConversation.h"
#include "kyFileTestSupport.h"
#include "kyHostInfo.h"
#include "net/kyNetNamespace.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// The channel peer program in a namespace, in a mount namespace of its own
/// where /etc/machine-id is the given file, so that it is another machine.
class Peer : public kyDistPeerConversation
{
public:
    Peer(const std::string& netns, const std::string& machineIdFile)
        : kyDistPeerConversation(netns, machineIdFile, KY_DIST_CHANNEL_PEER)
    {
    }
};

// 32-bit FNV-1a: XOR first, then multiply, wrapping modulo 2^32. The receiving peer reports a hash
// that must equal this one, so both sides have to use the same algorithm.
unsigned int hashOf(const kyDistChannelTestSupport::Bytes& bytes)
{
    unsigned int hash = 2166136261u;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

struct PeerCase : kyTestSupport::NamedRow
{
    // For 0 to 2 the number itself goes into the "open" command; 3 uses "session" and ignores key.
    int kind; ///< 0 multicast, 1 broadcast, 2 TCP, 3 the default session channel
    unsigned int key;
};

const PeerCase kPeerCases[] = {
    {"Multicast", 0, 0}, {"MulticastEncoded", 0, 99}, {"Broadcast", 1, 0},         {"BroadcastEncoded", 1, 99},
    {"Tcp", 2, 0},       {"TcpEncoded", 2, 99},       {"DefaultSessionChannel", 3, 0},
};

class kyDistChannelPeers : public ::testing::TestWithParam<PeerCase>
{
};

TEST_P(kyDistChannelPeers, MessagesCrossBetweenTwoMachines)
{
    getLocalHostAddress();
    kyNetNamespacePair pair;
    if (!pair.ready())
        GTEST_SKIP() << pair.why();
    if (std::system("command -v unshare >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare is not installed";
    // Declared before the peers, so it is destroyed after them and the id files outlast both.
    kyTempDirectory folder;
    const std::string idA = folder.path() + "/machine-id-a";
    const std::string idB = folder.path() + "/machine-id-b";
    // The machine number folds the two halves of the id together (XOR).
    std::ofstream(idA) << "3f9c2a71d0e84b6597a1c3e5f7092b4d\n";
    std::ofstream(idB) << "a41be7c2965d03f8e1724c9b5a8d6f30\n";
    Peer a(pair.name(kyNetNamespacePair::A), idA);
    Peer b(pair.name(kyNetNamespacePair::B), idB);
    const PeerCase& row = GetParam();
    const std::string key = std::to_string(row.key);
    std::vector<std::string> openedB;
    std::vector<std::string> openedA;
    if (row.kind == 3) {
        // Port 2211 is the namespaces' own: parallel tests never meet there.
        openedB = b.ask(std::string("session ") + kyNetNamespacePair::ADDRESS_B);
        openedA = a.ask(std::string("session ") + kyNetNamespacePair::ADDRESS_A);
    } else if (row.kind == 2) {
        // b has to be listening before a connects, and both commands name b's address.
        openedB = b.ask(std::string("server 47890 ") + kyNetNamespacePair::ADDRESS_B + " " + key);
        openedA = a.ask(std::string("open 2 ") + kyNetNamespacePair::ADDRESS_B + " 47890 - " + key);
    } else {
        const std::string common = "open " + std::to_string(row.kind) + " 239.213.7.30 47891 ";
        openedB = b.ask(common + kyNetNamespacePair::ADDRESS_B + " " + key);
        openedA = a.ask(common + kyNetNamespacePair::ADDRESS_A + " " + key);
    }
    // Fatal checks, because the fields [0] and [2] are read below.
    ASSERT_EQ(openedA.size(), 3u) << (openedA.empty() ? "" : openedA[0]);
    ASSERT_EQ(openedB.size(), 3u) << (openedB.empty() ? "" : openedB[0]);
    ASSERT_EQ(openedA[0], "ok");
    ASSERT_EQ(openedB[0], "ok");
    // Two machines.
    EXPECT_NE(openedA[2], openedB[2]);

    unsigned int seed = 1;
    // Seeds run 1 and 2 from a to b, then 3 and 4 back, so a repeated earlier message would not
    // match the expected hash.
    for (Peer* from : {&a, &b}) {
        Peer* to = from == &a ? &b : &a;
        const std::string fromMachine = (from == &a ? openedA : openedB)[2];
        for (unsigned int fragments : {1u, 4u}) {
            SCOPED_TRACE(fragments);
            EXPECT_EQ(from->ask("send " + std::to_string(fragments) + " " + std::to_string(seed)),
                      std::vector<std::string>({"sent", std::to_string(fragments)}));
            // Body sizes are 868 bytes for one fragment (995 - 127) and 3853 for four (3980 -
            // 127).
            const kyDistChannelTestSupport::Bytes expected =
                kyDistChannelTestSupport::body(fragments * 995 - 27 - 100, seed);
            EXPECT_EQ(to->ask("receive 10000"),
                      std::vector<std::string>({"message", std::to_string(fragments), std::to_string(expected.size()),
                                                std::to_string(hashOf(expected)), fromMachine}));
            ++seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistChannelPeer, kyDistChannelPeers, ::testing::ValuesIn(kPeerCases),
                         kyTestSupport::RowName());

} // namespace
