#ifndef KYDISTOBJECTATTRIBUTEITERATOR_H
#define KYDISTOBJECTATTRIBUTEITERATOR_H

#include "kyDict.h"
#include "kyDistObject.h"
#include "kyDistributionExport.h"
#include "kyRefPointer.h"

/// Walks the attributes of an object in its dictionary's order, holding a
/// reference to the object and the object's lock from construction until
/// the walk reaches its end or the iterator goes: meanwhile other threads'
/// locked calls on the object (the manager thread's changes among them)
/// wait. Walk on the thread that made the iterator.
class KYDISTRIBUTION_EXPORT kyDistObjectAttributeIterator
{
public:
    /// Takes a reference to object and its lock, and stands before the first
    /// attribute. A null object gives an iterator that is at its end.
    explicit kyDistObjectAttributeIterator(const kyRefPointer<kyDistObject>& object);
    /// Gives the lock back when still held, then the reference.
    ~kyDistObjectAttributeIterator();

    /// While locked: moves to the next attribute and answers true; at the end
    /// gives the lock back (once) and answers false. False when not locked.
    bool operator()();
    /// The attribute part of the current attribute (an empty attribute when
    /// there is none).
    const kyDistAttribute& current() const;
    /// The current object attribute, or null.
    kyDistObjectAttribute* currentObjectAttribute() const;
    /// Takes the lock again when it was given back, and stands before the
    /// first attribute again.
    void reset();
    /// Whether the iterator holds the object's lock.
    bool isLocked() const { return m_locked; }

private:
    kyDistObjectAttributeIterator(const kyDistObjectAttributeIterator&) = delete;
    kyDistObjectAttributeIterator& operator=(const kyDistObjectAttributeIterator&) = delete;

    kyRefPointer<kyDistObject> m_object;
    kyDictIterator<kyString, kyDistObjectAttribute> m_walk;
    kyDistObjectAttribute* m_current;
    bool m_locked;
};

#endif
