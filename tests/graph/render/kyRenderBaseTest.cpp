/*
 * Checks how kyRenderBase runs a frame, how platform contexts are pushed and popped, and how the
 * installed factories hand out objects. The frame tests render through NotingRenderer, which notes
 * the stage and frame time in its hooks, while a GraphicsRecorder keeps the graphics calls as text
 * to compare. The context tests use a CountingPlatformContext that counts requests and can be told
 * to fail. The current render context and the installed factories outlive a single object, so the
 * tests that change them start from null or uninstalled and return there at the end.
 */
#include "kyActiveRenderContext.h"
#include "kyAudioRenderInterface.h"
#include "kyContext.h"
#include "kyGraphicsRecorder.h"
#include "kyMath.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A renderer that notes what the frame asked of it.
class NotingRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
    void onInitContext(kyContext*) override { ++m_initCalls; }
    void onPreRender(kyContext* context, unsigned int width, unsigned int height) override
    {
        // The stage is noted before the base class runs, so it is the one render() had set on
        // entry to the hook.
        m_stages.push_back(context->getCurrentRenderStage());
        kyRenderBase::onPreRender(context, width, height);
    }
    void onPostRender(kyContext* context, unsigned int, unsigned int) override
    {
        m_stages.push_back(context->getCurrentRenderStage());
        // This hook runs after the camera has drawn, so a frame time that the camera's own frame
        // reset had overwritten would show up here.
        m_postFrameTime = context->getFrameTime();
    }

    int m_initCalls = 0;
    double m_postFrameTime = -1.0;
    std::vector<int> m_stages;
};

// Looks for an exact match of the whole text, arguments included, anywhere in the log. The order
// of calls is not checked.
bool renderBaseCalled(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

struct ViewportCase : kyTestSupport::NamedRow
{
    // As the rows show, a scale of absolute value up to 1 is a share of the window and a larger
    // one is a size in pixels. An offset of 0.5 is a share of the scaled size, while 10 or 20 are
    // pixels.
    float scaleX, scaleY, offsetX, offsetY;
    unsigned int width, height;
    const char* viewport;
};

// In HalfOffsetHalf the width is 800 * 0.5 = 400 and the offset is half of that, 200, not half of
// the window. In the last row the sign is dropped, so -0.5 gives 400, and the height scale of 2
// exceeds 1, so it means 2 pixels rather than 1200.
const ViewportCase kViewportCases[] = {
    {{"Full"}, 1, 1, 0, 0, 800, 600, "Viewport(0,0,800,600)"},
    {{"HalfOffsetHalf"}, 0.5f, 0.5f, 0.5f, 0, 800, 600, "Viewport(200,0,400,300)"},
    {{"AbsoluteSize"}, 640, 480, 0, 0, 1024, 768, "Viewport(0,0,640,480)"},
    {{"PixelOffset"}, 1, 1, 10, 20, 800, 600, "Viewport(10,20,800,600)"},
    {{"NegativeScaleIsAbsolute"}, -0.5f, 2, 0, 0, 800, 600, "Viewport(0,0,400,2)"},
};

class kyRenderBaseViewport : public ::testing::TestWithParam<ViewportCase>
{
};

TEST_P(kyRenderBaseViewport, ScaleAndOffsetPlaceTheViewport)
{
    const ViewportCase& row = GetParam();
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<NotingRenderer> renderer(new NotingRenderer);
    renderer->setViewportScale(row.scaleX, row.scaleY);
    renderer->setViewportOffset(row.offsetX, row.offsetY);
    kyRenderAction action;
    renderer->render(renderer->getContext(), row.width, row.height, row.width, &action);
    const std::vector<std::string> calls = recorder.calls();
    // Adding 8 to the expected text in the scissor check skips the word "Viewport", so
    // "(200,0,400,300)" is reused as "Scissor(200,0,400,300)".
    EXPECT_TRUE(renderBaseCalled(calls, row.viewport)) << row.viewport;
    // The clear is limited to the same rectangle.
    EXPECT_TRUE(renderBaseCalled(calls, std::string("Scissor") + (row.viewport + 8))) << row.viewport;
    kyContext* context = renderer->getContext();
    // The context must hold the same rectangle that was sent to the graphics layer, since later
    // code can ask it for the viewport. Both are compared as one string.
    const std::string stored = "Viewport(" + std::to_string(context->getViewportX()) + "," +
                               std::to_string(context->getViewportY()) + "," +
                               std::to_string(context->getViewportWidth()) + "," +
                               std::to_string(context->getViewportHeight()) + ")";
    EXPECT_EQ(stored, row.viewport);
}

INSTANTIATE_TEST_SUITE_P(kyRenderBase, kyRenderBaseViewport, ::testing::ValuesIn(kViewportCases),
                         kyTestSupport::RowName());

TEST(kyRenderBase, ClearFollowsTheColourMaskAndTheChosenBuffers)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<NotingRenderer> renderer(new NotingRenderer);
    renderer->setBackground(0.2f, 0.4f, 0.6f, 0.8f);
    // Alpha is masked off, so the clear colour is expected with alpha 0 in place of the
    // background's 0.8, while the other three channels pass through.
    renderer->getContext()->setColorMask(true, true, true, false);
    renderer->onPreRender(renderer->getContext(), 10, 10);
    // The mask 0x4500 joins the OpenGL bits for colour (0x4000), stencil (0x0400) and depth
    // (0x0100).
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"ClearColor(0.2,0.4,0.6,0)", "ClearDepth(1)",
                                                          "ClearStencil(0)", "Clear(0x4500)"}));
    recorder.clear();
    renderer->setClearBufferColor(0);
    renderer->setClearBufferDepth(0);
    renderer->setClearBufferStencil(0);
    renderer->onPreRender(renderer->getContext(), 10, 10);
    // Clear is still issued when no buffer is chosen, with an empty mask. It is also the last call
    // of the hook.
    EXPECT_EQ(recorder.calls().back(), "Clear(0x0)");
}

