#ifndef KYDISTSESSION_H
#define KYDISTSESSION_H

#include "kyDistClientID.h"
#include "kyDistEvaluatorInterface.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyMutex.h"
#include "kyRefDict.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyType.h"

#include <atomic>
#include <map>
#include <utility>
#include <vector>

class kyDistDebugNotification;
class kyDistQueueInfo;
enum kyDistDebugMessageType : unsigned int;
class kyDistServerEngine;
class kyDistSessionMessage;
class kyDistSessionServer;
class kyDistSessionServerEngine;

/// The priority of an instance's copy of a replicated server, compared as a
/// signed number; sessions carry it for their session server.
enum kyDistServerPriority : signed char {
    KY_DIST_SERVER_PRIORITY_LOW = -1,
    KY_DIST_SERVER_PRIORITY_NORMAL = 0,
    KY_DIST_SERVER_PRIORITY_HIGH = 1,
};

/// The checks a session's evaluators make on an object.
enum kyDistEvaluatorType : int {
    KY_DIST_EVALUATE_NEW_OBJECT = 1,
    KY_DIST_EVALUATE_REMOVE_OBJECT = 2,
    KY_DIST_EVALUATE_UPDATE_OBJECT = 3,
    KY_DIST_EVALUATE_REMOVE_ATTRIBUTES = 4,
};

/// An evaluator's priority, 1 (asked last) to 10 (asked first).
typedef int kyDistEvaluatorPrio;

/// A named set of distributed objects inside a distribution manager, with
/// the clients that joined it, their subscriptions and the evaluators that
/// may veto changes.
///
/// The manager thread creates sessions (getSession with create), runs every
/// operation that changes members, subscriptions or objects while it
/// executes client messages, removes a session when its last client resigns
/// and closes it. Lookups, the object iterator, evaluator registration and
/// evaluation run on any thread and synchronise through the session's
/// locks: one recursive lock over the objects and their insertion chain,
/// one lock for each evaluator list. Joined clients and subscriptions are
/// changed only on the manager thread.
///
/// Every type-based notification (events, new and removed objects) goes to
/// the subscribers of the payload's run-time type and of each of its
/// ancestors below kyReference; a client is never subscribed to a type and
/// to one of its ancestors at once, so it hears of each change once.
///
/// A global session (its manager started with channels; without them a
/// global one asked for gets error 1, "Channel is missing.", and is local)
/// has a session server and changes only through session messages: its
/// clients' changes go to the session server as requests, the instance that
/// serves the session applies them in the order they arrive and sends the
/// results to every instance, and each instance's manager thread applies
/// what its session server hands over (processSessionMessages).
class KYDISTRIBUTION_EXPORT kyDistSession : public kyDistThreadSafeReference
{
    KY_DECLARE_TYPE()

public:
    /// A local session of no manager (records restored outside a manager).
    explicit kyDistSession(const kyString& name);
    /// Made by the manager thread (get-or-create session request): holds a
    /// reference to manager until close. global without a session server
    /// engine sets error 1 (level 0) and makes a local session.
    kyDistSession(kyDistManager* manager, const kyString& name, bool global, kyDistServerPriority priority);
    /// A global session whose session server works with the engines given
    /// rather than the manager's (null: that engine is not used), for tools
    /// and tests that drive the engines themselves.
    kyDistSession(kyDistManager* manager, const kyString& name, kyDistServerPriority priority,
                  kyDistSessionServerEngine* engine, kyDistServerEngine* serverEngine);
    ~kyDistSession() override;

    const kyString& getName() const { return m_name; }
    /// The manager; null once the session is closed.
    kyDistManager* getManager() const { return m_manager.load(std::memory_order_acquire); }
    /// Whether the session has a session server.
    bool isGlobal() const { return m_server != nullptr; }
    kyDistServerPriority getPriority() const { return m_priority; }
    /// Whether close ran.
    bool isClosed() const { return m_closed.load(std::memory_order_acquire); }

    // --- Lookups (any thread) ---------------------------------------------
    /// The object of that name, or null.
    kyRefPointer<kyDistObject> findObject(const kyString& name) const;
    /// The same lookup into found (null when absent); whether found.
    bool findObject(const kyString& name, kyRefPointer<kyDistObject>& found) const;
    /// Looks every 10 ms until the object exists: 0 looks once, n > 0 gives
    /// up after n seconds, -1 waits for ever but, like n > 0, returns null
    /// once the session is closed (a closed session gains no objects).
    kyRefPointer<kyDistObject> waitForObject(const kyString& name, int timeout) const;
    /// The first object after after (from the first object when after is
    /// null) in insertion order whose run-time type is of type; null for a
    /// null type, an after of another session, or at the end.
    kyRefPointer<kyDistObject> getNextObject(kyDistObject* after, kyType* type) const;
    unsigned int getNumberOfObjects() const;

