#ifndef KYDISTOBJECTATTRIBUTE_H
#define KYDISTOBJECTATTRIBUTE_H

#include "kyDistAttribute.h"
#include "kyDistClientID.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyList.h"

/// An attribute of a distributed object: a named value, the clients that
/// subscribed to its value and its owner record, which holds at most one
/// owning client and the clients waiting to become owner, first come first
/// served. A session lets a client change the attribute only when it has no
/// owner or the client owns it.
///
/// The attribute belongs to the object whose dictionary holds it (null for
/// a copy or after detach). The ownership operations change the owner record
/// under that object's lock and keep its owned-attribute count: one more
/// when an owner record is created, one less when it is deleted. The checks
/// before a change read without the lock: the manager thread is the only
/// writer. Subscribers are changed only on the manager thread.
///
/// Stored form: the attribute's stored form (kyDistAttribute), then a u16 c
/// most significant byte first (0 without owner, else 1 + the number of
/// waiting clients), then c entries, the owner first and then the waiting
/// clients in queue order, each the client's name bytes and a 0 byte, the
/// process id and the machine id (u32 each, most significant byte first).
class KYDISTRIBUTION_EXPORT kyDistObjectAttribute : public kyDistThreadSafeReference
{
public:
    /// Empty name, void value, belonging to object.
    explicit kyDistObjectAttribute(kyDistObject* object);
    /// Name and value only: no object, no owner, no subscribers.
    kyDistObjectAttribute(const kyDistObjectAttribute& other);
    kyDistObjectAttribute(const kyString& name, const kyDynamicType& value, kyDistObject* object);
    kyDistObjectAttribute(const kyString& name, kyDistObject* object);
    /// Clears the object first, then deletes the owner record and the waiting
    /// entries without touching the object.
    ~kyDistObjectAttribute() override;

    /// A new attribute made by the copy constructor.
    kyReference* clone() const override;

    kyDistAttribute& getAttribute() { return m_attribute; }
    const kyDistAttribute& getAttribute() const { return m_attribute; }
    const kyString& getName() const { return m_attribute.getName(); }
    const kyDynamicType& getValue() const { return m_attribute.getValue(); }
    void setValue(const kyDynamicType& value) { m_attribute.setValue(value); }
    kyDistObject* getObject() const { return m_object; }

    // --- Ownership -----------------------------------------------------------

    /// The owner, or a shared null client id when there is none.
    const kyDistClientID& getOwner() const;
    bool hasOwner() const { return m_owner != nullptr; }
    /// An owner exists and equals client.
    bool isOwner(const kyDistClientID& client) const;
    /// No owner, or the owner equals client.
    bool canChange(const kyDistClientID& client) const;
    /// client waits in the queue.
    bool hasOwnershipRequest(const kyDistClientID& client) const;
    /// The waiting clients in queue order (the list owns them); null without
    /// an owner. A caller that takes the entries over empties the list with
    /// clearOwnershipRequests(false).
    kyList<kyDistClientID>* getOwnershipRequests() const;
    /// Without owner client becomes owner; otherwise client joins the end of
    /// the queue unless it is the owner or waits already. Returns the owner
    /// afterwards: the caller became owner when it equals client.
    const kyDistClientID& requestOwnership(const kyDistClientID& client);
    /// client becomes owner at once: it leaves the queue, and the previous
    /// owner is dropped, not queued. A null client without an owner does
    /// nothing; a null client with an owner releases until nobody owns or
    /// waits (each waiting client owns in turn).
    void pullOwnership(const kyDistClientID& client);
    /// The first waiting client becomes owner; without one the owner record
    /// goes. Nothing without owner.
    void releaseOwnership();
    /// Removes client from the queue; true when it was there.
    bool dropOwnershipRequest(const kyDistClientID& client);
    /// Removes every waiting client of instance, then releases when the owner
    /// belongs to instance: the new owner is the first waiting client of
    /// another instance, or there is none.
    void dropInstance(const kyDistInstanceID& instance);
    /// Removes client from the value subscribers and the queue; when it owns
    /// the attribute, releases and returns true (false otherwise).
    bool removeClient(kyDistClientInterface* client);
    /// Empties the queue; with deleteEntries the entries are deleted, without
    /// the caller has taken them over (getOwnershipRequests).
    void clearOwnershipRequests(bool deleteEntries);
    /// Deletes the owner record with its queue (the object's count drops by
    /// one) and clears the object: the attribute belongs to no object any more.
    void detach();

    // --- Value subscribers ---------------------------------------------------

    /// Appends client unless present; true when appended.
    bool subscribe(kyDistClientInterface* client);
    /// true when client was a subscriber.
    bool unsubscribe(kyDistClientInterface* client);
    void clearSubscribers();
    const kyList<kyDistClientInterface>& getSubscribers() const { return m_subscribers; }

    // --- Stored form -------------------------------------------------------

    /// Writes the stored form; true when the adapter has no error afterwards.
    /// More than 65,535 owner entries write no owner list and fail with the
    /// adapter's error "Can not store %d owners: a stored count holds at most 65535".
    bool store(kySerializeAdapter* adapter) const;
    /// Reads the stored form: name and value, then each owner entry through
    /// requestOwnership (the first becomes owner when there is none, the
    /// others queue in order). Never throws: a stream that ends inside the
    /// data, or an owner count whose entries (9 bytes at least) cannot fit
    /// into the bytes left, gives false with the adapter's error.
    bool restore(kySerializeAdapter* adapter);

private:
    class OwnerRecord;

    kyDistObjectAttribute& operator=(const kyDistObjectAttribute&) = delete;

    /// Under the object's lock (when there is an object): creates the owner
    /// record for client and counts it in the object.
    void createOwner(const kyDistClientID& client);
    /// The queue entry equal to client, or null.
    kyDistClientID* findRequest(const kyDistClientID& client) const;
    /// Deletes every entry of the queue.
    void deleteRequests();
    void lockObject() const;
    void unLockObject() const;

    kyList<kyDistClientInterface> m_subscribers;
    OwnerRecord* m_owner;
    kyDistObject* m_object;
    kyDistAttribute m_attribute;
};

#endif
