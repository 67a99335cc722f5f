#ifndef KYDISTSERVERINTERFACE_H
#define KYDISTSERVERINTERFACE_H

#include "kyDistInstanceID.h"
#include "kyDistServerData.h"
#include "kyDistServerMessage.h"
#include "kyDistributionExport.h"
#include "kyString.h"
#include "kyThreadTicker.h"

#include <atomic>
#include <thread>
#include <vector>

class kyDistServerEngine;
class kyDistServerImpl;

/// Why an instance's copy went away.
enum kyDistServerRemoveReason : int {
    /// It announced that it leaves (status 5).
    KY_DIST_SERVER_REMOVE_LEFT = 0,
    /// It stopped answering.
    KY_DIST_SERVER_REMOVE_TIMEOUT = 1,
};

/// An application's copy of a replicated server: owns a kyDistServerImpl and
/// hands its notifications to the virtual callbacks, on the thread of ticker
/// pool 740327 (every 0.25 seconds, or at once after triggerNotifications),
/// or in manual mode on the thread that calls triggerNotifications.
/// Synchronize and update requests of other instances are answered at once
/// (an application server has no state to hand over).
///
/// The callbacks run on another thread: a derived class calls uninstall(true)
/// first in its own destructor, so that no callback reaches it half destroyed.
/// Manual delivery (triggerNotifications) is for one thread at a time.
class KYDISTRIBUTION_EXPORT kyDistServerInterface : public kyThreadTicker
{
public:
    /// The ticker pool of every server interface.
    static constexpr unsigned int TICKER_POOL = 740327;

    kyDistServerInterface(const kyString& functionID, kyDistServerPriority priority, bool manual = false);
    /// Uninstalls, stops the ticker (waiting for it) and deletes the implementation.
    ~kyDistServerInterface() override;

    /// Without an engine to run the copy in, nothing is entered anywhere:
    /// pending notifications are dropped, error 58 is set and false
    /// returned; unless manual the ticker starts (callbacks come once the
    /// copy is installed with install(engine)). Nothing when installed.
    bool install();
    /// Installs the copy into engine (kyDistManager::getServerEngine of a
    /// manager started with channels) and, unless manual, starts the ticker;
    /// the answer of kyDistServerImpl::install.
    bool install(kyDistServerEngine* engine);
    /// Whether the copy is installed in an engine.
    bool isInstalled() const;
    /// Uninstalls the copy; unless manual stops the ticker and, with wait,
    /// returns once its last delivery has ended (not when called from a
    /// callback, which runs on the ticker itself).
    void uninstall(bool wait = true);
    /// Manual: delivers the pending notifications now on this thread.
    /// Otherwise asks the ticker for an immediate tick.
    void triggerNotifications();
    /// Asks this instance's copy to leave (status 5): an active copy hands
    /// over to another candidate first.
    void beginShutdown();

    const kyString& getFunctionID() const;
    kyDistServerPriority getPriority() const;
    kyDistServerStatus getStatus() const;
    kyDistInstanceID getActiveInstance() const;
    bool isManual() const { return m_manual; }

    void onInitialize() override;
    void onTerminate() override;
    void onTick() override;
    /// The own status changed.
    virtual void onStatus(kyDistServerStatus status);
    virtual void onNewInstance(const kyDistInstanceID& instance);
    virtual void onRemoveInstance(const kyDistInstanceID& instance, kyDistServerRemoveReason reason);
    /// The active instance changed (null: none).
    virtual void onActiveInstance(const kyDistInstanceID& instance);

private:
    kyDistServerInterface(const kyDistServerInterface&) = delete;
    kyDistServerInterface& operator=(const kyDistServerInterface&) = delete;

    void deliver();
    void startTicker();
    /// Disables the ticker and, with wait, waits until it has terminated.
    void stopTicker(bool wait);

    kyDistServerImpl* m_implementation;
    std::vector<kyDistServerMessage> m_notifications;
    const bool m_manual;
    std::atomic<bool> m_ticking;
    /// The thread that is delivering, while it does.
    std::atomic<std::thread::id> m_deliveringThread;
};

#endif
