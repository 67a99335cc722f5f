/*
 * Picks the action stage for geometry nodes, asking the render state only during render traversals
 * with a context.
 */
#include "kyBaseGeometry.h"

#include "kyState.h"
#include "kyTraverseAction.h"

KY_DEFINE_TYPE(kyBaseGeometry, kyNode);

kyActionStage kyBaseGeometry::useActionStage(kyTraverseAction* action, kyContext* context)
{
    if (action && context && action->isRenderTraverser())
        return kyState::useActionStage(context);
    return 3;
}
