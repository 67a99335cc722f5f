// Window synchronisation over UDP broadcast inside two network namespaces
// the test creates (joined by a veth pair; no datagram leaves them): the
// records on the wire read by a Python peer, the receiver's filtering and
// events, the waits it gives windows, and two windows paced by a master.
#include "kyEvent.h"
#include "kySocket.h"
#include "kySocketAddress.h"
#include "kyTime.h"
#include "kyWindow.h"
#include "kyWindowSync.h"
#include "kyWindowSyncControl.h"
#include "kyWindowTestSupport.h"
#include "net/kyNetNamespace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyWindowTestSupport::pumpFor;

/// Waits on an event from a thread of its own; the constructor returns once
/// the waiter is registered, so a fire after it is seen.
class kySyncEventWatch
{
public:
    kySyncEventWatch(kyEvent* event, unsigned int milliseconds) : m_event(event)
    {
        // The thread is started in the body, not in the initialiser list, because m_holding and
        // m_fired are declared after m_thread. Started earlier, it could write to them before they
        // are initialised.
        m_thread = std::thread([this, milliseconds] {
            // The lock is taken before m_holding is set and is still held when the wait begins,
            // leaving no gap in which a fire could be missed.
            m_event->waitLock();
            m_holding = true;
            m_fired = m_event->wait(milliseconds, true);
        });
        // Without this the constructor could get the lock ahead of the waiter and return before
        // anyone is waiting.
        while (!m_holding)
            std::this_thread::yield();
        // The waiter gives the lock up only inside its wait.
        m_event->waitLock();
        m_event->unLock();
    }
    ~kySyncEventWatch()
    {
        // Needed when fired() was not called, as after a failed assertion: destroying a
        // std::thread that is still joinable ends the program. The join lasts at most as long as
        // the wait.
        if (m_thread.joinable())
            m_thread.join();
    }
    // Blocks until the event fires or the time runs out, and gives false in the second case. Call
    // it once only, since joining the same thread again throws. The join also makes the plain bool
    // readable here.
    bool fired()
    {
        m_thread.join();
        return m_fired;
    }

private:
    // Not owned: the event has to outlive the watch, whose thread uses it until it is joined.
    kyEvent* m_event;
    std::thread m_thread;
    std::atomic<bool> m_holding{false};
    bool m_fired = false;
};

/// Sends raw bytes as one broadcast datagram from the given namespace side.
void sendSyncBytes(const kyNetNamespacePair& pair, unsigned short port, const std::vector<unsigned char>& bytes)
{
    // A Linux socket belongs to the network namespace in which it is created, so the socket is
    // made inside the call that runs on side A, not outside it.
    pair.run(kyNetNamespacePair::A, [&] {
        kySocket socket;
        socket.enableBroadcast(port);
        socket.sendTo(kySocketAddress(kyString(kyNetNamespacePair::BROADCAST), port), bytes.data(),
                      static_cast<unsigned int>(bytes.size()));
    });
}

// Builds a record of big-endian 32-bit words: a fixed marker, the group, the command (1 for swap,
// 2 for render) and, if time is given, the bits of the double. That makes 20 bytes with a time and
// 12 with null.
std::vector<unsigned char> syncRecord(unsigned int group, unsigned int command, const double* time)
{
    std::vector<unsigned char> bytes;
    // Pushes the highest byte first whatever the machine's own byte order, so the marker goes out
    // as 66 AA 9E F3.
    auto word = [&](unsigned int value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(value >> shift));
    };
    word(0x66AA9EF3u);
    word(group);
    word(command);
    if (time) {
        unsigned long long bits = 0;
        // Copies the bit pattern instead of converting the number: 5.5 becomes 0x4016000000000000,
        // sent as the words 40160000 and 00000000.
        std::memcpy(&bits, time, sizeof(bits));
        word(static_cast<unsigned int>(bits >> 32));
        word(static_cast<unsigned int>(bits));
    }
    return bytes;
}

