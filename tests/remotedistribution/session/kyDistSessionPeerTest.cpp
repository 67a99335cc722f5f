// Two processes on this machine share the global session "shared", their
// managers' session and server channels over TCP on 127.0.0.1 (one listens,
// the other connects). These runs take real time: the election waits 4 s.
#include "kyDistPeerConversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Milliseconds, kept as text because it is pasted into command lines. The peer answers as soon as
// its condition holds, so a generous limit costs time only when something fails, and it leaves
// room for the 4 s election.
constexpr const char* kWait = "20000";

// Puts the words of an answer back into one line with single spaces, so whole answers can be
// compared. No words give an empty string, which matches none of the expected answers.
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

// Waits for the election as well as for the ports, so a caller may connect a second peer knowing
// who the server is. A function that returns a value cannot use ASSERT, so a malformed answer
// yields an empty Listener and callers must check that pid is not empty.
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

// The answer is "ok <process id> 0 0" on success. Priority 1 makes the peer a candidate for
// server, as the test that kills the server needs.
std::vector<std::string> connectTo(kyDistPeerConversation& peer, const Listener& listener, int priority = 0)
{
    return peer.ask("connect " + listener.sessionPort + " " + listener.serverPort + " " + std::to_string(priority));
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
    // Both peers are asked, the one that made the change included, and with a wait, since "ok"
    // only says that the client call succeeded.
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
        // Only b1 is left, so a count of 1 also shows that removing a1 took nothing else along.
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
    // All 25 objects are in the session before the second peer is created, so it can get them only
    // by joining late and not as ordinary additions.
    ASSERT_EQ(joined(a.ask(std::string("count 25 ") + kWait)), "count 25");

    kyDistPeerConversation b(KY_DIST_SESSION_PEER);
    ASSERT_EQ(connectTo(b, server).front(), "ok");
    EXPECT_EQ(joined(b.ask(std::string("count 25 ") + kWait)), "count 25");
    // The count alone would not show that attributes came along; o24 was added with x = 24.
    EXPECT_EQ(joined(b.ask(std::string("value o24 24 ") + kWait)), "value 24");
    // The joiner's own change afterwards reaches the server.
    ASSERT_EQ(joined(b.ask("update o3 33")), "ok");
    EXPECT_EQ(joined(a.ask(std::string("value o3 33 ") + kWait)), "value 33");
}

TEST(kyDistGlobalSessionPeers, KillingTheServerMovesTheSession)
{
    kyDistPeerConversation a(KY_DIST_SESSION_PEER);
    kyDistPeerConversation b(KY_DIST_SESSION_PEER);
    const Listener server = listenAsServer(a);
    ASSERT_FALSE(server.pid.empty());
    // A candidate too, of the same priority: the active copy stays.
    const std::vector<std::string> connected = connectTo(b, server, 1);
    ASSERT_EQ(connected.size(), 4u);
    const std::string pidB = connected[1];
    ASSERT_EQ(joined(b.ask(std::string("server ") + kWait)), "server " + server.pid);
    ASSERT_EQ(joined(a.ask("add k1 1")), "ok");
    // The survivor must hold k1 before the kill, because its later update looks the object up in
    // its own session and fails if it is not there.
    ASSERT_EQ(joined(b.ask(std::string("value k1 1 ") + kWait)), "value 1");

    a.kill();
    // The silent copy times out after 12 s; the survivor takes over.
    EXPECT_EQ(joined(b.ask("server 30000 " + server.pid)), "server " + pidB);
    ASSERT_EQ(joined(b.ask("update k1 2")), "ok");
    EXPECT_EQ(joined(b.ask(std::string("value k1 2 ") + kWait)), "value 2");
    // Adding an object as well as updating one shows that the moved session still accepts new
    // content.
    ASSERT_EQ(joined(b.ask("add k2 3")), "ok");
    EXPECT_EQ(joined(b.ask(std::string("value k2 3 ") + kWait)), "value 3");
}

TEST(kyDistGlobalSessionExample, ThePrinterSeesTheMovedObject)
{
    kyDistPeerConversation mover(KY_GLOBAL_SESSION_EXAMPLE, {"mover"});
    // The mover speaks first, with "ports" and two numbers that the printer needs as arguments, so
    // the printer cannot be started earlier.
    const std::vector<std::string> ports = mover.answer(30000);
    ASSERT_EQ(ports.size(), 3u) << joined(ports);
    ASSERT_EQ(ports[0], "ports");
    kyDistPeerConversation printer(KY_GLOBAL_SESSION_EXAMPLE, {"printer", ports[1], ports[2]});
    std::vector<std::string> lines;
    // Reads until the closing line or an empty answer, so a printer that falls silent ends the
    // loop and fails the checks below instead of hanging the test.
    for (;;) {
        const std::vector<std::string> line = printer.answer(60000);
        if (line.empty())
            break;
        lines.push_back(joined(line));
        if (lines.back() == "saw the last position")
            break;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "saw the last position");
    // Guards the index below, where size() - 2 would wrap round with a single line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "ball at 10");
    EXPECT_EQ(printer.wait(), 0);
    EXPECT_EQ(mover.wait(), 0);
}

} // namespace