    // --- Evaluators (any thread) --------------------------------------------
    /// Registers evaluator with priority 1 to 10: higher priorities are
    /// asked first, equal ones in registration order. Error 50 (level 2) for
    /// a null evaluator or one without class type, 51 (level 1, the class
    /// type's name) when it is in this list already, 60 (level 2) for a
    /// priority outside 1 to 10; false and nothing registered then.
    bool registerObjectEvaluator(const kyRefPointer<kyDistEvaluatorInterface>& evaluator,
                                 kyDistEvaluatorPrio priority);
    bool registerEventEvaluator(const kyRefPointer<kyDistEvaluatorInterface>& evaluator,
                                kyDistEvaluatorPrio priority);
    /// Removes evaluator's entry; whether there was one.
    bool unregisterObjectEvaluator(kyDistEvaluatorInterface* evaluator);
    bool unregisterEventEvaluator(kyDistEvaluatorInterface* evaluator);
    /// Asks the object evaluators whose class object is of, in priority
    /// order, until one refuses; tells each one asked the answer. On true
    /// stamps object with this session's evaluation tag (the name's hash).
    /// Kinds 3 and 4 without a transaction count the evaluators as asked
    /// without calling them.
    bool evaluate(kyDistObject* object, kyDistEvaluatorType kind, kyDistTransaction* transaction);
    /// The same with the event evaluators; no stamp.
    bool evaluate(kyDistEvent* event);
    /// evaluate(object, KY_DIST_EVALUATE_UPDATE_OBJECT, ...) for a change of
    /// one attribute: only when object evaluators are registered is the
    /// change made into a transaction (returned in transaction, which they
    /// may have edited) and handed to them; otherwise transaction stays null.
    bool evaluateUpdate(kyDistObject* object, const kyString& name, const kyDynamicType& value,
                        kyRefPointer<kyDistTransaction>& transaction);

    // --- Manager-thread operations ------------------------------------------
    /// Joins client: error 33 (level 0, the client's name) when its id is
    /// joined already.
    bool joinClient(kyDistClientInterface* client);
    /// Resigns client: error 32 (level 0, the client's name) when it is not
    /// joined. Drops its type subscriptions, its attribute and value
    /// subscriptions and its place in every owner queue; an attribute it
    /// owned passes to the first waiting client, which hears of it.
    bool resignClient(kyDistClientInterface* client);
    /// The number of joined clients (any thread).
    unsigned int getNumberOfClients() const;
    bool isJoined(const kyDistClientID& client) const;
    /// The joined client of this instance with that id, or null.
    kyDistClientInterface* findJoinedClient(const kyDistClientID& client) const;
    /// Whether the session server has messages out, or a joined client has
    /// requests queued.
    bool hasPendingData() const;
    /// Appends a row for the session server and one for each joined client
    /// not named in rows yet (its pending notifications and requests).
    void getQueueInfo(kyRefList<kyDistQueueInfo>& rows, unsigned int callerThread) const;
    /// One pass over the replicated session messages (manager thread): the
    /// session server's priority messages all, then up to 16 of the batch
    /// taken from it (a batch is taken only while the session server knows
    /// the server instance). Each message is applied; one to be forwarded is
    /// marked applied and handed back to the session server, any other is
    /// deleted. True when a batch was being worked off; false for a local
    /// session.
    bool processSessionMessages();
    /// Applies one session message to this copy of the session; true when
    /// the message, now of its result kind, is to be sent on to every
    /// instance. A request applied at the session's server becomes its
    /// result (2 to 1, 4 to 3, 6 to 5, 8 to 7; 10, 12 and 13 to 11, a
    /// request for ownership that only queued stays 10). Results, events and
    /// whole objects received are applied and not forwarded; a message whose
    /// object or attribute is missing, whose change another client's
    /// ownership refuses, or whose kind is unknown is not applied.
    bool applySessionMessage(kyDistSessionMessage* message);
    /// Delivers event here: it joins this session and every subscriber of
    /// its type chain hears of it once (kind 1, high priority when the event
    /// is).
    void deliverEvent(kyDistEvent* event, const kyDistClientID& client);
    /// Merges the whole state of an object received from the session's
    /// server: a new name is inserted as it is (object subscribers hear kind
    /// 2); for a present object every received attribute is added or takes
    /// its value and ownership, attributes the received state lacks go.
    /// Value subscribers hear changed values (kind 4), attribute subscribers
    /// the added ones (kind 5), then the removed ones (kind 6).
    void mergeObject(kyDistObject* received);
    /// Gives local the owner and waiting clients of received. A local owner
    /// replaced hears kind 9, a new local owner kind 8 and a kind 7 for each
    /// client still waiting; a local client whose request received no
    /// longer holds hears kind 9.
    void mergeOwnership(kyDistObjectAttribute* local, kyDistObjectAttribute* received);
    /// The session server of a global session, or null.
    kyDistSessionServer* getSessionServer() const { return m_server; }
    /// Gives the session the manager's debug client (null: none).
    void setDebugClient(kyDistClientInterface* client);
    // Debug reports to the debug client (nothing without one). The debug
    // client's own changes report the state it joins or subscribes to.
    /// Report 7 for client; for the debug client one for every joined client.
    void reportJoin(kyDistClientInterface* client);
    /// Report 8 for client; none for the debug client.
    void reportResign(kyDistClientInterface* client);
    /// Report 17 to 20 for client and type; 17 and 19 for the debug client
    /// report every (type, client) of the event or object subscriptions, 18
    /// and 20 nothing.
    void reportTypeSubscription(kyDistDebugMessageType report, kyDistClientInterface* client, kyType* type);
    /// Report 21 to 24 for client on object (and the attribute name for 23
    /// and 24): 21 for the debug client reports every attribute subscriber,
    /// 23 carries the subscribers in its client list (for the debug client
    /// every value subscriber of the attribute), 22 and 24 nothing for the
    /// debug client.
    void reportAttributeSubscription(kyDistDebugMessageType report, kyDistObject* object,
                                     kyDistClientInterface* client, const kyString& name);
    /// Detaches every object (they stay referenced until destruction),
    /// forgets members and subscriptions and releases the manager.
    void close();