TEST(kyRenderBase, FrameRunsInitOnceAndMarksItsStages)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<NotingRenderer> renderer(new NotingRenderer);
    kyContext* context = renderer->getContext();
    // The counter is read first because the test relies only on its growth, one for each render()
    // call, and not on its starting value.
    const unsigned int frames = context->getFrameCounter();
    kyRenderAction action;
    renderer->render(context, 100, 100, 100, &action);
    renderer->render(context, 100, 100, 100, &action);
    EXPECT_EQ(renderer->m_initCalls, 1);
    // Each frame adds a pair: 23 from the hook before drawing and 24 from the hook after it.
    EXPECT_EQ(renderer->m_stages, (std::vector<int>{23, 24, 23, 24}));
    EXPECT_EQ(context->getFrameCounter(), frames + 2);
    EXPECT_EQ(context->getCamera(), renderer->getCamera());
    // The frame's depth function is in force only during the frame.
    EXPECT_EQ(renderer->getDepthFunc(), 0x0203u);

    // Without a camera the frame is cleared and nothing else is drawn.
    renderer->setCamera(kyRefPointer<kyCamera>());
    // The two earlier frames had a camera, so their calls must be dropped before the check that
    // MatrixMode is absent can mean anything.
    recorder.clear();
    renderer->render(context, 100, 100, 100, &action);
    EXPECT_TRUE(renderBaseCalled(recorder.calls(), "Clear(0x4500)"));
    EXPECT_FALSE(renderBaseCalled(recorder.calls(), "MatrixMode(0x1700)"));
    // The closing hook runs even when there is no camera to draw with.
    EXPECT_EQ(renderer->m_stages.back(), 24);
}

TEST(kyRenderBase, ForcedRenderTimeHoldsPastTheCamerasFrameReset)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<NotingRenderer> renderer(new NotingRenderer);
    kyContext* context = renderer->getContext();
    kyRenderAction action;
    renderer->setForcedRenderTime(1234.5);
    renderer->render(context, 100, 100, 100, &action);
    // The camera reset the frame in between; the scene and what follows
    // still see the forced time, while the frame's timings stay on the clock.
    EXPECT_EQ(renderer->m_postFrameTime, 1234.5);
    EXPECT_EQ(context->getFrameTime(), 1234.5);
    EXPECT_GT(context->getFrameStart(), 0.0);
    // The start of the frame is a clock reading, so forcing the render time must not leak into it.
    EXPECT_NE(context->getFrameStart(), 1234.5);
    // The forced time belongs to the renderer's frame, not to the context.
    EXPECT_EQ(context->getForcedFrameTime(), 0.0);

    // Released, the clock comes back.
    renderer->setForcedRenderTime(0.0);
    renderer->render(context, 100, 100, 100, &action);
    // With the forced time back at 0, the frame time is the very value stored as the frame's
    // start, which is why exact equality holds.
    EXPECT_EQ(renderer->m_postFrameTime, context->getFrameStart());
}

