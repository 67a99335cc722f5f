#include "kyLayer.h"

#include "kyGraphicsEngine.h"
#include "kyState.h"

#include "implementation/kyStateConstants.h"

KY_DEFINE_TYPE(kyLayer, kyGroup);

kyReference* kyLayer::clone() const
{
    return new kyLayer(*this);
}

bool kyLayer::isTraversable(kyTraverseAction* /*action*/, kyNode* child, unsigned int index, kyContext* /*context*/)
{
    if (!kyGraphicsEngine::has_polygon_offset())
        return true;
    kyState* state = child->getState();
    if (!state) {
        state = new kyState;
        child->setState(state);
    }
    if (state->getMode(KY_STATE_POLYGON_OFFSET) != KY_STATE_ON)
        state->setMode(KY_STATE_POLYGON_OFFSET, KY_STATE_ON);
    const float offset = -2.0f * static_cast<float>(index);
    // The setter bumps the state's version only when a value changes.
    state->setPolygonOffset(KY_GL_POLYGON_OFFSET_FILL, offset, offset);
    return true;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyLayerFactoryRegistered = (kyObject::registerFactoryObject(new kyLayer), true);
} // namespace
