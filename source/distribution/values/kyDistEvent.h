#ifndef KYDISTEVENT_H
#define KYDISTEVENT_H

#include "kyDistClassPool.h"
#include "kyDistEventAttribute.h"
#include "kyDistInstanceID.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyGUID.h"
#include "kyDistOwningDict.h"

KY_DIST_DECLARE_CLASS_POOL(kyDistEvent)

/// A one-shot message between clients: named attributes, an optional
/// destination instance (null: every instance), the instance that sent it
/// and an urgency flag. Applications derive their event classes from it
/// (with a type record of their own) so that the run-time type travels with
/// the event; clients subscribe to a type and receive its subclasses too.
///
/// Once a session delivers the event it is read-only for the rest of its
/// life: setAttributeValue, removeAttribute, clear, restore, setDestination
/// and operator= change nothing. setHighPriority and setSource still work.
/// Copies and clones are free again. An event takes no lock: change it only
/// before sending it.
///
/// The attributes are kept in a dictionary of 10 buckets that grows like
/// every growing kyDict (the 21st attribute brings 43 buckets); walks follow
/// its order (bucket by name hash, then hash, then insertion), not the order
/// of setting. A copy's dictionary keeps 10 buckets.
///
/// Stored form: a u16 attribute count, most significant byte first, then
/// each attribute's stored form (kyDistAttribute) in the dictionary's order.
/// Source, destination, urgency and run-time type travel beside it.
class KYDISTRIBUTION_EXPORT kyDistEvent : public kyDistThreadSafeReference, public kyMemBaseAlloc_kyDistEvent
{
    KY_DECLARE_TYPE()
    KY_DIST_USE_CLASS_POOL(kyDistEvent)

public:
    typedef kyDistOwningDict<kyDistEventAttribute> AttributeDictionary;

    /// No attributes, null source and destination, no session, not urgent.
    kyDistEvent();
    /// Copies of other's attributes and its urgency; null source and
    /// destination, no session.
    kyDistEvent(const kyDistEvent& other);
    /// Sets every attribute of other here (setAttributeValue); this event's
    /// other attributes, urgency, ids and session stay.
    kyDistEvent& operator=(const kyDistEvent& other);
    ~kyDistEvent() override;

    /// A new event made by the copy constructor.
    kyReference* clone() const override;

    /// False in a session; else replaces the value of an existing attribute
    /// or adds one; true.
    bool setAttributeValue(const kyString& name, const kyDynamicType& value);
    /// False in a session or when missing; else removes and deletes it.
    bool removeAttribute(const kyString& name);
    /// Removes every attribute unless in a session.
    void clear();
    bool hasAttribute(const kyString& name) const;
    unsigned int getNumberOfAttributes() const { return m_attributes.getSize(); }

    /// False when missing (value untouched); else value receives it.
    bool getAttributeValue(const kyString& name, kyDynamicType& value) const;
    /// The value; a shared void value when missing.
    const kyDynamicType& getAttributeValue(const kyString& name) const;
    /// True only for a present "num" value; number untouched otherwise.
    bool getAttributeNumber(const kyString& name, double& number) const;
    /// kyDynamicType::getNumber of the value; 0 when missing.
    double getAttributeNumber(const kyString& name) const;
    /// True only for a present "str" value; text untouched otherwise.
    bool getAttributeString(const kyString& name, kyString& text) const;
    /// kyDynamicType::getString of the value; empty when missing.
    kyString getAttributeString(const kyString& name) const;
    /// True only for a present "guid" value; guid untouched otherwise.
    bool getAttributeGuid(const kyString& name, kyGUID& guid) const;
    /// kyDynamicType::getGUID of the value; the null GUID when missing.
    kyGUID getAttributeGuid(const kyString& name) const;

    /// Sets the destination unless in a session.
    void setDestination(const kyDistInstanceID& id);
    const kyDistInstanceID& getDestination() const { return m_destination; }
    const kyDistInstanceID& getSource() const { return m_source; }
    /// Sets the source, also in a session: sendEvent stamps this process's
    /// instance, the session server that of a received event's sender.
    void setSource(const kyDistInstanceID& id) { m_source = id; }
    /// Marks the event urgent for good.
    void setHighPriority() { m_highPriority = 1; }
    bool isHighPriority() const { return m_highPriority != 0; }
    kyDistSession* getSession() const { return m_session; }
    /// Used by the session that delivers the event: from then on it is read-only.
    void setSession(kyDistSession* session) { m_session = session; }

    /// The size of the stored form: 2 plus each attribute's stored size.
    unsigned int getDataSize() const;
    /// Writes the stored form; false as soon as an attribute's store leaves
    /// the adapter with an error (the attributes after it are not written),
    /// or without writing anything for more than 65,535 attributes ("Can not
    /// store %d attributes: a stored count holds at most 65535" in the
    /// adapter); else true.
    bool store(kySerializeAdapter* adapter) const;
    /// Replaces the attributes by the stored ones; false at once in a session.
    /// A name read twice gives two entries. Never throws: a stream that ends
    /// inside the data, or a count whose entries (2 bytes at least) cannot fit
    /// into the bytes left, gives false with the adapter's error; the
    /// attributes read before stay.
    bool restore(kySerializeAdapter* adapter);
    /// The JSON text of a container value with one entry per attribute.
    kyString asJSON() const;
    /// The XML text of the same value, its element named after the event's
    /// run-time type ("kyDistEvent" or the class's name).
    kyString asString() const;

    /// The attribute dictionary, for walks.
    const AttributeDictionary& getAttributes() const { return m_attributes; }

private:
    kyDistEventAttribute* findAttribute(const kyString& name) const;
    /// The value of name, or null.
    const kyDynamicType* valueOf(const kyString& name) const;
    kyDynamicType asContainerValue() const;

    kyDistInstanceID m_destination;
    kyDistInstanceID m_source;
    AttributeDictionary m_attributes;
    kyDistSession* m_session;
    unsigned char m_highPriority;
};

#endif
