#ifndef DYNAMICTYPECONTAINERITERATOR_H
#define DYNAMICTYPECONTAINERITERATOR_H

#include "implementation/kyBridgeHolders.h"
#include "kyRefPointer.h"

/// The object behind a container iterator handle: a walk over the attributes
/// of a container holder that holds one reference to that holder, so the
/// container lives at least as long as the iterator, whatever the host
/// releases first. Destruction drops the reference, then ends the walk.
class DynamicTypeContainerIterator : public kyRefData<kyDynamicTypeContainerIterator, kyReference>
{
public:
    /// Before the first attribute, no name filter.
    explicit DynamicTypeContainerIterator(kyBridgeContainerHolder* container);
    ~DynamicTypeContainerIterator() override;

    /// A new iterator over the same container, positioned before the first
    /// attribute and holding a reference of its own: a copy of the walk alone
    /// would point into a container that nothing keeps alive.
    kyReference* clone() const override;

private:
    kyRefPointer<kyReference> m_container;
};

#endif
