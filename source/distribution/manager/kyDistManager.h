#ifndef KYDISTMANAGER_H
#define KYDISTMANAGER_H

#include "kyArray.h"
#include "kyDistClientThreadPool.h"
#include "kyDistSession.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistTrigger.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyMutex.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThread.h"

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <vector>

class kyDistClientMessage;
class kyDistDebugClient;
class kyDistManagerMessage;
class kyDistQueueInfo;
class kyDistServerEngine;
class kyDistSessionServerEngine;

/// The hub of the distribution library: a named manager with its sessions,
/// its event and object factories, its initialized clients with the client
/// thread pool that dispatches them, and its own thread, which alone changes
/// sessions, subscriptions and client lists.
///
/// Managers live in one process-wide registry: getManager(true, name) makes
/// one, start runs its thread, shutDown tells every client that the system
/// shuts down, waits until they left, closes the sessions, ends the thread
/// and takes the manager out of the registry. Clients that name no manager
/// use "Def".
///
/// Started with both channels, the manager runs the replicated server
/// engine on the server channel (getServerEngine) before its own thread and
/// stops it at shutDown. The session server engine, which global sessions
/// need, does not exist yet: the session channel is not used and sessions
/// stay local.
class KYDISTRIBUTION_EXPORT kyDistManager : public kyDistThreadSafeReference, public kyThread
{
    KY_DECLARE_TYPE()

public:
    ~kyDistManager() override;

    /// The registered manager of that name; with create a new one when there
    /// is none; else null.
    static kyRefPointer<kyDistManager> getManager(bool create, const kyString& name);
    /// The registry, in creation order.
    static kyArray<kyRefPointer<kyDistManager>> getManagers();
    /// Sizes the library's record pools to megabytes in total; refused with
    /// error 48 once a manager exists, error 47 when a pool cannot resize.
    static bool enableFastMemory(unsigned int megabytes);
    /// The block count enableFastMemory gives each pool for megabytes, in the
    /// order attribute, client message, notification, notification data,
    /// transaction, session message, event attribute.
    static std::vector<unsigned int> fastMemoryBlockCounts(unsigned int megabytes);

    const kyString& getName() const { return m_name; }

    /// Starts the manager thread; false when it runs already (no error).
    /// Error 1 or 60 (level 3) when only one channel is given.
    bool start(kyDistRemoteChannelInterface* sessionChannel = nullptr,
               kyDistRemoteChannelInterface* serverChannel = nullptr);
    /// Stops everything and leaves the registry. May be called from inside
    /// a callback: the waits dispatch the calling thread's own clients.
    void shutDown(bool waitForPendingData = false);
    /// Whether the manager thread runs its loop.
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    /// The number of requests waiting in the request queue.
    unsigned int getRequestCount() const;
    /// How many requests the manager thread has taken from the queue so far.
    unsigned long long getTakenRequestCount() const { return m_takenRequests.load(std::memory_order_acquire); }
    /// Wakes the manager thread.
    void trigger() { m_trigger.fire(); }

    /// The engine that carries global sessions' traffic over the session
    /// channel; null until start with channels and again after shutDown,
    /// which stops it (before the replicated server engine) and deletes it.
    kyDistSessionServerEngine* getSessionServerEngine() const { return m_sessionServerEngine; }
    /// The engine that runs this process's copies of replicated servers over
    /// the server channel; null until start with channels and again after
    /// shutDown, which stops it (uninstalling every copy) and deletes it.
    kyDistServerEngine* getServerEngine() const { return m_serverEngine; }

    kyRefPointer<kyDistSession> getSession(const kyString& name, bool create = false, bool global = false,
                                           kyDistServerPriority priority = KY_DIST_SERVER_PRIORITY_NORMAL);
    /// Requests queued, or sessions with data for other instances.
    bool hasPendingData();
    /// Appends the manager's queue row and the sessions' rows.
    bool getQueueInfo(kyRefList<kyDistQueueInfo>& rows);
    /// Switches debug mode: true at once when it is in that state already,
    /// false when the manager does not run; else queues the switch (with a
    /// new debug client when enabling) for the manager thread, without
    /// waking it or waiting.
    bool enableDebug(bool enable);
    /// Whether a debug client is installed.
    bool isDebugEnabled() const { return m_debugClient.load(std::memory_order_acquire) != nullptr; }
    /// The installed debug client, or null.
    kyDistDebugClient* getDebugClient() const { return m_debugClient.load(std::memory_order_acquire); }
    /// One dispatch pass over the custom-thread clients (pool identifier
    /// 0xFFFFFFFF) on the calling thread, which becomes the custom thread on
    /// its first call; false at once during a shut-down.
    bool processCustomThreadClients(bool wait);

    bool registerFactory(const kyRefPointer<kyDistEvent>& prototype, bool quiet = false);
    bool registerFactory(const kyRefPointer<kyDistObject>& prototype, bool quiet = false);
    void unregisterFactory(kyType* type);
    void clearEventFactories();
    void clearObjectFactories();
    /// A new event of the class (a plain event when none is registered);
    /// the caller owns it.
    kyDistEvent* getEvent(const kyString& className);
    /// A new object of the class named objectName (an unknown-type object
    /// when none is registered); the caller owns it.
    kyDistObject* getObject(const kyString& className, const kyString& objectName);
    kyType* getEventType(const kyString& className);
    kyType* getObjectType(const kyString& className);

