#ifndef KYDISTOBJECT_H
#define KYDISTOBJECT_H

#include "kyDistClientID.h"
#include "kyDistObjectAttribute.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyGUID.h"
#include "kyList.h"
#include "kyMutex.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"

/// A distributed object: a named set of object attributes (name to value,
/// owner and waiting clients) that applications create, fill and add to a
/// session. Applications derive their object classes from it (with a type
/// record of their own) and register a prototype per class with the
/// manager, which clones it to build objects it receives.
///
/// While the object is free, its user changes it through the setters. Once
/// a session holds it, only the manager thread changes it, through the
/// session: setName, clear, setAttributeValue, removeAttribute, restore and
/// operator= then answer false or change nothing. The object's recursive
/// lock guards the attributes, their owner records and the session link;
/// an attribute iterator holds it for its whole walk.
///
/// Stored form: the name's bytes and a 0 byte, a u16 attribute count most
/// significant byte first, then each attribute's stored form
/// (kyDistObjectAttribute) in the dictionary's order. Neither the run-time
/// type nor the session is part of it.
class KYDISTRIBUTION_EXPORT kyDistObject : public kyDistThreadSafeReference
{
    KY_DECLARE_TYPE()

public:
    typedef kyRefDict<kyString, kyDistObjectAttribute> AttributeDictionary;

    explicit kyDistObject(const kyString& name);
    /// The name and, under the other's lock, a copy (name and value) of every
    /// attribute, each belonging to the new object; free, unmarked, no owners.
    kyDistObject(const kyDistObject& other);
    /// Every attribute of other (taken under other's lock) is set here: an
    /// attribute of the same name takes the value, a missing one is added.
    /// Name, session link and other attributes stay. Nothing while this
    /// object is in a session.
    kyDistObject& operator=(const kyDistObject& other);
    ~kyDistObject() override;

    /// A new plain kyDistObject made by the copy constructor (also for
    /// subclasses that do not override it).
    kyReference* clone() const override;

    // --- Public operations ---------------------------------------------------

    const kyString& getName() const { return m_name; }
    /// False and no change while in a session. Takes no lock.
    bool setName(const kyString& name);
    bool inSession() const;
    /// The session, read under the lock; null while free.
    kyRefPointer<kyDistSession> getSession() const;
    /// Removes (and detaches) every attribute; nothing while in a session.
    void clear();
    bool hasAttribute(const kyString& name) const;
    unsigned int getNumberOfAttributes() const;
    /// False while in a session; else an existing attribute takes the value
    /// and a missing one is added; true.
    bool setAttributeValue(const kyString& name, const kyDynamicType& value);
    /// False while in a session or when the attribute is missing; else as
    /// detachAttribute.
    bool removeAttribute(const kyString& name);

    /// A copy of the value; void when the attribute is missing.
    kyDynamicType getAttributeValue(const kyString& name) const;
    /// False when missing (value untouched); else value receives it.
    bool getAttributeValue(const kyString& name, kyDynamicType& value) const;
    /// The value as a number (kyDynamicType::getNumber); 0 when missing.
    double getAttributeNumber(const kyString& name) const;
    /// True only for a present "num" value; number untouched otherwise.
    bool getAttributeNumber(const kyString& name, double& number) const;
    /// The value as text (kyDynamicType::getString); empty when missing.
    kyString getAttributeString(const kyString& name) const;
    /// True only for a present "str" value; text untouched otherwise.
    bool getAttributeString(const kyString& name, kyString& text) const;
    /// The value as a GUID (kyDynamicType::getGUID); the null GUID when missing.
    kyGUID getAttributeGuid(const kyString& name) const;
    /// True only for a present "guid" value; guid untouched otherwise.
    bool getAttributeGuid(const kyString& name, kyGUID& guid) const;
    /// The attribute's owner; a null client id when missing or unowned.
    kyDistClientID getOwnerOf(const kyString& name) const;
    /// The attribute exists and client owns it.
    bool isOwnerOf(const kyString& name, const kyDistClientID& client) const;

    /// Writes the stored form under the lock; false as soon as an attribute
    /// fails (the bytes written so far stay), or without writing anything for
    /// more than 65,535 attributes ("Can not store %d attributes: a stored
    /// count holds at most 65535" in the adapter).
    bool store(kySerializeAdapter* adapter) const;
    /// Replaces name and attributes by the stored form, under the lock; false
    /// at once while in a session. Never throws: a stream that ends inside the
    /// data, or an attribute count whose entries (2 bytes at least) cannot fit
    /// into the bytes left, gives false with the adapter's error; the
    /// attributes read before stay. A name that repeats in the stream gives
    /// a second entry of that name (look-ups find the first).
    bool restore(kySerializeAdapter* adapter);
    /// The JSON text of a container value holding "Name" (the object's name)
    /// and one entry per attribute (an attribute called "Name" replaces it).
    /// Takes no lock.
    kyString asJSON() const;
    /// The XML text of the same value, its element named after the object's
    /// run-time type ("kyDistObject", or the class's name). Takes no lock.
    kyString asString() const;

