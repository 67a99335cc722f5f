#ifndef KYRENDERBASE_H
#define KYRENDERBASE_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyActiveRenderContext;
class kyCamera;

/// Everything that draws a frame: owns a camera and a render context, clears
/// a viewport and hands the frame to its camera (render), keeping frame
/// timing and a frame rate. Windows, image and texture targets and the
/// audio renderer derive from it and say how they redraw (refresh).
///
/// The viewport is the size passed to render scaled by the viewport scale
/// (a scale at most 1 is a fraction, a larger one a size in pixels) and
/// placed by the viewport offset (at most 1 in magnitude a fraction of the
/// scaled size, else pixels).
class KYGRAPH_EXPORT kyRenderBase : public kyObject
{
    KY_DECLARE_TYPE()
public:
    /// A new perspective camera and a new render context.
    kyRenderBase();
    /// Cleans the render context, then releases context, camera and platform
    /// context in that order.
    ~kyRenderBase() override;

    /// Redraws the target; false when nothing could be drawn.
    virtual bool refresh() = 0;
    /// Clears with the background colour (channels the context's colour mask
    /// turns off clear to 0), the clear depth value and stencil 0, the
    /// buffers chosen (Clear is called even with none chosen).
    virtual void onPreRender(kyContext* context, unsigned int width, unsigned int height);
    virtual void onPostRender(kyContext* context, unsigned int width, unsigned int height);
    /// Once, before the first frame.
    virtual void onInitContext(kyContext* context);
    /// One frame on the calling thread, with context's platform context
    /// current there: state reset, viewport, clear, the camera's frame,
    /// timing and frame rate.
    virtual void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                        kyTraverseAction* action);

    kyActiveRenderContext* getRenderContext() const;
    void setRenderContext(kyActiveRenderContext* context);
    kyCamera* getCamera() const;
    void setCamera(const kyRefPointer<kyCamera>& camera);
    kyContext* getContext() const;
    void setContext(kyContext* context);

    const unsigned char& getClearBufferColor() const { return m_clearColor; }
    void setClearBufferColor(const unsigned char& on) { m_clearColor = on; }
    const unsigned char& getClearBufferDepth() const { return m_clearDepth; }
    void setClearBufferDepth(const unsigned char& on) { m_clearDepth = on; }
    const unsigned char& getClearBufferStencil() const { return m_clearStencil; }
    void setClearBufferStencil(const unsigned char& on) { m_clearStencil = on; }
    const float& getClearDepth() const { return m_clearDepthValue; }
    void setClearDepth(const float& depth) { m_clearDepthValue = depth; }
    const kyEnum& getDepthFunc() const { return m_depthFunc; }
    void setDepthFunc(const kyEnum& function) { m_depthFunc = function; }
    kyVec4_<float> getBackground() const { return kyVec4_<float>(m_background[0], m_background[1], m_background[2], m_background[3]); }
    void setBackground(float red, float green, float blue, float alpha);
    void setViewportOffset(float x, float y);
    /// Stores the absolute values.
    void setViewportScale(float x, float y);
    float getViewportScaleX() const { return m_viewportScale[0]; }
    float getViewportScaleY() const { return m_viewportScale[1]; }
    void useFinish(bool on) { m_useFinish = on ? 1 : 0; }
    /// Taken as every frame's time when not 0.
    void setForcedRenderTime(const double& seconds) { m_forcedRenderTime = seconds; }
    const double& getForcedRenderTime() const { return m_forcedRenderTime; }

    /// Frames per second, measured over 50 frames and rounded to two
    /// decimals; 0 before the first measurement and once 150 frames' time
    /// (at the measured rate) passed without a new one.
    double getFrameRate();

private:
    kyRenderBase(const kyRenderBase&) = delete;
    kyRenderBase& operator=(const kyRenderBase&) = delete;

    kyRefPointer<kyActiveRenderContext> m_renderContext;
    kyRefPointer<kyCamera> m_camera;
    unsigned char m_clearColor;
    unsigned char m_clearDepth;
    unsigned char m_clearStencil;
    float m_clearDepthValue;
    kyEnum m_depthFunc;
    double m_sampleTime;
    unsigned int m_framesSinceSample;
    double m_frameRate;
    float m_background[4];
    float m_viewportOffset[2];
    float m_viewportScale[2];
    kyRefPointer<kyContext> m_context;
    unsigned char m_contextInitialised;
    unsigned char m_useFinish;
    double m_forcedRenderTime;
};

#endif
