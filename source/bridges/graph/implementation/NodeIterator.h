#ifndef NODEITERATOR_H
#define NODEITERATOR_H

#include "kyGroup.h"
#include "kyList.h"
#include "kyRefData.h"
#include "kyRefPointer.h"

/// The object behind a node iterator handle: a walk over a group's child
/// list that holds one reference to the group, so the list lives at least as
/// long as the iterator, whatever the host releases first. The walk neither
/// locks the group nor hears of changes to its children: the host changes a
/// list an iterator walks only under the node edit lock and resets the
/// iterator afterwards.
class NodeIterator : public kyRefData<kyListIterator<kyNode>, kyReference>
{
public:
    /// Before the first child.
    explicit NodeIterator(kyGroup* group);
    /// Drops the group reference.
    ~NodeIterator() override;

    /// A new iterator at the same position over the same group, holding a
    /// reference of its own: a copy of the walk alone would point into a
    /// list that nothing keeps alive.
    kyReference* clone() const override;

private:
    kyRefPointer<kyGroup> m_group;
};

#endif