    // --- Operations of sessions and the client interface ----------------------
    // Run on the manager thread; those that take the lock say so, the others
    // rely on the manager thread being the only writer or on the caller's lock.

    /// Take or give back the object's lock (recursive).
    void lock() const { m_lock.waitLock(); }
    void unLock() const { m_lock.unLock(); }
    /// The attribute, or null.
    kyDistObjectAttribute* findAttribute(const kyString& name) const;
    /// Under the lock: enters attribute under its name (no check for an
    /// existing entry of that name).
    void addAttribute(kyDistObjectAttribute* attribute);
    /// Under the lock: false when missing; else removes the entry, detaches
    /// the attribute and drops the dictionary's reference; true.
    bool detachAttribute(const kyString& name);
    /// True when the attribute is missing, else kyDistObjectAttribute::canChange.
    bool canChangeAttribute(const kyString& name, const kyDistClientID& client) const;
    /// Adds client to (unless present) or removes it from the attribute
    /// subscribers; true when the list changed.
    bool subscribe(kyDistClientInterface* client);
    bool unsubscribe(kyDistClientInterface* client);
    /// False when the attribute is missing; else its subscribe / unsubscribe.
    bool subscribeAttribute(const kyString& name, kyDistClientInterface* client);
    bool unsubscribeAttribute(const kyString& name, kyDistClientInterface* client);
    /// Removes client from every attribute's value subscribers, then from the
    /// attribute subscribers; true when it was an attribute subscriber.
    bool unsubscribeClient(kyDistClientInterface* client);
    /// Removes client from every attribute (subscribers, queue; owned
    /// attributes pass to their next waiting client) and from the attribute
    /// subscribers. Returns the attributes the client owned, or null; the
    /// caller deletes the list (which does not own the attributes).
    kyList<kyDistObjectAttribute>* removeClient(kyDistClientInterface* client);
    /// Null when no attribute has an owner; else the attributes that client
    /// owns or waits for, or null. The caller deletes the list.
    kyList<kyDistObjectAttribute>* getClientAttributes(kyDistClientInterface* client) const;
    /// For an instance that has gone: every owned attribute loses the waiting
    /// clients and the owner of that instance (kyDistObjectAttribute::dropInstance).
    /// Returns the attributes whose owner changed (their new owner, or none),
    /// or null; the caller, the session, tells the clients concerned and
    /// deletes the list.
    kyList<kyDistObjectAttribute>* dropInstance(const kyDistInstanceID& instance);
    /// Empties every attribute's value subscribers and the attribute
    /// subscribers, then clears the session link under the lock.
    void detachFromSession();
    /// Sets the session link under the lock (no reference is held).
    void setSession(kyDistSession* session);
    /// The session link, without lock or reference.
    kyDistSession* currentSession() const { return m_session; }
    /// The hash of the name of the session whose evaluators last accepted
    /// the object; 0 at creation.
    void setEvaluationMark(unsigned int mark) { m_evaluationMark = mark; }
    unsigned int getEvaluationMark() const { return m_evaluationMark; }
    /// The number of attributes that have an owner, kept by the ownership
    /// operations of the attributes.
    void incrementOwnedCount() { ++m_ownedCount; }
    void decrementOwnedCount();
    unsigned int getOwnedAttributeCount() const { return m_ownedCount; }
    /// The chain of a session's objects in insertion order.
    kyDistObject* getNextInSession() const { return m_next; }
    kyDistObject* getPreviousInSession() const { return m_previous; }
    void setNextInSession(kyDistObject* next) { m_next = next; }
    void setPreviousInSession(kyDistObject* previous) { m_previous = previous; }
    /// Links the neighbours to each other and clears both links of this
    /// object; the session updates its own first and last pointers.
    void unlinkFromSessionChain();
    /// The attribute dictionary, for walks under the lock.
    const AttributeDictionary& getAttributes() const { return m_attributes; }
    const kyList<kyDistClientInterface>& getSubscribers() const { return m_subscribers; }

private:
    /// The value of name, or null; the caller holds the lock.
    const kyDynamicType* valueOf(const kyString& name) const;
    /// The value form shared by asJSON and asString.
    kyDynamicType asContainerValue() const;
    /// Under the lock already: removes every attribute, detaching each.
    void removeAllAttributes();

    AttributeDictionary m_attributes;
    kyList<kyDistClientInterface> m_subscribers;
    kyMutex m_lock;
    kyString m_name;
    kyDistSession* m_session;
    unsigned int m_evaluationMark;
    unsigned int m_ownedCount;
    kyDistObject* m_previous;
    kyDistObject* m_next;
};

#endif
