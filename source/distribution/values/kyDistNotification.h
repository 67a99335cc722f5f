#ifndef KYDISTNOTIFICATION_H
#define KYDISTNOTIFICATION_H

#include "kyDistClassPool.h"
#include "kyDistNotificationData.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyRefPointer.h"

/// What a notification tells a client; the client dispatch hands each kind
/// to its own callback.
enum kyDistNotificationType : unsigned int {
    KY_DIST_NOTIFY_EVENT = 1,               ///< an event was delivered: object = the event
    KY_DIST_NOTIFY_NEW_OBJECT = 2,          ///< an object was added: object, session
    KY_DIST_NOTIFY_REMOVE_OBJECT = 3,       ///< an object was removed: object, session
    KY_DIST_NOTIFY_UPDATE_ATTRIBUTES = 4,   ///< values changed: set of the new values, object, session
    KY_DIST_NOTIFY_NEW_ATTRIBUTES = 5,      ///< attributes were added: set with their values, object, session
    KY_DIST_NOTIFY_REMOVE_ATTRIBUTES = 6,   ///< attributes were removed: set of them, object, session
    KY_DIST_NOTIFY_OWNERSHIP_REQUEST = 7,   ///< a client asks for ownership: set (first entry: the
                                            ///< attribute), object, session, client id of the asking client
    KY_DIST_NOTIFY_OWNERSHIP_GAINED = 8,    ///< ownership gained: set (first entry: the attribute), object, session
    KY_DIST_NOTIFY_OWNERSHIP_LOST = 9,      ///< ownership lost: set (first entry: the attribute), object, session
    KY_DIST_NOTIFY_NEW_SESSION = 10,        ///< a session was created: session
    KY_DIST_NOTIFY_REMOVE_SESSION = 11,     ///< a session was removed: session
    KY_DIST_NOTIFY_SYSTEM_SHUTDOWN = 12,    ///< the system shuts down
    KY_DIST_NOTIFY_DEBUG = 13,              ///< a debug report, with the client id
    KY_DIST_NOTIFY_INVOKE = 14,             ///< an invoke request: object = the invoke record
    KY_DIST_NOTIFY_SET_TICK_INTERVAL = 15,  ///< a new tick interval: object = an invoke record with id 1
};

KY_DIST_DECLARE_CLASS_POOL(kyDistNotification)

/// What the manager thread or a session has to tell a client, queued in the
/// client's notification queue and handed to one of its callbacks. One
/// record may be queued to several clients, each queue holding a reference;
/// the record, its set and its entries go with the last reference. Its
/// fields do not change once it is queued, so it takes no lock. Records
/// come from the class pool "kyDistNotification".
///
/// Library-internal: built by the manager thread, the sessions and the
/// client interface, read by the client dispatch.
class KYDISTRIBUTION_EXPORT kyDistNotification : public kyDistThreadSafeReference,
                                                 public kyMemBaseAlloc_kyDistNotification
{
    KY_DIST_USE_CLASS_POOL(kyDistNotification)

public:
    /// Kind unset (0), everything empty.
    kyDistNotification();
    /// The kind and the object (referenced; may be null); set, session and
    /// client id empty, not urgent.
    kyDistNotification(unsigned int kind, kyDistThreadSafeReference* object);
    /// Deletes the set (releasing its entries) and the client id, then
    /// releases the session and the object.
    ~kyDistNotification() override;

    void setNotificationType(unsigned int kind) { m_kind = kind; }
    unsigned int getNotificationType() const { return m_kind; }
    /// References the new object and releases the old one.
    void setObject(kyDistThreadSafeReference* object);
    kyDistThreadSafeReference* getObject() const { return m_object.get(); }
    /// References the new session and releases the old one.
    void setSession(kyDistSession* session);
    kyDistSession* getSession() const;
    /// Stores a copy of client (the notification owns it).
    void setClientID(const kyDistClientID& client);
    /// The stored client id, or null.
    const kyDistClientID* getClientID() const { return m_clientID; }
    /// The client's queue puts the notification at its front.
    void setHighPriority() { m_highPriority = true; }
    bool isHighPriority() const { return m_highPriority; }
    /// The attribute entries; the notification takes set over (deleting any
    /// set it held before).
    void setNotificationSet(kyDistNotificationSet* set);
    kyDistNotificationSet* getNotificationSet() const { return m_set; }

    /// Library-internal: marks a record its client takes back for reuse
    /// once delivered (the records of a client's pending values).
    void setReusable() { m_reusable = true; }
    bool isReusable() const { return m_reusable; }
    /// Library-internal, on the thread holding the only reference: releases
    /// the set's entries, the client id and, unless keepReferences, the
    /// object and the session, and clears the kind and the priority. The
    /// set stays, keeping its list nodes for the next entries. A kept object
    /// and session save the next value for them a reference count each; the
    /// client releases them (releaseReferences) when its references age.
    void clearForReuse(bool keepReferences = false);
    /// Library-internal: releases the object and the session.
    void releaseReferences();
    /// Library-internal: the client's reference age when the object and
    /// session were set (see kyDistClientInterface::releaseSpareReferences).
    void setReferenceEpoch(unsigned int epoch) { m_referenceEpoch = epoch; }
    unsigned int getReferenceEpoch() const { return m_referenceEpoch; }
    /// Library-internal: an entry kept by clearForReuse (the set's first,
    /// when the set held its only reference), handed out once with the
    /// record's reference, which the caller releases; null when none.
    kyDistNotificationData* takeSpareData()
    {
        kyDistNotificationData* spare = m_spareData;
        m_spareData = nullptr;
        return spare;
    }
    /// Library-internal: the link of a client's chains of records kept for
    /// reuse.
    void setNextSpare(kyDistNotification* next) { m_nextSpare = next; }
    kyDistNotification* getNextSpare() const { return m_nextSpare; }

private:
    kyDistNotification(const kyDistNotification&) = delete;
    kyDistNotification& operator=(const kyDistNotification&) = delete;

    kyDistNotificationSet* m_set;
    unsigned int m_kind;
    kyRefPointer<kyDistThreadSafeReference> m_object;
    kyRefPointer<kyDistSession> m_session;
    kyDistClientID* m_clientID;
    /// Holds the set's former reference to the entry.
    kyDistNotificationData* m_spareData;
    kyDistNotification* m_nextSpare;
    unsigned int m_referenceEpoch = 0;
    bool m_highPriority;
    bool m_reusable;
};

#endif
