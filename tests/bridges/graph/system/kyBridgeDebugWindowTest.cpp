// The camera debug window under the X server of DISPLAY (scripts/test.sh
// starts Xvfb): shown with the camera's view and grabbed with xwd, replaced,
// closed, and released after it was destroyed from outside. One process per
// case (ISOLATED): each starts and stops the whole system.
#include "kyBridgeCamera.h"
#include "kyBridgeGroup.h"
#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyGraphicsFormat.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyScene.h"
#include "kySystemLibrary.h"
#include "kyWindow.h"
#include "kyPerspCamera.h"
#include "kyExampleScene.h"

#include "kySystemTestDisplay.h"
#include "window/kyWindowTestSupport.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using kyBridgeTestSupport::Held;

namespace {

/// The pixels of an X window of width x height as xwd grabs them, turned
/// into raw RGB bytes by ImageMagick; empty (after a failure) when either
/// fails.
std::vector<unsigned char> grabWindow(unsigned long window, int width, int height)
{
    kyBridgeTestSupport::TempFile file("grab.rgb");
    const std::string command = "xwd -silent -id " + std::to_string(window) + " | /usr/bin/convert xwd:- -depth 8 rgb:" +
                                file.path().string();
    std::vector<unsigned char> pixels;
    const int status = std::system(command.c_str());
    if (status != 0) {
        ADD_FAILURE() << command << " exited with " << status;
        return pixels;
    }
    std::ifstream in(file.path(), std::ios::binary);
    pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (pixels.size() != static_cast<std::size_t>(width) * height * 3) {
        ADD_FAILURE() << "grabbed " << pixels.size() << " bytes for " << width << " x " << height;
        pixels.clear();
    }
    return pixels;
}

class kyGraphBridgeDebugWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("ALSOFT_DRIVERS", "null", 0);
        m_display = XOpenDisplay(nullptr);
        kyStartUpTolvane();
        // The examples' lit scene, seen as the viewer example sees it.
        m_camera = PerspCamera_create(u"eye");
        Reference_ref(m_camera);
        PerspCamera_setHorizontalFOV(m_camera, 45.0f);
        PerspCamera_setVerticalFOV(m_camera, 45.0f);
        const double eye[3] = {0.0, 1.5, 6.0};
        Camera_setPosition(m_camera, eye);
        dynamic_cast<kyPerspCamera*>(m_camera)->lookAt(0.0, -0.3, 0.0, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
        m_scene = static_cast<kyReference*>(kyExampleScene::exampleLitScene());
        Camera_setScene(m_camera, m_scene);
        m_context = Context_create();
        Reference_ref(m_context);
    }
    void TearDown() override
    {
        Camera_debug(nullptr, nullptr, 0);
        Reference_unref(m_context);
        Reference_unref(m_camera);
        kyShutDownTolvane(true, false);
        if (m_display)
            XCloseDisplay(m_display);
    }
    static unsigned int windows() { return kyWindow::getWindowList().getSize(); }
    static kyWindow* debugWindow() { return kyWindow::getWindow(kyString("Camera Debug")); }

    Display* m_display = nullptr;
    kyBridgeHandle m_camera = nullptr;
    kyBridgeHandle m_scene = nullptr;
    kyBridgeHandle m_context = nullptr;
};

} // namespace

