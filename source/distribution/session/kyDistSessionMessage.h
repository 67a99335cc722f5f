#ifndef KYDISTSESSIONMESSAGE_H
#define KYDISTSESSIONMESSAGE_H

#include "kyDistClassPool.h"
#include "kyDistClientID.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyRefPointer.h"
#include "kyString.h"

class kyDistEvent;
class kyDistObject;
class kyDistTransaction;

/// The kinds of a local session message (kyDistSessionMessage). Request
/// kinds are made by the session's operations: at the session's server they
/// go straight back to the session, elsewhere to the server. Result kinds
/// carry a change the server accepted to every instance.
enum kyDistSessionMessageKind : unsigned int {
    KY_DIST_SESSION_EVENT = 0,              ///< event, client, priority
    KY_DIST_SESSION_OBJECT_ADDED = 1,       ///< result: object, client
    KY_DIST_SESSION_ADD_OBJECT = 2,         ///< request: object, client
    KY_DIST_SESSION_OBJECT_REMOVED = 3,     ///< result: object name, client
    KY_DIST_SESSION_REMOVE_OBJECT = 4,      ///< request: object, object name, client
    KY_DIST_SESSION_OBJECT_UPDATED = 5,     ///< result: transaction, object name, client
    KY_DIST_SESSION_UPDATE_OBJECT = 6,      ///< request: transaction, object, object name, client
    KY_DIST_SESSION_ATTRIBUTES_REMOVED = 7, ///< result: transaction, object name, client
    KY_DIST_SESSION_REMOVE_ATTRIBUTES = 8,  ///< request: transaction, object, object name, client
    KY_DIST_SESSION_OBJECT_TRANSFERRED = 9, ///< object handed to this instance by a transfer (not sent)
    KY_DIST_SESSION_REQUEST_OWNERSHIP = 10, ///< extra name (attribute), object, object name, client
    KY_DIST_SESSION_OWNERSHIP_CHANGED = 11, ///< result: extra name, object name, client (new owner or empty)
    KY_DIST_SESSION_DROP_OWNERSHIP = 12,    ///< request: extra name, object, object name, client
    KY_DIST_SESSION_PULL_OWNERSHIP = 13,    ///< request: extra name, object, object name, client
    KY_DIST_SESSION_INSTANCE_GONE = 14,     ///< the client's instance left or timed out (not sent)
    KY_DIST_SESSION_KIND_COUNT = 15
};

/// The types of the session messages (class 2) between session servers.
enum kyDistSessionMessageType : unsigned char {
    KY_DIST_SESSION_TYPE_EVENT = 6,
    KY_DIST_SESSION_TYPE_OBJECT_ADDED = 7,
    KY_DIST_SESSION_TYPE_ADD_OBJECT = 8,
    KY_DIST_SESSION_TYPE_OBJECT_UPDATED = 9,
    KY_DIST_SESSION_TYPE_UPDATE_OBJECT = 10,
    KY_DIST_SESSION_TYPE_OBJECT_REMOVED = 11,
    KY_DIST_SESSION_TYPE_REMOVE_OBJECT = 12,
    KY_DIST_SESSION_TYPE_ATTRIBUTES_REMOVED = 13,
    KY_DIST_SESSION_TYPE_REMOVE_ATTRIBUTES = 14,
    KY_DIST_SESSION_TYPE_REQUEST_OWNERSHIP = 15,
    KY_DIST_SESSION_TYPE_DROP_OWNERSHIP = 16,
    KY_DIST_SESSION_TYPE_OWNERSHIP_CHANGED = 17,
    KY_DIST_SESSION_TYPE_PULL_OWNERSHIP = 18,
    KY_DIST_SESSION_TYPE_SYNCHRONIZE_OBJECT = 19
};

KY_DIST_DECLARE_CLASS_POOL(kyDistSessionMessage)

