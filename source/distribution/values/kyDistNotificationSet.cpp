/*
 * Looks up notification entries by attribute name and converts their values for the caller. The
 * getters share one path: find picks the entry, valueOf reduces it to a value pointer or null, and
 * kyDistValueAccess or the missing value settles the result.
 */
#include "kyDistNotificationSet.h"

#include "implementation/kyDistValueAccess.h"

kyDistNotificationSet::kyDistNotificationSet() : m_entries()
{
}

kyDistNotificationSet::~kyDistNotificationSet()
{
    m_entries.clear();
}

kyDistNotificationData* kyDistNotificationSet::find(const kyString& name) const
{
    // A linear search, so its cost grows with the number of entries. Nodes without an item are
    // skipped, and the first match hides later entries of the same name.
    for (kyList<kyDistNotificationData>::Node* node = m_entries.getFirstNode(); node; node = node->m_next) {
        if (node->m_item && node->m_item->getAttributeName() == name)
            return node->m_item;
    }
    return nullptr;
}

const kyDynamicType* kyDistNotificationSet::valueOf(const kyString& name) const
{
    const kyDistNotificationData* entry = find(name);
    // The pointer refers to the value inside the entry, so it is good only as long as that entry
    // lives.
    return entry ? &entry->getAttributeValue() : nullptr;
}

bool kyDistNotificationSet::getAttributeValue(const kyString& name, kyDynamicType& value) const
{
    return kyDistValueAccess::value(valueOf(name), value);
}

const kyDynamicType& kyDistNotificationSet::getAttributeValue(const kyString& name) const
{
    // The caller gets a reference into the entry, not a copy.
    const kyDynamicType* value = valueOf(name);
    return value ? *value : kyDistValueAccess::missingValue();
}

bool kyDistNotificationSet::getAttributeNumber(const kyString& name, double& number) const
{
    return kyDistValueAccess::number(valueOf(name), number);
}

double kyDistNotificationSet::getAttributeNumber(const kyString& name) const
{
    return kyDistValueAccess::numberOr0(valueOf(name));
}

bool kyDistNotificationSet::getAttributeString(const kyString& name, kyString& text) const
{
    return kyDistValueAccess::text(valueOf(name), text);
}

kyString kyDistNotificationSet::getAttributeString(const kyString& name) const
{
    return kyDistValueAccess::textOrEmpty(valueOf(name));
}

bool kyDistNotificationSet::getAttributeGuid(const kyString& name, kyGUID& guid) const
{
    return kyDistValueAccess::guid(valueOf(name), guid);
}

kyGUID kyDistNotificationSet::getAttributeGuid(const kyString& name) const
{
    return kyDistValueAccess::guidOrNull(valueOf(name));
}
