#include "implementation/NodeIterator.h"

NodeIterator::NodeIterator(kyGroup* group)
    : kyRefData<kyListIterator<kyNode>, kyReference>(kyListIterator<kyNode>(group->getNodeList())), m_group(group)
{
}

NodeIterator::~NodeIterator()
{
    // The walk's pointers into the list are never read again.
    m_group = nullptr;
}

kyReference* NodeIterator::clone() const
{
    NodeIterator* copy = new NodeIterator(m_group.get());
    static_cast<kyListIterator<kyNode>&>(*copy) = *this;
    copy->setCopyMode(getCopyMode());
    return copy;
}
