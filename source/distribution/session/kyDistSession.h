#ifndef KYDISTSESSION_H
#define KYDISTSESSION_H

#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyMutex.h"
#include "kyRefList.h"
#include "kyString.h"
#include "kyType.h"

#include <atomic>
#include <vector>

class kyDistQueueInfo;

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

/// A named set of distributed objects inside a distribution manager, with
/// the clients that joined it. Objects and events record the session that
/// holds them, notifications the session they are about.
///
/// So far a session is its manager, name, global flag and priority, the
/// clients joined to it and its closing: the manager thread creates it for
/// getSession, joins and resigns clients, removes it when the last client
/// resigns and closes it at shut-down. Its objects, events, subscriptions,
/// evaluators and session server come with the sessions: until then the
/// object, event and subscription operations refuse with error 61
/// ("Unknown error.", level 0, the session's name) and the evaluators
/// accept everything.
class KYDISTRIBUTION_EXPORT kyDistSession : public kyDistThreadSafeReference
{
    KY_DECLARE_TYPE()

public:
    /// A session of no manager (records restored outside a manager).
    explicit kyDistSession(const kyString& name);
    /// Made by the manager thread only (get-or-create session request).
    kyDistSession(kyDistManager* manager, const kyString& name, bool global, kyDistServerPriority priority);
    ~kyDistSession() override;

    const kyString& getName() const { return m_name; }
    /// The manager that holds the session (not referenced), or null.
    kyDistManager* getManager() const { return m_manager; }
    bool isGlobal() const { return m_global; }
    kyDistServerPriority getPriority() const { return m_priority; }
    /// Whether close ran.
    bool isClosed() const { return m_closed.load(std::memory_order_acquire); }

    /// The number of joined clients.
    unsigned int getNumberOfClients() const;
    /// Whether the client is joined.
    bool isJoined(const kyDistClientInterface* client) const;

    /// Evaluators accept the object change (all do until evaluators exist).
    bool evaluate(kyDistObject* object, kyDistEvaluatorType kind, kyDistTransaction* transaction);
    /// Evaluators accept the event.
    bool evaluate(kyDistEvent* event);
    /// The object of that name in the session, or null.
    kyRefPointer<kyDistObject> findObject(const kyString& name) const;
    /// findObject; the wait belongs to the caller (kyDistClientInterface::waitForObject).
    kyRefPointer<kyDistObject> waitForObject(const kyString& name, unsigned int milliseconds) const;

    // Manager-thread operations.
    /// Joins the client: error 33 (level 0, the client's name) when a client
    /// of the same id is joined already.
    bool joinClient(kyDistClientInterface* client);
    /// Resigns the client: error 32 (level 0, the client's name) when it is
    /// not joined.
    bool resignClient(kyDistClientInterface* client);
    /// Whether the session has work queued for other instances.
    bool hasPendingData() const;
    /// Appends the session's queue rows (none yet).
    void getQueueInfo(kyRefList<kyDistQueueInfo>& rows, unsigned int callerThread) const;
    /// Applies replicated session messages; true when there was work (none yet).
    bool processSessionMessages();
    /// Gives the session the manager's debug client (null: none).
    void setDebugClient(kyDistClientInterface* client);
    /// Resigns every client and marks the session closed; the manager calls
    /// it once it has taken the session out of its registry.
    void close();

    bool sendEvent(kyDistEvent* event, const kyDistClientID& client);
    bool addObject(kyDistObject* object, const kyDistClientID& client);
    bool removeObject(kyDistObject* object, const kyDistClientID& client);
    bool subscribeObjects(kyDistClientInterface* client, kyType* type, bool sendExisting);
    bool unsubscribeObjects(kyDistClientInterface* client, kyType* type);
    bool subscribeEvents(kyDistClientInterface* client, kyType* type);
    bool unsubscribeEvents(kyDistClientInterface* client, kyType* type);
    bool subscribeAttributes(kyDistObject* object, kyDistClientInterface* client, bool sendCurrent);
    bool unsubscribeAttributes(kyDistObject* object, kyDistClientInterface* client);
    bool subscribeAttributeValue(const kyString& name, kyDistObject* object, kyDistClientInterface* client,
                                 bool sendCurrent);
    bool subscribeAttributeValue(kyDistTransaction* names, kyDistObject* object, kyDistClientInterface* client,
                                 bool sendCurrent);
    bool unsubscribeAttributeValue(const kyString& name, kyDistObject* object, kyDistClientInterface* client);
    bool updateObject(kyDistObject* object, kyDistTransaction* transaction, const kyDistClientID& client);
    bool removeAttributes(kyDistTransaction* names, kyDistObject* object, const kyDistClientID& client);
    bool requestOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client);
    bool dropOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client);
    bool pullOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client);

private:
    kyDistSession(const kyDistSession&) = delete;
    kyDistSession& operator=(const kyDistSession&) = delete;

    /// Error 61 with the session's name: the operation needs the session's
    /// objects, which this session does not keep yet.
    bool refuse() const;

    const kyString m_name;
    kyDistManager* const m_manager;
    const bool m_global;
    const kyDistServerPriority m_priority;
    std::atomic<bool> m_closed;
    kyDistClientInterface* m_debugClient;
    /// Joined clients; written by the manager thread, read by others.
    mutable kyMutex m_clientLock;
    std::vector<kyDistClientInterface*> m_clients;
};

#endif
