// Two processes on this machine share the global session "shared", their
// managers' session and server channels over TCP on 127.0.0.1 (one listens,
// the other connects). These runs take real time: the election waits 4 s.
#include "kyDistPeerConversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kWait = "20000";

std::string joined(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

/// The listening peer, once it is the session's server: its process id and ports.
struct Listener
{
    std::string pid;
    std::string sessionPort;
    std::string serverPort;
};

Listener listenAsServer(kyDistPeerConversation& peer)
{
    const std::vector<std::string> ok = peer.ask("listen 1");
    EXPECT_EQ(ok.size(), 4u) << joined(ok);
    if (ok.size() != 4u)
        return Listener();
    EXPECT_EQ(ok[0], "ok");
    const Listener listener{ok[1], ok[2], ok[3]};
    EXPECT_EQ(joined(peer.ask(std::string("server ") + kWait)), "server " + listener.pid);
    return listener;
}

std::vector<std::string> connectTo(kyDistPeerConversation& peer, const Listener& listener)
{
    return peer.ask("connect " + listener.sessionPort + " " + listener.serverPort + " 0");
}

TEST(kyDistGlobalSessionPeers, ChangesMadeOnEitherSideReachBoth)
{
    kyDistPeerConversation a(KY_DIST_SESSION_PEER);
    kyDistPeerConversation b(KY_DIST_SESSION_PEER);
    const Listener server = listenAsServer(a);
    ASSERT_FALSE(server.pid.empty());
    ASSERT_EQ(connectTo(b, server).front(), "ok");
    ASSERT_EQ(joined(b.ask(std::string("server ") + kWait)), "server " + server.pid);

    // Added on the server and elsewhere.
    ASSERT_EQ(joined(a.ask("add a1 1")), "ok");
    ASSERT_EQ(joined(b.ask("add b1 2")), "ok");
    for (kyDistPeerConversation* peer : {&a, &b}) {
        EXPECT_EQ(joined(peer->ask(std::string("value a1 1 ") + kWait)), "value 1");
        EXPECT_EQ(joined(peer->ask(std::string("value b1 2 ") + kWait)), "value 2");
    }
    // Updated from the other side each.
    ASSERT_EQ(joined(b.ask("update a1 5")), "ok");
    ASSERT_EQ(joined(a.ask("update b1 7")), "ok");
    for (kyDistPeerConversation* peer : {&a, &b}) {
        EXPECT_EQ(joined(peer->ask(std::string("value a1 5 ") + kWait)), "value 5");
        EXPECT_EQ(joined(peer->ask(std::string("value b1 7 ") + kWait)), "value 7");
    }
    // Removed elsewhere.
    ASSERT_EQ(joined(b.ask("remove a1")), "ok");
    for (kyDistPeerConversation* peer : {&a, &b}) {
        EXPECT_EQ(joined(peer->ask(std::string("gone a1 ") + kWait)), "gone");
        EXPECT_EQ(joined(peer->ask(std::string("count 1 ") + kWait)), "count 1");
    }
}

TEST(kyDistGlobalSessionPeers, ALateJoinerReceivesEveryObject)
{
    kyDistPeerConversation a(KY_DIST_SESSION_PEER);
    const Listener server = listenAsServer(a);
    ASSERT_FALSE(server.pid.empty());
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(joined(a.ask("add o" + std::to_string(i) + " " + std::to_string(i))), "ok");
    ASSERT_EQ(joined(a.ask(std::string("count 25 ") + kWait)), "count 25");

    kyDistPeerConversation b(KY_DIST_SESSION_PEER);
    ASSERT_EQ(connectTo(b, server).front(), "ok");
    EXPECT_EQ(joined(b.ask(std::string("count 25 ") + kWait)), "count 25");
    EXPECT_EQ(joined(b.ask(std::string("value o24 24 ") + kWait)), "value 24");
    // The joiner's own change afterwards reaches the server.
    ASSERT_EQ(joined(b.ask("update o3 33")), "ok");
    EXPECT_EQ(joined(a.ask(std::string("value o3 33 ") + kWait)), "value 33");
}

} // namespace