/// A receiver running in side B of the pair, ready once a swap record of
/// its group sent from side A has come through.
std::unique_ptr<kyWindowSync> startReceiver(const kyNetNamespacePair& pair, unsigned int group, unsigned short port)
{
    std::unique_ptr<kyWindowSync> sync(new kyWindowSync(0, group, port));
    pair.run(kyNetNamespacePair::B, [&] { sync->run(); });
    // A datagram sent before the receiver listens is simply lost, so the record is repeated, up to
    // 100 times with 50 ms each. The watch is set up before each send so that a quick answer is
    // not missed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        kySyncEventWatch swap(sync->getSwapEvent(), 50);
        sendSyncBytes(pair, port, syncRecord(group, 1, nullptr));
        if (swap.fired())
            return sync;
    }
    // Null after about 5 s of silence; the callers assert on the result before using it.
    return nullptr;
}

class WindowSyncTest : public kyWindowTestSupport::WindowTest
{
protected:
    void SetUp() override
    {
        kyWindowTestSupport::WindowTest::SetUp();
        // Each test gets a fresh pair. It is torn down after the test body, when receivers and
        // masters held in local variables are already gone.
        m_pair = std::make_unique<kyNetNamespacePair>();
    }
    void TearDown() override
    {
        m_pair.reset();
        kyWindowTestSupport::WindowTest::TearDown();
    }

    kyRefPointer<kyWindow> makeSyncWindow()
    {
        kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
        format->setDepthBits(24);
        kyRefPointer<kyWindow> window(new kyWindow(kyString("sync"), nullptr, format.get(), true));
        window->doQuitOnClose(false);
        window->setSize(32, 32);
        kyRefPointer<kyScene> scene(new kyScene("empty"));
        window->getCamera()->setScene(scene.get());
        pumpFor(0.02);
        return window;
    }

    std::unique_ptr<kyNetNamespacePair> m_pair;
};

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. The do/while form makes it a single statement.
#define KY_REQUIRE_NAMESPACES(pair)                     \
    do {                                                \
        if (!(pair).ready())                            \
            GTEST_SKIP() << (pair).why();               \
    } while (0)

TEST_F(WindowSyncTest, RecordsOnTheWireAsAPythonPeerReadsThem)
{
    KY_REQUIRE_NAMESPACES(*m_pair);
    // The peer prints ready only after binding its port, and flushes each line because its output
    // is a pipe and would otherwise be held back. If a record is missing, recv times out after 10
    // s and the script fails.
    const std::string script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1)\n"
        "s.bind(('',2537))\n"
        "s.settimeout(10)\n"
        "print('ready',flush=True)\n"
        "for i in range(3):\n"
        "    d=s.recv(1000)\n"
        "    print(d.hex(),flush=True)\n";
    const std::string command =
        "ip netns exec " + m_pair->name(kyNetNamespacePair::B) + " python3 -c \"" + script + "\"";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256];
    // Waits for the peer's first line before anything is sent; earlier datagrams would find no
    // listener and be lost.
    ASSERT_NE(std::fgets(line, sizeof(line), peer), nullptr);
    ASSERT_EQ(std::string(line), "ready\n");

    double before = 0.0, after = 0.0;
    m_pair->run(kyNetNamespacePair::A, [&] {
        kyWindowSyncControl control(3);
        // A render time of 0.0 asks the sender to use its own clock. The two readings around the
        // call bracket the value that must appear in the record, while 5.5 below is sent
        // unchanged.
        before = kyTime::systemSeconds();
        control.startRender(0.0);
        after = kyTime::systemSeconds();
        control.startRender(5.5);
        control.swapBuffers();
    });
    std::vector<std::string> lines;
    // Reads until the peer exits and closes the pipe, dropping the newline at the end of each
    // line.
    while (std::fgets(line, sizeof(line), peer))
        lines.push_back(std::string(line, std::strlen(line) - 1));
    // Status 0 means the script received its three records; a timeout would end it with an
    // exception and another status.
    EXPECT_EQ(::pclose(peer), 0);
    ASSERT_EQ(lines.size(), 3u);

    // 66 AA 9E F3, group 3, render; the time is the sender's clock then.
    ASSERT_EQ(lines[0].size(), 40u);
    // The first 24 hex digits are the 12 header bytes, and the 16 after them are the 8 bytes of
    // the time, which gives the length of 40.
    EXPECT_EQ(lines[0].substr(0, 24), "66aa9ef30000000300000002");
    const unsigned long long bits = std::stoull(lines[0].substr(24), nullptr, 16);
    double sent = 0.0;
    std::memcpy(&sent, &bits, sizeof(sent));
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);
    EXPECT_EQ(lines[1], "66aa9ef300000003000000024016000000000000"); // 5.5
    EXPECT_EQ(lines[2], "66aa9ef30000000300000001");                 // 12 bytes
}

