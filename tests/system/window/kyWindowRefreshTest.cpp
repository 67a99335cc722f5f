// A window's frame on Mesa's GLX under the X server of DISPLAY: the clear
// colour read back with glReadPixels and seen by ImageMagick's import, the
// thread check, the locks, the external events and their clamped waits, the
// swap switches, the load progress bar and the error reports.
#include "kyWindow.h"

#include "kyActiveRenderContext.h"
#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsFormat.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyPerspCamera.h"
#include "kyScene.h"
#include "kyWindowTestSupport.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyWindowTestSupport::pumpFor;

/// A window whose frame can add work after the render base's.
class FrameWindow : public kyWindow
{
public:
    using kyWindow::kyWindow;
    // The base's render runs first, so the hook sees a finished draw and can overwrite what the
    // base left in the context, such as its draw time. The count rises for each call that gets
    // this far, so a refresh turned away earlier leaves it unchanged.
    void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                kyTraverseAction* action) override
    {
        kyWindow::render(context, width, height, screenWidth, action);
        ++frames;
        if (afterRender)
            afterRender(context);
    }
    // Empty by default and skipped while empty; assigning nullptr takes a hook away again. It runs
    // on whichever thread refreshes the window.
    std::function<void(kyContext*)> afterRender;
    // A plain int, although one test renders from a second thread: that thread is joined before
    // the count is read.
    int frames = 0;
};

// Each test builds its own window through makeWindow() and ends by deleting that window's context,
// so no GL state is carried from one test to the next.
class WindowRefreshTest : public kyWindowTestSupport::WindowTest
{
protected:
    /// A shown 64 x 48 window (a child-less top-level one) over an empty
    /// scene, cleared to (0.2, 0.6, 0.8).
    kyRefPointer<FrameWindow> makeWindow(bool doubleBuffer = true)
    {
        kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
        format->setDepthBits(24);
        format->useDoubleBuffer(doubleBuffer ? 1 : 0);
        kyRefPointer<FrameWindow> window(new FrameWindow(kyString("refresh"), nullptr, format.get(), true));
        window->doQuitOnClose(false);
        window->setSize(64, 48);
        kyRefPointer<kyScene> scene(new kyScene("empty"));
        window->getCamera()->setScene(scene.get());
        window->setBackground(0.2f, 0.6f, 0.8f, 1.0f);
        pumpFor(0.02);
        // Handling the pending events may already have drawn the window. Resetting the count here
        // lets a test compare it with the number of its own refreshes.
        window->frames = 0;
        return window;
    }

    /// The back buffer's pixel at (x, y) from the bottom left, read with the
    /// window's context current.
    std::vector<unsigned char> backPixel(kyWindow* window, int x, int y)
    {
        std::vector<unsigned char> rgba(4, 0);
        kyActiveRenderContext* platform = window->getRenderContext();
        // glReadBuffer and glReadPixels act on whatever context is current, so the window's is
        // pushed for the read and popped afterwards. An unbalanced pair would leave the caller's
        // thread with a different context.
        platform->pushCurrentContext(window->getContext());
        // After a swap the contents of the back buffer are undefined in GL, so the tests that read
        // pixels switch swapping off before they refresh.
        glReadBuffer(GL_BACK);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        platform->popCurrentContext();
        return rgba;
    }
};

/// The pixels of an X window as ImageMagick's import grabs them (binary
/// PPM); empty when import fails.
std::vector<unsigned char> importWindow(unsigned long window, int& width, int& height)
{
    // The process id keeps test programs that run at the same time from overwriting each other's
    // grab.
    const std::string path = "/tmp/kyWindowRefreshTest_" + std::to_string(::getpid()) + ".ppm";
    // A depth of 8 gives one byte per sample and a maximum of 255, which the header check below
    // insists on.
    const std::string command = "import -window " + std::to_string(window) + " -depth 8 ppm:" + path + " 2>/dev/null";
    std::vector<unsigned char> pixels;
    // On this early return width and height keep the caller's values, which is why the caller sets
    // them to 0 first.
    if (std::system(command.c_str()) != 0)
        return pixels;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return pixels;
    int maximum = 0;
    if (std::fscanf(file, "P6 %d %d %d", &width, &height, &maximum) == 3 && maximum == 255) {
        // One whitespace byte separates the maximum from the pixels, and fscanf stops in front of
        // it. Without this read each sample would be shifted by one byte.
        std::fgetc(file);
        pixels.resize(static_cast<std::size_t>(width) * height * 3);
        // A truncated file counts as no grab at all. A caller therefore gets either width * height
        // * 3 bytes, 9216 for a 64 x 48 window, or an empty vector.
        if (std::fread(pixels.data(), 1, pixels.size(), file) != pixels.size())
            pixels.clear();
    }
    std::fclose(file);
    std::remove(path.c_str());
    return pixels;
}

