/*
 * Draws one frame into the context handed to render: it resets the graphics state that an earlier
 * frame may have left, derives the viewport, clears it, lets the camera draw the scene with the
 * given action, then takes the timings. The viewport, background, depth and forced-time settings
 * are kept in the object and read afresh on each frame, so a setter takes effect at the next
 * render. The depth function and forced time are put back into the context afterwards, which lets
 * renderers share one context. Frame-rate samples are gathered at the end of render, and
 * getFrameRate reports the last one until it grows stale.
 */
#include "kyRenderBase.h"

#include "kyActiveRenderContext.h"
#include "kyCamera.h"
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsEngine.h"
#include "kyMath.h"
#include "kyPerformanceSection.h"
#include "kyPerspCamera.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTime.h"
#include "implementation/kyRenderConstants.h"

#include <cmath>

KY_DEFINE_TYPE(kyRenderBase, kyObject);

namespace {
/// The frames a frame-rate sample counts.
constexpr unsigned int kyRenderBaseSampleFrames = 50;

/// A scaled size: a scale at most 1 is a fraction of full, a larger one a
/// size in pixels (truncated either way).
unsigned int kyRenderBaseScaled(float scale, unsigned int full)
{
    // With full 1920, a scale of 0.5 gives 960 and a scale of 800 gives 800; exactly 1 means the
    // full size, not one pixel.
    return static_cast<unsigned int>(scale <= 1.0f ? static_cast<float>(full) * scale : scale);
}

/// An origin: an offset at most 1 in magnitude is a fraction of size, a
/// larger one pixels.
unsigned int kyRenderBaseOrigin(float offset, unsigned int size)
{
    // With size 960, an offset of 0.25 gives 240 and an offset of 30 gives 30.
    return static_cast<unsigned int>(std::fabs(offset) <= 1.0f ? static_cast<float>(size) * offset : offset);
}
} // namespace

kyRenderBase::kyRenderBase()
    : kyObject(), m_renderContext(), m_camera(new kyPerspCamera), m_clearColor(1), m_clearDepth(1), m_clearStencil(1),
      m_clearDepthValue(1.0f), m_depthFunc(KY_GL_LEQUAL), m_sampleTime(0.0), m_framesSinceSample(0),
      m_frameRate(0.0), m_background{0.0f, 0.0f, 0.0f, 1.0f}, m_viewportOffset{0.0f, 0.0f},
      m_viewportScale{1.0f, 1.0f}, m_context(new kyContext), m_contextInitialised(0), m_useFinish(0),
      m_forcedRenderTime(0.0)
{
}

kyRenderBase::~kyRenderBase()
{
    // The pointer is tested because setContext accepts null. The clean-up runs while the render
    // context is still referenced; that one is released last.
    if (m_context.valid())
        m_context->cleanContext();
    m_context = nullptr;
    m_camera = nullptr;
    m_renderContext = nullptr;
}

kyActiveRenderContext* kyRenderBase::getRenderContext() const
{
    return m_renderContext.get();
}

void kyRenderBase::setRenderContext(kyActiveRenderContext* context)
{
    m_renderContext = context;
}

kyCamera* kyRenderBase::getCamera() const
{
    return m_camera.get();
}

void kyRenderBase::setCamera(const kyRefPointer<kyCamera>& camera)
{
    // With a null camera, render still clears and calls onPostRender, but draws no scene.
    m_camera = camera.get();
}

kyContext* kyRenderBase::getContext() const
{
    return m_context.get();
}

void kyRenderBase::setContext(kyContext* context)
{
    m_context = context;
}

void kyRenderBase::setBackground(float red, float green, float blue, float alpha)
{
    m_background[0] = red;
    m_background[1] = green;
    m_background[2] = blue;
    m_background[3] = alpha;
}

void kyRenderBase::setViewportOffset(float x, float y)
{
    m_viewportOffset[0] = x;
    m_viewportOffset[1] = y;
}

void kyRenderBase::setViewportScale(float x, float y)
{
    // The sign is dropped because render converts the scaled size to an unsigned number.
    m_viewportScale[0] = std::fabs(x);
    m_viewportScale[1] = std::fabs(y);
}

