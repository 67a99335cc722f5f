#ifndef KYDISTCLIENTINTERFACE_H
#define KYDISTCLIENTINTERFACE_H

#include "kyDistClientID.h"
#include "kyDistInvokeMessage.h"
#include "kyDistSession.h"
#include "implementation/kyDistRecordQueue.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyMutex.h"
#include "kyRefList.h"
#include "kyRefPointer.h"

#include <atomic>

class kyDistClientMessage;
class kyDistDebugNotification;
class kyDistThreadInterface;
class kyDynamicType;

/// The application's handle on a distribution manager. An application
/// derives from it, overrides the callbacks it wants, gives it a name and
/// initializes it against a running manager; then it queues requests (join
/// a session, add and update objects, subscribe, ...) and receives
/// notifications through the callbacks.
///
/// Requests are checked on the calling thread and executed on the manager
/// thread. A time-out of 0 queues and answers true at once; -1 waits until
/// the request ran (or can no longer run: dropped by uninitialize, or left
/// when the manager thread ended; it then answers false); n > 0 waits at
/// most n seconds, then sets error 46 ("Message timeout.") and answers false.
/// Failures found on the calling thread answer false and set its last error.
///
/// Every callback of one client runs on one thread: the client thread of its
/// pool identifier, or, for 0xFFFFFFFF, the application thread that calls
/// kyDistManager::processCustomThreadClients. Callbacks run with the
/// client's notification lock held: a callback may make requests and may
/// uninitialize its own client, and must not wait for another client's
/// dispatch on the same thread.
///
/// A derived class calls uninitialize in its own destructor: the base
/// destructor runs after the derived callbacks are gone, while a dispatch
/// thread may still be delivering to the client.
class KYDISTRIBUTION_EXPORT kyDistClientInterface
{
public:
    /// The client name in this process (kyDistClientID(name)).
    explicit kyDistClientInterface(const kyString& name);
    /// The other client's name and instance (both clients have the same
    /// identity) and its manager; not initialized, with empty queues.
    kyDistClientInterface(const kyDistClientInterface& other);
    /// uninitialize(false), then releases the queues and the manager.
    virtual ~kyDistClientInterface();

    /// Attaches to manager (null: the manager "Def", which must exist and
    /// run). True when attached, or when already initialized (nothing
    /// changes then).
    bool initialize(const double& tickInterval, unsigned int poolIdentifier, bool immediate = false,
                    kyDistManager* manager = nullptr);
    /// Detaches; with drain, first waits until both request lists are empty.
    /// Queued requests are dropped (their waiting callers get false).
    bool uninitialize(bool drain = false);
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    kyDistManager* getManager() const { return m_manager.load(std::memory_order_acquire); }
    /// The client's name and instance.
    const kyDistClientID& getID() const { return m_id; }
    const kyString& getName() const { return m_id.getName(); }

