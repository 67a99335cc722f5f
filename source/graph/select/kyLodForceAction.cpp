/*
 * Swaps the LOD force mask held in the context around a node's traversal: the pre-traverse event
 * saves the current mask and installs this action's own, and the post-traverse event brings the
 * saved one back. The saved masks live in the context, not in the action, so one action can serve
 * several nodes, but pre and post events must come in pairs.
 */
#include "kyLodForceAction.h"

#include "kyContext.h"
#include "kyMessage.h"
#include "kyNode.h"
#include "kyRefPointer.h"

KY_DEFINE_TYPE(kyLodForceAction, kyNodeAction);

kyLodForceAction::kyLodForceAction(const kyString& name) : kyNodeAction(name), m_forceMask(0) {}

kyLodForceAction::kyLodForceAction(const kyLodForceAction& other)
    : kyNodeAction(other.getName()), m_forceMask(other.m_forceMask)
{
}

kyReference* kyLodForceAction::clone() const
{
    return new kyLodForceAction(*this);
}

void kyLodForceAction::attach(kyNode* node)
{
    kyRefPointer<kyNodeActionInterface> hold(this);
    node->addActionInterface(this, KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    node->addActionInterface(this, KY_NODE_ACTION_POST_TRAVERSE, nullptr);
}

void kyLodForceAction::deattach(kyNode* node)
{
    // The node may hold the last references to this action; without this one the first removal
    // could delete it before the second uses it.
    kyRefPointer<kyNodeActionInterface> hold(this);
    node->removeActionInterface(this, KY_NODE_ACTION_PRE_TRAVERSE);
    node->removeActionInterface(this, KY_NODE_ACTION_POST_TRAVERSE);
}

void kyLodForceAction::onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* /*provider*/,
                                kyTraverseAction* /*action*/, void* /*userData*/)
{
    if (!context)
        return;
    kyQueue<unsigned int>& stack = context->getForceLodMaskStack();
    if (event == KY_NODE_ACTION_PRE_TRAVERSE) {
        // The push has to precede the set, or the outer mask is lost: with 0 outside and 4 here,
        // the subtree sees 4 and the pop restores 0.
        stack.push(context->getForceLodMask());
        context->setForceLodMask(m_forceMask);
    } else if (event == KY_NODE_ACTION_POST_TRAVERSE) {
        if (stack.isEmpty()) {
            // Only an unbalanced traversal gets here: no mask is forced.
            kyMessage::message(KY_MESSAGE_WARNING, "kyQueue:pop out of data");
            context->setForceLodMask(0);
        } else {
            context->setForceLodMask(stack.pop());
        }
    }
}
