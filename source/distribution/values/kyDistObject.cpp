/*
 * Keeps a named dictionary of attributes that its user edits while the object is free and that a
 * session takes over once m_session is set. The attribute setters lock, test m_session and refuse
 * when it is set; the session side uses addAttribute, detachAttribute and the subscriber calls,
 * which skip that test. The value getters go through findAttribute and copy the result out before
 * the lock is released. m_ownedCount follows the attributes' owner records, so an attribute has to
 * be detached whenever it leaves the dictionary, or the count would stay too high.
 */
#include "kyDistObject.h"

#include "kyBodyGuard.h"
#include "kyDistClientInterface.h"
#include "kyDistSession.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kySerializeAdapter.h"
#include "implementation/kyDistBytes.h"
#include "implementation/kyDistStoredForm.h"
#include "implementation/kyDistValueAccess.h"

KY_DEFINE_TYPE(kyDistObject, kyReference);

namespace {

constexpr unsigned int kObjectBuckets = 10;

typedef kyDictIterator<kyString, kyDistObjectAttribute> ObjectAttributeWalk;
typedef kyDictEntry<kyString, kyDistObjectAttribute> ObjectAttributeEntry;

/// Appends attribute to list, created at the first call.
void collect(kyList<kyDistObjectAttribute>*& list, kyDistObjectAttribute* attribute)
{
    if (!list)
        list = new kyList<kyDistObjectAttribute>();
    list->append(attribute);
}

} // namespace

kyDistObject::kyDistObject(const kyString& name)
    : m_attributes(kObjectBuckets, true), m_subscribers(), m_lock(true), m_name(name), m_session(nullptr),
      m_evaluationMark(0), m_ownedCount(0), m_previous(nullptr), m_next(nullptr)
{
    m_attributes.setNoCache(true);
}

// Each copy is built with this as its object, so later ownership changes lock and count here and
// not in other. Owners and subscribers stay behind, which is why m_ownedCount starts at 0.
kyDistObject::kyDistObject(const kyDistObject& other)
    : kyDistThreadSafeReference(other), m_attributes(other.m_attributes.getHashSize(), true), m_subscribers(),
      m_lock(true), m_name(other.m_name), m_session(nullptr), m_evaluationMark(0), m_ownedCount(0),
      m_previous(nullptr), m_next(nullptr)
{
    m_attributes.setNoCache(true);
    kyBodyGuard guard(other.m_lock);
    ObjectAttributeWalk walk(other.m_attributes);
    while (ObjectAttributeEntry* entry = walk.next()) {
        const kyDistObjectAttribute* source = entry->getItem();
        m_attributes.enter(source->getName(),
                           new kyDistObjectAttribute(source->getName(), source->getValue(), this));
    }
}

// For example, with a=1 and b=2 here and b=5 and c=3 in other, the result is a=1, b=5, c=3.
kyDistObject& kyDistObject::operator=(const kyDistObject& other)
{
    if (&other == this)
        return *this;
    // The other's attributes are copied under its lock first and set under
    // this object's lock afterwards, so that two objects assigned to each
    // other on two threads never wait for each other.
    kyList<kyDistAttribute> copies;
    {
        kyBodyGuard guard(other.m_lock);
        ObjectAttributeWalk walk(other.m_attributes);
        while (ObjectAttributeEntry* entry = walk.next())
            copies.append(new kyDistAttribute(entry->getItem()->getAttribute()));
    }
    {
        kyBodyGuard guard(m_lock);
        if (!m_session) {
            // setAttributeValue takes the lock again, which the recursive mutex allows; holding it
            // around the loop keeps a session from being set halfway through the copies.
            for (kyList<kyDistAttribute>::Node* node = copies.getFirstNode(); node; node = node->m_next)
                setAttributeValue(node->m_item->getName(), node->m_item->getValue());
        }
    }
    copies.clearAndDelete();
    return *this;
}

// The body runs before the members are destroyed, so m_lock is still usable when detach locks this
// object for an owned attribute.
kyDistObject::~kyDistObject()
{
    // Attributes that someone still holds forget this object.
    removeAllAttributes();
}

