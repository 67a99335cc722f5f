/*
 * Checks how what a server copy experiences in the engine reaches the callbacks of its interface
 * object: on which thread, in what order, and what happens around uninstalling, exceptions and a
 * manager shut-down. A recording subclass logs each callback as text together with its thread. The
 * rig feeds peer messages and moves the engine's time forward, after which triggerNotifications
 * gets the queued notifications delivered. In manual mode they run inside that call, so a test can
 * check the log at once; with a ticker they run on another thread, so a test has to wait first.
 */
#include "kyDistManager.h"
#include "kyDistServerInterface.h"
#include "kyDistServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using namespace kyDistServerTestSupport;

/// Records every callback as a text with the thread it ran on.
class RecordingServer : public kyDistServerInterface
{
public:
    RecordingServer(const char* name, int priority, bool manual)
        : kyDistServerInterface(kyString(name), static_cast<kyDistServerPriority>(priority), manual)
    {
    }
    // The uninstall has to happen here, while the log, the mutex and the overrides still exist,
    // because a ticker thread may still be calling them. Subclasses and tests may have uninstalled
    // already; a repeated call does no harm.
    ~RecordingServer() override { uninstall(true); }

    void onStatus(kyDistServerStatus status) override { record("status " + std::to_string(status)); }
    void onNewInstance(const kyDistInstanceID& instance) override { record("new " + text(instance)); }
    void onRemoveInstance(const kyDistInstanceID& instance, kyDistServerRemoveReason reason) override
    {
        record("remove " + text(instance) + " " + std::to_string(reason));
    }
    void onActiveInstance(const kyDistInstanceID& instance) override { record("active " + text(instance)); }

    // Returns a copy, so the caller can walk through it while a ticker thread goes on appending.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // False for an empty log, so a pass also proves that at least one callback ran.
    bool onlyOn(std::thread::id id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread::id t : m_threads)
            if (t != id)
                return false;
        return !m_threads.empty();
    }
    // True for an empty log, so wait for an expected callback before relying on it.
    bool noneOn(std::thread::id id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread::id t : m_threads)
            if (t == id)
                return false;
        return true;
    }
    // Takes no lock itself: calls() does, and locking the non-recursive mutex twice on one thread
    // would be an error. The whole text must match.
    bool has(const std::string& call) const
    {
        const std::vector<std::string> all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }

private:
    // Uses the same asString(true) form as own() and the expected texts, otherwise the comparisons
    // would fail.
    static std::string text(const kyDistInstanceID& instance)
    {
        return instance.isNull() ? std::string("none") : std::string(instance.asString(true).getString());
    }
    // Both vectors grow under one lock, so equal indexes describe the same callback.
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_threads.push_back(std::this_thread::get_id());
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
};

std::string own()
{
    return kyDistGetCurrentInstanceID().asString(true).getString();
}

TEST(kyDistServerInterface, InstallWithoutAnEngineSetsError58AndIsNotInstalled)
{
    for (bool manual : {false, true}) {
        RecordingServer server("app", 1, manual);
        EXPECT_EQ("app", std::string(server.getFunctionID().getString()));
        EXPECT_EQ(1, server.getPriority());
        kyDistClearLastError();
        EXPECT_FALSE(server.install());
        EXPECT_EQ(KY_DIST_ERROR_SERVER_INSTALL_FAILED, kyDistGetLastError().getErrorCode());
        // Nothing entered the copy into an engine: it is not installed, with
        // or without a ticker running.
        EXPECT_FALSE(server.isInstalled());
        EXPECT_EQ(KY_DIST_SERVER_STATUS_NOT_INSTALLED, server.getStatus());
        server.uninstall(true);
        EXPECT_FALSE(server.isInstalled());
    }
}

TEST(kyDistServerInterface, ManualModeDeliversOnTheCallingThread)
{
    Rig rig;
    RecordingServer server("app", 1, true);
    ASSERT_TRUE(server.install(&rig.engine()));
    EXPECT_TRUE(server.isInstalled());
    rig.deliver(1, neighbour(-1), 3, 1, "app");
    // Four seconds bring the copy to the active role: the peer has equal priority but a lower
    // machine id, so it loses the ranking.
    rig.advance(4.0);
    EXPECT_TRUE(server.calls().empty());
    server.triggerNotifications();
    // Status 2 comes from the installation and "new" from the peer's first ping. The rest stems
    // from the evaluation at 4 s, where the copy records itself as active before it takes status
    // 4.
    EXPECT_EQ((std::vector<std::string>{"status 2", "new " + std::string(neighbour(-1).asString(true).getString()),
                                        "status 3", "active " + own(), "status 4"}),
              server.calls());
    EXPECT_TRUE(server.onlyOn(std::this_thread::get_id()));
    // A timed-out and a leaving instance reach onRemoveInstance with their reasons.
    rig.deliver(1, neighbour(-2), 3, 1, "app");
    // The first peer has now been silent for 17 s and the second for 13 s, which is just at the
    // limit.
    rig.advance(13.0);
    rig.deliver(1, neighbour(-2), 5, 1, "app");
    server.triggerNotifications();
    EXPECT_TRUE(server.has("remove " + std::string(neighbour(-1).asString(true).getString()) + " 1"));
    // If the second peer has already timed out, its reason is 1 and the later leaving ping finds
    // nothing to remove; otherwise that ping removes it with reason 0.
    EXPECT_TRUE(server.has("remove " + std::string(neighbour(-2).asString(true).getString()) + " 1") ||
                server.has("remove " + std::string(neighbour(-2).asString(true).getString()) + " 0"));
}

