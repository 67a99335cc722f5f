// Three processes on one Ethernet segment, each its own machine (a network
// namespace and a machine id of its own), each with a copy of the replicated
// server "rs" in its manager's server engine over the default server
// channel. These runs take real time: the election waits 4 s, a killed copy
// is noticed after 12 s.
#include "kyDistInstanceID.h"
#include "kyDistPeerLines.h"
#include "kyFileTestSupport.h"
#include "kyTestSupport.h"
#include "net/kyNetNamespaceSegment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The peer program in a member namespace of the segment and a mount
/// namespace where /etc/machine-id is the given file. A thread collects its
/// output lines.
class Peer : public kyDistPeerLines
{
public:
    Peer(const std::string& netns, const std::string& machineIdFile)
        : kyDistPeerLines(netns, machineIdFile, KY_DIST_SERVER_PEER)
    {
    }

    /// Waits up to seconds for a line starting with prefix after the first
    /// from lines; its index, or -1.
    int waitLine(const std::string& prefix, double seconds, std::size_t from = 0)
    {
        int found = -1;
        waitUntil(
            [&](const std::vector<std::string>& lines) {
                for (std::size_t i = from; i < lines.size(); ++i)
                    if (lines[i].compare(0, prefix.size(), prefix) == 0) {
                        found = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            seconds, true);
        return found;
    }
    /// The last line that starts with prefix, without it; empty when none.
    std::string last(const std::string& prefix) const
    {
        const std::vector<std::string> all = lines();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0)
                return it->substr(prefix.size());
        return std::string();
    }
    /// The instance the peer answered "ok" with, as the peers print it.
    std::string instance() const { return m_instance; }
    bool start(const std::string& interface, int reliable, int priority)
    {
        send("start " + interface + " " + std::to_string(reliable) + " " + std::to_string(priority));
        const int at = waitLine("ok ", 30);
        if (at < 0)
            return false;
        std::istringstream answer(lines()[static_cast<std::size_t>(at)].substr(3));
        unsigned int process = 0;
        unsigned int machine = 0;
        answer >> process >> machine;
        m_instance = kyDistInstanceID(process, machine).asString(true).getString();
        return true;
    }

private:
    std::string m_instance;
};

/// Whether every peer's last "active" line names instance and exactly the
/// one whose instance it is has status 4 as its last status.
bool agree(const std::vector<Peer*>& peers, const std::string& instance)
{
    for (Peer* peer : peers) {
        if (peer->last("active ") != instance)
            return false;
        if ((peer->last("status ") == "4") != (peer->instance() == instance))
            return false;
    }
    return true;
}

/// Polls agree for up to seconds (the peers print as the events come).
bool waitAgree(const std::vector<Peer*>& peers, const std::string& instance, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!agree(peers, instance)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        peers[0]->waitUntil([](const std::vector<std::string>&) { return false; }, 0.05);
    }
    return true;
}

/// The index of the first line equal to text, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == text)
            return static_cast<int>(i);
    return -1;
}

/// Waits up to seconds until the peers agree on one of them as the active
/// copy; its instance, or empty.
std::string waitAgreeOnAny(const std::vector<Peer*>& peers, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        for (Peer* candidate : peers)
            if (agree(peers, candidate->instance()))
                return candidate->instance();
        if (std::chrono::steady_clock::now() > end)
            return std::string();
        peers[0]->waitUntil([](const std::vector<std::string>&) { return false; }, 0.05);
    }
}

struct PeerCase : kyTestSupport::NamedRow
{
    int reliable;
};

const PeerCase kPeerCases[] = {{"BestEffort", 0}, {"Reliable", 1}};

class kyDistServerPeers : public ::testing::TestWithParam<PeerCase>
{
};

const char* const kMachineIds[] = {
    "3f9c2a71d0e84b6597a1c3e5f7092b4d\n",
    "a41be7c2965d03f8e1724c9b5a8d6f30\n",
    "5d2e8f1a7c3b49e0b6a4d2c8e1f7093a\n",
    "c0ffee5e1d2a4b3c9e8f7a6b5c4d3e2f\n",
};