TEST_F(WindowSyncTest, AReceiverFiresOnlyItsGroupsEventsAndIgnoresShortRecords)
{
    KY_REQUIRE_NAMESPACES(*m_pair);
    const unsigned short port = 2537;
    std::unique_ptr<kyWindowSync> sync = startReceiver(*m_pair, 0, port);
    ASSERT_TRUE(sync);
    const double time = 5.5;

    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool render, swap;
    };
    std::vector<unsigned char> shortRender = syncRecord(0, 2, nullptr);
    std::vector<unsigned char> badMagic = syncRecord(0, 2, &time);
    // Changes the first marker byte alone, so the record is otherwise a valid render and only the
    // marker check can reject it.
    badMagic[0] = 0x67;
    const Case cases[] = {
        {"group 7 render", syncRecord(7, 2, &time), false, false},
        {"group 7 swap", syncRecord(7, 1, nullptr), false, false},
        {"swap", syncRecord(0, 1, nullptr), false, true},
        {"render", syncRecord(0, 2, &time), true, false},
        // After a full render record, a 12-byte one must not be completed
        // from the buffer's stale bytes.
        {"render without its time", shortRender, false, false},
        {"eight bytes", std::vector<unsigned char>(shortRender.begin(), shortRender.begin() + 8), false, false},
        {"other magic", badMagic, false, false},
        {"unknown command", syncRecord(0, 3, &time), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An expected event gets 3 s, which costs nothing when it fires early. An unexpected one
        // has to be waited out in full, so it gets 150 ms. Both watches run at the same time and
        // are registered before the record is sent.
        kySyncEventWatch render(sync->getRenderEvent(), c.render ? 3000 : 150);
        kySyncEventWatch swap(sync->getSwapEvent(), c.swap ? 3000 : 150);
        sendSyncBytes(*m_pair, port, c.bytes);
        EXPECT_EQ(render.fired(), c.render);
        EXPECT_EQ(swap.fired(), c.swap);
    }
    sync.reset(); // ends the blocked receive
}

TEST_F(WindowSyncTest, AMasterFollowsItsInterfaceRenumbered)
{
    KY_REQUIRE_NAMESPACES(*m_pair);
    const unsigned short port = 2537;
    std::unique_ptr<kyWindowSync> sync = startReceiver(*m_pair, 0, port);
    ASSERT_TRUE(sync);
    kyWindowSyncControl master(0, port);
    auto swapReaches = [&](unsigned int milliseconds) {
        kySyncEventWatch swap(sync->getSwapEvent(), milliseconds);
        m_pair->run(kyNetNamespacePair::A, [&] { master.swapBuffers(); });
        return swap.fired();
    };
    // Shows that records get through before the addresses change, so a later failure can be put
    // down to the renumbering.
    EXPECT_TRUE(swapReaches(3000));

    // The broadcast address the master keeps no longer routes: the record
    // that finds it so is lost, and a later one goes to the new address.
    for (kyNetNamespacePair::Side side : {kyNetNamespacePair::A, kyNetNamespacePair::B}) {
        const std::string device = kyNetNamespacePair::interfaceName(side);
        const std::string address = side == kyNetNamespacePair::A ? "10.213.8.1/24" : "10.213.8.2/24";
        // Flushing the device removes its old address together with the routes that came with it.
        // In the next command, brd + lets ip derive the broadcast address from the new prefix.
        ASSERT_TRUE(m_pair->ip(side, "addr flush dev " + device));
        ASSERT_TRUE(m_pair->ip(side, "addr add " + address + " brd + dev " + device));
    }
    bool through = false;
    // Stops at the first record that arrives and gives up after 20 tries of 150 ms, about 3 s.
    for (int attempt = 0; attempt < 20 && !through; ++attempt)
        through = swapReaches(150);
    EXPECT_TRUE(through);
    sync.reset(); // ends the blocked receive
}