TEST(kyDistServerInterface, TickerDeliversOnItsOwnThreadAndAnswersSynchronize)
{
    Rig rig;
    RecordingServer server("app", 1, false);
    ASSERT_TRUE(server.install(&rig.engine()));
    rig.advance(4.0);
    server.triggerNotifications();
    ASSERT_TRUE(kyTestSupport::eventually([&] { return server.has("status 4"); }));
    EXPECT_TRUE(server.noneOn(std::this_thread::get_id()));
    // An application server answers a synchronize request at once.
    const kyDistInstanceID other = neighbour(-1);
    // The peer must be known first: a request from an unknown instance only gets a warning.
    rig.deliver(1, other, 3, 1, "app");
    rig.deliver(2, other, 3, 1, "app");
    server.triggerNotifications();
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        // The ticker thread hands its answer to the engine at some unknown moment, so each poll
        // lets the engine process what has arrived before looking for the type 3 message.
        rig.settle();
        return !sentOfType(rig.channel().sent(), 3).empty();
    }));
    EXPECT_EQ(other, sentOfType(rig.channel().sent(), 3)[0].destination);
    server.uninstall(true);
    EXPECT_FALSE(server.isInstalled());
    // Its last notifications were delivered before uninstall returned.
    EXPECT_EQ("status 1", server.calls().back());
}

TEST(kyDistServerInterface, UninstallFromItsOwnCallbackDoesNotWaitForItself)
{
    class Leaving : public RecordingServer
    {
    public:
        Leaving() : RecordingServer("app", 1, false) {}
        // Uninstalls before the signal and this override go away; the base destructor would be too
        // late for that.
        ~Leaving() override { uninstall(true); }
        void onStatus(kyDistServerStatus status) override
        {
            RecordingServer::onStatus(status);
            // Limited to status 4, so the statuses 5 and 1 that follow from uninstalling do not
            // call uninstall again.
            if (status == KY_DIST_SERVER_STATUS_ACTIVE) {
                uninstall(true);
                // Raised only after uninstall returned, so a callback waiting for its own thread
                // would show up as a timeout in waitFor.
                left.raise();
            }
        }
        kyTestSupport::Signal left;
    };
    // Declared before the server, so it is destroyed after it and the engine still exists when the
    // server's destructor uninstalls.
    Rig rig;
    Leaving server;
    ASSERT_TRUE(server.install(&rig.engine()));
    rig.advance(4.0);
    server.triggerNotifications();
    ASSERT_TRUE(server.left.waitFor());
    EXPECT_FALSE(server.isInstalled());
    EXPECT_EQ(KY_DIST_SERVER_STATUS_NOT_INSTALLED, server.getStatus());
}

TEST(kyDistServerInterface, CallbackExceptionsAreReportedAndDeliveryGoesOn)
{
    class Throwing : public RecordingServer
    {
    public:
        Throwing() : RecordingServer("app", 1, true) {}
        ~Throwing() override { uninstall(true); }
        void onStatus(kyDistServerStatus status) override
        {
            // Throws before recording, on the first notification; a later "status 4" in the log
            // thus proves that delivery went on.
            if (status == KY_DIST_SERVER_STATUS_STARTING)
                throw kyWarningError("bad status");
            RecordingServer::onStatus(status);
        }
    };
    kyMessageCapture capture(kAll);
    Rig rig;
    Throwing server;
    ASSERT_TRUE(server.install(&rig.engine()));
    rig.advance(4.0);
    server.triggerNotifications();
    EXPECT_EQ(1u, capture.linesWith("Exception in 'app' server callback: bad status").size());
    EXPECT_TRUE(server.has("status 4"));
}

TEST(kyDistServerInterface, ManagerStartedWithChannelsRunsTheServerEngine)
{
    kyRefPointer<TestChannel> sessionChannel(new TestChannel);
    kyRefPointer<TestChannel> serverChannel(new TestChannel);
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("kyDistServerInterfaceTest"));
    ASSERT_TRUE(manager.valid());
    EXPECT_EQ(nullptr, manager->getServerEngine());
    ASSERT_TRUE(manager->start(sessionChannel.get(), serverChannel.get()));
    // This pointer is valid only until shutDown releases the engine; afterwards the test asks the
    // manager again.
    kyDistServerEngine* engine = manager->getServerEngine();
    ASSERT_NE(nullptr, engine);
    // A second start while running changes nothing.
    EXPECT_FALSE(manager->start(sessionChannel.get(), serverChannel.get()));
    EXPECT_EQ(engine, manager->getServerEngine());
    EXPECT_EQ(serverChannel.get(), engine->getChannel());
    RecordingServer server("app", 1, true);
    ASSERT_TRUE(server.install(engine));
    EXPECT_TRUE(serverChannel->isOpen());
    manager->shutDown();
    // The shut-down stopped and released the engine: the copy left and the
    // channel is closed.
    EXPECT_EQ(nullptr, manager->getServerEngine());
    EXPECT_FALSE(server.isInstalled());
    EXPECT_FALSE(serverChannel->isOpen());
    // A manual copy keeps its last notifications until they are triggered, even though its engine
    // is gone by now.
    server.triggerNotifications();
    EXPECT_EQ("status 1", server.calls().back());
    kyDistClearLastError();
    // The manager has no engine at this point, so this passes null and fails like an install
    // without an engine.
    EXPECT_FALSE(server.install(manager->getServerEngine()));
    EXPECT_EQ(KY_DIST_ERROR_SERVER_INSTALL_FAILED, kyDistGetLastError().getErrorCode());
    // Started again, the manager runs a new engine.
    ASSERT_TRUE(manager->start(sessionChannel.get(), serverChannel.get()));
    ASSERT_NE(nullptr, manager->getServerEngine());
    EXPECT_TRUE(server.install(manager->getServerEngine()));
    manager->shutDown();
    EXPECT_FALSE(server.isInstalled());
}

} // namespace