TEST_P(kyDistServerPeers, OneActiveCopyThroughCrashJoinAndShutDown)
{
    kyNetNamespaceSegment segment(3);
    if (!segment.ready())
        GTEST_SKIP() << segment.why();
    if (std::system("command -v unshare >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare is not installed";
    const int reliable = GetParam().reliable;
    // A peer that is gone must not take this process with it.
    ::signal(SIGPIPE, SIG_IGN);
    kyTempDirectory folder;
    std::vector<std::string> idFiles;
    for (int i = 0; i < 4; ++i) {
        idFiles.push_back(folder.path() + "/machine-id-" + std::to_string(i));
        std::ofstream(idFiles.back()) << kMachineIds[i];
    }
    std::vector<std::unique_ptr<Peer>> owned;
    std::vector<Peer*> peers;
    for (unsigned int i = 0; i < 3; ++i) {
        owned.emplace_back(new Peer(segment.name(i), idFiles[i]));
        peers.push_back(owned.back().get());
    }
    for (unsigned int i = 0; i < 3; ++i)
        ASSERT_TRUE(peers[i]->start(kyNetNamespaceSegment::address(i), reliable, 1)) << "peer " << i;

    // Exactly one is active, and all know it. (Which one depends on how far
    // apart the peers started: a copy that finds an active one in place
    // leaves it there when it does not outrank it by priority.)
    const std::string first = waitAgreeOnAny(peers, 30);
    ASSERT_FALSE(first.empty());
    std::size_t firstIndex = 0;
    while (peers[firstIndex]->instance() != first)
        ++firstIndex;

    // Killed: the others time it out (12 s) and elect one of them.
    peers[firstIndex]->kill();
    std::vector<Peer*> survivors;
    for (std::size_t i = 0; i < peers.size(); ++i)
        if (i != firstIndex)
            survivors.push_back(peers[i]);
    const std::string second = waitAgreeOnAny(survivors, 40);
    ASSERT_FALSE(second.empty());
    for (Peer* survivor : survivors)
        EXPECT_LE(0, indexOf(survivor->lines(), "remove " + first + " 1")) << survivor->instance();

    // A copy of higher priority joins (a new machine in the killed one's
    // place) and takes over.
    owned[firstIndex].reset(new Peer(segment.name(static_cast<unsigned int>(firstIndex)), idFiles[3]));
    Peer* joiner = owned[firstIndex].get();
    ASSERT_TRUE(joiner->start(kyNetNamespaceSegment::address(static_cast<unsigned int>(firstIndex)), reliable, 2));
    std::vector<Peer*> all = survivors;
    all.push_back(joiner);
    ASSERT_TRUE(waitAgree(all, joiner->instance(), 30)) << joiner->instance();

    // A graceful shut-down hands over at once: the others hear that it left
    // (not that it timed out) and elect among themselves.
    joiner->send("quit");
    const std::string third = waitAgreeOnAny(survivors, 10);
    ASSERT_FALSE(third.empty());
    for (Peer* survivor : survivors) {
        const std::vector<std::string> lines = survivor->lines();
        EXPECT_LE(0, indexOf(lines, "remove " + joiner->instance() + " 0")) << survivor->instance();
        EXPECT_GT(0, indexOf(lines, "remove " + joiner->instance() + " 1")) << survivor->instance();
        // The notifications came in the order of the events.
        EXPECT_EQ(0, indexOf(lines, "status 2") - 1) << "status 2 right after the start answer";
        EXPECT_LT(indexOf(lines, "new " + first), indexOf(lines, "remove " + first + " 1"));
        EXPECT_LT(indexOf(lines, "active " + first), indexOf(lines, "remove " + first + " 1"));
        EXPECT_LT(indexOf(lines, "remove " + first + " 1"), indexOf(lines, "new " + joiner->instance()));
        EXPECT_LT(indexOf(lines, "new " + joiner->instance()), indexOf(lines, "active " + joiner->instance()));
        EXPECT_LT(indexOf(lines, "active " + joiner->instance()),
                  indexOf(lines, "remove " + joiner->instance() + " 0"));
    }
    // The one that stepped down for the joiner went 4, 3 and back to 4.
    Peer* secondPeer = survivors[0]->instance() == second ? survivors[0] : survivors[1];
    const std::vector<std::string> lines = secondPeer->lines();
    const int down = indexOf(lines, "new " + joiner->instance());
    ASSERT_LE(0, down);
    bool stepped = false;
    for (std::size_t i = static_cast<std::size_t>(down); i < lines.size(); ++i)
        if (lines[i] == "status 3")
            stepped = true;
        else if (lines[i] == "status 4" && stepped)
            break;
    EXPECT_TRUE(stepped) << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(kyDistServerPeer, kyDistServerPeers, ::testing::ValuesIn(kPeerCases),
                         kyTestSupport::RowName());

} // namespace