    /// Delivers a broadcast event or one for this instance to the
    /// subscribers of its type chain, once each; the session server sends
    /// the others on.
    bool sendEvent(kyDistEvent* event, const kyDistClientID& client);
    /// Error 41 (level 0, the name) when the object was not evaluated for
    /// this session, 42 when it is in a session or the name is taken; else
    /// inserts it and tells the object subscribers.
    bool addObject(kyDistObject* object, const kyDistClientID& client);
    /// Error 43 (level 2, the name) when the object is not in this session;
    /// else takes it out and tells the object subscribers.
    bool removeObject(kyDistObject* object, const kyDistClientID& client);
    /// Error 32 (level 2) when not joined, 30 (level 1) when subscribed to
    /// the type or an ancestor; replaces subscriptions to subtypes. With
    /// sendExisting the objects of the type are sent to the client.
    bool subscribeObjects(kyDistClientInterface* client, kyType* type, bool sendExisting);
    /// Error 31 (level 0) when nobody ever subscribed to exactly this type;
    /// else whether the client's entry was removed.
    bool unsubscribeObjects(kyDistClientInterface* client, kyType* type);
    /// Error 32 (level 2) when not joined; true without change when
    /// subscribed to the type or an ancestor; replaces subscriptions to
    /// subtypes.
    bool subscribeEvents(kyDistClientInterface* client, kyType* type);
    bool unsubscribeEvents(kyDistClientInterface* client, kyType* type);
    /// Error 32 (level 2) when not joined. With sendCurrent (and attributes)
    /// sends every current attribute as one kind 5, even to a subscriber;
    /// whether the client was added.
    bool subscribeAttributes(kyDistObject* object, kyDistClientInterface* client, bool sendCurrent);
    bool unsubscribeAttributes(kyDistObject* object, kyDistClientInterface* client);
    /// Error 32 (level 2) when not joined; false without error for a missing
    /// attribute or a subscriber already; with sendCurrent the value comes
    /// as one kind 4.
    bool subscribeAttributeValue(const kyString& name, kyDistObject* object, kyDistClientInterface* client,
                                 bool sendCurrent);
    /// The same for every name of names: the AND of the additions, the
    /// current values of those added in one kind 4.
    bool subscribeAttributeValue(kyDistTransaction* names, kyDistObject* object, kyDistClientInterface* client,
                                 bool sendCurrent);
    bool unsubscribeAttributeValue(const kyString& name, kyDistObject* object, kyDistClientInterface* client);
    /// Error 43 (level 2, the name) when the object is not in this session;
    /// false without error when an attribute named by transaction is owned
    /// by another client; else applies the values: value subscribers get one
    /// kind 4 each with the values they subscribe to, attribute subscribers
    /// one kind 5 with the attributes the update added.
    bool updateObject(kyDistObject* object, kyDistTransaction* transaction, const kyDistClientID& client);
    /// Error 43 as updateObject, the same ownership test; else removes the
    /// named attributes that exist and tells the attribute subscribers with
    /// one kind 6 (owners and value subscribers hear nothing).
    bool removeAttributes(kyDistTransaction* names, kyDistObject* object, const kyDistClientID& client);
    /// Error 32 (level 2) when not joined, 45 (level 2) for a missing
    /// attribute, 35 (level 1) for its owner; else the client becomes owner
    /// (kind 8) or waits, and the owner hears of it (kind 7).
    bool requestOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client);
    /// Error 45 (level 2) for a missing attribute, 35 (level 1) when the
    /// client neither owns nor waits. A waiting client leaves the queue
    /// (false); the owner releases (kind 9), the first waiting client owns
    /// (kind 8, with a kind 7 for each client still waiting); true.
    bool dropOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client);
    /// Error 32, 45 and 35 as requestOwnership; else the client owns at once:
    /// the previous owner loses it (kind 9) and is not queued.
    bool pullOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client);

    /// Sets every value of transaction on object (adding missing attributes)
    /// and tells value and attribute subscribers; no checks.
    bool applyUpdate(kyDistObject* object, kyDistTransaction* transaction);
    /// False for a null object or names; true when the object owns nothing or
    /// every named attribute is missing, unowned or owned by client.
    bool checkOwnership(kyDistTransaction* names, kyDistObject* object, const kyDistClientID& client) const;
    /// Removes the named attributes that exist and tells the attribute
    /// subscribers (kind 6); no checks.
    bool applyRemoveAttributes(kyDistTransaction* names, kyDistObject* object, const kyDistClientID& client);
    /// Every joined client flushes its pending values as one kind 4 for object.
    void flushAttributeUpdates(kyDistObject* object);
    /// client asks for attribute: it owns (kind 8) or waits, and a joined
    /// owner hears of it (kind 7).
    bool grantRequest(kyDistObjectAttribute* attribute, const kyDistClientID& client);
    /// A waiting client leaves the queue: false. The owner releases: it hears
    /// kind 9, the next owner kind 8; true.
    bool releaseOwnership(kyDistObjectAttribute* attribute, const kyDistClientID& client);
    /// client owns at once; false for a null attribute or when it owns
    /// already. The previous owner hears kind 9, the client kind 8.
    bool takeOwnership(kyDistObjectAttribute* attribute, const kyDistClientID& client);
    /// Tells the owner of attribute, when it is a joined client of this
    /// instance, that it gained ownership (kind 8), then of every client
    /// still waiting (kind 7 each, in queue order).
    void notifyOwnershipGained(kyDistObjectAttribute* attribute, kyDistObject* object);
    /// One kind 7 to owner for each waiting client, in queue order.
    void notifyOwnershipRequests(kyDistObjectAttribute* attribute, kyDistObject* object, kyDistClientInterface* owner);
    /// A kind 9 to client; nothing for a null client.
    void notifyOwnershipLost(kyDistObjectAttribute* attribute, kyDistObject* object, kyDistClientInterface* client);

