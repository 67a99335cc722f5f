#ifndef KYDISTNOTIFICATIONSETITERATOR_H
#define KYDISTNOTIFICATIONSETITERATOR_H

#include "kyDistNotificationSet.h"
#include "kyDistributionExport.h"

/// Walks the entries of a notification set in order. The set must outlive
/// the iterator.
class KYDISTRIBUTION_EXPORT kyDistNotificationSetIterator
{
public:
    explicit kyDistNotificationSetIterator(const kyDistNotificationSet& set);
    ~kyDistNotificationSetIterator();

    /// The next entry (the first on the first call), null at the end; a
    /// call after the end starts the walk again, as kyListIterator does.
    kyDistNotificationData* operator()();
    /// The entry at the current position; null before the first call and
    /// after the end.
    kyDistNotificationData* current() const;
    /// Back to the state after construction.
    void reset();

private:
    typedef kyList<kyDistNotificationData>::Node Node;

    const kyDistNotificationSet* m_set;
    Node* m_current;
    Node* m_previous;
};

#endif
