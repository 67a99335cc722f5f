// The window's frame: the thread check, the scene-graph and window locks, the
// external render and swap events, one render action, the load progress bar,
// the swap, the draw time and the error reports.
#include "kyWindow.h"

#include "kyActiveRenderContext.h"
#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyMessage.h"
#include "kyNodeLock.h"
#include "kyRenderAction.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyThread.h"
#include "kyTime.h"

#include <cmath>

namespace {

// The largest unsigned 32-bit count of milliseconds, written in seconds.
const double s_waitWithoutLimit = 4294967.295;

double clampWaitTime(double seconds)
{
    // NaN needs its own test: it compares false with both bounds and would otherwise be stored as
    // it is.
    if (std::isnan(seconds) || seconds < 0.0 || seconds >= s_waitWithoutLimit)
        return s_waitWithoutLimit;
    return seconds;
}

/// Waits on event for at most seconds; the outcome does not matter.
void waitForEvent(kyEvent* event, double seconds)
{
    // Fractions of a millisecond are dropped, so 0.0167 s waits 16 ms and anything below 0.001 s
    // does not wait at all.
    const double milliseconds = std::floor(seconds * 1000.0);
    // The bound is checked before the cast, since converting a double outside the range of
    // unsigned int is undefined.
    event->wait(milliseconds >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned int>(milliseconds));
}

} // namespace

void kyWindow::setExternalRenderEvent(kyEvent* event)
{
    // Passing the event already held changes nothing. Null drops it, and frame then renders
    // without waiting.
    if (m_externalRenderEvent.get() != event)
        m_externalRenderEvent = event;
}

void kyWindow::setExternalSwapEvent(kyEvent* event)
{
    // With null stored, frame swaps as soon as the scene is drawn.
    if (m_externalSwapEvent.get() != event)
        m_externalSwapEvent = event;
}

kyRefPointer<kyEvent> kyWindow::getExternalRenderEvent() const
{
    // The event itself with a new reference: an event is never cloned here.
    return kyRefPointer<kyEvent>(m_externalRenderEvent.get());
}

kyRefPointer<kyEvent> kyWindow::getExternalSwapEvent() const
{
    return kyRefPointer<kyEvent>(m_externalSwapEvent.get());
}

void kyWindow::setMaxRenderWaitTime(double seconds)
{
    m_maxRenderWaitTime = clampWaitTime(seconds);
}

void kyWindow::setMaxSwapWaitTime(double seconds)
{
    m_maxSwapWaitTime = clampWaitTime(seconds);
}

bool kyWindow::refreshWindow()
{
    // A null context skips the thread check and is turned away by the next test. Both tests come
    // before the locks, so a refused refresh never waits for them.
    kyContext* context = getContext();
    if (context && !context->getMultiThreadRender() && kyThread::getThreadID() != context->getCreatingThread()) {
        kyMessage::message(KY_MESSAGE_WARNING, "Must refresh window from thread used to create window!\n");
        return false;
    }
    // m_refreshing stops a refresh that is called from within a running frame, which would
    // otherwise render and swap inside it.
    if (!m_shown || m_refreshing || !context)
        return false;
    // The scene-graph lock is taken before the window lock and given back after it. Keep this
    // order in code that needs both, or two threads can each wait for the lock the other holds.
    if (context->getRenderUnderEditLock())
        kyNodeLock::waitLockEdit();
    else
        kyNodeLock::waitLockRender();
    waitLock();
    m_refreshing = true;
    // frame has several early returns. Keeping its answer here lets the flag and both locks be
    // reset on each of those paths.
    const bool result = frame(context);
    m_refreshing = false;
    unLock();
    kyNodeLock::unLock();
    return result;
}