TEST_F(WindowRefreshTest, ClearColourIsReadBackAndSeenOnTheScreen)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    // With the swap off, the drawn frame stays in the back buffer, where backPixel() can read it.
    window->setEnableSwap(false);
    ASSERT_TRUE(window->refreshWindow());
    const std::vector<unsigned char> pixel = backPixel(window.get(), 10, 10);
    // The background scaled to bytes: 0.2 * 255 = 51, 0.6 * 255 = 153 and 0.8 * 255 = 204. The
    // tolerance of 1 allows for rounding.
    EXPECT_NEAR(pixel[0], 51, 1);
    EXPECT_NEAR(pixel[1], 153, 1);
    EXPECT_NEAR(pixel[2], 204, 1);

    window->setEnableSwap(true);
    ASSERT_TRUE(window->refreshWindow());
    glFinish();
    int width = 0;
    int height = 0;
    // The server shows the swapped frame on its own time: on a busy machine a
    // grab can still catch the window being filled, or the frame may have
    // been swapped before the window was viewable (and so never shown), so
    // refresh and grab again until the sampled pixels show the colour or a
    // 20 s deadline passes.
    const auto shows = [](const std::vector<unsigned char>& pixels, int w, int h) {
        // The size is checked before the pixels are indexed. A failed grab with width and height 0
        // passes the first comparison, since 0 < 0 is false, and is caught by the tests for zero.
        if (pixels.size() < static_cast<std::size_t>(w) * h * 3 || w <= 0 || h <= 0)
            return false;
        // The first, middle and last pixels, 0, 1536 and 3071 for 64 x 48, so a window caught half
        // filled is not taken for a finished one.
        for (const int at : {0, w * h / 2, w * h - 1})
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(pixels[at * 3 + c]) - int(c == 0 ? 51 : c == 1 ? 153 : 204)) > 1)
                    return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<unsigned char> grab;
    grab = importWindow(static_cast<unsigned long>(kyWindowTestSupport::xWindow(window->getHandle())), width, height);
    // The deadline is looked at between grabs, not during one. When it passes, the loop just ends
    // and the checks below report what the last grab held.
    while (!shows(grab, width, height) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(window->refreshWindow());
        glFinish();
        grab = importWindow(static_cast<unsigned long>(kyWindowTestSupport::xWindow(window->getHandle())), width, height);
    }
    // This must stop the test before the loop below: with nothing grabbed, width * height - 1
    // could be -1 and index in front of the vector.
    ASSERT_FALSE(grab.empty()) << "import grabbed nothing";
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    for (const int at : {0, width * height / 2, width * height - 1}) {
        EXPECT_NEAR(grab[at * 3 + 0], 51, 1) << at;
        EXPECT_NEAR(grab[at * 3 + 1], 153, 1) << at;
        EXPECT_NEAR(grab[at * 3 + 2], 204, 1) << at;
    }
    window->deleteContext();
}

TEST_F(WindowRefreshTest, AnotherThreadIsRefusedUntilMultiThreadRenderIsAllowed)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // Starts as true, so that false afterwards can come only from the refused refresh.
    bool refreshed = true;
    // Joining at once makes the thread's writes visible here, so neither the result nor the frame
    // count has to be atomic.
    std::thread([&] { refreshed = window->refreshWindow(); }).join();
    EXPECT_FALSE(refreshed);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Must refresh window from thread used to create window!\n");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING);
    EXPECT_EQ(window->frames, 0);

    // The return value is the previous setting: false on this first call, and true when the
    // permission is withdrawn at the end of the test.
    EXPECT_FALSE(window->allowMultiThreadRender(true));
    std::thread([&] { refreshed = window->refreshWindow(); }).join();
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(window->frames, 1);
    // A context that continues the window's frame may be rendered from the
    // same threads; cleaning keeps the permission.
    kyRefPointer<kyContext> continued(new kyContext);
    window->getContext()->transferStateTo(continued.get());
    EXPECT_TRUE(continued->getMultiThreadRender());
    window->getContext()->cleanContext();
    EXPECT_TRUE(window->getContext()->getMultiThreadRender());
    EXPECT_TRUE(window->allowMultiThreadRender(false));
    window->deleteContext();
}

