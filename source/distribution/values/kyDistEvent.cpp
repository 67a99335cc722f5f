/*
 * Keeps an event's named values in an owning dictionary and lets them be changed only while
 * m_session is null. The members that change attributes or the destination test that pointer first
 * and take no lock, so the session must be set after the last write. Typed reads run from
 * findAttribute through valueOf to kyDistValueAccess, where a null pointer stands for a missing
 * name. store and restore carry the attributes alone, and both text forms are made from a
 * temporary container value.
 */
#include "kyDistEvent.h"

#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kySerializeAdapter.h"
#include "implementation/kyDistStoredForm.h"
#include "implementation/kyDistValueAccess.h"

KY_DEFINE_TYPE(kyDistEvent, kyReference);
KY_DIST_DEFINE_CLASS_POOL(kyDistEvent);

namespace {

constexpr unsigned int kEventBuckets = 10;

typedef kyDictIterator<kyString, kyDistEventAttribute> EventWalk;
typedef kyDictEntry<kyString, kyDistEventAttribute> EventEntry;

} // namespace

kyDistEvent::kyDistEvent()
    : m_destination(), m_source(), m_attributes(kEventBuckets, true), m_session(nullptr), m_highPriority(0)
{
}

kyDistEvent::kyDistEvent(const kyDistEvent& other)
    : kyDistThreadSafeReference(other), kyMemBaseAlloc_kyDistEvent(), m_destination(), m_source(),
      m_attributes(kEventBuckets, false), m_session(nullptr), m_highPriority(other.m_highPriority)
{
    // Entries go in under their own keys without a lookup, so a name that other holds twice, as
    // restore can leave it, is held twice here as well. Each attribute is a new object, because
    // both dictionaries own their elements.
    EventWalk walk(other.m_attributes);
    while (EventEntry* entry = walk.next())
        m_attributes.enter(entry->getKey(), new kyDistEventAttribute(*entry->getItem()));
}

kyDistEvent& kyDistEvent::operator=(const kyDistEvent& other)
{
    if (&other == this || m_session)
        return *this;
    // Merges by name: a=1, b=2 assigned from a=5, c=3 ends as a=5, b=2, c=3. A name held twice in
    // other sets the same entry twice, so the later one in the walk wins.
    EventWalk walk(other.m_attributes);
    while (EventEntry* entry = walk.next())
        setAttributeValue(entry->getItem()->getAttribute().getName(), entry->getItem()->getAttribute().getValue());
    return *this;
}

kyDistEvent::~kyDistEvent()
{
}

kyReference* kyDistEvent::clone() const
{
    return new kyDistEvent(*this);
}

kyDistEventAttribute* kyDistEvent::findAttribute(const kyString& name) const
{
    // The cast lets a const method return a changeable entry, which setAttributeValue needs to
    // write in place.
    return const_cast<AttributeDictionary&>(m_attributes).find(name);
}

bool kyDistEvent::setAttributeValue(const kyString& name, const kyDynamicType& value)
{
    if (m_session)
        return false;
    // An existing entry is changed in place, so the attribute count stays the same; a new one
    // belongs to the dictionary once entered.
    if (kyDistEventAttribute* attribute = findAttribute(name))
        attribute->getAttribute().setValue(value);
    else
        m_attributes.enter(name, new kyDistEventAttribute(name, value));
    return true;
}

bool kyDistEvent::removeAttribute(const kyString& name)
{
    if (m_session)
        return false;
    // erase is given the entry found as well as the name; for a missing name that entry is null.
    return m_attributes.erase(name, findAttribute(name));
}

void kyDistEvent::clear()
{
    if (!m_session)
        m_attributes.clear();
}

bool kyDistEvent::hasAttribute(const kyString& name) const
{
    return findAttribute(name) != nullptr;
}

const kyDynamicType* kyDistEvent::valueOf(const kyString& name) const
{
    // The pointer returned leads into the dictionary's own element, so it must not be used after
    // that attribute is removed or the event cleared.
    const kyDistEventAttribute* attribute = findAttribute(name);
    return attribute ? &attribute->getAttribute().getValue() : nullptr;
}