TEST(kyRenderBase, FrameRateAfterFiftyFramesAndZeroWhenFramesStop)
{
    kyTestSupport::GraphicsRecorder recorder;
    recorder.setLogging(false);
    kyRefPointer<NotingRenderer> renderer(new NotingRenderer);
    // With no camera a frame does little beyond clearing, which keeps the fifty frames short.
    renderer->setCamera(kyRefPointer<kyCamera>());
    kyRenderAction action;
    for (int frame = 0; frame < 49; ++frame)
        renderer->render(renderer->getContext(), 10, 10, 10, &action);
    // The first rate appears with the fiftieth frame; until then the answer is 0, not an estimate.
    EXPECT_EQ(renderer->getFrameRate(), 0.0);
    renderer->render(renderer->getContext(), 10, 10, 10, &action);
    const double rate = renderer->getFrameRate();
    ASSERT_GT(rate, 0.0);
    // Rounding the rate again must change nothing, which shows that it was already rounded in this
    // way when it was handed out.
    EXPECT_EQ(rate, kyPrecision(rate, 2, true));
    // The rate goes to 0 once 150 frames' time passes without a sample:
    // the behaviour under test is that delay.
    std::this_thread::sleep_for(std::chrono::duration<double>(150.0 / rate * 1.2 + 0.001));
    // At 1000 frames a second the limit is 150 / 1000 = 0.15 s and the sleep is 0.15 * 1.2 + 0.001
    // = 0.181 s. The extra millisecond keeps a margin when the rate is so high that the limit
    // itself is tiny.
    EXPECT_EQ(renderer->getFrameRate(), 0.0);
}

/// A platform context that counts what it is asked.
class CountingPlatformContext : public kyActiveRenderContext
{
public:
    bool makeCurrent() override
    {
        // Counted before the result is known, so failed attempts are included.
        ++m_makeCurrent;
        return m_succeed;
    }
    bool releaseCurrent() override
    {
        ++m_release;
        return true;
    }
    void* getProcAddress(const kyString&) override { return nullptr; }
    kyString getExtensionString() override { return kyString(); }
    bool initPlatformExtensions() override { return true; }
    void destroyContext() override {}
    // Plays the factory's part: it makes a separate object, attaches it to the render context if
    // there is one, and returns a plain pointer for the caller to hold in a kyRefPointer.
    kyActiveRenderContext* create(kyContext* context, kyGraphicsFormat*, void* handle0, void*, void*, void*,
                                  void*) override
    {
        m_lastHandle = handle0;
        auto* made = new CountingPlatformContext;
        if (context)
            context->setPlatformContext(made);
        return made;
    }
    void getNativeHandles(void**, void**, void**) override {}
    void setNativeHandles(void*, void*, void*) override {}

    int m_makeCurrent = 0;
    int m_release = 0;
    bool m_succeed = true;
    void* m_lastHandle = nullptr;
};

TEST(kyActiveRenderContext, PushAndPopRestoreThePreviousContextNullIncluded)
{
    // The first push saves whatever is current, so starting from null is what lets the last pop
    // return to null.
    kyContext::setCurrentContext(nullptr);
    kyRefPointer<CountingPlatformContext> first(new CountingPlatformContext);
    kyRefPointer<CountingPlatformContext> second(new CountingPlatformContext);
    kyRefPointer<kyContext> outer(new kyContext);
    kyRefPointer<kyContext> inner(new kyContext);

    EXPECT_TRUE(first->pushCurrentContext(outer.get()));
    EXPECT_EQ(kyContext::getCurrentContext(), outer.get());
    EXPECT_EQ(outer->getPlatformContext(), first.get());
    second->m_succeed = false;
    // A failing makeCurrent is reported; the render context is current all
    // the same.
    EXPECT_FALSE(second->pushCurrentContext(inner.get()));
    EXPECT_EQ(kyContext::getCurrentContext(), inner.get());

    // Back to outer: its own platform context is made current again.
    EXPECT_TRUE(second->popCurrentContext());
    EXPECT_EQ(kyContext::getCurrentContext(), outer.get());
    // One call came from pushing outer and one from this pop. The pop succeeds although second is
    // set to fail, because it is outer's platform context, first, that is asked.
    EXPECT_EQ(first->m_makeCurrent, 2);
    // Back to null: the platform context is released.
    EXPECT_TRUE(first->popCurrentContext());
    EXPECT_EQ(kyContext::getCurrentContext(), nullptr);
    EXPECT_EQ(first->m_release, 1);

    // The stack is empty by now, and one pop more than there were pushes is a fatal error rather
    // than a false result.
    EXPECT_EQ(kyTestSupport::fatalText([&] { first->popCurrentContext(); }), "Template-kyQueue:pop out of data");
}

