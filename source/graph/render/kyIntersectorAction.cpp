/*
 * Carries a query's ray down a node tree and refuses subtrees the ray cannot hit. The current ray
 * is kept in local coordinates: when a node's hook changes the context's transform index, the old
 * ray goes on two stacks and a new one is computed, and the way up pops it again. The intersector
 * supplies the base-space ray, the masks and the stop condition.
 */
#include "kyIntersectorAction.h"

#include "kyCamera.h"
#include "kyContext.h"
#include "kyIntersector.h"
#include "kyNode.h"
#include "kyTransform.h"

#include <cmath>

KY_DEFINE_TYPE(kyIntersectorAction, kyTraverseAction);

kyIntersectorAction::kyIntersectorAction(kyIntersector* intersector)
    : m_intersector(intersector), m_transformIndex(0), m_startStack(KY_QUEUE_STACK, 10),
      m_directionStack(KY_QUEUE_STACK, 10)
{
    m_history.setNodeRecycling(true);
}

// Maps two points, the start and one 1000 units along the ray, and subtracts them, so the matrix's
// translation cancels out of the direction. With a translation by (5,0,0), start 0 and direction
// (1,0,0), the points become 5 and 1005 on x and the direction stays (1,0,0).
void kyIntersectorAction::computeLocalRay(kyContext* context)
{
    const kyMatrix4& m = kyTransform::getCurrentInvertedTransform(context);
    const kyVec3_<float>& s = m_intersector->getBaseStartPosition();
    const kyVec3_<float>& d = m_intersector->getBaseDirection();
    m_start = m * s;
    const kyVec3_<float> far = m * kyVec3_<float>(s.x + 1000.0f * d.x, s.y + 1000.0f * d.y, s.z + 1000.0f * d.z);
    kyVec3_<float> dir(far.x - m_start.x, far.y - m_start.y, far.z - m_start.z);
    const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    if (length != 0.0f)
        dir = kyVec3_<float>(dir.x / length, dir.y / length, dir.z / length);
    m_direction = dir;
}

void kyIntersectorAction::action(kyNode* root, kyContext* context)
{
    if (!m_intersector || !root || !context)
        return;
    context->resetTraversalIndex(this);
    m_transformIndex = static_cast<unsigned int>(context->getTransformIndex());
    computeLocalRay(context);
    traverse(root, context);
}

bool kyIntersectorAction::checkBoundary(kyContext* context, kyNode* node)
{
    if ((node->getIntersectMask() & m_intersector->getIntersectMask()) == 0 || m_intersector->terminate())
        return false;
    if (!node->useRadius() || node->getForceIncludeBoundary())
        return true;
    kyCamera* camera = m_intersector->getCamera().get();
    if (camera && m_intersector->getUseCameraFrustrum() && !camera->isVisible(context, node))
        return false;
    const kyVec3_<float>& c = node->getBoundaryCenter();
    const float r = node->getBoundaryRadius();
    const kyVec3_<float> v(c.x - m_start.x, c.y - m_start.y, c.z - m_start.z);
    const float t = m_direction.x * v.x + m_direction.y * v.y + m_direction.z * v.z;
    // t is the distance along the unit direction to the point nearest the centre. With r = 2, t =
    // -3 puts the whole sphere behind the start, while t = -1 may still have the start inside it.
    if (t < -r)
        return false;
    const kyVec3_<float> w(v.x - t * m_direction.x, v.y - t * m_direction.y, v.z - t * m_direction.z);
    // Compares squares, so no root is needed; a ray that just touches the sphere counts as a miss.
    return r * r > w.x * w.x + w.y * w.y + w.z * w.z;
}

void kyIntersectorAction::preTraverseAction(kyNode* node, kyContext* context)
{
    const bool path = (m_intersector->getQueryType() & KY_INTERSECT_NODE_PATH) != 0;
    if (path)
        m_history.append(node);
    node->preTraverseAction(this, context);
    const unsigned int index = static_cast<unsigned int>(context->getTransformIndex());
    if (index != m_transformIndex) {
        m_transformIndex = index;
        m_startStack.push(m_start);
        m_directionStack.push(m_direction);
        computeLocalRay(context);
    }
}

void kyIntersectorAction::postTraverseAction(kyNode* node, kyContext* context)
{
    node->postTraverseAction(this, context);
    const unsigned int index = static_cast<unsigned int>(context->getTransformIndex());
    // The node's hook has put the former index back, so the ray saved on the way down is valid
    // again.
    if (index != m_transformIndex) {
        m_transformIndex = index;
        m_start = m_startStack.pop();
        m_direction = m_directionStack.pop();
    }
    if ((m_intersector->getQueryType() & KY_INTERSECT_NODE_PATH) != 0 && m_history.getLastNode()) {
        // Remove the last link: walk to the one before it.
        kyListNode<kyNode>* previous = nullptr;
        for (kyListNode<kyNode>* link = m_history.getFirstNode(); link && link != m_history.getLastNode();
             link = link->m_next)
            previous = link;
        m_history.removeAfter(previous);
    }
}
