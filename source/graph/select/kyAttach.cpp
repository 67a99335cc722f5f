/*
 * Makes the children of this node also children of a group found by its node ID. A render
 * traversal attaches them when no group is attached and hands the context's force-LOD mask to the
 * action bound to them. When the group is itself an attach node, attachGroup goes on along the
 * chain, while detachGroup lets go from the far end first. Detaching has to come before anything
 * that changes the ID or the child list.
 */
#include "kyAttach.h"

#include "kyContext.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kySerializeValue.h"
#include "kyTraverseAction.h"

#include "implementation/kyGraphStream.h"

#include <vector>

KY_DEFINE_TYPE(kyAttach, kyGroup);

kyAttach::kyAttach(const kyString& name) : kyGroup(name), m_attachID(0)
{
    initialise();
}

kyAttach::kyAttach(const kyAttach& other) : kyGroup(other), m_attachID(other.m_attachID)
{
    // Only the ID is taken over. The actions are made anew, as the ID-change action is bound to
    // one attach node.
    initialise();
}

void kyAttach::initialise()
{
    m_forceAction = new kyLodForceAction(kyString());
    m_idChangeAction = new kyAttachIdChangeAction(this);
    setForceRecursiveIncludeBoundary(true);
}

kyAttach::~kyAttach()
{
    detachGroup();
}

kyReference* kyAttach::clone() const
{
    return new kyAttach(*this);
}

bool kyAttach::releaseRefs()
{
    // Comes before the base call because detachGroup walks the child list to take the children out
    // of the group.
    detachGroup();
    return kyGroup::releaseRefs();
}

void kyAttach::setAttachID(unsigned int id)
{
    // The next render traversal looks up the group with the new ID; nothing is attached here.
    detachGroup();
    m_attachID = id;
}

bool kyAttach::makesCycle(kyGroup* group) const
{
    if (group == this)
        return true;
    // The children are about to go under group, so group must not be one of them or lie below one.
    // If child A holds group B, attaching to B would put A under B while B is still under A.
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
        kyNode* child = getNode(i);
        if (child == group)
            return true;
        if (child->isGroupNode() && group->isHierarchicalChildOf(static_cast<kyGroup*>(child)))
            return true;
    }
    return false;
}

void kyAttach::attachGroup()
{
    // The attach nodes met along the chain; one met again closes a cycle.
    std::vector<const kyAttach*> chain;
    kyAttach* self = this;
    for (;;) {
        // A further attach node on the chain may already be attached with its earlier children.
        // Letting go and attaching again passes on the ones it has just been given.
        self->detachGroup();
        chain.push_back(self);
        kyNode* node = kyNode::findNode(self->m_attachID);
        // The node stays unattached when the ID is unknown or names something other than a group,
        // and the next render traversal tries again.
        if (!node || !node->isOfType(kyGroup::getClassType()))
            return;
        kyGroup* group = static_cast<kyGroup*>(node);
        bool cycle = self->makesCycle(group);
        // makesCycle looks only below self. With A attached to B and B to C, a C that names A is
        // caught by this test; A and B stay attached and C does not.
        for (const kyAttach* met : chain)
            cycle = cycle || group == met;
        if (cycle) {
            kyMessage::message(KY_MESSAGE_WARNING,
                               "kyAttach: attaching '%s' to node ID %u would make a cycle; not attached",
                               self->getName(), self->m_attachID);
            return;
        }
        self->m_attachedGroup = group;
        // detachGroup has to remove this same action and event pair.
        group->addActionInterface(self->m_idChangeAction.get(), KY_NODE_ACTION_NODE_ID, nullptr);
        for (unsigned int i = 0; i < self->getNumberOfNodes(); ++i) {
            kyNode* child = self->getNode(i);
            group->addNode(child, -1);
            self->m_forceAction->attach(child);
        }
        // The qualified call is needed to run the group's update, because the override in this
        // class goes straight to kyNode.
        self->kyGroup::updateNodeData(false);
        if (!group->isOfType(kyAttach::getClassType()))
            return;
        self = static_cast<kyAttach*>(group);
    }
}

void kyAttach::detachGroup()
{
    // This reference keeps the group alive until the children and the action have been taken off
    // it.
    const kyRefPointer<kyGroup> group(m_attachedGroup.get());
    if (!group.get())
        return;
    // Along a chain the next attach node lets go first, while our children
    // are still among its own: they leave the group at the end of the chain
    // with it (that node attaches again at its next render traversal).
    if (group->isOfType(kyAttach::getClassType()))
        static_cast<kyAttach*>(group.get())->detachGroup();
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
        kyNode* child = getNode(i);
        m_forceAction->deattach(child);
        group->removeNode(child);
    }
    group->removeActionInterface(m_idChangeAction.get(), KY_NODE_ACTION_NODE_ID);
    m_attachedGroup = nullptr;
}

void kyAttach::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    kyGroup::preTraverseAction(action, context);
    if (!action->isRenderTraverser())
        return;
    if (!m_attachedGroup.get())
        attachGroup();
    if (!m_attachedGroup.get())
        return;
    // Handed over on each render traversal, since the mask can differ from one to the next.
    m_forceAction->setForceLodMask(context->getForceLodMask());
}

void kyAttach::updateNode()
{
    resetBoundary();
}

void kyAttach::updateNodeData(bool force)
{
    // Passes over kyGroup's version, which attachGroup calls by name after it has attached the
    // children.
    kyNode::updateNodeData(force);
}

void kyAttach::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if (!(flags & 2))
        return;
    const kyString lead = base + indent;
    kyMessage::message(KY_MESSAGE_DEBUG, "%sAttach ID :%d", lead, static_cast<int>(m_attachID));
    if (kyGroup* group = m_attachedGroup.get())
        kyMessage::message(KY_MESSAGE_DEBUG, "%sAttached Group :%s", lead, group->getName());
}

void kyAttach::write(kySerializeAdapter* adapter)
{
    kyGroup::write(adapter);
    kyWriteValue(adapter, m_attachID, true);
}

void kyAttach::read(kySerializeAdapter* adapter)
{
    // Done while the child list still matches what the group was given; the reads below can change
    // both the list and the ID.
    detachGroup();
    kyGroup::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyReadUInt32(adapter, m_attachID, true);
}

unsigned int kyAttach::getDataSize(kySerializeAdapter* adapter) const
{
    // The 4 bytes are the attach ID. The attached group is not stored and is looked up again by ID
    // after reading.
    return kyGroup::getDataSize(adapter) + 4u;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyAttachFactoryRegistered = (kyObject::registerFactoryObject(new kyAttach), true);
} // namespace