kyReference* kyDistObject::clone() const
{
    return new kyDistObject(*this);
}

bool kyDistObject::setName(const kyString& name)
{
    if (m_session)
        return false;
    m_name = name;
    return true;
}

bool kyDistObject::inSession() const
{
    return m_session != nullptr;
}

kyRefPointer<kyDistSession> kyDistObject::getSession() const
{
    // The reference is taken before the guard goes, so detachFromSession cannot clear the link
    // between reading it and holding the session.
    kyBodyGuard guard(m_lock);
    return kyRefPointer<kyDistSession>(m_session);
}

// Detaching comes first because clear drops the dictionary's references and may destroy
// attributes. Each detach of an owned attribute also lowers m_ownedCount, which the attribute's
// destructor does not do.
void kyDistObject::removeAllAttributes()
{
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next())
        entry->getItem()->detach();
    m_attributes.clear();
}

void kyDistObject::clear()
{
    kyBodyGuard guard(m_lock);
    if (m_session)
        return;
    removeAllAttributes();
}

bool kyDistObject::hasAttribute(const kyString& name) const
{
    kyBodyGuard guard(m_lock);
    return findAttribute(name) != nullptr;
}

unsigned int kyDistObject::getNumberOfAttributes() const
{
    kyBodyGuard guard(m_lock);
    return m_attributes.getSize();
}

bool kyDistObject::setAttributeValue(const kyString& name, const kyDynamicType& value)
{
    kyBodyGuard guard(m_lock);
    // Tested under the lock that setSession also takes, so the object cannot enter a session
    // between this test and the change.
    if (m_session)
        return false;
    if (kyDistObjectAttribute* attribute = findAttribute(name))
        attribute->setValue(value);
    else
        m_attributes.enter(name, new kyDistObjectAttribute(name, value, this));
    return true;
}

bool kyDistObject::removeAttribute(const kyString& name)
{
    kyBodyGuard guard(m_lock);
    if (m_session)
        return false;
    return detachAttribute(name);
}

// The pointer leads into the attribute itself and stays good only while nothing replaces or
// removes it, so callers copy from it before they give up the lock.
const kyDynamicType* kyDistObject::valueOf(const kyString& name) const
{
    const kyDistObjectAttribute* attribute = findAttribute(name);
    return attribute ? &attribute->getValue() : nullptr;
}

kyDynamicType kyDistObject::getAttributeValue(const kyString& name) const
{
    kyBodyGuard guard(m_lock);
    const kyDynamicType* value = valueOf(name);
    // The returned copy is built before the guard's destructor runs, so it is complete before
    // another thread can take the lock.
    return value ? *value : kyDynamicType();
}

bool kyDistObject::getAttributeValue(const kyString& name, kyDynamicType& value) const
{
    kyBodyGuard guard(m_lock);
    return kyDistValueAccess::value(valueOf(name), value);
}

double kyDistObject::getAttributeNumber(const kyString& name) const
{
    kyBodyGuard guard(m_lock);
    return kyDistValueAccess::numberOr0(valueOf(name));
}

bool kyDistObject::getAttributeNumber(const kyString& name, double& number) const
{
    kyBodyGuard guard(m_lock);
    return kyDistValueAccess::number(valueOf(name), number);
}

kyString kyDistObject::getAttributeString(const kyString& name) const
{
    kyBodyGuard guard(m_lock);
    return kyDistValueAccess::textOrEmpty(valueOf(name));
}

bool kyDistObject::getAttributeString(const kyString& name, kyString& text) const
{
    kyBodyGuard guard(m_lock);
    return kyDistValueAccess::text(valueOf(name), text);
}

kyGUID kyDistObject::getAttributeGuid(const kyString& name) const
{
    kyBodyGuard guard(m_lock);
    return kyDistValueAccess::guidOrNull(valueOf(name));
}

bool kyDistObject::getAttributeGuid(const kyString& name, kyGUID& guid) const
{
    kyBodyGuard guard(m_lock);
    return kyDistValueAccess::guid(valueOf(name), guid);
}