    /// How long the ending manager thread waits for clients to leave before
    /// it warns and goes on (30 s unless changed).
    void setClientExitLimit(double seconds) { m_clientExitLimit.store(seconds, std::memory_order_release); }

    // Client-facing requests (the client interface calls them).
    bool initializeClient(kyDistClientInterface* client, unsigned int poolIdentifier,
                          kyDistThreadInterface*& thread);
    bool uninitializeClient(kyDistClientInterface* client, unsigned int poolIdentifier);
    bool subscribeSessions(kyDistClientInterface* client, bool sendExisting, int timeout);
    bool unsubscribeSessions(kyDistClientInterface* client, int timeout);
    /// The caller's wait for request by timeout (0: none; -1: until run).
    bool waitForRequest(kyDistManagerMessage* request, int timeout);

protected:
    /// The manager thread.
    void process() override;

private:
    friend class kyDistSessionIterator;
    typedef std::map<kyString, kyRefPointer<kyDistSession>> SessionRegistry;

    explicit kyDistManager(const kyString& name);
    kyDistManager(const kyDistManager&) = delete;
    kyDistManager& operator=(const kyDistManager&) = delete;

    void queueRequest(kyDistManagerMessage* request);
    /// Polls every 10 ms while request is pending and the manager runs.
    void waitWhilePending(kyDistManagerMessage* request);
    bool processRequests();
    /// Whether request completed (false: deferred, still pending).
    bool executeRequest(kyDistManagerMessage* request);
    bool executeClientMessage(kyDistClientInterface* client, kyDistClientMessage* message);
    bool executeObjectMessage(kyDistClientInterface* client, kyDistClientMessage* message, kyDistObject* object);
    bool processClientMessages();
    /// The read-only transaction of message's update of one attribute: the
    /// oldest one made here, its value replaced, when nothing else holds it
    /// and it changed the same attribute; else a new one.
    kyDistTransaction* updateTransaction(const kyDistClientMessage* message);
    void exitProcedure();
    /// Takes session out of the registry, tells the subscribers and closes it.
    void removeSession(kyDistSession* session);
    void notifySessionSubscribers(kyDistSession* session, bool created);
    bool isRegistered(kyDistSession* session);
    /// Completes every queued and deferred request with false.
    void dropRequests();

    // Debug mode (manager thread).
    /// Installs client as the debug client, or disposes of it when one is
    /// installed already.
    void installDebugClient(kyDistDebugClient* client);
    /// Takes the debug client away from the sessions and the manager and
    /// tells it to shut down.
    void removeDebugClient();
    /// Queues a system shut-down to client and keeps it until it can be
    /// deleted.
    void retireDebugClient(kyDistDebugClient* client);
    /// Deletes the retired debug clients that have been removed and whose
    /// dispatch has returned; with wait, waits for the others' dispatch.
    void deleteRetiredDebugClients(bool wait);
    /// A debug report of type about client to the debug client, if any.
    void debugReport(kyDistDebugMessageType type, kyDistClientInterface* client, unsigned int poolId = 0);
    /// After client resigned from session: the debug client, when it is the
    /// only client left, resigns too so that the session can end.
    void resignDebugClientIfAlone(kyDistSession* session, kyDistClientInterface* client);

    const kyString m_name;
    SessionRegistry m_sessions;
    mutable kyMutex m_sessionLock;
    std::vector<kyDistClientInterface*> m_sessionSubscribers;
    kyRefList<kyDistManagerMessage> m_requests;
    std::vector<kyDistClientInterface*> m_clients;
    /// The copy of m_clients that processClientMessages walks, kept between
    /// passes so that a pass makes no allocation.
    std::vector<kyDistClientInterface*> m_clientWalk;
    mutable kyMutex m_requestLock;
    kyDistClientThreadPool m_pool;
    std::map<kyString, kyRefPointer<kyDistEvent>> m_eventFactories;
    kyMutex m_eventFactoryLock;
    std::map<kyString, kyRefPointer<kyDistObject>> m_objectFactories;
    kyMutex m_objectFactoryLock;
    kyDistTrigger m_trigger;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_running;
    std::atomic<kyDistDebugClient*> m_debugClient;
    /// Debug clients taken out of service, deleted by the manager thread
    /// once their own dispatch has returned.
    std::vector<kyDistDebugClient*> m_retiredDebugClients;
    /// The transactions updateTransaction made, oldest use first, each with
    /// a reference (manager thread): once a session message and its session
    /// server let go of one, the next update of the same attribute takes it
    /// again.
    std::deque<kyDistTransaction*> m_updateTransactions;
    bool m_errorPending;
    bool m_remoteStarted;
    bool m_globalWarningGiven;
    std::vector<kyRefPointer<kyDistManagerMessage>> m_deferred;
    std::set<kyString> m_unknownObjectClasses;
    std::set<kyString> m_unknownEventClasses;
    std::atomic<double> m_clientExitLimit;
    std::atomic<unsigned long long> m_takenRequests;
    /// The requests ever queued; equal to m_takenRequests when processRequests
    /// took every one (other removals leave it larger: the queue is looked at).
    std::atomic<unsigned long long> m_queuedRequests;
    kyDistSessionServerEngine* m_sessionServerEngine;
    kyDistServerEngine* m_serverEngine;
};

#endif
