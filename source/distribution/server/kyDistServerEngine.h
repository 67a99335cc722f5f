#ifndef KYDISTSERVERENGINE_H
#define KYDISTSERVERENGINE_H

#include "kyDistInstanceID.h"
#include "kyDistRemoteChannelInterface.h"
#include "kyDistTrigger.h"
#include "kyDistributionExport.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThread.h"

#include <atomic>
#include <functional>
#include <map>
#include <vector>

class kyDistRemoteMessage;
class kyDistServerImpl;

/// The one thread per distribution manager that runs this process's copies
/// of replicated servers (kyDistServerImpl) over the server channel: in each
/// pass it removes the copies queued for uninstalling, receives up to 10
/// messages per installed copy (plus 10) and hands each to the copy of its
/// server name, lets every copy do its step (pings, evaluation, requests),
/// enters the copies queued for installing and ticks the channel. Copies are
/// installed and uninstalled from other threads through the queues; only
/// the engine thread touches the installed copies' election state.
///
/// Pings, evaluations and time-outs run on a monotonic clock, so a step of
/// the wall clock neither silences nor times out any peer. The clock can be
/// replaced before run (tests drive it by hand).
class KYDISTRIBUTION_EXPORT kyDistServerEngine : public kyThread
{
public:
    /// Seconds on a clock that never steps back.
    typedef std::function<double()> Clock;

    /// Takes a reference on channel (which may be null: every copy is local).
    explicit kyDistServerEngine(kyDistRemoteChannelInterface* channel);
    /// Stops the thread with waiting and releases the channel.
    ~kyDistServerEngine() override;

    /// Queues implementation and waits (1,000 polls 10 ms apart) until the
    /// thread has entered it. False with error 55 when the thread does not
    /// run, 56 when a copy of that name is queued already, 58 when it was
    /// refused (status 6: a copy of that name is installed) or the wait
    /// ran out.
    bool installServer(kyDistServerImpl* implementation);
    /// Queues implementation for removal and waits while it is installed.
    /// True when it is not installed (any more); error 55 when the thread
    /// does not run, 59 when the wait ran out.
    bool uninstallServer(kyDistServerImpl* implementation);

    /// Asks the thread to leave (and wakes it); with wait, until it has.
    void stop(bool wait = false) override;

    /// Replaces the clock; only before run.
    void setClock(const Clock& clock) { m_clock = clock; }
    /// The engine's clock now.
    double now() const { return m_clock(); }
    kyDistRemoteChannelInterface* getChannel() const { return m_channel.get(); }
    /// This process's instance, taken when the thread starts.
    const kyDistInstanceID& getInstance() const { return m_instance; }
    /// The number of installed copies.
    unsigned int getInstalledCount() const { return m_installedCount.load(std::memory_order_acquire); }

protected:
    void process() override;

private:
    friend class kyDistServerImpl;
    kyDistServerEngine(const kyDistServerEngine&) = delete;
    kyDistServerEngine& operator=(const kyDistServerEngine&) = delete;

    void body();
    void processUninstalls();
    void processInstalls();
    /// Receives and routes; the number of messages received.
    unsigned int receiveMessages();
    void stepServers();
    void uninstallAll();
    /// Hands message to the channel; without a channel nothing is sent and
    /// the answer is 1.
    int send(kyDistRemoteMessage* message);
    kyDistServerImpl* findInstalled(const kyString& name);

    kyDistInstanceID m_instance;
    kyRefPointer<kyDistRemoteChannelInterface> m_channel;
    kyMutex m_installLock;
    std::vector<kyDistServerImpl*> m_installQueue;
    kyMutex m_uninstallLock;
    std::vector<kyDistServerImpl*> m_uninstallQueue;
    std::map<kyString, kyDistServerImpl*> m_installed;
    kyDistServerImpl* m_lastFound;
    std::atomic<unsigned int> m_installedCount;
    Clock m_clock;
    /// Cuts the idle wait short when a copy is queued or the thread should stop.
    kyDistTrigger m_wake;
};

#endif
