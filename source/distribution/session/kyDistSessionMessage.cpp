/*
 * Holds the contents of one record passed between a session and its session server, and maps kind
 * numbers to sent types, results and names. One reference field stores either an object or an
 * event, and the record's kind decides which getter hands it out, so the kind must match the
 * setter that was used. Presence flags stand apart from the name texts, which lets a reused record
 * keep its buffers through reset. The static functions work from the kind number alone.
 */
#include "kyDistSessionMessage.h"

#include "kyDistEvent.h"
#include "kyDistObject.h"
#include "kyDistTransaction.h"

#include <cstring>

KY_DIST_DEFINE_CLASS_POOL(kyDistSessionMessage);

kyDistSessionMessage::kyDistSessionMessage(unsigned int kind)
    : m_hasObjectName(false), m_hasExtraName(false), m_kind(kind), m_applied(false), m_priority(false),
      m_engineMade(false), m_nextRetired(nullptr)
{
}

kyDistSessionMessage::~kyDistSessionMessage()
{
}

void kyDistSessionMessage::reset(unsigned int kind)
{
    m_object = nullptr;
    m_transaction = nullptr;
    // Clearing the flag is enough to hide the name from its getter. The old text stays behind, but
    // setObjectName compares against it only while the flag is set, so the next name is assigned
    // afresh.
    m_hasObjectName = false;
    m_hasExtraName = false;
    m_kind = kind;
    m_applied = false;
    m_priority = false;
    m_engineMade = false;
    // Only the link is dropped, not the record it points to: take a record off its list before
    // resetting it, or the rest of the list is lost.
    m_nextRetired = nullptr;
}

kyDistObject* kyDistSessionMessage::getObject() const
{
    // The kind guards the downcast, since static_cast checks nothing at run time and the field may
    // hold an event.
    if (m_kind == KY_DIST_SESSION_EVENT)
        return nullptr;
    return static_cast<kyDistObject*>(m_object.get());
}

void kyDistSessionMessage::setObject(kyDistObject* object)
{
    m_object = object;
}

kyDistEvent* kyDistSessionMessage::getEvent() const
{
    if (m_kind != KY_DIST_SESSION_EVENT)
        return nullptr;
    return static_cast<kyDistEvent*>(m_object.get());
}

void kyDistSessionMessage::setEvent(kyDistEvent* event)
{
    m_object = event;
}

void kyDistSessionMessage::setTransaction(kyDistTransaction* transaction)
{
    m_transaction = transaction;
}

namespace {

/// Whether two texts hold the same bytes, neither of them interned. Compared
/// as bytes: a received text's hash, which a string comparison would work
/// out first, is not needed.
bool samePlainBytes(const kyString& a, const kyString& b)
{
    // Lengths are compared first, so memcmp stays inside both texts, and two empty texts match
    // without reading a byte. An interned text on either side counts as different, which sends the
    // caller to a full assignment.
    return a.length() == b.length() && !a.isUnique() && !b.isUnique() &&
           (a.length() == 0 || std::memcmp(a.getString(), b.getString(), a.length()) == 0);
}

} // namespace

void kyDistSessionMessage::setClient(const kyDistClientID& client)
{
    // The same name can come with another instance, so the instance is still taken over when the
    // name is kept.
    if (samePlainBytes(m_client.getName(), client.getName()))
        m_client.setInstance(client.getInstance());
    else
        m_client = client;
}

void kyDistSessionMessage::setObjectName(const kyString& name)
{
    // A request made for the object keeps the name its result gives again.
    if (m_hasObjectName && samePlainBytes(m_objectName, name))
        return;
    m_objectName = name;
    m_hasObjectName = true;
}

void kyDistSessionMessage::setExtraName(const kyString& name)
{
    m_extraName = name;
    m_hasExtraName = true;
}

unsigned char kyDistSessionMessage::getSentType(unsigned int kind)
{
    // Indexed by kind, so the entries must follow the kind enum, whose order differs from that of
    // the types: kind 3 gives 11, while kind 5 gives 9.
    static const unsigned char types[KY_DIST_SESSION_KIND_COUNT] = {
        KY_DIST_SESSION_TYPE_EVENT,
        KY_DIST_SESSION_TYPE_OBJECT_ADDED,
        KY_DIST_SESSION_TYPE_ADD_OBJECT,
        KY_DIST_SESSION_TYPE_OBJECT_REMOVED,
        KY_DIST_SESSION_TYPE_REMOVE_OBJECT,
        KY_DIST_SESSION_TYPE_OBJECT_UPDATED,
        KY_DIST_SESSION_TYPE_UPDATE_OBJECT,
        KY_DIST_SESSION_TYPE_ATTRIBUTES_REMOVED,
        KY_DIST_SESSION_TYPE_REMOVE_ATTRIBUTES,
        0,
        KY_DIST_SESSION_TYPE_REQUEST_OWNERSHIP,
        KY_DIST_SESSION_TYPE_OWNERSHIP_CHANGED,
        KY_DIST_SESSION_TYPE_DROP_OWNERSHIP,
        KY_DIST_SESSION_TYPE_PULL_OWNERSHIP,
        0};
    return kind < KY_DIST_SESSION_KIND_COUNT ? types[kind] : 0;
}

bool kyDistSessionMessage::isRequestKind(unsigned int kind)
{
    // getResultKind lists the same requests; a new request kind belongs in both.
    switch (kind) {
    case KY_DIST_SESSION_ADD_OBJECT:
    case KY_DIST_SESSION_REMOVE_OBJECT:
    case KY_DIST_SESSION_UPDATE_OBJECT:
    case KY_DIST_SESSION_REMOVE_ATTRIBUTES:
    case KY_DIST_SESSION_REQUEST_OWNERSHIP:
    case KY_DIST_SESSION_DROP_OWNERSHIP:
    case KY_DIST_SESSION_PULL_OWNERSHIP:
        return true;
    default:
        return false;
    }
}

unsigned int kyDistSessionMessage::getResultKind(unsigned int kind)
{
    switch (kind) {
    case KY_DIST_SESSION_ADD_OBJECT:
        return KY_DIST_SESSION_OBJECT_ADDED;
    case KY_DIST_SESSION_REMOVE_OBJECT:
        return KY_DIST_SESSION_OBJECT_REMOVED;
    case KY_DIST_SESSION_UPDATE_OBJECT:
        return KY_DIST_SESSION_OBJECT_UPDATED;
    case KY_DIST_SESSION_REMOVE_ATTRIBUTES:
        return KY_DIST_SESSION_ATTRIBUTES_REMOVED;
    case KY_DIST_SESSION_REQUEST_OWNERSHIP:
    case KY_DIST_SESSION_DROP_OWNERSHIP:
    case KY_DIST_SESSION_PULL_OWNERSHIP:
        return KY_DIST_SESSION_OWNERSHIP_CHANGED;
    default:
        return kind;
    }
}

const char* kyDistSessionMessage::getKindName(unsigned int kind)
{
    // An entry left out here would be a null pointer, not "unknown", because the array's size is
    // fixed by the kind count.
    static const char* const names[KY_DIST_SESSION_KIND_COUNT] = {
        "event",
        "object added",
        "add object",
        "object removed",
        "remove object",
        "object updated",
        "update object",
        "attributes removed",
        "remove attributes",
        "object transferred",
        "request ownership",
        "ownership changed",
        "drop ownership",
        "pull ownership",
        "instance gone"};
    return kind < KY_DIST_SESSION_KIND_COUNT ? names[kind] : "unknown";
}
