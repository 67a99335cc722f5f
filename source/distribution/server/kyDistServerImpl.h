#ifndef KYDISTSERVERIMPL_H
#define KYDISTSERVERIMPL_H

#include "kyDistServerData.h"
#include "kyDistServerMessage.h"
#include "kyDistributionExport.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyString.h"

#include <atomic>
#include <vector>

class kyDistRemoteMessageServer;
class kyDistServerEngine;

/// The election state of this instance's copy of one replicated server: the
/// copy's own record, the other instances' copies (best ranked first), the
/// instance recorded as active, and the lists through which the owner (a
/// session server or a kyDistServerInterface) and the engine thread talk.
///
/// The owner installs the copy into a kyDistServerEngine, posts requests
/// (begin shutdown, end synchronize, end update) and takes notifications
/// (kyDistServerMessageType) by swapping lists. Everything else runs on the
/// engine thread: pings every 2 seconds, an evaluation every half second
/// once 4 seconds have passed since the installation, time-outs after 12
/// seconds of silence and a warning after 15 seconds without an active copy.
class KYDISTRIBUTION_EXPORT kyDistServerImpl
{
public:
    /// Status 1 with priority, for this process's instance.
    kyDistServerImpl(const kyString& name, kyDistServerPriority priority);
    /// Uninstalls.
    virtual ~kyDistServerImpl();

    /// Records engine and installs the copy there (kyDistServerEngine::installServer);
    /// without an engine, error 58 at level 2 and false.
    bool install(kyDistServerEngine* engine);
    /// True when not installed. Otherwise uninstalls from the engine and
    /// forgets it; without an engine error 59 at level 2 and false.
    bool uninstall();
    /// Forgets the engine without uninstalling (nothing when installed).
    void detach();
    /// Swaps list with the pending notifications (list should be empty).
    void takeNotifications(std::vector<kyDistServerMessage>& list);
    /// Requests to the engine thread.
    void beginShutdown();
    void endSynchronize(const kyDistInstanceID& instance);
    void endUpdate(const kyDistInstanceID& instance);
    /// Any request; the engine thread warns about types it does not know.
    void postRequest(const kyDistServerMessage& request);

    const kyString& getName() const { return m_name; }
    kyDistServerPriority getPriority() const { return m_own->getPriority(); }
    kyDistServerStatus getStatus() const { return m_own->getStatus(); }
    const kyDistInstanceID& getInstance() const { return m_own->getInstance(); }
    /// Whether an engine thread has entered this copy and not removed it.
    bool isInstalled() const { return m_installed.load(std::memory_order_acquire); }
    kyDistServerEngine* getEngine() const { return m_engine.load(std::memory_order_acquire); }
    /// The instance recorded as active (null when none).
    kyDistInstanceID getActiveInstance() const;

private:
    friend class kyDistServerEngine;
    kyDistServerImpl(const kyDistServerImpl&) = delete;
    kyDistServerImpl& operator=(const kyDistServerImpl&) = delete;

    typedef std::vector<kyRefPointer<kyDistServerData>> Records;

    // Engine thread only.
    /// Entered by engine at now: status 2 with a ping, fresh election state.
    void installed(kyDistServerEngine* engine, double now);
    /// Taken out of the engine: status 5 with a ping, then 1.
    void uninstalled(double now);
    /// One bounded piece of work: the ping, the evaluation and the requests.
    void step(double now);
    void evaluate(double now);
    void receive(const kyDistRemoteMessageServer& message, double now);
    void receivePing(const kyDistRemoteMessageServer& message, double now);
    void setStatus(kyDistServerStatus status, bool ping, double now);
    void recordActive(kyDistServerData* record, double now);
    void ping(double now);
    /// Sends a server message of type to instance; the channel's answer.
    int send(unsigned int type, const kyDistInstanceID& instance);
    void notify(unsigned int type, const kyDistInstanceID& instance, unsigned int status);
    void processRequests(double now);
    kyDistServerData* findKnown(const kyDistInstanceID& instance) const;
    void insertKnown(kyDistServerData* record);
    void removeKnown(kyDistServerData* record);
    /// The known list is empty or its best record ranks below the own record.
    bool bestOfKnown() const;
    bool ownStandbyOrActive() const;

    std::atomic<kyDistServerEngine*> m_engine;
    mutable kyMutex m_inputLock;
    std::vector<kyDistServerMessage> m_input;
    std::vector<kyDistServerMessage> m_processing;
    kyMutex m_notificationLock;
    std::vector<kyDistServerMessage> m_notifications;
    const kyString m_name;
    double m_installTime;
    double m_lastEvaluation;
    /// When the step last tried to ping (successful or not).
    double m_lastPingAttempt;
    double m_activeSeen;
    unsigned short m_pendingEndSynchronize;
    unsigned short m_pendingEndUpdate;
    bool m_shutdownPending;
    bool m_noActiveWarned;
    std::atomic<bool> m_installed;
    kyRefPointer<kyDistServerData> m_own;
    Records m_known;
    unsigned int m_candidates;
    kyRefPointer<kyDistServerData> m_active;
    mutable kyMutex m_activeLock;
};

#endif
