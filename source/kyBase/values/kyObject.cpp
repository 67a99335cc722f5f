/*
 * Keeps named user data on an object and reads or writes attribute values through it. The
 * dictionary exists only once something is added and is deleted when its last entry is removed, so
 * a null m_userData means no user data and is tested before each use. Copying, assignment and
 * setAttribute all enter data through addUserData, while the attribute functions see only the
 * first user data of a name. Hooks run before an entry goes in, after removeUserData has taken one
 * out, and before removeAllUserData detaches anything.
 */
#include "implementation/kySdkSender.h"
#include "kyObject.h"

#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kyUserDataAttributeContainer.h"
#include "kyUserDataDictionary.h"

#include <utility>

KY_DEFINE_TYPE(kyObject, kyUserData);

namespace {

/// The first user data of name as an attribute container; null when there
/// is none or it is of another class (then isOther is set).
kyUserDataAttributeContainer* containerOf(const kyObject& object, const kyString& name, bool* isOther = nullptr)
{
    kyUserData* data = object.getUserData(name);
    if (!data)
        return nullptr;
    // This check is what makes the cast below valid. The flag is only ever set to true, so the
    // caller has to start it at false.
    if (!data->isOfType(kyUserDataAttributeContainer::getClassType())) {
        if (isOther)
            *isOther = true;
        return nullptr;
    }
    return static_cast<kyUserDataAttributeContainer*>(data);
}

} // namespace

// m_userData must be null before the loop, since addUserData tests it. While this constructor
// runs, the virtual event call reaches kyObject's own empty version, so a subclass is not told
// about the copied entries.
kyObject::kyObject(const kyObject& other) : kyUserData(other), m_userData(nullptr)
{
    if (!other.m_userData)
        return;
    kyDictIterator<kyString, kyUserData> it(*other.m_userData);
    while (kyDictEntry<kyString, kyUserData>* entry = it.next())
        addUserData(entry->m_key, entry->m_item);
}

kyObject& kyObject::operator=(const kyObject& other)
{
    // Without this test, self-assignment would empty the object before its entries could be
    // copied.
    if (&other == this)
        return *this;
    kyUserData::operator=(other);
    removeAllUserData();
    if (other.m_userData) {
        kyDictIterator<kyString, kyUserData> it(*other.m_userData);
        while (kyDictEntry<kyString, kyUserData>* entry = it.next())
            addUserData(entry->m_key, entry->m_item);
    }
    return *this;
}

void kyObject::dropUserData()
{
    // Detached first, so that a detach hook that reaches this object finds
    // no dictionary in the middle of being emptied.
    kyUserDataDictionary* dictionary = m_userData;
    m_userData = nullptr;
    delete dictionary;
}

kyReference* kyObject::clone() const
{
    // A subclass that does not override this yields a plain kyObject, which registerFactoryObject
    // refuses because the types differ.
    return new kyObject(*this);
}

// --- User data ---------------------------------------------------------------------

void kyObject::addUserData(const kyString& name, kyUserData* data)
{
    // The entry holds a copy of the name in any case: made here, it moves in.
    addUserData(kyString(name), data);
}

void kyObject::addUserData(kyString&& name, kyUserData* data)
{
    if (!m_userData)
        m_userData = new kyUserDataDictionary(this);
    // Sent before the entry exists: a hook that looks up the name does not find this entry yet.
    onUserDataAttributeEvent(data, KY_DYNAMIC_TYPE_EVENT_ADD_USER_DATA, name);
    // The event may have changed the user data; make sure there is a dictionary.
    if (!m_userData)
        m_userData = new kyUserDataDictionary(this);
    // The name is moved only now, because the event above still had to read it.
    m_userData->enter(std::move(name), data);
}

kyUserData* kyObject::getUserData(const kyString& name, kyUserData* after) const
{
    return m_userData ? m_userData->find(name, after) : nullptr;
}

bool kyObject::existUserData(const kyString& name, kyUserData* data) const
{
    if (!m_userData)
        return false;
    if (!data)
        return m_userData->find(name) != nullptr;
    // A plain find would stop at the first entry: with X and Y both under "a", asking for Y must
    // still give true.
    return m_userData->containsEntry(name, data);
}