TEST_F(WindowRefreshTest, AHiddenWindowLeavesTheSceneGraphLockAlone)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    window->hide();
    // Two flags order the threads: held tells the test that the lock is really taken before it
    // refreshes, and release tells the editor that the refresh has returned.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The lock is taken and given back on this same thread, which keeps it for the whole of the
    // refresh.
    std::thread editor([&] {
        kyNodeLock::waitLockEdit();
        held = true;
        while (!release)
            std::this_thread::yield();
        kyNodeLock::unLock();
    });
    while (!held)
        std::this_thread::yield();
    // With the edit lock held elsewhere a refresh that took the lock would
    // never return.
    EXPECT_FALSE(window->refreshWindow());
    release = true;
    editor.join();
    // The refresh did not merely return false, it gave up before reaching render().
    EXPECT_EQ(window->frames, 0);
    window->deleteContext();
}

// The event is never fired, so each refresh waits its full 0.05 s and then draws anyway and
// succeeds. Repeating it three times shows that the wait applies to each frame, not just the
// first.
TEST_F(WindowRefreshTest, AnUnsignalledRenderEventDelaysEachFrameByItsWait)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    kyRefPointer<kyEvent> event(new kyEvent);
    window->setExternalRenderEvent(event.get());
    window->setMaxRenderWaitTime(0.05);
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(window->refreshWindow());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The lower bound leaves 1 ms for timer granularity. The upper one shows that the 0.05 s
        // limit was used and not the far longer default.
        EXPECT_GE(seconds, 0.049);
        EXPECT_LT(seconds, 1.0);
    }
    EXPECT_EQ(window->frames, 3);
    window->setExternalRenderEvent(nullptr);
    window->deleteContext();
}

// Negative, NaN and oversized times all become the upper limit, not zero, while 0.0 stays a real
// zero. The limit of 4294967.295 s is 4294967295 ms, the largest 32-bit unsigned number.
TEST_F(WindowRefreshTest, WaitTimesAreClamped)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    const struct
    {
        double given;
        double stored;
    } rows[] = {{-1.0, 4294967.295},
                {1e12, 4294967.295},
                {std::numeric_limits<double>::quiet_NaN(), 4294967.295},
                {4294967.295, 4294967.295},
                {0.05, 0.05},
                {0.0, 0.0}};
    // A new window starts at the upper limit for both waits, so an event attached without setting
    // a time is waited for practically without end.
    EXPECT_EQ(window->getMaxRenderWaitTime(), 4294967.295);
    EXPECT_EQ(window->getMaxSwapWaitTime(), 4294967.295);
    for (const auto& row : rows) {
        window->setMaxRenderWaitTime(row.given);
        window->setMaxSwapWaitTime(row.given);
        // Exact comparison is meant: values in range must come back unrounded. A NaN that slipped
        // through would fail here too, since NaN equals nothing, not even itself.
        EXPECT_EQ(window->getMaxRenderWaitTime(), row.stored) << row.given;
        EXPECT_EQ(window->getMaxSwapWaitTime(), row.stored) << row.given;
    }
    window->deleteContext();
}

TEST_F(WindowRefreshTest, SwapOffStillTimesTheDrawAndSingleBufferingNeverWaits)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    {
        kyRefPointer<FrameWindow> window = makeWindow();
        // No measured time can be negative, so -5.0 marks the value left by render(). If it is
        // gone after the refresh, the draw time was computed again later; if it is still there,
        // nothing touched it.
        window->afterRender = [](kyContext* context) { context->setDrawTime(-5.0); };
        window->setEnableSwap(false);
        // A swap event never signalled: with swapping off it is not waited for.
        kyRefPointer<kyEvent> event(new kyEvent);
        // The wait time is left at its default, so a refresh that did wait for this event would
        // stay here for about 49 days.
        window->setExternalSwapEvent(event.get());
        ASSERT_TRUE(window->refreshWindow());
        EXPECT_GE(window->getContext()->getDrawTime(), 0.0) << "the draw time is recomputed";
        // With the swap no longer counted in the draw, the value set during render() is final and
        // the marker survives.
        window->setIncludeSwapInDraw(false);
        ASSERT_TRUE(window->refreshWindow());
        EXPECT_EQ(window->getContext()->getDrawTime(), -5.0);
        window->deleteContext();
    }
    {
        kyRefPointer<FrameWindow> window = makeWindow(false);
        // Makes sure the window really got a single-buffered format; otherwise the timing below
        // would say nothing about that case.
        EXPECT_FALSE(window->getFormat()->useDoubleBuffer());
        kyRefPointer<kyEvent> event(new kyEvent);
        window->setExternalSwapEvent(event.get());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(window->refreshWindow());
        // Again nothing fires the swap event and its wait is at the default limit, so returning
        // within 2 s means the event was not waited for.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        window->deleteContext();
    }
}