TEST(kyActiveRenderContext, EveryThreadHasItsOwnStack)
{
    kyRefPointer<CountingPlatformContext> platform(new CountingPlatformContext);
    kyRefPointer<kyContext> main(new kyContext);
    kyRefPointer<kyContext> other(new kyContext);
    kyContext::setCurrentContext(nullptr);
    platform->pushCurrentContext(main.get());
    // Starts as a non-null pointer, so the null checked later can only have been written by the
    // thread.
    kyContext* seenByThread = main.get();
    // The thread pushes through the same platform object as the main thread, yet its pop returns
    // to null and not to main, so the saved contexts belong to the thread and not to the object.
    std::thread thread([&] {
        platform->pushCurrentContext(other.get());
        platform->popCurrentContext();
        seenByThread = kyContext::getCurrentContext();
    });
    // The join must come before the read of seenByThread, which both threads touch without a lock.
    thread.join();
    EXPECT_EQ(seenByThread, nullptr);
    EXPECT_EQ(kyContext::getCurrentContext(), main.get());
    platform->popCurrentContext();
    EXPECT_EQ(kyContext::getCurrentContext(), nullptr);
}

TEST(kyActiveRenderContext, FactoryCreatesThroughTheInstalledObject)
{
    kyActiveRenderContext::unInstallFactory();
    kyRefPointer<kyContext> context(new kyContext);
    EXPECT_FALSE(kyActiveRenderContext::hasFactory());
    EXPECT_EQ(kyActiveRenderContext::createActiveRenderContext(context.get(), nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr),
              nullptr);
    kyRefPointer<CountingPlatformContext> factory(new CountingPlatformContext);
    kyActiveRenderContext::installFactory(factory.get());
    kyActiveRenderContext::installFactory(factory.get());
    // One reference is held by the test's kyRefPointer and one by the installation. Installing the
    // same object twice does not add a third.
    EXPECT_EQ(factory->getRef(), 2u);
    int handle = 0;
    kyRefPointer<kyActiveRenderContext> made(kyActiveRenderContext::createActiveRenderContext(
        context.get(), nullptr, &handle, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(made.valid());
    EXPECT_NE(made.get(), factory.get());
    // Only the address of handle matters: it has to reach create() unchanged as its first handle.
    EXPECT_EQ(factory->m_lastHandle, &handle);
    EXPECT_EQ(context->getPlatformContext(), made.get());
    kyActiveRenderContext::unInstallFactory();
    EXPECT_FALSE(kyActiveRenderContext::hasFactory());
    // Uninstalling gives back the factory's reference, leaving only the test's own.
    EXPECT_EQ(factory->getRef(), 1u);
}

class CloningAudioRenderer : public kyAudioRenderInterface
{
public:
    bool refresh() override { return true; }
    // Returns a new object on each call, which the caller takes over; the tests put it straight
    // into a kyRefPointer.
    kyReference* clone() const override { return new CloningAudioRenderer; }
};

TEST(kyAudioRenderInterface, GetAudioRenderHandsOutNewClones)
{
    kyAudioRenderInterface::unInstallFactory();
    // Without an installed prototype there is nothing to clone, so callers get null and must check
    // for it.
    EXPECT_EQ(kyAudioRenderInterface::getAudioRender(), nullptr);
    kyRefPointer<CloningAudioRenderer> prototype(new CloningAudioRenderer);
    kyAudioRenderInterface::installFactory(prototype.get());
    EXPECT_TRUE(kyAudioRenderInterface::hasFactory());
    kyRefPointer<kyAudioRenderInterface> one(kyAudioRenderInterface::getAudioRender());
    kyRefPointer<kyAudioRenderInterface> two(kyAudioRenderInterface::getAudioRender());
    EXPECT_NE(one.get(), prototype.get());
    // Two requests give two objects, so users of the interface do not share one renderer or the
    // prototype itself.
    EXPECT_NE(one.get(), two.get());
    EXPECT_TRUE(one->isOfType(CloningAudioRenderer::getClassType()));
    kyAudioRenderInterface::unInstallFactory();
    EXPECT_FALSE(kyAudioRenderInterface::hasFactory());
}

} // namespace