/// The local record that passes between a session and its session server,
/// in both directions. Records come from the class pool
/// "kyDistSessionMessage". The object field holds the kyDistObject, or for
/// kind 0 the kyDistEvent; names are owned copies and may be absent.
class KYDISTRIBUTION_EXPORT kyDistSessionMessage : public kyMemBaseAlloc_kyDistSessionMessage
{
    KY_DIST_USE_CLASS_POOL(kyDistSessionMessage)

public:
    explicit kyDistSessionMessage(unsigned int kind = KY_DIST_SESSION_EVENT);
    ~kyDistSessionMessage();

    /// Makes the record as new of kind for another message: the object,
    /// event and transaction are released and every field reads as after
    /// construction, except that the names' and the client's text buffers
    /// stay for the next texts of their lengths (the client reads as
    /// before until it is set: a reused record's maker sets it).
    void reset(unsigned int kind);

    unsigned int getKind() const { return m_kind; }
    void setKind(unsigned int kind) { m_kind = kind; }

    /// The object of kinds 1 to 13 (null for kind 0 and when absent).
    kyDistObject* getObject() const;
    void setObject(kyDistObject* object);
    /// The event of kind 0 (null for other kinds and when absent).
    kyDistEvent* getEvent() const;
    void setEvent(kyDistEvent* event);

    kyDistTransaction* getTransaction() const { return m_transaction.get(); }
    void setTransaction(kyDistTransaction* transaction);

    /// Null when absent.
    const kyString* getObjectName() const { return m_hasObjectName ? &m_objectName : nullptr; }
    void setObjectName(const kyString& name);
    /// The attribute name of the ownership kinds; null when absent.
    const kyString* getExtraName() const { return m_hasExtraName ? &m_extraName : nullptr; }
    void setExtraName(const kyString& name);

    const kyDistClientID& getClient() const { return m_client; }
    /// A reused record mostly meets its last client again: a name with the
    /// same bytes is left as it is (an assignment copies them).
    void setClient(const kyDistClientID& client);

    /// Set by the session at the server when the request was applied and
    /// its result is to be broadcast.
    bool isApplied() const { return m_applied; }
    void setApplied(bool applied) { m_applied = applied; }
    bool hasPriority() const { return m_priority; }
    void setPriority(bool priority) { m_priority = priority; }
    /// Whether the session server engine's thread made the record and its
    /// contents (a received message): that thread deletes it, so that the
    /// memory goes back to the allocator arena it came from instead of
    /// taking that arena's lock from another thread.
    bool isEngineMade() const { return m_engineMade; }
    void setEngineMade(bool engineMade) { m_engineMade = engineMade; }
    /// The next record of a list of records waiting for their own thread to
    /// delete them (kyDistSessionServer's retired lists).
    kyDistSessionMessage* getNextRetired() const { return m_nextRetired; }
    void setNextRetired(kyDistSessionMessage* next) { m_nextRetired = next; }

    /// The session message type a kind travels as; 0 for kinds that are
    /// never sent (9, 14) and numbers outside 0 to 14.
    static unsigned char getSentType(unsigned int kind);
    /// Whether kind is a request made by the session's operations (2, 4, 6,
    /// 8, 10, 12, 13).
    static bool isRequestKind(unsigned int kind);
    /// The result kind of an accepted request (2 to 1, 4 to 3, 6 to 5, 8 to
    /// 7, 10, 12 and 13 to 11); other kinds answer themselves.
    static unsigned int getResultKind(unsigned int kind);
    /// "event", "object added", ... for messages and tests; "unknown" beyond 14.
    static const char* getKindName(unsigned int kind);

private:
    kyDistSessionMessage(const kyDistSessionMessage&) = delete;
    kyDistSessionMessage& operator=(const kyDistSessionMessage&) = delete;

    kyRefPointer<kyDistThreadSafeReference> m_object;
    kyRefPointer<kyDistTransaction> m_transaction;
    /// The names in the record itself (each with whether it is present):
    /// a message makes no allocation for a name beyond its text.
    kyString m_objectName;
    kyString m_extraName;
    bool m_hasObjectName;
    bool m_hasExtraName;
    kyDistClientID m_client;
    unsigned int m_kind;
    bool m_applied;
    bool m_priority;
    bool m_engineMade;
    kyDistSessionMessage* m_nextRetired;
};

#endif