bool kyDistEvent::getAttributeValue(const kyString& name, kyDynamicType& value) const
{
    return kyDistValueAccess::value(valueOf(name), value);
}

const kyDynamicType& kyDistEvent::getAttributeValue(const kyString& name) const
{
    const kyDynamicType* value = valueOf(name);
    return value ? *value : kyDistValueAccess::missingValue();
}

bool kyDistEvent::getAttributeNumber(const kyString& name, double& number) const
{
    return kyDistValueAccess::number(valueOf(name), number);
}

double kyDistEvent::getAttributeNumber(const kyString& name) const
{
    return kyDistValueAccess::numberOr0(valueOf(name));
}

bool kyDistEvent::getAttributeString(const kyString& name, kyString& text) const
{
    return kyDistValueAccess::text(valueOf(name), text);
}

kyString kyDistEvent::getAttributeString(const kyString& name) const
{
    return kyDistValueAccess::textOrEmpty(valueOf(name));
}

bool kyDistEvent::getAttributeGuid(const kyString& name, kyGUID& guid) const
{
    return kyDistValueAccess::guid(valueOf(name), guid);
}

kyGUID kyDistEvent::getAttributeGuid(const kyString& name) const
{
    return kyDistValueAccess::guidOrNull(valueOf(name));
}

void kyDistEvent::setDestination(const kyDistInstanceID& id)
{
    if (!m_session)
        m_destination = id;
}

unsigned int kyDistEvent::getDataSize() const
{
    // Starts with the 2 bytes of the count: an empty event gives 2, and attributes of 20 and 30
    // bytes give 52.
    unsigned int size = 2;
    EventWalk walk(m_attributes);
    while (EventEntry* entry = walk.next())
        size += entry->getItem()->getAttribute().getDataSize();
    return size;
}

bool kyDistEvent::store(kySerializeAdapter* adapter) const
{
    if (!kyDistStoredForm::writeCount(adapter, m_attributes.getSize(), "attributes"))
        return false;
    EventWalk walk(m_attributes);
    while (EventEntry* entry = walk.next()) {
        // The count is already written here, so a failure leaves an incomplete stored form in the
        // adapter.
        if (!entry->getItem()->store(adapter))
            return false;
    }
    return true;
}

bool kyDistEvent::restore(kySerializeAdapter* adapter)
{
    if (m_session)
        return false;
    // Cleared before anything is read, so even a failure at the count loses the former attributes.
    m_attributes.clear();
    return kyDistStoredForm::guarded(adapter, [&] {
        unsigned int count = 0;
        // Checked before any attribute is created: at 2 bytes each, a count of 10 is refused with
        // 19 bytes left.
        if (!kyDistStoredForm::readCount(adapter, kyDistStoredForm::MIN_ATTRIBUTE_BYTES, "attributes", count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            kyDistEventAttribute* attribute = new kyDistEventAttribute();
            // The attribute is not in the dictionary yet, so it has to be deleted here on failure.
            if (!attribute->restore(adapter)) {
                delete attribute;
                return;
            }
            // Entered only now because the key is the name just read; from here on the dictionary
            // owns the attribute.
            m_attributes.enter(attribute->getAttribute().getName(), attribute);
        }
    });
}

kyDynamicType kyDistEvent::asContainerValue() const
{
    kyDynamicTypeContainer container(1);
    EventWalk walk(m_attributes);
    while (EventEntry* entry = walk.next())
        container.setAttribute(entry->getItem()->getAttribute().getName(), entry->getItem()->getAttribute().getValue());
    return kyDynamicTypeCustom<kyDynamicTypeContainer>(container);
}

kyString kyDistEvent::asJSON() const
{
    return asContainerValue().asJSON();
}

kyString kyDistEvent::asString() const
{
    return asContainerValue().asString(0, 1, kyString(getTypeName()));
}
