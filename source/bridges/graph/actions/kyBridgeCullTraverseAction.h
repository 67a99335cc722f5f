#ifndef KYBRIDGECULLTRAVERSEACTION_H
#define KYBRIDGECULLTRAVERSEACTION_H

#include "kyGraphBridgeTypes.h"

// The cull traverse action: given to a camera's render, it walks the scene
// with the camera's culling and advances the render counts, drawing nothing.

extern "C" {

/// A new CullTraverseAction, omni-traverser off (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle CullTraverseAction_create();
/// With a nonzero flag nothing is culled: nodes outside the view are visited.
KYGRAPHBRIDGE_EXPORT void CullTraverseAction_setOmniTraverser(kyBridgeHandle action, int flag);

}

#endif
