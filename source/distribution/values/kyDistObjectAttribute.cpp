/*
 * Holds one attribute of a distributed object: name and value, value subscribers, and an owner
 * record that exists only while somebody owns it. requestOwnership queues behind the owner,
 * releaseOwnership hands over to the first waiting client, and pullOwnership jumps the queue.
 * These calls change the owner record under the owning object's lock, whereas the look-ups take
 * none. The object's owned count goes up when a record is created and down when releaseOwnership
 * or detach deletes it, so hand-overs leave it alone.
 */
#include "kyDistObjectAttribute.h"

#include "kyDistClientInterface.h"
#include "kyDistObject.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "implementation/kyDistBytes.h"
#include "implementation/kyDistStoredForm.h"

/// The owner and the clients waiting for ownership, in arrival order. The
/// record owns the waiting entries; a client is in the queue at most once
/// and never equals the owner.
class kyDistObjectAttribute::OwnerRecord
{
public:
    explicit OwnerRecord(const kyDistClientID& owner) : m_owner(owner), m_waiting() {}
    ~OwnerRecord() { m_waiting.clearAndDelete(); }

    kyDistClientID m_owner;
    kyList<kyDistClientID> m_waiting;
};

namespace {

/// The answer of getOwner without owner; built once and never destroyed, so
/// that it stays valid in static destructors.
const kyDistClientID& nullOwner()
{
    static const kyDistClientID* const id = new kyDistClientID();
    return *id;
}

/// Holds an object's lock for a scope; nothing for a null object. The object
/// is the one given, even when the attribute leaves it meanwhile.
class ObjectAttributeLock
{
public:
    explicit ObjectAttributeLock(kyDistObject* object) : m_object(object)
    {
        if (m_object)
            m_object->lock();
    }
    ~ObjectAttributeLock()
    {
        if (m_object)
            m_object->unLock();
    }
    ObjectAttributeLock(const ObjectAttributeLock&) = delete;
    ObjectAttributeLock& operator=(const ObjectAttributeLock&) = delete;

private:
    kyDistObject* m_object;
};

// Name first, then eight bytes: process id in bytes 0 to 3, machine id in bytes 4 to 7. restore
// reads them in this order.
void writeOwnerEntry(kySerializeAdapter* adapter, const kyDistClientID& client)
{
    kyDistBytes::writeName(adapter, client.getName());
    unsigned char ids[8];
    kyDistBytes::putU32(ids, client.getInstance().getProcessID());
    kyDistBytes::putU32(ids + 4, client.getInstance().getMachineID());
    adapter->write(ids, 8);
}

} // namespace

kyDistObjectAttribute::kyDistObjectAttribute(kyDistObject* object)
    : m_subscribers(), m_owner(nullptr), m_object(object), m_attribute()
{
}

kyDistObjectAttribute::kyDistObjectAttribute(const kyDistObjectAttribute& other)
    : kyDistThreadSafeReference(other), m_subscribers(), m_owner(nullptr), m_object(nullptr),
      m_attribute(other.m_attribute)
{
}

kyDistObjectAttribute::kyDistObjectAttribute(const kyString& name, const kyDynamicType& value, kyDistObject* object)
    : m_subscribers(), m_owner(nullptr), m_object(object), m_attribute(name, value)
{
}

kyDistObjectAttribute::kyDistObjectAttribute(const kyString& name, kyDistObject* object)
    : m_subscribers(), m_owner(nullptr), m_object(object), m_attribute(name)
{
}

// Leaves the object's owned count alone, so the object has to call detach before it drops an owned
// attribute.
kyDistObjectAttribute::~kyDistObjectAttribute()
{
    m_object = nullptr;
    delete m_owner;
    m_owner = nullptr;
}

kyReference* kyDistObjectAttribute::clone() const
{
    return new kyDistObjectAttribute(*this);
}

const kyDistClientID& kyDistObjectAttribute::getOwner() const
{
    return m_owner ? m_owner->m_owner : nullOwner();
}

bool kyDistObjectAttribute::isOwner(const kyDistClientID& client) const
{
    return m_owner && m_owner->m_owner == client;
}

