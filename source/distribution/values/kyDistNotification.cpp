/*
 * Manages what a queued notification owns or references: a set and client id it deletes, and an
 * object, session and spare entry it releases. A record can be filled, delivered, emptied by
 * clearForReuse and filled again, which saves allocations.
 */
#include "kyDistNotification.h"

#include "kyDistClientID.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistSession.h"

KY_DIST_DEFINE_CLASS_POOL(kyDistNotification);

kyDistNotification::kyDistNotification()
    : m_set(nullptr), m_kind(0), m_object(), m_session(), m_clientID(nullptr), m_spareData(nullptr),
      m_nextSpare(nullptr), m_highPriority(false), m_reusable(false)
{
}

kyDistNotification::kyDistNotification(unsigned int kind, kyDistThreadSafeReference* object)
    : m_set(nullptr), m_kind(kind), m_object(object), m_session(), m_clientID(nullptr), m_spareData(nullptr),
      m_nextSpare(nullptr), m_highPriority(false), m_reusable(false)
{
}

kyDistNotification::~kyDistNotification()
{
    delete m_set;
    m_set = nullptr;
    delete m_clientID;
    m_clientID = nullptr;
    // The spare is a counted entry, so its reference is given back instead of the entry being
    // deleted.
    if (m_spareData)
        m_spareData->unref();
    m_spareData = nullptr;
    m_session = nullptr;
    m_object = nullptr;
}

void kyDistNotification::setObject(kyDistThreadSafeReference* object)
{
    m_object = object;
}

void kyDistNotification::setSession(kyDistSession* session)
{
    m_session = session;
}

kyDistSession* kyDistNotification::getSession() const
{
    return m_session.get();
}

void kyDistNotification::setClientID(const kyDistClientID& client)
{
    // Copied before the old id is deleted, so client may be the stored id itself.
    kyDistClientID* copy = new kyDistClientID(client);
    delete m_clientID;
    m_clientID = copy;
}

void kyDistNotification::setNotificationSet(kyDistNotificationSet* set)
{
    // Without this test, passing the set already held would delete it and keep a dangling pointer.
    if (set == m_set)
        return;
    delete m_set;
    m_set = set;
}

void kyDistNotification::releaseReferences()
{
    m_session = nullptr;
    m_object = nullptr;
}

void kyDistNotification::clearForReuse(bool keepReferences)
{
    if (m_set) {
        // The usual update carries one value: its entry, once no other
        // client's set or callback holds it, serves the next one (the set's
        // reference moves to the record).
        kyDistNotificationData* first = m_set->getFirst();
        if (!m_spareData && first && first->getRef() == 1)
            m_spareData = m_set->takeFirstHeld();
        // Must follow the taking of the spare, as this releases the entries still in the set.
        m_set->clearForReuse();
    }
    delete m_clientID;
    m_clientID = nullptr;
    if (!keepReferences)
        releaseReferences();
    // m_reusable, the chain link and the reference epoch keep their values.
    m_kind = 0;
    m_highPriority = false;
}
