#ifndef KYDISTMANAGERTESTSUPPORT_H
#define KYDISTMANAGERTESTSUPPORT_H

// Helpers of the manager tests: a client that records what its callbacks
// saw, a latch a callback can block on, polling with a deadline, and a
// started manager that shuts down at the end of its scope.

#include "kyDistClientInterface.h"
#include "kyDistManager.h"
#include "kyDistNotification.h"
#include "kyDistSession.h"
#include "kyThread.h"
#include "kyTime.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace kyDistManagerTestSupport {

/// Polls condition every millisecond for at most seconds.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 10.0)
{
    const double end = kyTime::systemSeconds() + seconds;
    while (!condition()) {
        if (kyTime::systemSeconds() > end)
            return condition();
        kyThread::kyDelayFunction(1);
    }
    return true;
}

/// A gate threads wait at until it opens.
class Latch
{
public:
    void open()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [this] { return m_open; });
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

/// A client that records the kinds it received, its ticks and the thread
/// its callbacks ran on; hooks let a test act inside a callback.
class RecordingClient : public kyDistClientInterface
{
public:
    explicit RecordingClient(const char* name) : kyDistClientInterface(kyString(name)) {}
    ~RecordingClient() override { uninitialize(false); }

    std::vector<int> kinds()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_kinds;
    }
    std::vector<double> tickTimes()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_ticks;
    }
    std::size_t received()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_kinds.size();
    }

    std::atomic<bool> dispatchAllowed{true};
    std::atomic<unsigned int> callbackThread{0};
    std::atomic<int> shutdowns{0};
    std::function<void()> onShutdownHook;
    std::function<kyDynamicType(const kyDistInvokeMessage&)> invokeHook;
    std::function<void(kyDistSession*)> newSessionHook;

    using kyDistClientInterface::queueMessage;
    using kyDistClientInterface::waitForMessage;

protected:
    void onClientTick() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ticks.push_back(kyTime::systemSeconds());
    }
    bool onDispatch() override { return dispatchAllowed.load(); }
    void onNewSession(kyDistSession* session) override
    {
        record(KY_DIST_NOTIFY_NEW_SESSION);
        if (newSessionHook)
            newSessionHook(session);
    }
    void onRemoveSession(kyDistSession*) override { record(KY_DIST_NOTIFY_REMOVE_SESSION); }
    void onEvent(kyDistEvent*) override { record(KY_DIST_NOTIFY_EVENT); }
    void onSystemShutdown() override
    {
        record(KY_DIST_NOTIFY_SYSTEM_SHUTDOWN);
        ++shutdowns;
        if (onShutdownHook)
            onShutdownHook();
    }
    kyDynamicType onInvoke(const kyDistInvokeMessage& message) override
    {
        callbackThread.store(kyThread::getThreadID());
        record(KY_DIST_NOTIFY_INVOKE);
        if (invokeHook)
            return invokeHook(message);
        return kyDynamicType(static_cast<double>(message.getInvokeID()) * 2.0);
    }

private:
    void record(int kind)
    {
        callbackThread.store(kyThread::getThreadID());
        std::lock_guard<std::mutex> guard(m_mutex);
        m_kinds.push_back(kind);
    }

    std::mutex m_mutex;
    std::vector<int> m_kinds;
    std::vector<double> m_ticks;
};

/// A started manager of its own name, shut down at the end of the scope.
class StartedManager
{
public:
    explicit StartedManager(const char* name) : m_manager(kyDistManager::getManager(true, kyString(name)))
    {
        EXPECT_TRUE(m_manager->start());
    }
    ~StartedManager() { m_manager->shutDown(false); }

    kyDistManager* get() const { return m_manager.get(); }
    kyDistManager* operator->() const { return m_manager.get(); }

private:
    kyRefPointer<kyDistManager> m_manager;
};

/// Holds the manager thread inside a request: a custom-thread callback
/// keeps the custom lock while another client of the custom thread asks to
/// initialize, which the manager thread serves under that lock.
class ManagerHold
{
public:
    explicit ManagerHold(kyDistManager* manager) : m_manager(manager), m_holder("holder"), m_late("late")
    {
        EXPECT_TRUE(m_holder.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, manager));
        m_holder.invokeHook = [this](const kyDistInvokeMessage&) {
            m_entered.open();
            m_release.wait();
            return kyDynamicType(0.0);
        };
        m_holder.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), false);
        m_custom = std::thread([this] {
            while (!m_entered.isOpen())
                m_manager->processCustomThreadClients(true);
        });
        m_entered.wait();
        const unsigned long long taken = m_manager->getTakenRequestCount();
        m_initializer = std::thread([this] {
            m_lateResult = m_late.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, m_manager);
        });
        // The initialize request left the queue: the manager thread waits
        // for the custom lock.
        EXPECT_TRUE(waitUntil([this, taken] { return m_manager->getTakenRequestCount() > taken; }));
    }
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_release.open();
        m_custom.join();
        m_initializer.join();
        EXPECT_TRUE(m_lateResult.load());
    }
    ~ManagerHold()
    {
        release();
        m_late.uninitialize(false);
        m_holder.uninitialize(false);
    }

private:
    kyDistManager* m_manager;
    RecordingClient m_holder;
    RecordingClient m_late;
    Latch m_entered;
    Latch m_release;
    std::thread m_custom;
    std::thread m_initializer;
    std::atomic<bool> m_lateResult{false};
    bool m_released = false;
};

/// A notification of kind, queued to client.
inline void queueKind(kyDistClientInterface& client, unsigned int kind, bool high = false)
{
    kyRefPointer<kyDistNotification> notification(new kyDistNotification(kind, nullptr));
    if (high)
        notification->setHighPriority();
    client.queueNotification(notification.get());
}

} // namespace kyDistManagerTestSupport

#endif