kyDistClientID kyDistObject::getOwnerOf(const kyString& name) const
{
    kyBodyGuard guard(m_lock);
    const kyDistObjectAttribute* attribute = findAttribute(name);
    return attribute ? attribute->getOwner() : kyDistClientID();
}

bool kyDistObject::isOwnerOf(const kyString& name, const kyDistClientID& client) const
{
    kyBodyGuard guard(m_lock);
    const kyDistObjectAttribute* attribute = findAttribute(name);
    return attribute && attribute->isOwner(client);
}

bool kyDistObject::store(kySerializeAdapter* adapter) const
{
    kyBodyGuard guard(m_lock);
    // Too many attributes are caught before the name is written: with 65,536 of them writeCount
    // reports the error and the adapter receives no partial object.
    if (m_attributes.getSize() > kyDistStoredForm::MAX_COUNT)
        return kyDistStoredForm::writeCount(adapter, m_attributes.getSize(), "attributes");
    kyDistBytes::writeName(adapter, m_name);
    kyDistStoredForm::writeCount(adapter, m_attributes.getSize(), "attributes");
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next()) {
        if (!entry->getItem()->store(adapter))
            return false;
    }
    return !adapter->hasError();
}

bool kyDistObject::restore(kySerializeAdapter* adapter)
{
    kyBodyGuard guard(m_lock);
    if (m_session)
        return false;
    // The old content goes before anything is read, so a failed restore does not bring it back.
    removeAllAttributes();
    return kyDistStoredForm::guarded(adapter, [&] {
        kyDistBytes::readName(adapter, m_name);
        unsigned int count = 0;
        if (!kyDistStoredForm::readCount(adapter, kyDistStoredForm::MIN_ATTRIBUTE_BYTES, "attributes", count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            // Passing this lets owners read from the stream count in m_ownedCount at once. The ref
            // pointer frees an attribute that fails; one that succeeds lives on through the
            // dictionary's own reference.
            kyRefPointer<kyDistObjectAttribute> attribute(new kyDistObjectAttribute(this));
            if (!attribute->restore(adapter)) {
                // Owners it gained while reading leave the count again.
                attribute->detach();
                return;
            }
            m_attributes.enter(attribute->getName(), attribute.get());
        }
    });
}

kyDynamicType kyDistObject::asContainerValue() const
{
    kyDynamicTypeContainer container;
    container.setAttribute(kyString("Name"), kyDynamicType(m_name));
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next())
        container.setAttribute(entry->getItem()->getName(), entry->getItem()->getValue());
    return kyDynamicTypeCustom<kyDynamicTypeContainer>(container);
}

kyString kyDistObject::asJSON() const
{
    return asContainerValue().asJSON();
}

kyString kyDistObject::asString() const
{
    return asContainerValue().asString(0, 1, kyString(getTypeName()));
}

kyDistObjectAttribute* kyDistObject::findAttribute(const kyString& name) const
{
    // The dictionary keeps no last-found cache, so a look-up writes nothing:
    // the manager thread looks up without the lock while application
    // threads read under it.
    return const_cast<AttributeDictionary&>(m_attributes).find(name);
}

void kyDistObject::addAttribute(kyDistObjectAttribute* attribute)
{
    if (!attribute)
        return;
    kyBodyGuard guard(m_lock);
    m_attributes.enter(attribute->getName(), attribute);
}

bool kyDistObject::detachAttribute(const kyString& name)
{
    kyBodyGuard guard(m_lock);
    kyDistObjectAttribute* attribute = findAttribute(name);
    if (!attribute)
        return false;
    // Held across the removal, which drops the dictionary's reference.
    kyRefPointer<kyDistObjectAttribute> held(attribute);
    m_attributes.remove(name, attribute);
    attribute->detach();
    return true;
}

bool kyDistObject::canChangeAttribute(const kyString& name, const kyDistClientID& client) const
{
    const kyDistObjectAttribute* attribute = findAttribute(name);
    return !attribute || attribute->canChange(client);
}