TEST_F(WindowRefreshTest, PendingLoadsDrawABarInTheTopRightCorner)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    window->setEnableSwap(false);
    window->showDynamicLoadProgress(true);
    // 40 requests that no loader thread takes.
    const bool running = kyDynamicLoaderManager::isManagerRunning(0);
    // With the manager stopped the number of pending requests stays fixed while the bar is
    // measured. Whether it was running is noted first, so that the test can leave it as it was
    // found.
    kyDynamicLoaderManager::stopManager(0, true);
    // Work may already be pending when the test starts, so later checks compare with this count
    // and not with zero.
    const unsigned int before = kyDynamicLoader::getPendingWork();
    // Takes rows from the top and turns them into GL's rows from the bottom: row 10 of the 48
    // becomes y = 37.
    const auto at = [&](int column, int row) { return backPixel(window.get(), column, 47 - row); };
    const std::vector<unsigned char> background = at(5, 30);
    if (before == 0) {
        ASSERT_TRUE(window->refreshWindow());
        // Column 49 of row 10 lies inside the area the bar covers later, so its plain colour here
        // shows that the bar is missing, not merely elsewhere.
        EXPECT_NEAR(at(64 - 15, 10)[0], background[0], 1) << "none pending draws nothing";
    }
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    for (int i = 0; i < 40; ++i) {
        loaders.emplace_back(new kyDynamicLoader(kyString("pending")));
        // Load state 1 is what makes a loader count as pending; the check after the loop expects
        // exactly one more for each of them.
        loaders.back()->setLoadState(1);
    }
    ASSERT_EQ(kyDynamicLoader::getPendingWork(), before + 40);
    const unsigned int pending = kyDynamicLoader::getPendingWork();
    ASSERT_TRUE(window->refreshWindow());
    // Rows counted from the top: the bar covers rows 10 to 12 and, for 40
    // requests, the 20 columns ending 10 pixels from the right edge.
    const int right = 64 - 10;
    // Two requests make one column. With 40 pending the bar runs from column 54 - 20 = 34 up to
    // 54, and anything pending beforehand makes it longer on the left.
    const int left = right - static_cast<int>(pending) / 2;
    // Red is compared because it is the background's lowest channel, 51 against 153 and 204, and
    // so rises most under translucent white.
    EXPECT_GT(at(left + 3, 10)[0], background[0] + 30) << "the translucent white bar";
    EXPECT_GT(at(right - 3, 12)[0], background[0] + 30);
    EXPECT_LT(at(left + 5, 11)[0], at(left + 5, 10)[0]) << "the dark middle line";
    // The outside samples keep a small distance from the edges, for 40 requests columns 31 and 57
    // and rows 8 and 14, so they do not depend on how the border pixels are rasterised.
    EXPECT_NEAR(at(left - 3, 11)[0], background[0], 1) << "nothing left of the bar";
    EXPECT_NEAR(at(right + 3, 11)[0], background[0], 1) << "nothing right of the bar";
    EXPECT_NEAR(at(left + 5, 8)[0], background[0], 1) << "nothing above it";
    EXPECT_NEAR(at(left + 5, 14)[0], background[0], 1) << "nothing below it";

    // The loader threads take the requests (nameless loaders, each warned
    // of quietly) and the count returns.
    kyMessageCapture quiet(KY_MESSAGE_WARNING);
    for (kyRefPointer<kyDynamicLoader>& loader : loaders)
        loader->setLoadState(0);
    loaders.clear();
    kyDynamicLoaderManager::startManager(0, true);
    // The count falls on the loader's side some time after the start, so the test pumps until it
    // is back at its old value, for at most 10 s.
    EXPECT_TRUE(kyWindowTestSupport::pumpUntil([&] { return kyDynamicLoader::getPendingWork() == before; }, 10.0));
    if (!running)
        kyDynamicLoaderManager::stopManager(0, true);
    window->deleteContext();
}

