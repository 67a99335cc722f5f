#include "kyDistDebugClient.h"
#include "kyDistEvent.h"
#include "kyDistManagerTestSupport.h"
#include "kyDistObject.h"
#include "kyDistTestSupport.h"
#include "kyDistTransaction.h"
#include "kyMessageCapture.h"
#include "kyUniqueString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using kyDistManagerTestSupport::RecordingClient;
using kyDistManagerTestSupport::StartedManager;
using kyDistManagerTestSupport::waitUntil;

/// The stand-in monitor (a process of its own): commands go to its standard
/// input, its report lines come from its standard output.
class DebugMonitor
{
public:
    explicit DebugMonitor(const std::string& record)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = KY_DIST_DEBUG_MONITOR;
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(record.c_str()), nullptr};
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~DebugMonitor()
    {
        kill();
        ::close(m_in);
        ::close(m_out);
    }
    DebugMonitor(const DebugMonitor&) = delete;
    DebugMonitor& operator=(const DebugMonitor&) = delete;

    /// Waits (at most seconds) for a report line that starts with prefix;
    /// the lines passed over are kept in seen().
    bool waitFor(const std::string& prefix, double seconds = 15.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        for (;;) {
            for (std::size_t at; (at = m_pending.find('\n')) != std::string::npos;) {
                const std::string line = m_pending.substr(0, at);
                m_pending.erase(0, at + 1);
                m_seen.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return true;
            }
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[512];
            const ssize_t got = ::read(m_out, buffer, sizeof(buffer));
            if (got <= 0)
                return false;
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }
    /// Writes bytes (hex) to the debug client.
    void send(const std::string& hex)
    {
        const std::string line = "send " + hex + "\n";
        EXPECT_EQ(::write(m_in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    const std::vector<std::string>& seen() const { return m_seen; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_seen;
};

/// A record file of its own, removed at the end.
class DebugRecord
{
public:
    explicit DebugRecord(const char* stem)
        : m_path(std::string("/tmp/kyDistDebug-") + stem + "-" + std::to_string(::getpid()) + ".bin")
    {
        std::remove(m_path.c_str());
    }
    ~DebugRecord() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }
    /// The frames decoded by the independent decoder, one JSON text each.
    std::vector<std::string> decode() const
    {
        return kyDistTestSupport::runLines(std::string("python3 ") + KY_DIST_DEBUG_DECODER + " " + m_path);
    }

private:
    std::string m_path;
};

std::vector<std::string> debugLinesWith(const std::vector<std::string>& lines, std::initializer_list<std::string> parts)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (std::all_of(parts.begin(), parts.end(),
                        [&line](const std::string& part) { return line.find(part) != std::string::npos; }))
            found.push_back(line);
    return found;
}

std::size_t debugCount(const kyMessageCapture& capture, const std::string& text)
{
    return capture.linesWith(text).size();
}

// The monitor's control frames.
const char* const kDebugStart = "0000000501";
const char* const kDebugStop = "0000000502";
// A start of length 7: two bytes more follow its header.
const char* const kDebugLongStart = "00000007010202";

TEST(kyDistDebugClientTest, MonitorRecordsEveryFrameOfTheManagersLife)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    // Unique strings from 500 up in use now: the start's table must hold
    // exactly these (none: no table message).
    std::vector<std::string> inUse;
    for (unsigned int id = 500; id <= 0xFFFF; ++id)
        if (!kyUniqueString::isFreeId(static_cast<unsigned short>(id)))
            inUse.push_back("[" + std::to_string(id) + ", \"" + kyUniqueString(static_cast<unsigned short>(id)).getString() + "\"]");
    DebugRecord record("life");
    StartedManager manager("DebugMonitorLife");
    RecordingClient a("A");
    RecordingClient b("B");
    ASSERT_TRUE(a.initialize(0.0, 7, false, manager.get()));
    ASSERT_TRUE(b.initialize(0.0, 7, false, manager.get()));
    kyRefPointer<kyDistSession> session = a.getSession(kyString("S1"), true);
    ASSERT_TRUE(session.valid());
    ASSERT_TRUE(a.joinSession(session));
    ASSERT_TRUE(b.joinSession(session));

    DebugMonitor monitor(record.path());
    ASSERT_TRUE(manager->enableDebug(true));
    ASSERT_TRUE(monitor.waitFor("frame 0 "));
    // The start of length 7 is warned about and handled; its two extra bytes
    // are skipped, so the second start is read as one and does nothing.
    monitor.send(std::string(kDebugLongStart) + kDebugStart);
    ASSERT_TRUE(monitor.waitFor("frame 5 "));
    kyDistDebugClient* debug = manager->getDebugClient();
    ASSERT_NE(debug, nullptr);
    ASSERT_TRUE(waitUntil([&] { return session->getNumberOfClients() == 3; }));

    // Activity: an object, updates, an event, ownership and subscriptions.
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("O1")));
    object->setAttributeValue(kyString("a"), kyDynamicType(1.0));
    ASSERT_TRUE(a.addObject(object, session));
    ASSERT_TRUE(monitor.waitFor("frame 10 "));
    // The debug client's own value subscription is reported: it hears the
    // values from then on.
    ASSERT_TRUE(monitor.waitFor("frame 23 "));
    ASSERT_TRUE(a.updateObject(kyString("a"), kyDynamicType(2.0), object));
    ASSERT_TRUE(monitor.waitFor("frame 13 "));
    kyDistEvent* event = new kyDistEvent();
    event->setAttributeValue(kyString("e"), kyDynamicType(kyString("bang")));
    ASSERT_TRUE(a.sendEvent(event, session));
    ASSERT_TRUE(a.requestOwnership(kyString("a"), object));
    ASSERT_TRUE(b.subscribeAttributeValue(kyString("a"), object, false));
    // An object whose state passes the buffer is not sent; the frames after
    // it still decode.
    kyRefPointer<kyDistObject> big(new kyDistObject(kyString("Big")));
    for (int i = 0; i < 35; ++i)
        big->setAttributeValue(kyString(("v" + std::to_string(i)).c_str()), kyDynamicType(kyString(std::string(60000, 'x').c_str())));
    ASSERT_TRUE(a.addObject(big, session));
    ASSERT_TRUE(a.updateObject(kyString("a"), kyDynamicType(3.0), object));
    // Without an owner the ownership report names an empty client.
    ASSERT_TRUE(a.dropOwnership(kyString("a"), object));
    // A client that comes after the start is reported without its pool.
    RecordingClient late("Late");
    ASSERT_TRUE(late.initialize(0.0, 7, false, manager.get()));
    ASSERT_TRUE(a.removeObject(object));
    ASSERT_TRUE(monitor.waitFor("frame 11 "));
    // The last client's resign makes the debug client resign: the session ends.
    ASSERT_TRUE(a.resignSession(session));
    ASSERT_TRUE(b.resignSession(session));
    ASSERT_TRUE(monitor.waitFor("frame 6 "));

    const std::vector<std::string> frames = record.decode();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(debugLinesWith(frames, {"\"error\""}).empty()) << frames.back();
    EXPECT_NE(frames[0].find("\"type\": 0,"), std::string::npos) << frames[0];
    EXPECT_NE(frames[0].find("\"ospid\": " + std::to_string(::getpid()) + ","), std::string::npos) << frames[0];
    EXPECT_NE(frames[0].find("\"manager\": \"DebugMonitorLife\""), std::string::npos) << frames[0];
    // At start: the table from 500 up, then one type 3 per remembered client
    // with its pool id.
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 25"}).size(), inUse.empty() ? 0u : 1u);
    for (const std::string& entry : inUse)
        EXPECT_EQ(debugLinesWith(frames, {"\"type\": 25", entry}).size(), 1u) << entry;
    EXPECT_EQ(frames[1].find("{\"type\": " + std::string(inUse.empty() ? "3," : "25,")), 0u) << frames[1];
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 3,", "[\"A\"", "\"pool\": 7}"}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 3,", "[\"B\"", "\"pool\": 7}"}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 3,", "[\"DebugClient\"", "\"pool\": 912294}"}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 5,", "\"session\": \"S1\"", "\"glob\": 0"}).size(), 1u);
    // Joining a session of three clients, itself included: three type 7.
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 7,", "\"session\": \"S1\""}).size(), 3u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 10,", "\"cls\": \"kyDistObject\"", "\"name\": \"4f31\""}).size(), 1u);
    EXPECT_TRUE(debugLinesWith(frames, {"\"type\": 10,", "\"name\": \"426967\""}).empty());
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 13,", "\"object\": \"O1\"", "[\"a\","}).size(), 2u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 9,", "\"cls\": \"kyDistEvent\""}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 12,", "\"attribute\": \"a\"", "\"client\": [\"A\""}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 23,", "\"attribute\": \"a\"", "\"clients\": [[\"B\""}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 12,", "\"attribute\": \"a\"", "\"client\": [\"\", 0, 0]}"}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"{\"type\": 3, \"client\": [\"Late\"", "]}"}).size(), 1u);
    EXPECT_TRUE(debugLinesWith(frames, {"[\"Late\"", "\"pool\""}).empty());
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 11,", "\"object\": \"O1\""}).size(), 1u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 8,", "\"session\": \"S1\""}).size(), 2u);
    EXPECT_EQ(debugLinesWith(frames, {"\"type\": 6,", "\"session\": \"S1\""}).size(), 1u);
    EXPECT_EQ(debugCount(capture, "Unexpected debug message length"), 1u);
    EXPECT_EQ(debugCount(capture, "Unexpected debug message type"), 0u);
    EXPECT_EQ(debugCount(capture, "Debug message of type 10 does not fit"), 1u);

    // Stop: a fresh debug client connects again.
    monitor.send(kDebugStop);
    ASSERT_TRUE(monitor.waitFor("lost"));
    ASSERT_TRUE(monitor.waitFor("frame 0 "));
    EXPECT_EQ(debugCount(capture, "Debug mode disabled."), 1u);
    EXPECT_EQ(debugCount(capture, "Debug mode enabled."), 2u);
    // A monitor killed while started: the next debug client reaches the
    // next monitor. This start's table holds a string bound from 500 up.
    const kyUniqueString marker(kyString("kyDistDebugMonitorMarker"), kyUniqueString::getNextFreeId());
    ASSERT_GE(marker.getUniqueID(), 500);
    monitor.send(kDebugStart);
    ASSERT_TRUE(monitor.waitFor("frame 25 "));
    ASSERT_TRUE(monitor.waitFor("frame 3 "));
    EXPECT_EQ(debugLinesWith(record.decode(), {"\"type\": 25", "[" + std::to_string(marker.getUniqueID()) +
                                                                  ", \"kyDistDebugMonitorMarker\"]"}).size(),
              1u);
    DebugRecord second("second");
    DebugMonitor next(second.path());
    monitor.kill();
    ASSERT_TRUE(next.waitFor("frame 0 "));
    EXPECT_EQ(debugCount(capture, "Debug mode disabled."), 2u);
    late.uninitialize(false);
    b.uninitialize(false);
    a.uninitialize(false);
}