void kyRenderBase::onPreRender(kyContext* context, unsigned int, unsigned int)
{
    float colour[4];
    // A channel that the context's colour mask switches off is cleared to 0 instead of its
    // background value.
    for (unsigned int i = 0; i < 4; ++i)
        colour[i] = context->getColorMask(i) ? m_background[i] : 0.0f;
    kyGraphicsAbstractionLayer::imp_kyClearColor(colour[0], colour[1], colour[2], colour[3]);
    kyGraphicsAbstractionLayer::imp_kyClearDepth(m_clearDepthValue);
    kyGraphicsAbstractionLayer::imp_kyClearStencil(0);
    unsigned int bits = 0;
    if (m_clearColor)
        bits |= KY_GL_COLOR_BUFFER_BIT;
    if (m_clearDepth)
        bits |= KY_GL_DEPTH_BUFFER_BIT;
    if (m_clearStencil)
        bits |= KY_GL_STENCIL_BUFFER_BIT;
    // With all three clear flags off, bits is 0 and the buffers keep their contents.
    kyGraphicsAbstractionLayer::imp_kyClear(bits);
}

void kyRenderBase::onPostRender(kyContext*, unsigned int, unsigned int) {}

void kyRenderBase::onInitContext(kyContext*) {}

void kyRenderBase::render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                          kyTraverseAction* action)
{
    kyEnterPerformanceSection("_refresh");
    // Runs once for this renderer, on its first frame and with that frame's context.
    if (!m_contextInitialised) {
        onInitContext(context);
        m_contextInitialised = 1;
    }
    context->setFrameCounter(context->getFrameCounter() + 1);
    // The render count is shared between contexts: one that does not update it takes over the
    // current number, so several contexts can draw under the same count.
    if (context->getUpdateRenderCount())
        kyContext::updateCurrentRenderCount();
    context->setRenderCount(kyContext::getCurrentRenderCount());

    // A depth clear has no effect while depth writes are masked off, so this must come before
    // onPreRender. The context's cached flag is set with it to keep the two in step.
    kyGraphicsAbstractionLayer::imp_kyDepthMask(1);
    context->setDepthMaskEnabled(1);
    kyGraphicsAbstractionLayer::imp_kyShadeModel(KY_GL_SMOOTH);
    kyGraphicsAbstractionLayer::imp_kyEnable(KY_GL_NORMALIZE);
    kyGraphicsAbstractionLayer::imp_kyMatrixMode(KY_GL_PROJECTION);
    kyGraphicsAbstractionLayer::imp_kyLoadIdentity();

    const unsigned int scaledWidth = kyRenderBaseScaled(m_viewportScale[0], width);
    const unsigned int scaledHeight = kyRenderBaseScaled(m_viewportScale[1], height);
    // A fractional scale shrinks the screen width too; a scale in pixels leaves it unchanged.
    const unsigned int scaledScreen =
        m_viewportScale[0] <= 1.0f ? static_cast<unsigned int>(static_cast<float>(screenWidth) * m_viewportScale[0])
                                   : screenWidth;
    // The offset is a fraction of the scaled size, not of the full one: width 1920 with scale 0.5
    // and offset 0.5 gives 960 pixels starting at x 480.
    const unsigned int x = kyRenderBaseOrigin(m_viewportOffset[0], scaledWidth);
    const unsigned int y = kyRenderBaseOrigin(m_viewportOffset[1], scaledHeight);
    context->setViewport(x, y, scaledWidth, scaledHeight);
    kyGraphicsAbstractionLayer::imp_kyViewport(static_cast<int>(x), static_cast<int>(y), static_cast<int>(scaledWidth),
                                               static_cast<int>(scaledHeight));

    // Texture bindings and environments belong to the active unit, so each unit is selected before
    // its own are switched off.
    for (unsigned int unit = 0; unit < kyGraphicsEngine::s_numberOfTextureUnits; ++unit) {
        kyGraphicsAbstractionLayer::imp_kyActiveTexture(KY_GL_TEXTURE0 + unit);
        kyTexture::deactivate(context);
        kyTexEnv::deactivate(context);
    }
    // Later texture calls expect a known unit, and the loop leaves the last one selected.
    kyGraphicsAbstractionLayer::imp_kyActiveTexture(KY_GL_TEXTURE0);

    if (context->getProgramsActive()) {
        kyArray<kyGFXProgram*>& programs = context->getActivePrograms();
        // The slot index doubles as the program type, and the array may hold fewer slots than
        // there are types.
        for (unsigned int slot = 0; slot < kyContext::PROGRAM_TYPES && slot < programs.getSize(); ++slot) {
            if (kyGFXProgram* program = programs[slot]) {
                program->deactivate(context, static_cast<kyGFXProgramType>(slot));
                programs[slot] = nullptr;
            }
        }
        context->setProgramsActive(0);
    }

    // The forced time also holds past the camera's resetFrame, which would
    // otherwise take the clock again; the context's previous forced time
    // comes back after the frame (a nested renderer on the same context).
    const double savedForcedTime = context->getForcedFrameTime();
    // Set even when it is 0.0, which means no forced time, so an outer renderer's forced time does
    // not leak into this frame.
    context->setForcedFrameTime(m_forcedRenderTime);
    if (m_forcedRenderTime != 0.0)
        context->setFrameTime(m_forcedRenderTime);

    // Lies outside the scene's stages 0 to 21 and is in force during onPreRender, as 24 is during
    // onPostRender.
    context->setCurrentRenderStage(23);
    // Clearing ignores the viewport but obeys the scissor rectangle; without it the clear would
    // wipe the whole surface, including what other viewports have drawn.
    kyGraphicsAbstractionLayer::imp_kyScissor(static_cast<int>(x), static_cast<int>(y), static_cast<int>(scaledWidth),
                                              static_cast<int>(scaledHeight));
    kyGraphicsAbstractionLayer::imp_kyEnable(KY_GL_SCISSOR_TEST);
    onPreRender(context, scaledWidth, scaledHeight);
    kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_SCISSOR_TEST);

    // Kept so that the caller's depth function returns after onPostRender, which still runs with
    // this renderer's own.
    const kyEnum savedDepthFunction = kyState::getCurrentDepthFunc(context);
    kyState::setCurrentDepthFunc(context, m_depthFunc);

    if (m_camera.valid())
        m_camera->render(context, scaledWidth, scaledHeight, scaledScreen, action);

    context->setCurrentRenderStage(24);
    onPostRender(context, scaledWidth, scaledHeight);
    if (m_useFinish) {
        kyEnterPerformanceSection("_finish");
        // Waits until the graphics library has completed all its commands, so the draw time taken
        // below includes that wait.
        kyGraphicsAbstractionLayer::imp_kyFinish();
        kyLeavePerformanceSection();
    }
    const double now = kyTime::systemSeconds();
    // Drawing is what remains of the frame: 16 ms since its start, less 3 for traversal, 1 before
    // the scene and 2 for updates, leaves 10 ms.
    context->setDrawTime(now - context->getFrameStart() - context->getTraversalTime() - context->getPreSceneTime() -
                         context->getUpdateTime());
    kyState::setCurrentDepthFunc(context, savedDepthFunction);
    context->setForcedFrameTime(savedForcedTime);

    // The first sample starts at the first frame (not at time 0), so the
    // rate is known after the first 50 frames.
    if (m_sampleTime == 0.0)
        m_sampleTime = now;
    if (++m_framesSinceSample >= kyRenderBaseSampleFrames) {
        // 50 frames counted over 2 seconds give a rate of 25; an elapsed time of zero gives 0,
        // which getFrameRate treats as unknown.
        const double elapsed = now - m_sampleTime;
        m_frameRate = elapsed > 0.0 ? m_framesSinceSample / elapsed : 0.0;
        m_sampleTime = now;
        m_framesSinceSample = 0;
    }
    kyLeavePerformanceSection();
}

double kyRenderBase::getFrameRate()
{
    // Also keeps the division below from dividing by zero.
    if (m_frameRate == 0.0)
        return 0.0;
    // 150 frames are three samples' worth: at a rate of 50, the value drops to 0 once 3 seconds
    // pass without a new sample, as when rendering has stopped.
    if (kyTime::systemSeconds() - m_sampleTime > 150.0 / m_frameRate)
        m_frameRate = 0.0;
    m_frameRate = kyPrecision(m_frameRate, 2, true);
    return m_frameRate;
}