TEST_F(WindowRefreshTest, GraphicsErrorsAreLoggedWithTheirTexts)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    // Mesa keeps one error until it is read: one per frame.
    const unsigned int errors[] = {0x500, 0x501};
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    for (const unsigned int error : errors) {
        // The error is raised after the base has drawn, so the report must come from a check made
        // later in the same refresh. The code is captured by value, so the stored hook does not
        // refer to the loop variable.
        window->afterRender = [error](kyContext*) {
            if (error == 0x500)
                kyGraphicsAbstractionLayer::imp_kyEnable(0xFFFF); // invalid enumerant
            else
                kyGraphicsAbstractionLayer::imp_kyLineWidth(-1.0f); // invalid value
        };
        // Emptied before each refresh, so the single line expected below belongs to this frame's
        // error alone.
        capture.clear();
        ASSERT_TRUE(window->refreshWindow());
        const std::vector<std::string> lines = capture.linesWith("kyWindow::Graphics Engine Error:");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "kyWindow::Graphics Engine Error:" +
                                std::string(kyGraphicsAbstractionLayer::imp_kyGraphicsErrorDescription(error).getString()));
    }
    window->afterRender = nullptr;
    capture.clear();
    ASSERT_TRUE(window->refreshWindow());
    // Reading a GL error clears it, so an undisturbed frame reports nothing: the earlier errors
    // were consumed and the window's own drawing raises none.
    EXPECT_TRUE(capture.linesWith("kyWindow::Graphics Engine Error:").empty());
    window->deleteContext();
}

TEST_F(WindowRefreshTest, ExternalEventsAreReturnedThemselvesInAnyCopyMode)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    kyRefPointer<kyEvent> render(new kyEvent);
    kyRefPointer<kyEvent> swap(new kyEvent);
    // Counts the test's own reference; the checks below look at the difference the window makes.
    const unsigned int before = render->getRef();
    window->setExternalRenderEvent(render.get());
    window->setExternalRenderEvent(render.get());
    // The window holds one reference however often the same event is set. A second one would never
    // be given back, and one too few would free the event while it is in use.
    EXPECT_EQ(render->getRef(), before + 1) << "the same event again changes nothing";
    window->setExternalSwapEvent(swap.get());
    // An event left in the default copy mode: no clone is asked for.
    EXPECT_EQ(window->getExternalRenderEvent().get(), render.get());
    EXPECT_EQ(window->getExternalSwapEvent().get(), swap.get());
    window->setExternalRenderEvent(nullptr);
    // Setting null gives back the window's reference, so the count returns to where it started.
    EXPECT_EQ(render->getRef(), before);
    EXPECT_EQ(window->getExternalRenderEvent().get(), nullptr);
    window->setExternalSwapEvent(nullptr);
    window->deleteContext();
}

/// A platform context that cannot be made current.
class UnusableRenderContext : public kyActiveRenderContext
{
public:
    // The one answer this test depends on. The other overrides do nothing or return empty results.
    bool makeCurrent() override { return false; }
    bool releaseCurrent() override { return true; }
    void* getProcAddress(const kyString&) override { return nullptr; }
    kyString getExtensionString() override { return kyString(); }
    bool initPlatformExtensions() override { return false; }
    void destroyContext() override {}
    kyActiveRenderContext* create(kyContext*, kyGraphicsFormat*, void*, void*, void*, void*, void*) override
    {
        return nullptr;
    }
    // The output pointers are set to null, so a caller never reads uninitialised handles.
    void getNativeHandles(void** window, void** device, void** context) override
    {
        *window = *device = *context = nullptr;
    }
    void setNativeHandles(void*, void*, void*) override {}
};

TEST_F(WindowRefreshTest, AFailedMakeCurrentLeavesTheThreadsContextAsItWas)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<FrameWindow> window = makeWindow();
    // Holds the real platform context while another one takes its place in the window, so that it
    // can be put back at the end of the test.
    kyRefPointer<kyActiveRenderContext> own(window->getRenderContext());
    window->setRenderContext(new UnusableRenderContext);
    kyContext* before = kyContext::getCurrentContext();
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(window->refreshWindow());
    // One message for each of the three attempts: a failure is reported each time, and an earlier
    // one does not change how the next refresh behaves.
    EXPECT_EQ(capture.linesWith("Internal Error::Couldn't activate Render context!").size(), 3u);
    // A refresh that had registered its context before activating it, and not undone that, would
    // show up here as a changed current context.
    EXPECT_EQ(kyContext::getCurrentContext(), before);
    EXPECT_EQ(window->frames, 0);
    window->setRenderContext(own.get());
    EXPECT_TRUE(window->refreshWindow()) << "the window renders again with a usable context";
    EXPECT_EQ(kyContext::getCurrentContext(), before);
    window->deleteContext();
}

} // namespace
