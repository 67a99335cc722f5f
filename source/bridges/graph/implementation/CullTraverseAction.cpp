/*
 * Supplies the render-count and culling steps of a traversal that draws nothing, with the
 * context's camera deciding which nodes are visited.
 */
#include "implementation/CullTraverseAction.h"

#include "kyCamera.h"
#include "kyContext.h"
#include "kyNode.h"

KY_DEFINE_TYPE(CullTraverseAction, kyTraverseAction);

void CullTraverseAction::initTraversal(kyContext* context)
{
    if (!context)
        return;
    if (context->getUpdateRenderCount())
        kyContext::updateCurrentRenderCount();
    // Read after the possible advance above, so the context gets the new count.
    context->setRenderCount(kyContext::getCurrentRenderCount());
}

bool CullTraverseAction::checkBoundary(kyContext* context, kyNode* node)
{
    if (m_omniTraverser || !context)
        return true;
    kyCamera* camera = context->getCamera();
    if (camera && !node->getForceIncludeBoundary())
        return camera->isVisible(context, node);
    return true;
}