    bool joinSession(const kyRefPointer<kyDistSession>& session, int timeout = -1);
    bool resignSession(const kyRefPointer<kyDistSession>& session, int timeout = -1);
    /// Never waits; stamps the event with this process as its source.
    bool sendEvent(kyDistEvent* event, const kyRefPointer<kyDistSession>& session);
    bool addObject(const kyRefPointer<kyDistObject>& object, const kyRefPointer<kyDistSession>& session,
                   int timeout = -1);
    bool removeObject(const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool subscribeObjects(kyType* type, const kyRefPointer<kyDistSession>& session, bool sendExisting,
                          int timeout = -1);
    bool unsubscribeObjects(kyType* type, const kyRefPointer<kyDistSession>& session, int timeout = -1);
    bool subscribeEvents(kyType* type, const kyRefPointer<kyDistSession>& session, int timeout = -1);
    bool unsubscribeEvents(kyType* type, const kyRefPointer<kyDistSession>& session, int timeout = -1);
    bool subscribeAttributes(const kyRefPointer<kyDistObject>& object, bool sendCurrent, int timeout = -1);
    bool unsubscribeAttributes(const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool subscribeAttributeValue(const kyRefPointer<kyDistTransaction>& names,
                                 const kyRefPointer<kyDistObject>& object, bool sendCurrent, int timeout = -1);
    bool subscribeAttributeValue(const kyString& name, const kyRefPointer<kyDistObject>& object, bool sendCurrent,
                                 int timeout = -1);
    bool subscribeAttributeValue(const kyRefPointer<kyDistObject>& object, bool sendCurrent, int timeout = -1);
    bool subscribeAttributeValue(const kyDistNotificationSet& names, const kyRefPointer<kyDistObject>& object,
                                 bool sendCurrent, int timeout = -1);
    bool unsubscribeAttributeValue(const kyRefPointer<kyDistTransaction>& names,
                                   const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool unsubscribeAttributeValue(const kyString& name, const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool unsubscribeAttributeValue(const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool unsubscribeAttributeValue(const kyDistNotificationSet& names, const kyRefPointer<kyDistObject>& object,
                                   int timeout = -1);
    /// On an object in no session the values are set at once and nothing is
    /// queued; an empty transaction queues nothing either.
    bool updateObject(const kyRefPointer<kyDistTransaction>& transaction, const kyRefPointer<kyDistObject>& object,
                      int timeout = -1);
    bool updateObject(const kyString& name, const kyDynamicType& value, const kyRefPointer<kyDistObject>& object,
                      int timeout = -1);
    /// Makes the transaction read-only before the evaluators see it.
    bool removeAttributes(const kyRefPointer<kyDistTransaction>& names, const kyRefPointer<kyDistObject>& object,
                          int timeout = -1);
    bool removeAttribute(const kyString& name, const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool requestOwnership(const kyString& attributeName, const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool dropOwnership(const kyString& attributeName, const kyRefPointer<kyDistObject>& object, int timeout = -1);
    bool pullOwnership(const kyString& attributeName, const kyRefPointer<kyDistObject>& object, int timeout = -1);

    bool subscribeSessions(bool sendExisting, int timeout = -1);
    bool unsubscribeSessions(int timeout = -1);
    kyRefPointer<kyDistObject> findObject(const kyString& name, const kyRefPointer<kyDistSession>& session);
    /// Polls every 100 ms; -1 waits until the object exists.
    kyRefPointer<kyDistObject> waitForObject(const kyString& name, const kyRefPointer<kyDistSession>& session,
                                             int timeout);
    kyRefPointer<kyDistSession> getSession(const kyString& name, bool create = false, bool global = false,
                                           kyDistServerPriority priority = KY_DIST_SERVER_PRIORITY_NORMAL);
    /// Queued requests (true) or notifications (false); 0 when not initialized.
    unsigned int getPendingData(bool requests);

    /// Asks onInvoke on the dispatch thread: synchronously on that thread
    /// with wait; from another thread blocks until answered with wait;
    /// without wait queues and answers the number 1. The number 0 when not
    /// initialized.
    kyDynamicType invoke(const kyDistInvokeMessage& message, bool wait);
    /// From a foreign thread the change travels through the dispatch.
    void setTickInterval(double seconds);
    double getTickInterval() const { return m_tickInterval.load(std::memory_order_acquire); }
    /// Whether a dispatch thread that fell behind ticks once per dispatch
    /// until it caught up (true), or once and restarts from now (false).
    void setAccumulateTick(bool accumulate) { m_skipMissedTicks.store(!accumulate, std::memory_order_release); }

    // Used by the manager thread, the sessions and the dispatching threads.
    /// Queues a notification for dispatch; dropped when not initialized.
    void queueNotification(kyDistNotification* notification);
    /// Delivers up to 151 queued notifications and runs the tick; true when
    /// a batch was delivered.
    bool dispatch();
    void deliverNotification(kyDistNotification* notification);
    void addPendingNotificationData(kyDistNotificationData* data);
    /// Like addPendingNotificationData, with the caller's reference, which
    /// the pending values keep.
    void addPendingNotificationHeld(kyDistNotificationData* data);
    /// An entry for a value given to this client (and maybe others): one
    /// this client's delivered records kept, or a new one; with one
    /// reference, the caller's.
    kyDistNotificationData* takeNotificationData(const kyString& name, const kyDynamicType& value);
    void flushPendingNotifications(unsigned int kind, kyDistObject* object);
    /// Library-internal, on the thread applying changes (the manager thread
    /// when it finds no work, and when the client leaves): releases the
    /// objects and sessions that spare value records keep for reuse, and
    /// makes records still in flight release theirs on delivery, so a
    /// removed object or an ended session is not kept alive by them.
    void releaseSpareReferences();
    /// Library-internal: called by the manager thread as it starts; value
    /// records flushed on this thread keep their object and session for
    /// reuse (see releaseSpareReferences, which this thread must call before
    /// it waits).
    static void keepSpareReferencesOnThisThread();
    /// The request batch with the batch lock held (swapped in from the
    /// incoming list when empty); null without locking when there is none.
    kyRefList<kyDistClientMessage>* takeMessageBatch();
    /// With the batch taken: its first record with the batch's reference
    /// (the caller releases it), or null when the batch is empty.
    kyDistClientMessage* takeBatchRecord();
    /// With the batch taken, after executing record, whose reference the
    /// caller holds: keeps a reusable update record nothing else holds for
    /// a later update; true when the client took the caller's reference.
    bool keepRequest(kyDistClientMessage* record);
    void releaseMessageBatch();
    unsigned int getQueuedCount(bool requests, unsigned int threadID);
    unsigned int getPoolIdentifier() const { return m_poolIdentifier.load(std::memory_order_acquire); }
    kyDistThreadInterface* getDispatchThread() const { return m_dispatchThread.load(std::memory_order_acquire); }
    /// Whether a thread is inside dispatch; clearing it is the last touch of
    /// a dispatch, so an owner may delete a removed client once it is false.
    bool isDispatching() const { return m_dispatchingThread.load(std::memory_order_acquire) != 0; }

    /// Library-internal, on the manager thread around a batch of requests
    /// or a pass of a global session's messages: the value records the batch
    /// gives clients wait on that thread and enter each client's queue
    /// together (one hold of its lock a batch instead of one an update), at
    /// the batch's end, before anything else is queued to the same client
    /// and whenever publish is called (before a waiting caller is answered).
    /// Each client keeps its order; batches nest. Other threads queue values
    /// at once, as before.
    class ValueBatch
    {
    public:
        ValueBatch();
        /// Publishes what waits (dropping it if that fails).
        ~ValueBatch();
        ValueBatch(const ValueBatch&) = delete;
        ValueBatch& operator=(const ValueBatch&) = delete;

        /// Queues every waiting record.
        void publish();

    private:
        friend class kyDistClientInterface;
        /// Whether client's records may wait in this batch (it has room).
        bool note(kyDistClientInterface* client);

        static constexpr unsigned int kRoom = 16;
        ValueBatch* m_outer;
        kyDistClientInterface* m_clients[kRoom];
        unsigned int m_count;
    };

protected:
    virtual void onClientTick() {}
    virtual bool onDispatch() { return true; }
    virtual void onEvent(kyDistEvent*) {}
    virtual void onNewObject(kyDistObject*, kyDistSession*) {}
    virtual void onRemoveObject(kyDistObject*, kyDistSession*) {}
    virtual void onUpdateAttributes(const kyDistNotificationSet&, kyDistObject*, kyDistSession*) {}
    virtual void onNewAttributes(const kyDistNotificationSet&, kyDistObject*, kyDistSession*) {}
    virtual void onRemoveAttributes(const kyDistNotificationSet&, kyDistObject*, kyDistSession*) {}
    virtual void onNewSession(kyDistSession*) {}
    virtual void onRemoveSession(kyDistSession*) {}
    virtual void onOwnershipGained(const kyString&, kyDistObject*, kyDistSession*) {}
    virtual void onOwnershipLost(const kyString&, kyDistObject*, kyDistSession*) {}
    virtual void onOwnershipRequest(const kyString&, kyDistObject*, const kyDistClientID&, kyDistSession*) {}
    virtual void onSystemShutdown() {}
    virtual void onDebugMessage(kyDistDebugNotification*) {}
    /// The number 0 unless overridden.
    virtual kyDynamicType onInvoke(const kyDistInvokeMessage& message);

    /// Appends record to the incoming requests; from 100 queued records on
    /// wakes the manager and yields; urgent or immediate wakes it too.
    void queueMessage(kyDistClientMessage* record, bool urgent);
    /// The caller's wait for record by timeout.
    bool waitForMessage(kyDistClientMessage* record, int timeout);

private:
    kyDistClientInterface& operator=(const kyDistClientInterface&) = delete;

    /// Queues record and waits by timeout; takes record over.
    bool post(kyDistClientMessage* record, int timeout);
    /// Error 34 (level 2, the client's name) when not initialized.
    bool checkInitialized() const;
    /// Whether session belongs to this client's manager.
    bool ownManager(kyDistSession* session) const;
    /// The subscription requests by type: checks the client, the type and
    /// the session (and, with sameManager, that the session is this
    /// client's manager's), then posts a record of kind with type, flag and
    /// session; error 60 on a bad argument.
    bool postTypeRequest(unsigned int kind, kyType* type, const kyRefPointer<kyDistSession>& session, bool sameManager,
                         bool flag, int timeout);
    kyDistSession* sessionOf(const kyRefPointer<kyDistObject>& object) const;
    bool attributeValueRequest(unsigned int kind, const kyRefPointer<kyDistTransaction>& names, const kyString* name,
                               const kyRefPointer<kyDistObject>& object, bool sendCurrent, int timeout);
    bool ownershipRequest(unsigned int kind, const kyString& name, const kyRefPointer<kyDistObject>& object,
                          int timeout);
    /// Completes every record of list with false and empties it.
    static void dropRequests(kyRefList<kyDistClientMessage>& list, const kyMutex& lock);
    static void dropNotifications(kyRefList<kyDistNotification>& list, const kyMutex& lock);
    void resetThreadFields();
    /// Inside a callback of this client (its dispatch re-entered on the same
    /// thread, as by a shut-down from a callback): delivers a queued system
    /// shut-down at once.
    void deliverShutdownInside();
    void tick();
    /// After delivery, on the dispatch thread with the active lock held:
    /// keeps a value record nothing else holds for reuse; true when the
    /// chain took the caller's (only) reference.
    bool keepForReuse(kyDistNotification* delivered);
    /// At the end of a batch, with the active lock held: hands the kept
    /// records to the applying thread (releasing their objects and sessions
    /// when their reference age passed meanwhile).
    void returnFinishedValues();
    /// Releases the objects and sessions the records of chain hold; returns
    /// its last record.
    static kyDistNotification* releaseChainReferences(kyDistNotification* chain);
    /// Queues the pending value record; the queue takes its reference.
    void queueValues();
    /// With the incoming lock held, after notifications were queued (before
    /// were queued until then): wakes a collecting client's thread from 250
    /// queued on (and reports reaching 10,000), releases the lock, then wakes
    /// an immediate client's thread.
    void notificationQueued(kyDistThreadInterface* thread, bool immediate, unsigned int before);
    /// Queues the records waiting in a value batch.
    void publishValues();
    /// A dispatch that comes back without delivering: the dispatching
    /// thread may wait now, so the next notification wakes it.
    void dispatchMayWait();
    /// An update by name and value whose caller does not wait: the record
    /// (a spare one when there is one) is filled and queued in one hold of
    /// the incoming request lock.
    bool postUpdate(kyDistObject* object, const kyString& name, const kyDynamicType& value);
    /// With the incoming request lock held, after a request was queued:
    /// releases the lock, holds the caller back a moment once 100 wait
    /// (waking the manager thread), and wakes it for an urgent request or
    /// an immediate client.
    void requestQueued(kyDistManager* manager, bool urgent);
    /// The record pending values go into: a spare one when there is one.
    kyDistNotification* pendingValues();

    template <class T>
    using RecordQueue = kyDistRecordQueue<T>;

    kyDistClientID m_id;
    std::atomic<kyDistManager*> m_manager;
    RecordQueue<kyDistNotification> m_activeNotifications;
    RecordQueue<kyDistNotification> m_incomingNotifications;
    kyMutex m_activeLock;
    kyMutex m_incomingLock;
    RecordQueue<kyDistClientMessage> m_batch;
    RecordQueue<kyDistClientMessage> m_incomingRequests;
    kyMutex m_batchLock;
    kyMutex m_incomingRequestLock;
    std::atomic<double> m_tickInterval;
    double m_nextTick;
    double m_lastTick;
    std::atomic<unsigned int> m_poolIdentifier;
    std::atomic<kyDistThreadInterface*> m_dispatchThread;
    /// The record the values given to this client since its last flush
    /// travel in (used only by the thread applying changes, as the pending
    /// values always were; it holds one reference), with that thread's
    /// chain of spare records and the number of reusable records it has
    /// made.
    kyDistNotification* m_pendingValues;
    kyDistNotification* m_spareValues;
    unsigned int m_valueRecordsMade;
    /// Delivered value records nothing else holds: the dispatch chains them
    /// under the active lock and pushes the chain onto the returned stack
    /// at the end of each batch; the applying thread takes the whole stack
    /// when its own chain runs out. So a bounded number of records, with
    /// their sets and the sets' nodes, go round instead of being made on
    /// one thread and freed on the other. Each chained record holds the
    /// chain's reference; the client releases them with itself.
    kyDistNotification* m_finishedValues;
    kyDistNotification* m_lastFinishedValues;
    /// Value records waiting in the applying thread's value batch, chained
    /// like the spare ones, each with its reference (that thread only).
    kyDistNotification* m_readyValues;
    kyDistNotification* m_lastReadyValues;
    std::atomic<kyDistNotification*> m_returnedValues;
    /// The age of the object and session references of value records: a
    /// delivered record keeps its references for the next value only while
    /// the age it was stamped with is current. The applying thread stamps
    /// records and moves the age on (releaseSpareReferences), which makes
    /// every record in flight release its references on delivery.
    std::atomic<unsigned int> m_referenceEpoch;
    /// Whether a record was stamped since the age last moved on (applying
    /// thread only).
    bool m_spareReferencesHeld;
    /// Whether no record of the spare chain holds references: true once the
    /// age moved on, false from the time the chain takes returned records
    /// (applying thread only).
    bool m_spareValuesReleased;
    /// Whether the dispatch chained a record that kept its references since
    /// the last return, and the first such record's age (dispatch only).
    bool m_finishedKeptReferences;
    unsigned int m_finishedEpoch;
    /// Executed update records kept for reuse: the manager thread appends
    /// them under the batch lock, taking a batch moves them under both
    /// locks to the spares, and an update that does not wait takes one
    /// under the incoming request lock; at most kSpareRequests are made
    /// reusable (counted under that lock).
    RecordQueue<kyDistClientMessage> m_finishedRequests;
    RecordQueue<kyDistClientMessage> m_spareRequests;
    unsigned int m_requestRecordsMade;
    /// Whether the manager thread may wait before it looks at the incoming
    /// requests again: set (under the incoming request lock) when it found
    /// them empty, cleared by the request that wakes it. While it is clear
    /// the manager thread is busy and comes back to them before it waits,
    /// so an immediate client's requests need not wake it.
    bool m_managerMayWait;
    /// The same for the dispatching thread and the incoming notifications
    /// (under the incoming lock), for a thread that waits only when idle:
    /// set whenever a dispatch comes back without delivering.
    bool m_dispatchMayWait;
    std::atomic<bool> m_skipMissedTicks;
    std::atomic<bool> m_initialized;
    std::atomic<bool> m_immediate;
    std::atomic<bool> m_dispatching;
    /// Set by the system shut-down notification: the client never
    /// dispatches again.
    std::atomic<bool> m_shutDown;
    /// The thread inside dispatch, 0 when none.
    std::atomic<unsigned int> m_dispatchingThread;
};

#endif
