#include "kyTraverseAction.h"

#include "kyContext.h"
#include "kyGroup.h"
#include "kyNode.h"

KY_DEFINE_ROOT_TYPE(kyTraverseAction);

void kyTraverseAction::initTraversal(kyContext*) {}

bool kyTraverseAction::useNodeActions()
{
    return true;
}

bool kyTraverseAction::checkBoundary(kyContext*, kyNode*)
{
    return true;
}

void kyTraverseAction::preTraverseAction(kyNode* node, kyContext* context)
{
    node->preTraverseAction(this, context);
}

void kyTraverseAction::postTraverseAction(kyNode* node, kyContext* context)
{
    node->postTraverseAction(this, context);
}

void kyTraverseAction::traverse(kyNode* node, kyContext* context)
{
    if (node->isCulled(context->getCullMask()))
        return;
    if (!checkBoundary(context, node))
        return;

    // Decided once: attachments changed during the walk do not unbalance
    // the events of this node.
    const bool fire = node->hasActiveActions() && useNodeActions();
    if (fire) {
        node->action(KY_NODE_ACTION_PRE_TRAVERSE, context, this);
        preTraverseAction(node, context);
        node->action(KY_NODE_ACTION_POST_PRE_TRAVERSE, context, this);
    } else {
        preTraverseAction(node, context);
    }

    if (node->isGroupNode()) {
        kyGroup* group = static_cast<kyGroup*>(node);
        const unsigned int count = group->getNumberOfNodes();
        const bool split = count >= 2 && context->getPathTracking();
        double savedValue = 0.0;
        double savedStep = 0.0;
        double step = 0.0;
        if (split) {
            savedValue = context->getSelectionPathValue();
            savedStep = context->getSelectionPathStep();
            step = savedStep / count;
            context->setSelectionPathStep(step);
        }
        unsigned int index = 0;
        for (kyGroup::Node* link = group->getNodeList().getFirstNode(); link; link = link->m_next, ++index) {
            kyNode* child = link->m_item;
            // The walk waits on memory: the next child's first two cache
            // lines (attachments, masks, sphere) and the list entry after it
            // load while this one's subtree is walked.
            if (kyGroup::Node* next = link->m_next) {
                const char* upcoming = reinterpret_cast<const char*>(next->m_item);
                __builtin_prefetch(upcoming);
                __builtin_prefetch(upcoming + 64);
                __builtin_prefetch(next->m_next);
            }
            const bool traversable = group->isTraversable(this, child, index, context);
            if (child->hasActiveActions() && (fire || useNodeActions())) {
                if (traversable) {
                    child->action(KY_NODE_ACTION_TRAVERSE_CHILD, context, this);
                    traverse(child, context);
                } else {
                    child->action(KY_NODE_ACTION_SKIP_CHILD, context, this);
                }
            } else if (traversable) {
                traverse(child, context);
            }
            // Past this child whether it was traversed or refused; by
            // multiplication, so that the values stay those getPathID computes.
            if (split)
                context->setSelectionPathValue(savedValue + (index + 1) * step);
        }
        if (split) {
            context->setSelectionPathValue(savedValue);
            context->setSelectionPathStep(savedStep);
        }
    }

    if (fire) {
        node->action(KY_NODE_ACTION_PRE_POST_TRAVERSE, context, this);
        postTraverseAction(node, context);
        node->action(KY_NODE_ACTION_POST_TRAVERSE, context, this);
    } else {
        postTraverseAction(node, context);
    }
}
