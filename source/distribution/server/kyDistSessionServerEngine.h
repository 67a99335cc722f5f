#ifndef KYDISTSESSIONSERVERENGINE_H
#define KYDISTSESSIONSERVERENGINE_H

#include "kyDistRemoteChannelInterface.h"
#include "kyDistTrigger.h"
#include "kyDistributionExport.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThread.h"

#include <atomic>
#include <map>
#include <vector>

class kyDistRemoteMessage;
class kyDistSessionServer;

/// The one thread per distribution manager that carries session traffic
/// between instances: in each pass it receives the session channel's
/// messages and routes them by session name to the installed session
/// servers (kyDistSessionServer), lets every session server do one bounded
/// step, and ticks the channel. Session servers are installed and
/// uninstalled from other threads through two queues; the engine thread
/// alone enters them, steps them and touches their adapters.
///
/// Receiving is bounded per pass: 20 calls of the channel's receive per
/// installed server plus 200, counting the calls that only consumed channel
/// traffic, so that a stream of control datagrams cannot keep the thread
/// from its sends, the channel's tick and the queues. A pass that found
/// nothing to do waits up to 10 ms for the wake trigger or, where the channel
/// can tell, for data to arrive (kyDistRemoteChannelInterface::waitForData).
class KYDISTRIBUTION_EXPORT kyDistSessionServerEngine : public kyThread
{
public:
    /// Takes a reference on channel (which may be null: nothing is sent or
    /// received, the servers' queues drain locally).
    explicit kyDistSessionServerEngine(kyDistRemoteChannelInterface* channel);
    /// Stops the thread with waiting and releases the channel.
    ~kyDistSessionServerEngine() override;

    /// Queues server and waits (1,000 polls 10 ms apart) until the thread
    /// has entered it. Error 55 (level 2) and false when the thread does not
    /// run. A server whose session name is installed already stays out: the
    /// warning "Server for session '%s' is already installed" and false;
    /// false with "Failed to install server for session '%s'" when the wait
    /// ran out.
    bool installServer(kyDistSessionServer* server);
    /// Queues server for removal and waits while it is installed. True when
    /// it is not installed (any more); error 55 when the thread does not run.
    bool uninstallServer(kyDistSessionServer* server);

    /// Asks the thread to leave (and wakes it); with wait, until it has.
    void stop(bool wait = false) override;

    /// Fired by the session servers when something urgent waits.
    kyDistTrigger& getWakeTrigger() { return m_wake; }
    kyDistRemoteChannelInterface* getChannel() const { return m_channel.get(); }
    /// The channel's pending data as the engine thread last saw it (after
    /// its tick): other threads never call into the channel.
    unsigned int getChannelPendingData() const { return m_channelPending.load(std::memory_order_acquire); }
    /// The number of installed servers.
    unsigned int getInstalledCount() const { return m_installedCount.load(std::memory_order_acquire); }

    /// Engine thread: hands message to the channel; 0 without a channel.
    int send(kyDistRemoteMessage* message);
    /// Engine thread: the header gap of the channel's fragments (0 without).
    unsigned int getHeaderSize() const { return m_headerSize; }

protected:
    void process() override;

private:
    kyDistSessionServerEngine(const kyDistSessionServerEngine&) = delete;
    kyDistSessionServerEngine& operator=(const kyDistSessionServerEngine&) = delete;

    void body();
    void processQueues();
    /// Receives and routes; the number of receive calls that did work.
    unsigned int receiveStep();
    /// Steps every installed server; whether one has more work.
    bool stepServers();
    void uninstallAll();
    kyDistSessionServer* findInstalled(const kyString& name);
    bool waitInstalled(kyDistSessionServer* server, bool installed);

    kyRefPointer<kyDistRemoteChannelInterface> m_channel;
    kyMutex m_installLock;
    std::vector<kyDistSessionServer*> m_installQueue;
    kyMutex m_uninstallLock;
    std::vector<kyDistSessionServer*> m_uninstallQueue;
    std::map<kyString, kyDistSessionServer*> m_installed;
    kyDistSessionServer* m_lastFound;
    kyDistTrigger m_wake;
    std::atomic<bool> m_installPending;
    std::atomic<unsigned int> m_installedCount;
    std::atomic<unsigned int> m_channelPending;
    unsigned int m_headerSize;
};

#endif
