#include "kyTraverseAction.h"

#include "kyContext.h"
#include "kyGroup.h"
#include "kyNode.h"

KY_DEFINE_ROOT_TYPE(kyTraverseAction);

namespace {
/// How far ahead in a group's children, and how many 64-byte lines of each
/// such child, the walk asks for.
constexpr unsigned int kyTraverseActionPrefetchAhead = 4;
constexpr unsigned int kyTraverseActionPrefetchLines = 7;
/// Lines of a grandchild asked for: a plain node's fields up to its state
/// pointer and masks, wherever the allocator placed it in its first line.
constexpr unsigned int kyTraverseActionPrefetchGrandchildLines = 4;
} // namespace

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
        // By index over the group's child array, its bounds read again for
        // every child: a node action that changes the children leaves no
        // stale pointer behind.
        for (unsigned int index = 0; index < group->m_childCount; ++index) {
            kyNode* const* children = group->m_childArray;
            kyNode* child = children[index];
            // The walk waits on memory: the first cache lines of a child a
            // few places ahead (attachments, sphere, masks, a group's first
            // children, a transform's matrix) load while the children before
            // it are walked.
            if (index + kyTraverseActionPrefetchAhead < group->m_childCount) {
                const char* upcoming = reinterpret_cast<const char*>(children[index + kyTraverseActionPrefetchAhead]);
                for (unsigned int line = 0; line < kyTraverseActionPrefetchLines; ++line)
                    __builtin_prefetch(upcoming + 64 * line);
                // Half-way there, a child's own first child.
                kyNode* nearer = children[index + kyTraverseActionPrefetchAhead / 2];
                if (nearer->isGroupNode()) {
                    const kyGroup* inner = static_cast<const kyGroup*>(nearer);
                    if (inner->m_childCount) {
                        const char* grandchild = reinterpret_cast<const char*>(inner->m_childArray[0]);
                        for (unsigned int line = 0; line < kyTraverseActionPrefetchGrandchildLines; ++line)
                            __builtin_prefetch(grandchild + 64 * line);
                    }
                }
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
