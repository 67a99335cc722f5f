/*
 * Resolves a node ID to a node late, during a render traversal, and holds the result as an
 * ordinary child of the group. preTraverseAction calls attachNode while m_attachedNode is null;
 * attachNode and detachNode keep that pointer, the child list and the sphere flags in step. The
 * record carries the ID but not the attached node, so a reference read into a new object has to
 * look it up again.
 */
#include "kyRefNode.h"

#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kySerializeValue.h"
#include "kyTraverseAction.h"

#include "implementation/kyGraphStream.h"

KY_DEFINE_TYPE(kyRefNode, kyGroup);

kyRefNode::kyRefNode(const kyString& name) : kyGroup(name), m_nodeID(NO_NODE_ID)
{
    setUnattachedFlags();
}

kyRefNode::kyRefNode(const kyRefNode& other) : kyGroup(other), m_nodeID(other.m_nodeID)
{
    // The group's copy holds the copy of the attached node as its last child.
    if (other.m_attachedNode.get()) {
        // Taken from the copy's own children rather than from other: after a deep copy the two
        // nodes differ, and detachNode can only remove a node that is a child here.
        kyNode* last = getNumberOfNodes() ? getNode(getNumberOfNodes() - 1) : nullptr;
        m_attachedNode = last;
    }
}

kyRefNode::~kyRefNode()
{
    detachNode();
}

kyReference* kyRefNode::clone() const
{
    return new kyRefNode(*this);
}

void kyRefNode::setUnattachedFlags()
{
    useRadius(false);
    setForceRecursiveIncludeBoundary(true);
}

void kyRefNode::setAttachedFlags()
{
    setForceRecursiveIncludeBoundary(false);
    useRadius(true);
}

void kyRefNode::setNodeID(unsigned int id)
{
    // Detaching clears m_attachedNode, which is what lets the next render traversal look up the
    // new ID.
    detachNode();
    m_nodeID = id;
}

void kyRefNode::detachNode()
{
    // The local reference keeps the node alive while removeNode and the reset below give up the
    // references held here.
    const kyRefPointer<kyNode> node(m_attachedNode.get());
    if (!node.get())
        return;
    removeNode(node.get());
    m_attachedNode = nullptr;
    setUnattachedFlags();
}

void kyRefNode::attachNode()
{
    // Runs before the lookup, so an ID that is not found or a node that is refused leaves the
    // reference unattached instead of holding the earlier node.
    detachNode();
    kyNode* node = kyNode::findNode(m_nodeID);
    if (!node)
        return;
    // Attaching this node or one of its ancestors would close a cycle in the graph. The group test
    // comes first because the cast depends on it.
    if (node == this || (node->isGroupNode() && isHierarchicalChildOf(static_cast<kyGroup*>(node)))) {
        kyMessage::message(KY_MESSAGE_WARNING, "kyRefNode: node ID %u stands above '%s'; not attached", m_nodeID,
                           getName());
        return;
    }
    m_attachedNode = node;
    addNode(node, -1);
    setAttachedFlags();
}

void kyRefNode::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // A failed attach leaves the pointer null, so the lookup is repeated at each render traversal
    // until it succeeds.
    kyGroup::preTraverseAction(action, context);
    if (action->isRenderTraverser() && !m_attachedNode.get())
        attachNode();
}

void kyRefNode::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if (!(flags & 2))
        return;
    const kyString lead = base + indent;
    if (m_nodeID != NO_NODE_ID)
        kyMessage::message(KY_MESSAGE_DEBUG, "%sNode REF ID :%d", lead, static_cast<int>(m_nodeID));
    if (kyNode* node = m_attachedNode.get())
        kyMessage::message(KY_MESSAGE_DEBUG, "%sAttached Node :%s", lead, node->getName());
}

void kyRefNode::write(kySerializeAdapter* adapter)
{
    // Goes past kyGroup to the node's own record, which keeps the children out. The calls in read
    // and getDataSize name the same base, and the three must stay alike.
    kyNode::write(adapter);
    kyWriteValue(adapter, m_nodeID, true);
}

void kyRefNode::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyReadUInt32(adapter, m_nodeID, true);
    setUnattachedFlags();
}

unsigned int kyRefNode::getDataSize(kySerializeAdapter* adapter) const
{
    return kyNode::getDataSize(adapter) + 4u;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyRefNodeFactoryRegistered = (kyObject::registerFactoryObject(new kyRefNode), true);
} // namespace