// The contains test keeps a client in the list at most once, so the single remove in unsubscribe
// is enough to take it out.
bool kyDistObject::subscribe(kyDistClientInterface* client)
{
    if (!client || m_subscribers.contains(client))
        return false;
    m_subscribers.append(client);
    return true;
}

bool kyDistObject::unsubscribe(kyDistClientInterface* client)
{
    return client && m_subscribers.remove(client) != nullptr;
}

bool kyDistObject::subscribeAttribute(const kyString& name, kyDistClientInterface* client)
{
    kyDistObjectAttribute* attribute = findAttribute(name);
    return attribute && attribute->subscribe(client);
}

bool kyDistObject::unsubscribeAttribute(const kyString& name, kyDistClientInterface* client)
{
    kyDistObjectAttribute* attribute = findAttribute(name);
    return attribute && attribute->unsubscribe(client);
}

bool kyDistObject::unsubscribeClient(kyDistClientInterface* client)
{
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next())
        entry->getItem()->unsubscribe(client);
    return unsubscribe(client);
}

kyList<kyDistObjectAttribute>* kyDistObject::removeClient(kyDistClientInterface* client)
{
    kyList<kyDistObjectAttribute>* owned = nullptr;
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next()) {
        // True means the client owned the attribute before the call. By now it may belong to the
        // next waiting client or to nobody, which getOwner on the listed attribute tells.
        if (entry->getItem()->removeClient(client))
            collect(owned, entry->getItem());
    }
    unsubscribe(client);
    return owned;
}

kyList<kyDistObjectAttribute>* kyDistObject::getClientAttributes(kyDistClientInterface* client) const
{
    // Waiting clients exist only inside an owner record, so a count of 0 rules out requests as
    // well as owners and saves the walk.
    if (m_ownedCount == 0 || !client)
        return nullptr;
    const kyDistClientID& id = client->getID();
    kyList<kyDistObjectAttribute>* found = nullptr;
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next()) {
        kyDistObjectAttribute* attribute = entry->getItem();
        if (attribute->isOwner(id) || attribute->hasOwnershipRequest(id))
            collect(found, attribute);
    }
    return found;
}

// Say A of the lost instance owns an attribute, and B of the same instance and C of another wait:
// B is dropped, A released, and C becomes owner, so the attribute is listed. If only a waiting
// client is lost, the owner stays and the attribute is not listed.
kyList<kyDistObjectAttribute>* kyDistObject::dropInstance(const kyDistInstanceID& instance)
{
    if (m_ownedCount == 0)
        return nullptr;
    kyList<kyDistObjectAttribute>* changed = nullptr;
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next()) {
        kyDistObjectAttribute* attribute = entry->getItem();
        if (!attribute->hasOwner())
            continue;
        // A copy, because getOwner returns a reference into the record that a hand-over overwrites
        // in place; through the reference old and new owner would compare equal.
        const kyDistClientID previous = attribute->getOwner();
        attribute->dropInstance(instance);
        if (!attribute->hasOwner() || attribute->getOwner() != previous)
            collect(changed, attribute);
    }
    return changed;
}

void kyDistObject::detachFromSession()
{
    ObjectAttributeWalk walk(m_attributes);
    while (ObjectAttributeEntry* entry = walk.next())
        entry->getItem()->clearSubscribers();
    m_subscribers.clear();
    // The link is cleared last, so the setters keep refusing until the subscriber lists are empty.
    // The lock covers just this write, which getSession reads under it.
    kyBodyGuard guard(m_lock);
    m_session = nullptr;
}

void kyDistObject::setSession(kyDistSession* session)
{
    kyBodyGuard guard(m_lock);
    m_session = session;
}

void kyDistObject::decrementOwnedCount()
{
    if (m_ownedCount)
        --m_ownedCount;
}

// Unlinking B from A, B, C leaves A pointing on to C and C back to A; at either end the missing
// neighbour is skipped. Both links of B must be read before they are cleared.
void kyDistObject::unlinkFromSessionChain()
{
    if (m_next)
        m_next->m_previous = m_previous;
    if (m_previous)
        m_previous->m_next = m_next;
    m_previous = nullptr;
    m_next = nullptr;
}
