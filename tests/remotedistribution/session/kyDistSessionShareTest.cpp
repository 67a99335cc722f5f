// Two processes share the global session "shared" over TCP on 127.0.0.1
// (session/kyDistSessionSharePeer.cpp): objects added, updated and removed on
// either side reach both with equal states, an object made before the other
// joined reaches it by the synchronize, events reach exactly the processes
// they name, and ownership is granted in the serving process's order. These
// runs take real time: the session's server is elected after 4 s.
#include "kyDistPeerLines.h"
#include "kyFileTestSupport.h"
#include "net/kyNetNamespaceSegment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kWait = 30.0;

/// The peer program, whose answers are the lines that no callback prints.
class SharePeer : public kyDistPeerLines
{
public:
    SharePeer() : kyDistPeerLines(KY_DIST_SESSION_SHARE_PEER) {}
    /// The program as another machine: in netns, with machineIdFile as its
    /// /etc/machine-id.
    SharePeer(const std::string& netns, const std::string& machineIdFile)
        : kyDistPeerLines(netns, machineIdFile, KY_DIST_SESSION_SHARE_PEER)
    {
    }

    /// Sends a command and returns its answer, empty after kWait seconds.
    std::string ask(const std::string& command)
    {
        const std::size_t from = lines().size();
        send(command);
        std::string answer;
        waitUntil(
            [&](const std::vector<std::string>& lines) {
                for (std::size_t i = from; i < lines.size(); ++i)
                    if (isAnswer(lines[i])) {
                        answer = lines[i];
                        return true;
                    }
                return false;
            },
            kWait, true);
        return answer;
    }
    /// Asks again (at most kWait seconds) until the answer is expected.
    bool askUntil(const std::string& command, const std::function<bool(const std::string&)>& expected)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWait);
        while (std::chrono::steady_clock::now() < end) {
            if (expected(ask(command)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    /// Waits until done(lines) holds, at most kWait seconds.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done)
    {
        return waitUntil(done, kWait);
    }
    /// Waits until line has come count times.
    bool waitCount(const std::string& line, std::size_t count)
    {
        return waitFor([&](const std::vector<std::string>& lines) {
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
        });
    }
    std::size_t count(const std::string& line)
    {
        const std::vector<std::string> all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    /// Everything the program printed, for failure messages.
    std::string transcript()
    {
        std::string all;
        for (const std::string& line : lines())
            all += line + "\n";
        return all;
    }

private:
    static bool isAnswer(const std::string& line)
    {
        for (const char* prefix : {"ok", "error", "state", "server", "faults"})
            if (line.compare(0, std::string(prefix).size(), prefix) == 0)
                return true;
        return false;
    }
};

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> found;
    std::string word;
    while (in >> word)
        found.push_back(word);
    return found;
}

struct Medium
{
    const char* name;
    /// Loss, duplicate and reorder shares of the session channel's frames
    /// (empty: a plain TCP connection).
    const char* faults;
};

class kyDistSessionShare : public ::testing::TestWithParam<Medium>
{
};

INSTANTIATE_TEST_SUITE_P(Media, kyDistSessionShare,
                         ::testing::Values(Medium{"Clean", ""}, Medium{"LossyDuplicatingReordering", " 0.1 0.1 0.1"}),
                         [](const ::testing::TestParamInfo<Medium>& info) { return std::string(info.param.name); });

// With faults the session channels are reliable: every change still reaches
// each side once.
TEST_P(kyDistSessionShare, TwoProcessesOverTcpShareAGlobalSession)
{
    const std::string faults = GetParam().faults;
    SharePeer a;
    SharePeer b;
    const std::vector<std::string> served = words(a.ask("serve" + faults));
    ASSERT_EQ(served.size(), 4u) << (served.empty() ? "" : served[0]);
    ASSERT_EQ(served[0], "ok");
    const std::string aPid = served[1];
    const std::vector<std::string> connected = words(b.ask("connect " + served[2] + " " + served[3] + faults));
    ASSERT_EQ(connected.size(), 2u);
    const std::string bPid = connected[1];
    const std::string aClient = "c" + aPid;
    const std::string bClient = "c" + bPid;

    // a serves the session (priority 1); its object made before b joins
    // reaches b by the synchronize.
    ASSERT_EQ(a.ask("join 1"), "ok");
    ASSERT_EQ(a.ask("add early v=1"), "ok");
    ASSERT_TRUE(a.waitCount("new early", 1));
    ASSERT_TRUE(a.askUntil("server", [](const std::string& answer) { return answer == "server self"; }));
    ASSERT_EQ(b.ask("join 0"), "ok");
    ASSERT_TRUE(b.waitCount("new early", 1));
    ASSERT_TRUE(b.askUntil("server", [](const std::string& answer) { return answer.compare(0, 7, "server ") == 0 &&
                                                                             answer != "server none"; }));

    // Changes from either side reach both.
    ASSERT_EQ(b.ask("add box x=1"), "ok");
    ASSERT_TRUE(a.waitCount("new box", 1));
    ASSERT_TRUE(b.waitCount("new box", 1));
    ASSERT_EQ(a.ask("update box x=2"), "ok");
    ASSERT_EQ(b.ask("update box y=3"), "ok");
    const std::string both = "state box{x=2,y=3};early{v=1};";
    EXPECT_TRUE(a.askUntil("state", [&](const std::string& answer) { return answer == both; })) << a.ask("state");
    EXPECT_TRUE(b.askUntil("state", [&](const std::string& answer) { return answer == both; })) << b.ask("state");

    // Ownership in the serving process's order: a first, b waits.
    ASSERT_EQ(a.ask("own box x"), "ok");
    ASSERT_TRUE(a.waitCount("gained box.x", 1));
    ASSERT_EQ(b.ask("own box x"), "ok");
    ASSERT_TRUE(a.waitCount("asked box.x " + bClient, 1));
    const std::string owned = "state box{x=2@" + aClient + "+" + bClient + ",y=3};early{v=1};";
    EXPECT_TRUE(a.askUntil("state", [&](const std::string& answer) { return answer == owned; })) << a.ask("state");
    EXPECT_TRUE(b.askUntil("state", [&](const std::string& answer) { return answer == owned; })) << b.ask("state");

    // Events: to all, to one process, to every process of this machine.
    ASSERT_EQ(a.ask("event to-all all"), "ok");
    ASSERT_EQ(a.ask("event to-b " + bPid), "ok");
    ASSERT_EQ(b.ask("event to-machine machine"), "ok");
    ASSERT_EQ(b.ask("event to-a " + aPid), "ok");
    for (SharePeer* peer : {&a, &b}) {
        EXPECT_TRUE(peer->waitCount("event to-all", 1));
        EXPECT_TRUE(peer->waitCount("event to-machine", 1));
    }
    EXPECT_TRUE(b.waitCount("event to-b", 1));
    EXPECT_TRUE(a.waitCount("event to-a", 1));

    ASSERT_EQ(b.ask("remove box"), "ok");
    ASSERT_TRUE(a.waitCount("removed box", 1));
    ASSERT_TRUE(b.waitCount("removed box", 1));
    EXPECT_TRUE(a.askUntil("state", [](const std::string& answer) { return answer == "state early{v=1};"; }));
    EXPECT_TRUE(b.askUntil("state", [](const std::string& answer) { return answer == "state early{v=1};"; }));

    // Each change was told once on each side, each event only where it was meant.
    for (SharePeer* peer : {&a, &b}) {
        EXPECT_EQ(peer->count("new early"), 1u);
        EXPECT_EQ(peer->count("new box"), 1u);
        EXPECT_EQ(peer->count("removed box"), 1u);
        EXPECT_EQ(peer->count("event to-all"), 1u);
        EXPECT_EQ(peer->count("event to-machine"), 1u);
    }
    EXPECT_EQ(a.count("event to-b"), 0u);
    EXPECT_EQ(b.count("event to-b"), 1u);
    EXPECT_EQ(a.count("event to-a"), 1u);
    EXPECT_EQ(b.count("event to-a"), 0u);
    EXPECT_EQ(a.count("gained box.x"), 1u);
    EXPECT_EQ(b.count("gained box.x"), 0u);
    if (!faults.empty()) {
        // The medium did its part (frames lost, duplicated or held back on
        // either side; with dozens of frames sent, none is a chance of about
        // one in a million).
        int faulted = 0;
        for (SharePeer* peer : {&a, &b}) {
            const std::vector<std::string> counts = words(peer->ask("faults"));
            ASSERT_EQ(counts.size(), 4u);
            faulted += std::stoi(counts[1]) + std::stoi(counts[2]) + std::stoi(counts[3]);
        }
        EXPECT_GT(faulted, 0);
    }
}

// The serving process killed: the other takes over the session, learns that
// the killed instance is gone and frees what its client owned, and changes
// made afterwards are applied. Noticing the loss takes 12 s.
TEST(kyDistSessionShareFailover, AKilledServerLeavesItsOwnershipToTheWaitingClient)
{
    SharePeer a;
    SharePeer b;
    const std::vector<std::string> served = words(a.ask("serve"));
    ASSERT_EQ(served.size(), 4u);
    const std::vector<std::string> connected = words(b.ask("connect " + served[2] + " " + served[3]));
    ASSERT_EQ(connected.size(), 2u);
    const std::string afterwards = "state box{x=9@c" + connected[1] + "};";
    // a serves (priority 2); b is a candidate (priority 1).
    ASSERT_EQ(a.ask("join 2"), "ok");
    ASSERT_TRUE(a.askUntil("server", [](const std::string& answer) { return answer == "server self"; }));
    ASSERT_EQ(b.ask("join 1"), "ok");
    ASSERT_TRUE(b.askUntil("server", [](const std::string& answer) { return answer.compare(0, 7, "server ") == 0 &&
                                                                             answer != "server none" &&
                                                                             answer != "server self"; }));
    ASSERT_EQ(a.ask("add box x=1"), "ok");
    ASSERT_TRUE(b.waitCount("new box", 1));
    ASSERT_EQ(a.ask("own box x"), "ok");
    ASSERT_TRUE(a.waitCount("gained box.x", 1));
    ASSERT_EQ(b.ask("own box x"), "ok");
    // Killed only once b's copy holds the request too: a request that the
    // server took with it is lost, as any message sent to a server that dies.
    const std::string queued = "state box{x=1@c" + served[1] + "+c" + connected[1] + "};";
    ASSERT_TRUE(b.askUntil("state", [&](const std::string& answer) { return answer == queued; })) << b.ask("state");

    a.kill();
    EXPECT_TRUE(b.waitCount("gained box.x", 1));
    EXPECT_TRUE(b.askUntil("server", [](const std::string& answer) { return answer == "server self"; }))
        << b.ask("server");
    ASSERT_EQ(b.ask("update box x=9"), "ok");
    EXPECT_TRUE(b.askUntil("state", [&](const std::string& answer) { return answer == afterwards; }))
        << b.ask("state");
    EXPECT_EQ(b.count("gained box.x"), 1u);
}

// Three machines on one Ethernet segment (network namespaces with machine
// ids of their own) over the default multicast channels, best-effort and
// reliable: changes from any of them reach all with equal states, events
// reach exactly the machines they name, and when the serving machine is
// killed another serves and frees what the killed one's client owned.
class kyDistSessionShareSegment : public ::testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P(Channels, kyDistSessionShareSegment, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "Reliable" : "BestEffort");
                         });