private:
    friend class kyDistSessionObjectIterator;

    typedef std::vector<kyDistClientInterface*> ClientList;
    typedef std::map<kyType*, ClientList> SubscriptionDictionary;
    typedef std::vector<std::pair<kyDistClientID, kyDistClientInterface*>> JoinedClients;

    kyDistSession(const kyDistSession&) = delete;
    kyDistSession& operator=(const kyDistSession&) = delete;

    /// A kind 7, 8 or 9 record for attribute of object: the session and a set
    /// with the attribute's name (number 0).
    kyDistNotification* ownershipNotification(unsigned int kind, kyDistObjectAttribute* attribute,
                                              kyDistObject* object);
    /// Error 43 (level 2, the object's name) unless object is in this session.
    bool holds(kyDistObject* object) const;
    /// With a debug client: an ownership report of attribute (its owner,
    /// empty when none, and the waiting clients) queued to it.
    void reportOwnership(kyDistObjectAttribute* attribute, kyDistObject* object);
    /// A report of type about client (its id and this session's name), to be
    /// completed and queued by the caller.
    kyRefPointer<kyDistDebugNotification> debugReport(kyDistDebugMessageType report, const kyDistClientID& client) const;
    /// Queues notification to every attribute subscriber of object.
    void queueToAttributeSubscribers(kyDistObject* object, kyDistNotification* notification) const;
    /// A copy of the joined clients, taken under the member lock.
    std::vector<kyDistClientInterface*> joinedClients() const;
    /// Error 32 (level 2, the client's name) unless client is joined.
    bool checkJoined(kyDistClientInterface* client) const;
    /// Queues notification to the subscribers of type and its ancestors.
    void fanOut(const SubscriptionDictionary& subscriptions, kyType* type, kyDistNotification* notification) const;
    /// Whether client is in the list of type or of an ancestor of type.
    static bool subscribedInChain(const SubscriptionDictionary& subscriptions, kyType* type,
                                  kyDistClientInterface* client);
    /// Removes client from the lists of every type derived from type, then
    /// appends it to type's list.
    static void widen(SubscriptionDictionary& subscriptions, kyType* type, kyDistClientInterface* client);
    static bool removeFrom(ClientList& list, kyDistClientInterface* client);
    bool unsubscribeType(SubscriptionDictionary& subscriptions, kyDistClientInterface* client, kyType* type);
    bool registerEvaluator(kyRefList<kyDistEvaluatorInterface>& list, const kyMutex& lock,
                           const kyRefPointer<kyDistEvaluatorInterface>& evaluator, kyDistEvaluatorPrio priority);
    bool unregisterEvaluator(kyRefList<kyDistEvaluatorInterface>& list, const kyMutex& lock,
                             kyDistEvaluatorInterface* evaluator);
    /// Error 41 (level 0, the name) when object was not evaluated for this
    /// session, 42 when it is in a session or its name is taken.
    bool canAddObject(kyDistObject* object);
    /// Enters object into the dictionary and the chain and tells the object
    /// subscribers; false for an empty name.
    bool insertObject(kyDistObject* object);
    /// The object a session message names: its own object while that is in
    /// this session, else the session's object of its object name; null
    /// when neither.
    kyRefPointer<kyDistObject> messageObject(const kyDistSessionMessage* message) const;
    /// Gives the session its session server and the list its batches are
    /// taken into.
    void startSessionServer(kyDistSessionServer* server);
    /// Whether this instance serves the session (its session server says so).
    bool isServerHere() const;
    /// The attribute named by an ownership message's extra name, or null.
    static kyDistObjectAttribute* messageAttribute(const kyDistSessionMessage* message, kyDistObject* object);
    /// A kind 14 message applied: every object drops the owners and waiting
    /// clients of instance; a new local owner hears kind 8.
    void dropInstance(const kyDistInstanceID& instance);
    void detachObject(kyDistObject* object);

    const kyString m_name;
    SubscriptionDictionary m_eventSubscriptions;
    SubscriptionDictionary m_objectSubscriptions;
    /// Joined clients; changed by the manager thread, counted by others.
    JoinedClients m_clients;
    mutable kyMutex m_clientLock;
    kyRefDict<kyString, kyDistObject> m_objects;
    /// Recursive: guards m_objects and the chain.
    mutable kyMutex m_lock;
    std::atomic<kyDistManager*> m_manager;
    kyRefList<kyDistEvaluatorInterface> m_objectEvaluators;
    mutable kyMutex m_objectEvaluatorLock;
    /// The number of object evaluators, changed after each registration
    /// and removal: an object's evaluation takes the lock only when some
    /// are registered (one that reads 0 runs as if before the registration).
    std::atomic<unsigned int> m_objectEvaluatorCount;
    kyRefList<kyDistEvaluatorInterface> m_eventEvaluators;
    mutable kyMutex m_eventEvaluatorLock;
    /// The session server of a global session; none until the session
    /// server engine exists.
    kyDistSessionServer* m_server;
    /// The batch of replicated messages being applied; present with a
    /// session server.
    kyList<kyDistSessionMessage>* m_pending;
    std::atomic<kyDistClientInterface*> m_debugClient;
    kyDistObject* m_firstObject;
    kyDistObject* m_lastObject;
    /// The object messageObject last found by name (manager thread): kept
    /// while it is in the dictionary, forgotten when it leaves.
    mutable kyDistObject* m_lastNamedObject;
    const kyDistServerPriority m_priority;
    std::atomic<bool> m_closed;
};

#endif