TEST(kyDistDebugClientTest, DebugModeSwitchesOnceEachWhileClientsWork)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    StartedManager manager("DebugMonitorSwitch");
    RecordingClient a("A");
    ASSERT_TRUE(a.initialize(0.0, 3, true, manager.get()));
    kyRefPointer<kyDistSession> session = a.getSession(kyString("Work"), true);
    ASSERT_TRUE(a.joinSession(session));
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("W")));
    ASSERT_TRUE(a.addObject(object, session));
    std::atomic<bool> working{true};
    std::thread worker([&] {
        for (double v = 0; working.load(); ++v)
            a.updateObject(kyString("x"), kyDynamicType(v), object, 0);
    });
    // A second enable before the first took effect is disposed of.
    ASSERT_TRUE(manager->enableDebug(true));
    ASSERT_TRUE(manager->enableDebug(true));
    manager->trigger();
    ASSERT_TRUE(waitUntil([&] { return manager->isDebugEnabled(); }));
    ASSERT_TRUE(manager->enableDebug(false));
    manager->trigger();
    ASSERT_TRUE(waitUntil([&] { return !manager->isDebugEnabled(); }));
    working.store(false);
    worker.join();
    EXPECT_EQ(debugCount(capture, "Debug mode enabled."), 1u);
    EXPECT_EQ(debugCount(capture, "Debug mode disabled."), 1u);
    EXPECT_TRUE(manager->enableDebug(false));
    a.uninitialize(false);
}

} // namespace
