#ifndef KYDISTEVENTATTRIBUTEITERATOR_H
#define KYDISTEVENTATTRIBUTEITERATOR_H

#include "kyDict.h"
#include "kyDistEvent.h"
#include "kyDistributionExport.h"
#include "kyRefPointer.h"

/// Walks the attributes of an event in its dictionary's order, holding a
/// reference to the event. It takes no lock: the event must not change
/// while it is walked (a sent event does not).
class KYDISTRIBUTION_EXPORT kyDistEventAttributeIterator
{
public:
    /// Holds event (copy semantics: an event whose copy mode asks for deep
    /// copies would be held as its clone) and stands before its first
    /// attribute. A null event gives an empty walk.
    explicit kyDistEventAttributeIterator(const kyRefPointer<kyDistEvent>& event);
    /// Releases the held reference.
    ~kyDistEventAttributeIterator();

    /// Moves to the next attribute; true while there is one.
    bool operator()();
    /// The current attribute (an empty attribute when there is none).
    const kyDistAttribute& current() const;
    const kyDistAttribute* operator->() const { return &current(); }
    /// Stands before the first attribute again.
    void reset();

private:
    kyDistEventAttributeIterator(const kyDistEventAttributeIterator&) = delete;
    kyDistEventAttributeIterator& operator=(const kyDistEventAttributeIterator&) = delete;

    kyRefPointer<kyDistEvent> m_event;
    kyDictIterator<kyString, kyDistEventAttribute> m_walk;
    const kyDistEventAttribute* m_current;
};

#endif