/// Steps 5 to 17 of a refresh, under both locks.
bool kyWindow::frame(kyContext* context)
{
    // kyWindowSync sets the forced render time before it fires this event, so a frame woken by it
    // renders with the new time. After a timeout the frame is rendered all the same.
    if (m_externalRenderEvent.valid())
        waitForEvent(m_externalRenderEvent.get(), m_maxRenderWaitTime);
    kyActiveRenderContext* platform = getRenderContext();
    // Leaving here needs no pop, as nothing has been pushed yet. The size test also protects the
    // divisions by width and height in drawLoadProgress.
    if (m_size.x == 0 || m_size.y == 0 || !platform)
        return false;
    if (!platform->pushCurrentContext(context)) {
        // The push recorded the context current before: going back to it
        // keeps the thread's stack balanced.
        platform->popCurrentContext();
        kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "Internal Error::Couldn't activate Render context!");
        return false;
    }
    if (kyGraphicsEngine::has_multisample()) {
        if (m_format->useMultisample())
            kyGraphicsAbstractionLayer::imp_kyEnable(0x809D);
        else
            kyGraphicsAbstractionLayer::imp_kyDisable(0x809D);
    }
    kyState::setUseDepthBuffer(context, m_format->useDepth());
    platform->setSwapInterval(static_cast<unsigned int>(m_swapInterval));
    kyRefPointer<kyRenderAction> action(new kyRenderAction);
    render(context, m_size.x, m_size.y, m_screenWidth, action.get());
    // Drawn after the scene and before the swap, so that the bar lies on top of the same frame.
    if (m_showDynamicLoadProgress) {
        const unsigned int pending = kyDynamicLoader::getPendingWork();
        if (pending > 0)
            drawLoadProgress(context, pending);
    }
    // A single-buffered format has nothing to swap, and setEnableSwap(false) leaves the finished
    // frame in the back buffer.
    if (m_format->useDoubleBuffer() && m_enableSwap) {
        if (m_externalSwapEvent.valid()) {
            waitForEvent(m_externalSwapEvent.get(), m_maxSwapWaitTime);
            platform->swapBuffers();
            kyThread::kyDelayFunction(0, nullptr);
        } else {
            platform->swapBuffers();
        }
    }
    // What remains of the frame after the other phases counts as drawing. With 16 ms since the
    // frame start, 3 ms traversal, 1 ms pre-scene and 2 ms update, the draw time is 10 ms. Being
    // computed after the swap, it includes the swap and any wait for its event.
    if (m_includeSwapInDraw)
        context->setDrawTime(kyTime::systemSeconds() - context->getFrameStart() - context->getTraversalTime() -
                             context->getPreSceneTime() - context->getUpdateTime());
    // Reads until the engine answers 0, so that no error is carried into the next frame's report.
    // This must come before the pop, while the window's context is still current.
    if (kyGraphicsAbstractionLayer::imp_kyGetError)
        while (const unsigned int code = kyGraphicsAbstractionLayer::imp_kyGetError())
            kyMessage::message(KY_MESSAGE_DEBUG, "kyWindow::Graphics Engine Error:%s",
                               kyGraphicsAbstractionLayer::imp_kyGraphicsErrorDescription
                                   ? kyGraphicsAbstractionLayer::imp_kyGraphicsErrorDescription(code)
                                   : kyString("unknown"));
    // The engine and its error function are tested again on each pass, and a code of 0 ends the
    // loop.
    while (kyAudioEngine::hasValidEngine() && kyAudioAbstractionLayer::imp_kyAudioGetError) {
        const unsigned int code = kyAudioAbstractionLayer::imp_kyAudioGetError();
        if (code == 0)
            break;
        kyMessage::message(KY_MESSAGE_DEBUG, "kyWindow::Audio Engine Error:%s",
                           kyAudioAbstractionLayer::imp_kyAudioErrorDescription
                               ? kyAudioAbstractionLayer::imp_kyAudioErrorDescription(code)
                               : kyString("unknown"));
    }
    platform->popCurrentContext();
    return true;
}

void kyWindow::drawLoadProgress(kyContext* context, unsigned int pending)
{
    typedef kyGraphicsAbstractionLayer gl;
    // Each state switched on directly is also recorded in the context, so that its record agrees
    // with the graphics engine.
    if (!context->getBlendEnabled()) {
        gl::imp_kyEnable(0x0BE2);
        gl::imp_kyDepthFunc(0x0203);
        context->setBlendEnabled(1);
    }
    gl::imp_kyBlendFunc(0x0302, 0x0303);
    if (!context->getAlphaTestEnabled()) {
        gl::imp_kyEnable(0x0BC0);
        context->setAlphaTestEnabled(1);
    }
    gl::imp_kyAlphaFunc(0x0204, 0.0f);
    if (context->getActiveTextures().getSize() > 0)
        context->getActiveTextures()[0] = nullptr;
    if (gl::imp_kyActiveTexture)
        gl::imp_kyActiveTexture(0x84C0);
    kyTexture::deactivate(context);
    // Both matrices are saved and replaced by identity, so the vertices below are given directly
    // in the -1 to 1 range. The pops at the end must match these pushes.
    gl::imp_kyMatrixMode(0x1701);
    gl::imp_kyPushMatrix();
    gl::imp_kyLoadIdentity();
    gl::imp_kyMatrixMode(0x1700);
    gl::imp_kyPushMatrix();
    gl::imp_kyLoadIdentity();

    const float width = static_cast<float>(m_size.x);
    const float height = static_cast<float>(m_size.y);
    const float p = static_cast<float>(pending);
    // Distances run from the right and top edges in half pixels, because the range of 2 spans the
    // whole window. At width 800, a = 20 gives 0.975, which is 10 pixels from the right edge.
    const auto X = [width](float a) { return 1.0f - a / width; };
    const auto Y = [height](float b) { return 1.0f - b / height; };
    const auto quad = [&](float a0, float b0, float a1, float b1) {
        gl::imp_kyVertex3f(X(a0), Y(b0), 0.0f);
        gl::imp_kyVertex3f(X(a1), Y(b0), 0.0f);
        gl::imp_kyVertex3f(X(a1), Y(b1), 0.0f);
        gl::imp_kyVertex3f(X(a0), Y(b1), 0.0f);
    };
    gl::imp_kyBegin(7);
    gl::imp_kyColor4f(1.0f, 1.0f, 1.0f, 0.3f);
    // The bar is one unit long per pending item and grows to the left. With 100 pending it runs
    // from 20 to 120, which is 50 pixels, and it shrinks as loading proceeds.
    quad(20.0f, 20.0f, p + 20.0f, 26.0f);
    gl::imp_kyColor4f(0.0f, 0.0f, 0.0f, 0.4f);
    quad(20.0f, 22.0f, p + 20.0f, 24.0f);
    gl::imp_kyColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Opaque marks, 2 units wide, at the two ends of the bar.
    quad(20.0f, 20.0f, 22.0f, 26.0f);
    quad(p + 20.0f, 20.0f, p + 22.0f, 26.0f);
    gl::imp_kyEnd();
    gl::imp_kyMatrixMode(0x1701);
    gl::imp_kyPopMatrix();
    gl::imp_kyMatrixMode(0x1700);
    gl::imp_kyPopMatrix();
    // The calls above changed engine state behind kyState's back, so what it remembers as active
    // must not be relied on for later drawing.
    kyState::invalidateActiveState(context);
}