TEST_F(WindowSyncTest, AddAndRemoveSetTheWindowsEventsAndWaits)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    // This receiver is never run: the record is handed to it directly below, so the test needs a
    // display but no namespaces.
    kyWindowSync sync;
    kyRefPointer<kyWindow> window = makeSyncWindow();
    EXPECT_EQ(window->getRef(), 1u);
    sync.addWindow(window.get());
    EXPECT_EQ(window->getExternalRenderEvent().get(), sync.getRenderEvent());
    EXPECT_EQ(window->getExternalSwapEvent().get(), sync.getSwapEvent());
    EXPECT_DOUBLE_EQ(window->getMaxRenderWaitTime(), 0.2);
    EXPECT_DOUBLE_EQ(window->getMaxSwapWaitTime(), 0.2);
    sync.addWindow(window.get()); // listed twice
    // Each listing holds a reference of its own: one from the test's pointer and two from the
    // list.
    EXPECT_EQ(window->getRef(), 3u);

    const double time = 7.25;
    const std::vector<unsigned char> record = syncRecord(0, 2, &time);
    // A render record passes its time on to the listed windows as their forced render time.
    sync.handleDatagram(record.data(), static_cast<unsigned int>(record.size()));
    EXPECT_EQ(window->getForcedRenderTime(), 7.25);

    sync.removeWindow(window.get());
    EXPECT_EQ(window->getRef(), 2u);
    // The first removal already detaches the events although the window is still listed once. The
    // waits keep the 0.2 s that adding it had set.
    EXPECT_EQ(window->getExternalRenderEvent().get(), nullptr);
    EXPECT_EQ(window->getExternalSwapEvent().get(), nullptr);
    EXPECT_DOUBLE_EQ(window->getMaxRenderWaitTime(), 0.2);
    EXPECT_DOUBLE_EQ(window->getMaxSwapWaitTime(), 0.2);
    sync.removeWindow(window.get());
    EXPECT_EQ(window->getRef(), 1u);
    // If this call released a reference without finding an entry, it would take the test's own and
    // destroy the window while it is in use.
    sync.removeWindow(window.get()); // no longer listed: ignored
    EXPECT_EQ(window->getRef(), 1u);
    window->deleteContext();
}

TEST_F(WindowSyncTest, TwoWindowsPacedByAMasterRenderWithTheSameForcedTime)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    KY_REQUIRE_NAMESPACES(*m_pair);
    const unsigned short port = 2537;
    std::unique_ptr<kyWindowSync> sync = startReceiver(*m_pair, 0, port);
    ASSERT_TRUE(sync);
    kyRefPointer<kyWindow> first = makeSyncWindow();
    kyRefPointer<kyWindow> second = makeSyncWindow();
    sync->addWindow(first.get());
    sync->addWindow(second.get());

    std::unique_ptr<kyWindowSyncControl> master(new kyWindowSyncControl(0, port));
    m_pair->run(kyNetNamespacePair::A, [&] { master->run(); });
    const double start = kyTime::systemSeconds();
    for (int frame = 0; frame < 5; ++frame) {
        // Each refresh is released by the master's records well before
        // the 0.2 s bounds.
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(first->refreshWindow());
        EXPECT_TRUE(second->refreshWindow());
        // Two waits that ran out would take 0.4 s together, so staying under 0.39 s shows that the
        // windows were not both held to their limit.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 0.39);
    }
    // The master goes first so that no new record can change the forced times while they are
    // compared.
    master.reset();
    pumpFor(0.02);
    EXPECT_GE(first->getForcedRenderTime(), start - 1.0);
    EXPECT_LE(first->getForcedRenderTime(), kyTime::systemSeconds());
    // Exact equality holds because both windows are given the time of the same record, not a clock
    // reading of their own.
    EXPECT_EQ(first->getForcedRenderTime(), second->getForcedRenderTime());

    // The windows are taken off the list before the receiver is destroyed, so they no longer point
    // at its events when their contexts are deleted.
    sync->removeWindow(first.get());
    sync->removeWindow(second.get());
    sync.reset();
    first->deleteContext();
    second->deleteContext();
}

} // namespace
