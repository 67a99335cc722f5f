#ifndef KYDISTNOTIFICATIONSET_H
#define KYDISTNOTIFICATIONSET_H

#include "kyDistNotificationData.h"
#include "kyDistributionExport.h"
#include "kyGUID.h"
#include "kyRefList.h"
#include "implementation/kyDistRecordQueue.h"

/// The attribute entries of a notification (values changed, added or
/// removed, the attribute of an ownership change), in the order the library
/// appended them, one reference each. A name may occur more than once:
/// look-ups take its first entry. Applications read the sets they receive;
/// only the library appends (sessions, a client's pending values), and
/// nothing changes a set once its notification is queued, so several client
/// threads may read it at once.
///
/// The getters without an out argument expect the name to be present: for a
/// missing one they answer the empty value of their type (void, 0, the empty
/// text, the null GUID).
class KYDISTRIBUTION_EXPORT kyDistNotificationSet
{
public:
    kyDistNotificationSet();
    /// Releases every entry.
    ~kyDistNotificationSet();

    unsigned int entries() const { return m_entries.getSize(); }
    /// The first entry with that name, or null.
    kyDistNotificationData* find(const kyString& name) const;
    bool hasAttribute(const kyString& name) const { return find(name) != nullptr; }
    /// False when missing (value untouched); else value receives it.
    bool getAttributeValue(const kyString& name, kyDynamicType& value) const;
    const kyDynamicType& getAttributeValue(const kyString& name) const;
    /// True only for a present "num" value; number untouched otherwise.
    bool getAttributeNumber(const kyString& name, double& number) const;
    double getAttributeNumber(const kyString& name) const;
    /// True only for a present "str" value; text untouched otherwise.
    bool getAttributeString(const kyString& name, kyString& text) const;
    kyString getAttributeString(const kyString& name) const;
    /// True only for a present "guid" value; guid untouched otherwise.
    bool getAttributeGuid(const kyString& name, kyGUID& guid) const;
    kyGUID getAttributeGuid(const kyString& name) const;

    /// Library-internal: the first entry, null for an empty set.
    kyDistNotificationData* getFirst() const { return m_entries.getFirst(); }
    /// Library-internal: appends an entry (the set takes a reference).
    void append(kyDistNotificationData* entry) { m_entries.append(entry); }
    /// Library-internal: appends an entry with the caller's reference,
    /// which the set keeps (released as the caller's when that fails).
    void appendHeld(kyDistNotificationData* entry)
    {
        try {
            m_entries.appendHeld(entry);
        } catch (...) {
            entry->unref();
            throw;
        }
    }
    /// Library-internal: unlinks the first entry and hands the set's
    /// reference to the caller; null for an empty set.
    kyDistNotificationData* takeFirstHeld() { return m_entries.takeFirstHeld(); }
    /// The entries in order.
    const kyRefList<kyDistNotificationData>& getEntries() const { return m_entries; }
    /// Library-internal: releases every entry and keeps the list's nodes
    /// for the entries appended next (a set that is filled again).
    void clearForReuse()
    {
        m_entries.setNodeRecycling(true);
        m_entries.clear();
    }

private:
    kyDistNotificationSet(const kyDistNotificationSet&) = delete;
    kyDistNotificationSet& operator=(const kyDistNotificationSet&) = delete;

    /// The value of the first entry of name, or null.
    const kyDynamicType* valueOf(const kyString& name) const;

    kyDistRecordQueue<kyDistNotificationData> m_entries;
};

#endif