bool kyObject::removeUserData(const kyString& name, kyUserData* data)
{
    if (!m_userData)
        return false;
    if (!data) {
        // Resolved to a real pointer here, so that the hold, the removal and the event all concern
        // the same user data.
        data = m_userData->find(name);
        if (!data)
            return false;
    }
    // Held for the rest of the call: the detach may release the last other reference.
    kyRefPointer<kyUserData> hold(data);
    const bool removed = m_userData->remove(name, data) != nullptr;
    // The member is tested again because a detach hook that reaches this object may already have
    // dropped the dictionary.
    if (m_userData && m_userData->isEmpty()) {
        kyUserDataDictionary* dictionary = m_userData;
        m_userData = nullptr;
        delete dictionary;
    }
    // Comes last, so the hook sees the final state: after the only entry is removed, hasUserData
    // is already false.
    onUserDataAttributeEvent(data, KY_DYNAMIC_TYPE_EVENT_REMOVE_USER_DATA, name);
    return removed;
}

void kyObject::removeAllUserData()
{
    if (!m_userData)
        return;
    {
        // The inner block ends the iterator's life before its dictionary is deleted. All events go
        // out before this function detaches the first entry.
        kyDictIterator<kyString, kyUserData> it(*m_userData);
        while (kyDictEntry<kyString, kyUserData>* entry = it.next())
            onUserDataAttributeEvent(entry->m_item, KY_DYNAMIC_TYPE_EVENT_REMOVE_USER_DATA, entry->m_key);
    }
    kyUserDataDictionary* dictionary = m_userData;
    // Cleared before the delete, as in dropUserData: a nested call finds null and returns at once.
    m_userData = nullptr;
    delete dictionary;
}

bool kyObject::hasSameUserData(const kyObject* other) const
{
    const kyUserDataDictionary* mine = m_userData;
    const kyUserDataDictionary* theirs = other ? other->m_userData : nullptr;
    if (!mine && !theirs)
        return true;
    if (!mine || !theirs)
        return false;
    if (mine == theirs)
        return true;
    // The walk below visits only the names on this side, so an extra name on the other side has to
    // be caught here: one entry against two gives false.
    if (mine->getSize() != theirs->getSize())
        return false;
    kyDictIterator<kyString, kyUserData> it(*mine);
    while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
        kyUserData* match = other->getUserData(entry->m_key);
        if (!match || !match->isEqualTo(entry->m_item))
            return false;
    }
    return true;
}

void kyObject::onUserDataAttributeEvent(kyUserData* /*data*/, kyDynamicTypeEvent /*event*/, const kyString& /*name*/) {}

// --- Attributes -------------------------------------------------------------------

void kyObject::setAttribute(const kyString& userDataName, const kyString& attributeName, const kyDynamicType& value)
{
    kyUserData* data = getUserData(userDataName);
    if (!data) {
        kyUserDataAttributeContainer* container = new kyUserDataAttributeContainer;
        // Attached before the value is set, so that this object is also told about the first
        // attribute, after the event for the container itself.
        addUserData(userDataName, container);
        container->setAttribute(attributeName, value);
        return;
    }
    if (!data->isOfType(kyUserDataAttributeContainer::getClassType())) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Can not set Attribute '%s' in userdata '%s'",
                           attributeName, userDataName);
        return;
    }
    static_cast<kyUserDataAttributeContainer*>(data)->setAttribute(attributeName, value);
}

kyDynamicType kyObject::getAttribute(const kyString& userDataName, const kyString& attributeName) const
{
    bool isOther = false;
    kyUserDataAttributeContainer* container = containerOf(*this, userDataName, &isOther);
    if (container)
        return container->getAttribute(attributeName);
    // containerOf returns null in two cases; the flag tells a missing name, which is answered
    // quietly, from user data of another class, which is also warned about.
    if (!isOther)
        return kyDynamicTypeError("No userdata container");
    kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Can not get Attribute '%s' in userdata '%s'", attributeName,
                       userDataName);
    return kyDynamicTypeError("Faulty userdata container");
}

bool kyObject::hasAttribute(const kyString& userDataName, const kyString& attributeName) const
{
    kyUserDataAttributeContainer* container = containerOf(*this, userDataName);
    return container && container->hasAttribute(attributeName);
}

bool kyObject::removeAttribute(const kyString& userDataName, const kyString& attributeName)
{
    kyUserDataAttributeContainer* container = containerOf(*this, userDataName);
    return container && container->removeAttribute(attributeName);
}

void kyObject::removeAllAttributes(const kyString& userDataName)
{
    if (kyUserDataAttributeContainer* container = containerOf(*this, userDataName))
        container->removeAllAttributes();
}

unsigned int kyObject::getNumberOfAttributes(const kyString& userDataName) const
{
    kyUserDataAttributeContainer* container = containerOf(*this, userDataName);
    // 0 can mean no user data of that name, user data of another class, or an empty container;
    // existUserData tells the first case from the others.
    return container ? container->getNumberOfAttributes() : 0;
}
