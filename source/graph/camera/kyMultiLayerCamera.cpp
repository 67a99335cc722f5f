/*
 * Splits one frame into layers and hands each rectangle to that layer's own camera. For each
 * layer, render works out the rectangle, stores it in the context, clears the requested buffers
 * when drawing, and then runs the camera's complete render. The base render is not called for the
 * stack itself, so its own scene and viewing matrix take no part. m_currentLayer links the two
 * halves: render sets it before each camera runs, and the projection and culling queries forward
 * to it.
 */
#include "kyMultiLayerCamera.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "implementation/kyRenderConstants.h"

#include <cmath>

KY_DEFINE_TYPE(kyMultiLayerCamera, kyCamera);

kyMultiLayerCamera::kyMultiLayerCamera(const kyString& name) : kyCamera(name), m_layers(100), m_currentLayer(nullptr)
{
}

kyReference* kyMultiLayerCamera::clone() const
{
    kyMultiLayerCamera* copy = new kyMultiLayerCamera(*this);
    // The member-wise copy would carry over the layer of a render in progress, but the copy itself
    // is not rendering.
    copy->m_currentLayer = nullptr;
    return copy;
}

kyMultiLayerCamera::Layer& kyMultiLayerCamera::layer(unsigned int index)
{
    return m_layers.get(index);
}

kyMatrix4_<float> kyMultiLayerCamera::getProjectionTransform()
{
    // Outside render there is no layer to ask, so the answer is a default matrix, just as the
    // culling queries then reject nothing.
    return m_currentLayer ? m_currentLayer->getProjectionTransform() : kyMatrix4_<float>();
}

bool kyMultiLayerCamera::isVisible(kyContext* context, kyNode* node)
{
    return m_currentLayer ? m_currentLayer->isVisible(context, node) : true;
}

bool kyMultiLayerCamera::isBeyondFarPlane(kyContext* context, kyNode* node)
{
    return m_currentLayer ? m_currentLayer->isBeyondFarPlane(context, node) : false;
}

void kyMultiLayerCamera::setLayerCamera(unsigned int index, kyCamera* camera)
{
    layer(index).m_camera = camera;
    // Clearing a middle layer keeps its slot, so the indices of later layers do not shift. With
    // cameras on layers 0 and 3 only, clearing layer 3 shrinks the stack from 4 to 1.
    if (!camera && index > 0 && index + 1 == m_layers.getSize()) {
        unsigned int size = m_layers.getSize();
        while (size > 1 && !m_layers.get(size - 1).m_camera.valid()) {
            // Puts scale, offset and clear flags back to their defaults and so leaves no old
            // settings in the dropped slot.
            m_layers.get(size - 1) = Layer();
            --size;
        }
        m_layers.setSize(size);
    }
}

kyCamera* kyMultiLayerCamera::getLayerCamera(unsigned int index)
{
    // The range check comes first because get would add layers for an index past the end, and a
    // query must not grow the stack.
    return index < m_layers.getSize() ? m_layers.get(index).m_camera.get() : nullptr;
}

void kyMultiLayerCamera::setLayerViewportScale(unsigned int index, float x, float y)
{
    layer(index).m_scaleX = x;
    layer(index).m_scaleY = y;
}

void kyMultiLayerCamera::setLayerViewportOffset(unsigned int index, float x, float y)
{
    layer(index).m_offsetX = x;
    layer(index).m_offsetY = y;
}

void kyMultiLayerCamera::clearLayerColorBuffer(unsigned int index, bool on)
{
    layer(index).m_clearColor = on ? 1 : 0;
}

void kyMultiLayerCamera::clearLayerDepthBuffer(unsigned int index, bool on)
{
    layer(index).m_clearDepth = on ? 1 : 0;
}

void kyMultiLayerCamera::clearLayerStencilBuffer(unsigned int index, bool on)
{
    layer(index).m_clearStencil = on ? 1 : 0;
}

void kyMultiLayerCamera::render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                                kyTraverseAction* action)
{
    const bool draws = isRenderTraversal(action);
    for (unsigned int i = 0; i < m_layers.getSize(); ++i) {
        const Layer& current = m_layers.get(i);
        if (!current.m_camera.valid())
            continue;
        // Held (shared, not copied) while it renders.
        kyRefPointer<kyCamera> camera;
        camera = current.m_camera.get();
        m_currentLayer = camera.get();
        // In a frame 800 wide, scale 0.5 gives 400 and scale 200 gives 200 pixels; exactly 1 means
        // the full frame, never one pixel.
        const auto size = [](float scale, unsigned int full) {
            return static_cast<unsigned int>(scale <= 1.0f ? static_cast<float>(full) * scale : scale);
        };
        const auto origin = [](float offset, unsigned int full) {
            return static_cast<unsigned int>(std::fabs(offset) <= 1.0f ? offset * static_cast<float>(full) : offset);
        };
        const unsigned int layerWidth = size(current.m_scaleX, width);
        const unsigned int layerHeight = size(current.m_scaleY, height);
        const unsigned int x = origin(current.m_offsetX, width);
        const unsigned int y = origin(current.m_offsetY, height);
        // The context must know the layer's rectangle before its camera renders, whether or not
        // the action draws.
        context->setViewport(x, y, layerWidth, layerHeight);
        if (draws) {
            kyGraphicsAbstractionLayer::imp_kyMatrixMode(KY_GL_PROJECTION);
            kyGraphicsAbstractionLayer::imp_kyLoadIdentity();
            kyGraphicsAbstractionLayer::imp_kyViewport(static_cast<int>(x), static_cast<int>(y),
                                                       static_cast<int>(layerWidth), static_cast<int>(layerHeight));
            if (current.m_clearColor || current.m_clearDepth || current.m_clearStencil) {
                // A clear ignores the viewport but obeys the scissor rectangle, so without this
                // test a layer would wipe the layers already drawn around it.
                kyGraphicsAbstractionLayer::imp_kyScissor(static_cast<int>(x), static_cast<int>(y),
                                                          static_cast<int>(layerWidth), static_cast<int>(layerHeight));
                kyGraphicsAbstractionLayer::imp_kyEnable(KY_GL_SCISSOR_TEST);
                unsigned int bits = 0;
                if (current.m_clearDepth)
                    bits |= KY_GL_DEPTH_BUFFER_BIT;
                if (current.m_clearStencil)
                    bits |= KY_GL_STENCIL_BUFFER_BIT;
                if (current.m_clearColor)
                    bits |= KY_GL_COLOR_BUFFER_BIT;
                kyGraphicsAbstractionLayer::imp_kyClear(bits);
                kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_SCISSOR_TEST);
            }
        }
        // A fractional layer scales the screen width along with its own, which keeps their ratio:
        // 800 of 1600 at scale 0.5 becomes 400 of 800. A layer sized in pixels is measured against
        // the whole screen.
        const unsigned int layerScreen =
            current.m_scaleX <= 1.0f ? static_cast<unsigned int>(static_cast<float>(screenWidth) * current.m_scaleX)
                                     : screenWidth;
        camera->render(context, layerWidth, layerHeight, layerScreen, action);
    }
    // The pointer holds no reference, so it must not outlast the loop that kept the camera alive.
    m_currentLayer = nullptr;
}