TEST_P(kyDistSessionShareSegment, ThreeMachinesShareAGlobalSessionOverMulticast)
{
    kyNetNamespaceSegment segment(3);
    if (!segment.ready())
        GTEST_SKIP() << segment.why();
    if (std::system("command -v unshare >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare is not installed";
    ::signal(SIGPIPE, SIG_IGN);
    const char* const ids[] = {"6b1f0c9e2d7a48b3a5c4e3f2d1c0b9a8\n", "0d9c8b7a6f5e4d3c2b1a09f8e7d6c5b4\n",
                               "e4d3c2b1a0f9e8d7c6b5a49382716051\n"};
    kyTempDirectory folder;
    std::vector<std::unique_ptr<SharePeer>> peers;
    std::vector<std::string> pids;
    std::vector<std::string> machines;
    for (unsigned int i = 0; i < 3; ++i) {
        const std::string idFile = folder.path() + "/machine-id-" + std::to_string(i);
        std::ofstream(idFile) << ids[i];
        peers.emplace_back(new SharePeer(segment.name(i), idFile));
        ASSERT_EQ(words(peers[i]->ask("multicast " + kyNetNamespaceSegment::address(i) + " " + std::to_string(GetParam()))).size(), 2u) << i;
        const std::vector<std::string> who = words(peers[i]->ask("whoami"));
        ASSERT_EQ(who.size(), 3u);
        pids.push_back(who[1]);
        machines.push_back(who[2]);
    }
    SharePeer& p0 = *peers[0];
    SharePeer& p1 = *peers[1];
    SharePeer& p2 = *peers[2];
    auto known = [](const std::string& answer) { return answer.compare(0, 7, "server ") == 0 && answer != "server none"; };
    // Machine 0 serves (priority 2) and makes an object before the others
    // join (priority 1, candidates): they receive it by the synchronize.
    ASSERT_EQ(p0.ask("join 2"), "ok");
    ASSERT_TRUE(p0.askUntil("server", [](const std::string& answer) { return answer == "server self"; }));
    ASSERT_EQ(p0.ask("add early v=1"), "ok");
    ASSERT_TRUE(p0.waitCount("new early", 1));
    for (SharePeer* peer : {&p1, &p2}) {
        ASSERT_EQ(peer->ask("join 1"), "ok");
        ASSERT_TRUE(peer->askUntil("server", known));
        ASSERT_TRUE(peer->waitCount("new early", 1)) << peer->transcript();
    }

    ASSERT_EQ(p1.ask("add box x=1"), "ok");
    for (auto& peer : peers)
        ASSERT_TRUE(peer->waitCount("new box", 1));
    ASSERT_EQ(p2.ask("update box y=2"), "ok");
    ASSERT_EQ(p0.ask("update box x=3"), "ok");
    const std::string updated = "state box{x=3,y=2};early{v=1};";
    for (auto& peer : peers)
        EXPECT_TRUE(peer->askUntil("state", [&](const std::string& answer) { return answer == updated; }))
            << peer->ask("state");
    // Ownership of y in the server's order: machine 0's client, then 2's waits.
    ASSERT_EQ(p0.ask("own box y"), "ok");
    ASSERT_TRUE(p0.waitCount("gained box.y", 1));
    ASSERT_EQ(p2.ask("own box y"), "ok");
    const std::string shared = "state box{x=3,y=2@c" + pids[0] + "+c" + pids[2] + "};early{v=1};";
    for (auto& peer : peers)
        EXPECT_TRUE(peer->askUntil("state", [&](const std::string& answer) { return answer == shared; }))
            << peer->ask("state");

    // Events: to all, to one instance, to every process of one machine.
    ASSERT_EQ(p0.ask("event e-all all"), "ok");
    ASSERT_EQ(p0.ask("event e-one " + pids[1] + ":" + machines[1]), "ok");
    ASSERT_EQ(p1.ask("event e-machine 0:" + machines[2]), "ok");
    for (auto& peer : peers)
        EXPECT_TRUE(peer->waitCount("event e-all", 1));
    EXPECT_TRUE(p1.waitCount("event e-one", 1));
    EXPECT_TRUE(p2.waitCount("event e-machine", 1));

    // The serving machine killed: another serves, the killed client's
    // ownership passes to machine 2's waiting client, and changes go on.
    p0.kill();
    EXPECT_TRUE(p2.waitCount("gained box.y", 1));
    for (SharePeer* peer : {&p1, &p2})
        EXPECT_TRUE(peer->askUntil("server", [&](const std::string& answer) {
            return known(answer) && answer.find(pids[0]) == std::string::npos;
        })) << peer->ask("server");
    ASSERT_EQ(p1.ask("update box x=5"), "ok");
    const std::string after = "state box{x=5,y=2@c" + pids[2] + "};early{v=1};";
    for (SharePeer* peer : {&p1, &p2})
        EXPECT_TRUE(peer->askUntil("state", [&](const std::string& answer) { return answer == after; }))
            << peer->ask("state");

    // Each change and event once, and only where it was meant.
    for (SharePeer* peer : {&p1, &p2}) {
        EXPECT_EQ(peer->count("new early"), 1u);
        EXPECT_EQ(peer->count("new box"), 1u);
        EXPECT_EQ(peer->count("event e-all"), 1u);
    }
    EXPECT_EQ(p0.count("event e-one") + p2.count("event e-one"), 0u);
    EXPECT_EQ(p0.count("event e-machine") + p1.count("event e-machine"), 0u);
    EXPECT_EQ(p1.count("event e-one"), 1u);
    EXPECT_EQ(p2.count("event e-machine"), 1u);
    EXPECT_EQ(p2.count("gained box.y"), 1u);
}

} // namespace
