/*
 * Ties each container walk to a counted reference on the holder it reads, for new iterators and
 * clones alike.
 */
#include "implementation/DynamicTypeContainerIterator.h"

DynamicTypeContainerIterator::DynamicTypeContainerIterator(kyBridgeContainerHolder* container)
    : kyRefData<kyDynamicTypeContainerIterator, kyReference>(kyDynamicTypeContainerIterator(*container)),
      m_container(kyBridgeHandleOf(container))
{
}

DynamicTypeContainerIterator::~DynamicTypeContainerIterator() = default;

kyReference* DynamicTypeContainerIterator::clone() const
{
    // The downcast holds because the constructor fills m_container from a kyBridgeContainerHolder.
    DynamicTypeContainerIterator* copy =
        new DynamicTypeContainerIterator(static_cast<kyBridgeContainerHolder*>(m_container.get()));
    copy->setCopyMode(getCopyMode());
    return copy;
}