bool kyDistObjectAttribute::canChange(const kyDistClientID& client) const
{
    return !m_owner || m_owner->m_owner == client;
}

// Hands out the queue's own entry, so that callers can remove it by pointer and then delete it.
kyDistClientID* kyDistObjectAttribute::findRequest(const kyDistClientID& client) const
{
    if (!m_owner)
        return nullptr;
    for (kyList<kyDistClientID>::Node* node = m_owner->m_waiting.getFirstNode(); node; node = node->m_next) {
        if (node->m_item && *node->m_item == client)
            return node->m_item;
    }
    return nullptr;
}

bool kyDistObjectAttribute::hasOwnershipRequest(const kyDistClientID& client) const
{
    return findRequest(client) != nullptr;
}

kyList<kyDistClientID>* kyDistObjectAttribute::getOwnershipRequests() const
{
    return m_owner ? &m_owner->m_waiting : nullptr;
}

// Expects no existing record: a second one would leak the first and count the attribute twice.
void kyDistObjectAttribute::createOwner(const kyDistClientID& client)
{
    ObjectAttributeLock lock(m_object);
    m_owner = new OwnerRecord(client);
    if (m_object)
        m_object->incrementOwnedCount();
}

// The returned owner tells the caller whether the request won. If A asks first and then B twice,
// the answers are A, A, A and the queue holds B once.
const kyDistClientID& kyDistObjectAttribute::requestOwnership(const kyDistClientID& client)
{
    // A null client id names nobody: it neither owns nor waits.
    if (client.isNull())
        return getOwner();
    if (!m_owner) {
        createOwner(client);
        return m_owner->m_owner;
    }
    if (m_owner->m_owner == client || findRequest(client))
        return m_owner->m_owner;
    ObjectAttributeLock lock(m_object);
    m_owner->m_waiting.append(new kyDistClientID(client));
    return m_owner->m_owner;
}

void kyDistObjectAttribute::pullOwnership(const kyDistClientID& client)
{
    if (!m_owner) {
        if (!client.isNull())
            createOwner(client);
        return;
    }
    // The old owner is not queued again: with owner A and B, C waiting, a pull by C makes C the
    // owner, leaves B waiting and drops A.
    if (kyDistClientID* entry = findRequest(client)) {
        ObjectAttributeLock lock(m_object);
        m_owner->m_waiting.remove(entry);
        delete entry;
        m_owner->m_owner = client;
        return;
    }
    if (client.isNull()) {
        // Each round promotes the next waiting client until none is left and the record is
        // deleted; with owner A and B, C waiting that takes three rounds.
        while (m_owner)
            releaseOwnership();
        return;
    }
    ObjectAttributeLock lock(m_object);
    // The attribute had an owner before and has one after, so the owned count stays.
    m_owner->m_owner = client;
}

void kyDistObjectAttribute::releaseOwnership()
{
    if (!m_owner)
        return;
    kyDistObject* object = m_object;
    ObjectAttributeLock lock(object);
    if (kyDistClientID* next = m_owner->m_waiting.removeFirst()) {
        m_owner->m_owner = *next;
        delete next;
        return;
    }
    delete m_owner;
    m_owner = nullptr;
    if (object)
        object->decrementOwnedCount();
}

bool kyDistObjectAttribute::dropOwnershipRequest(const kyDistClientID& client)
{
    kyDistClientID* entry = findRequest(client);
    if (!entry)
        return false;
    ObjectAttributeLock lock(m_object);
    m_owner->m_waiting.remove(entry);
    delete entry;
    return true;
}

