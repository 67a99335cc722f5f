/*
 * Refreshes a texture render from inside a render traversal, with a mutex-guarded busy flag that
 * ends the recursion when the scene drawn into the texture contains this same node.
 */
#include "kyTextureRenderNode.h"

#include "kyBodyGuard.h"
#include "kyMessage.h"
#include "kyTraverseAction.h"

KY_DEFINE_TYPE(kyTextureRenderNode, kyNode);

kyTextureRenderNode::kyTextureRenderNode(const kyString& name) : kyNode(name), m_textureRender(), m_busyMutex(), m_busy(0)
{
    setForceRecursiveIncludeBoundary(true);
}

kyTextureRenderNode::kyTextureRenderNode(const kyTextureRenderNode& other)
    : kyNode(other), m_textureRender(other.m_textureRender.get()), m_busyMutex(), m_busy(0)
{
    // The flag can change on a traversing thread while the copy is made, so it is read under the
    // other node's mutex.
    kyBodyGuard guard(other.m_busyMutex);
    m_busy = other.m_busy;
}

kyTextureRenderNode::~kyTextureRenderNode() = default;

kyReference* kyTextureRenderNode::clone() const
{
    return new kyTextureRenderNode(*this);
}

void kyTextureRenderNode::setTextureRender(const kyRefPointer<kyTextureRender>& render)
{
    m_textureRender = render.get();
}

void kyTextureRenderNode::preTraverseAction(kyTraverseAction* action, kyContext*)
{
    if (!action || !action->isRenderTraverser())
        return;
    {
        // Test and set share one lock, so two visits can't both find the flag clear.
        kyBodyGuard guard(m_busyMutex);
        if (m_busy)
            return;
        m_busy = 1;
    }
    // The refresh runs outside the mutex: it traverses a scene that may hold
    // this node, whose inner visit then finds the flag set.
    kyRefPointer<kyTextureRender> render(m_textureRender.get());
    // The local reference keeps the texture render alive even if setTextureRender replaces it
    // during the refresh.
    if (render.valid() && !render->refreshTexture())
        kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL),
                           "Failed to render Texture in kyTextureRender");
    kyBodyGuard guard(m_busyMutex);
    m_busy = 0;
}

namespace {
const bool s_kyTextureRenderNodeFactoryRegistered = (kyObject::registerFactoryObject(new kyTextureRenderNode), true);
} // namespace
