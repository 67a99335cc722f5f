#ifndef KYMULTILAYERCAMERA_H
#define KYMULTILAYERCAMERA_H

#include "kyCamera.h"
#include "kyDynamicArray.h"

/// Renders a stack of cameras into sub-viewports of one frame, in layer
/// order, each layer clearing its own rectangle as it asks (stencil and
/// depth by default). Scales at most 1 are fractions of the frame, larger
/// ones pixels; offsets of magnitude at most 1 are fractions, larger ones
/// pixels. Projection and culling are the current layer's during render.
class KYGRAPH_EXPORT kyMultiLayerCamera : public kyCamera
{
    KY_DECLARE_TYPE()
public:
    /// One layer's settings.
    struct Layer
    {
        float m_scaleX = 1.0f;
        float m_scaleY = 1.0f;
        float m_offsetX = 0.0f;
        float m_offsetY = 0.0f;
        unsigned char m_clearStencil = 1;
        unsigned char m_clearDepth = 1;
        unsigned char m_clearColor = 0;
        kyRefPointer<kyCamera> m_camera;
    };

    explicit kyMultiLayerCamera(const kyString& name = kyString());
    kyMultiLayerCamera(const kyMultiLayerCamera& other) = default;
    kyReference* clone() const override;

    kyMatrix4_<float> getProjectionTransform() override;
    /// Every layer with a camera, in index order (layers without one are
    /// skipped).
    void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                kyTraverseAction* action) override;
    bool isVisible(kyContext* context, kyNode* node) override;
    bool isBeyondFarPlane(kyContext* context, kyNode* node) override;

    // Naming a layer past the end adds default layers up to it.
    /// A null camera on the last layer (index above 0) drops the trailing
    /// layers without a camera; layer 0 always stays.
    void setLayerCamera(unsigned int index, kyCamera* camera);
    /// Null past the end.
    kyCamera* getLayerCamera(unsigned int index);
    void setLayerViewportScale(unsigned int index, float x, float y);
    void setLayerViewportOffset(unsigned int index, float x, float y);
    void clearLayerColorBuffer(unsigned int index, bool on);
    void clearLayerDepthBuffer(unsigned int index, bool on);
    void clearLayerStencilBuffer(unsigned int index, bool on);
    unsigned int getNumberOfLayers() const { return m_layers.getSize(); }
    /// The layer being rendered, null outside render.
    kyCamera* getCurrentLayerCamera() const { return m_currentLayer; }

private:
    Layer& layer(unsigned int index);

    kyDynamicArray<Layer> m_layers;
    kyCamera* m_currentLayer;
};

#endif