TEST_F(kyGraphBridgeDebugWindow, ShownWithTheCamerasViewReplacedAndClosed)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    Camera_debug(nullptr, nullptr, 0); // nothing to close
    EXPECT_EQ(windows(), 0u);

    Camera_debug(m_camera, m_context, 1);
    ASSERT_EQ(windows(), 1u);
    kyWindow* first = debugWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<kyReference*>(first->getCamera()), m_camera);
    EXPECT_EQ(static_cast<kyReference*>(first->getContext()), m_context);
    EXPECT_EQ(Reference_getRef(m_camera), 2u); // the host's and the window's
    EXPECT_FALSE(kyNodeLock::isLocked());

    kyWindowTestSupport::pumpFor(0.3); // mapped and exposed
    Camera_debug_refresh();
    XSync(m_display, False);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(m_display, reinterpret_cast<std::uintptr_t>(first->getHandle()), &attributes));
    const int width = attributes.width;
    const int height = attributes.height;
    const auto grabFirst = [&] {
        return grabWindow(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(first->getHandle())), width,
                          height);
    };
    std::vector<unsigned char> grab = grabFirst();
    ASSERT_FALSE(grab.empty()) << "xwd grabbed nothing";
    // The lit box in the middle of the view, the window's background in the
    // top corners above the floor.
    const kyVec4_<float> background = first->getBackground();
    auto isBackground = [&](int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return std::abs(grab[at] - background.x * 255.0f) <= 1.0f &&
               std::abs(grab[at + 1] - background.y * 255.0f) <= 1.0f &&
               std::abs(grab[at + 2] - background.z * 255.0f) <= 1.0f;
    };
    // A frame swapped before the server showed the window is never seen, and
    // on a busy server another test's window may lie over this one for a
    // while: refresh and grab again until the view shows or 20 s pass.
    const auto shows = [&] {
        return !isBackground(width / 2, height / 2) && isBackground(0, 0) && isBackground(width - 1, 0);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shows() && std::chrono::steady_clock::now() < deadline) {
        kyWindowTestSupport::pumpFor(0.1);
        Camera_debug_refresh();
        XSync(m_display, False);
        std::vector<unsigned char> again = grabFirst();
        ASSERT_FALSE(again.empty()) << "xwd grabbed nothing";
        grab.swap(again);
    }
    EXPECT_FALSE(isBackground(width / 2, height / 2));
    EXPECT_TRUE(isBackground(0, 0));
    EXPECT_TRUE(isBackground(width - 1, 0));

    // A second show replaces the first window.
    Camera_debug(m_camera, m_context, 1);
    EXPECT_EQ(windows(), 1u);
    EXPECT_EQ(Reference_getRef(m_camera), 2u);
    Camera_debug_refresh();

    Camera_debug(m_camera, m_context, 0);
    EXPECT_EQ(windows(), 0u);
    EXPECT_EQ(Reference_getRef(m_camera), 1u);
    Camera_debug_refresh(); // nothing to refresh
}

TEST_F(kyGraphBridgeDebugWindow, AWindowDestroyedFromOutsideIsReleasedByOneRefresh)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    Camera_debug(m_camera, m_context, 1);
    ASSERT_EQ(windows(), 1u);
    Camera_debug_refresh();
    EXPECT_EQ(windows(), 1u);

    // Closed from outside, as a window manager closes it: the window hears
    // of it through its thread's messages, as the host's application loop
    // dispatches them, and destroys itself.
    kyWindow* window = debugWindow();
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = reinterpret_cast<std::uintptr_t>(window->getHandle());
    close.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    XSendEvent(m_display, close.xclient.window, False, NoEventMask, &close);
    XSync(m_display, False);
    ASSERT_TRUE(kyWindowTestSupport::pumpUntil([&] { return window->getHandle() == nullptr; }));
    EXPECT_EQ(windows(), 0u); // out of the window list, still held by the bridge
    EXPECT_EQ(Reference_getRef(m_camera), 2u);
    Camera_debug_refresh();
    EXPECT_EQ(windows(), 0u);
    EXPECT_EQ(Reference_getRef(m_camera), 1u);
    Camera_debug_refresh();
    EXPECT_EQ(windows(), 0u);
}

/// The same start without an X server for the process.
class kyGraphBridgeNoDisplay : public kyGraphBridgeDebugWindow
{
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        kyGraphBridgeDebugWindow::SetUp();
    }
};

TEST_F(kyGraphBridgeNoDisplay, CameraDebugWarnsAndKeepsNoWindow)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    Camera_debug(m_camera, m_context, 1);
    EXPECT_EQ(windows(), 0u);
    EXPECT_EQ(capture.linesWith("Camera_debug: no debug window").size(), 1u);
    EXPECT_EQ(Reference_getRef(m_camera), 1u); // handed to nothing
    EXPECT_FALSE(kyNodeLock::isLocked());
    Camera_debug_refresh();
    EXPECT_FALSE(kyNodeLock::isLocked());
}