void kyDistObjectAttribute::dropInstance(const kyDistInstanceID& instance)
{
    if (!m_owner)
        return;
    kyList<kyDistClientID>& waiting = m_owner->m_waiting;
    kyList<kyDistClientID>::Node* previous = nullptr;
    for (kyList<kyDistClientID>::Node* node = waiting.getFirstNode(); node;) {
        kyDistClientID* entry = node->m_item;
        if (entry && entry->getInstance() == instance) {
            // The step forward comes before the removal, which takes the node out of the list.
            // previous stays put, and while it is null removeAfter takes the first node.
            node = node->m_next;
            ObjectAttributeLock lock(m_object);
            waiting.removeAfter(previous);
            delete entry;
            continue;
        }
        previous = node;
        node = node->m_next;
    }
    // Checked after the queue is purged, so that releaseOwnership cannot promote a waiting client
    // of the same lost instance.
    if (m_owner->m_owner.getInstance() == instance)
        releaseOwnership();
}

bool kyDistObjectAttribute::removeClient(kyDistClientInterface* client)
{
    if (!client)
        return false;
    unsubscribe(client);
    if (!m_owner)
        return false;
    const kyDistClientID& id = client->getID();
    dropOwnershipRequest(id);
    if (m_owner->m_owner != id)
        return false;
    releaseOwnership();
    // True even when a waiting client has taken over: it reports that client was the owner until
    // now.
    return true;
}

void kyDistObjectAttribute::deleteRequests()
{
    while (kyDistClientID* entry = m_owner->m_waiting.removeFirst())
        delete entry;
}

// Without deletion the entries are merely unlinked, and whoever took their pointers has to delete
// them. The owner remains in both cases.
void kyDistObjectAttribute::clearOwnershipRequests(bool deleteEntries)
{
    if (!m_owner)
        return;
    ObjectAttributeLock lock(m_object);
    if (deleteEntries)
        deleteRequests();
    else
        m_owner->m_waiting.clear();
}

// Drops the owner and all waiting clients together instead of handing over, so the count falls by
// one however long the queue is.
void kyDistObjectAttribute::detach()
{
    kyDistObject* object = m_object;
    if (m_owner) {
        ObjectAttributeLock lock(object);
        delete m_owner;
        m_owner = nullptr;
        if (object)
            object->decrementOwnedCount();
    }
    m_object = nullptr;
}

bool kyDistObjectAttribute::subscribe(kyDistClientInterface* client)
{
    if (!client || m_subscribers.contains(client))
        return false;
    m_subscribers.append(client);
    return true;
}

bool kyDistObjectAttribute::unsubscribe(kyDistClientInterface* client)
{
    return client && m_subscribers.remove(client) != nullptr;
}

void kyDistObjectAttribute::clearSubscribers()
{
    m_subscribers.clear();
}

bool kyDistObjectAttribute::store(kySerializeAdapter* adapter) const
{
    if (!m_attribute.store(adapter))
        return false;
    if (!m_owner)
        return kyDistStoredForm::writeCount(adapter, 0, "owners") && !adapter->hasError();
    // The owner counts as one entry and is written first: one owner with two waiting clients gives
    // a count of 3.
    if (!kyDistStoredForm::writeCount(adapter, 1u + m_owner->m_waiting.getSize(), "owners"))
        return false;
    writeOwnerEntry(adapter, m_owner->m_owner);
    for (kyList<kyDistClientID>::Node* node = m_owner->m_waiting.getFirstNode(); node; node = node->m_next)
        writeOwnerEntry(adapter, *node->m_item);
    return !adapter->hasError();
}

bool kyDistObjectAttribute::restore(kySerializeAdapter* adapter)
{
    return kyDistStoredForm::guarded(adapter, [&] {
        if (!m_attribute.restore(adapter))
            return;
        unsigned int count = 0;
        if (!kyDistStoredForm::readCount(adapter, kyDistStoredForm::MIN_OWNER_BYTES, "owners", count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            kyString name;
            kyDistBytes::readName(adapter, name);
            kySerializeBinary<unsigned int> processID(true);
            kySerializeBinary<unsigned int> machineID(true);
            processID.read(adapter);
            machineID.read(adapter);
            // Replaying the entries as requests rebuilds the record: the first usable id becomes
            // owner, the rest wait in order, and null or repeated ids are passed over. Stored A,
            // B, A gives owner A with B waiting. This supposes an attribute without owner; an
            // existing one would keep its place.
            requestOwnership(kyDistClientID(name, processID.m_value, machineID.m_value));
        }
    });
}
