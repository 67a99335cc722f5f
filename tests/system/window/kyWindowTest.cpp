// Windows under the X server of DISPLAY: creation and sizes as the server
// reports them to the test's own connection, the window list, parents and
// routing, capture and cursor counts, the refresh timer, closing, and the
// full-screen choice with its fallback.
#include "kyWindow.h"

#include "kyActiveRenderContext_OpenGL_Win32.h"
#include "kyApplication.h"
#include "kyError.h"
#include "kyGraphicsFormat.h"
#include "kyMessageCapture.h"
#include "kyMessageQueue.h"
#include "kyWindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kyWindowTestSupport::handleOf;
using kyWindowTestSupport::pumpFor;
using kyWindowTestSupport::pumpUntil;
using kyWindowTestSupport::xWindow;

// Drives real windows through the toolkit's connection and checks them through a second one,
// m_display, so a result counts only once the server has it. The two connections have no common
// order: XSync is needed wherever one must see what the other requested. Window list, default
// creator, render-context factory and application are state of the whole process, so a test that
// changes them puts them back before it ends.
class WindowCreationTest : public kyWindowTestSupport::WindowTest
{
};

/// A window that records what reaches its default procedure and counts its
/// refreshes.
class RecordingWindow : public kyWindow
{
public:
    using kyWindow::kyWindow;
    // Notes the message before passing it on, so it is recorded even when the base procedure
    // closes the window. The base's answer is returned unchanged, which keeps the window's
    // behaviour that of a plain kyWindow.
    long long defaultWndProc(void* handle, unsigned int message, unsigned long long wParam, long long lParam) override
    {
        seen.push_back({handle, message});
        return kyWindow::defaultWndProc(handle, message, wParam, lParam);
    }
    bool refreshWindow() override
    {
        ++refreshes;
        return kyWindow::refreshWindow();
    }
    struct Seen
    {
        // The handle the procedure was called with; after routing it must be the parent's own, not
        // that of the child the message was posted to.
        void* handle;
        unsigned int message;
    };
    std::vector<Seen> seen;
    // Counts refreshes from any cause, paints included, so it can show that refreshing happens but
    // not that the timer has stopped.
    int refreshes = 0;
};

// Makes a new format at each call, because a window writes its results (offsets, full-screen size,
// the full-screen switch) back into the format it was given. The caller keeps its reference to
// read them afterwards.
kyRefPointer<kyGraphicsFormat> plainFormat()
{
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
    format->setDepthBits(24);
    return format;
}

TEST_F(WindowCreationTest, DefaultWindowIsA601SquareFoundByNameAndHandle)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyWindow> window(new kyWindow(kyString("kyWindowTest default")));
    void* handle = window->getHandle();
    ASSERT_NE(handle, nullptr);
    int width = 0;
    int height = 0;
    // Window ids are valid for all clients of a server, so the test's connection can ask about a
    // window made on another one.
    ASSERT_TRUE(serverSize(handle, width, height));
    EXPECT_EQ(width, 601);
    EXPECT_EQ(height, 601);
    EXPECT_EQ(window->getSize().x, 601u);
    EXPECT_EQ(window->getPosition().x, 0);
    EXPECT_EQ(window->getPosition().y, 0);
    EXPECT_TRUE(window->quitOnClose());
    EXPECT_TRUE(window->isShown());
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(m_display, xWindow(handle), &name));
    EXPECT_STREQ(name, "kyWindowTest default");
    XFree(name);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The parent equals the root only while no window manager has put the window into a frame of
    // its own. The children list is null when there are none, hence the check before XFree.
    ASSERT_TRUE(XQueryTree(m_display, xWindow(handle), &root, &parent, &children, &count));
    EXPECT_EQ(parent, root);
    if (children)
        XFree(children);

    EXPECT_EQ(kyWindow::getWindow(kyString("kyWindowTest default")), window.get());
    EXPECT_EQ(kyWindow::getWindow(handle, nullptr), window.get());
    EXPECT_EQ(kyWindow::getWindow(kyString("no such window")), nullptr);
    EXPECT_EQ(kyWindow::getWindow(handleOf(0x7FFFFFF), nullptr), nullptr);

    window->doQuitOnClose(false);
    // The local copy of the handle is needed from here on: getHandle() answers null after the
    // deletion, while the lookups below must fail for the old value.
    window->deleteContext();
    EXPECT_EQ(window->getHandle(), nullptr);
    EXPECT_EQ(kyWindow::getWindow(kyString("kyWindowTest default")), nullptr);
    EXPECT_EQ(kyWindow::getWindow(handle, nullptr), nullptr);
    XWindowAttributes attributes;
    // A destroyed window makes this call return 0 and also raises a BadWindow error. Xlib's
    // default error handler ends the process on that, so the check needs a handler that returns.
    EXPECT_EQ(XGetWindowAttributes(m_display, xWindow(handle), &attributes), 0) << "the X window is gone";
}

TEST_F(WindowCreationTest, ChildFillsItsParentAndRoutesUnhandledMessagesToIt)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyGraphicsFormat> parentFormat = plainFormat();
    kyRefPointer<RecordingWindow> parent(new RecordingWindow(kyString("parent"), nullptr, parentFormat.get(), true));
    parent->doQuitOnClose(false);
    kyRefPointer<kyGraphicsFormat> childFormat = plainFormat();
    kyRefPointer<RecordingWindow> child(
        new RecordingWindow(kyString("child"), parent->getHandle(), childFormat.get(), true));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(serverSize(child->getHandle(), width, height));
    EXPECT_EQ(width, 601);
    EXPECT_EQ(height, 601);
    // A window made with a parent starts with this switch off, so only the parent needed
    // doQuitOnClose(false).
    EXPECT_FALSE(child->quitOnClose());
    EXPECT_TRUE(child->hasParentProcedure());

    const unsigned int userMessage = 0x0400;
    // Without routing the parent's procedure hears nothing of the child.
    parent->seen.clear();
    ASSERT_TRUE(kyMessageQueue::postMessage(child->getHandle(), userMessage, 1, 2));
    // empty() is tested first because back() on an empty vector is undefined. Pumping until the
    // child has recorded the message gives the parent its chance to hear of it before the loop
    // below looks.
    pumpUntil([&] { return !child->seen.empty() && child->seen.back().message == userMessage; });
    for (const RecordingWindow::Seen& seen : parent->seen)
        EXPECT_NE(seen.message, userMessage);

    child->routeToParentWindowProc(true);
    ASSERT_TRUE(kyMessageQueue::postMessage(child->getHandle(), userMessage, 3, 4));
    // Searches the whole record rather than its last entry, since other messages may reach the
    // parent after the routed one.
    ASSERT_TRUE(pumpUntil([&] {
        for (const RecordingWindow::Seen& seen : parent->seen)
            if (seen.message == userMessage)
                return true;
        return false;
    }));
    for (const RecordingWindow::Seen& seen : parent->seen) {
        if (seen.message == userMessage) {
            EXPECT_EQ(seen.handle, parent->getHandle()) << "the parent handles it as its own";
        }
    }
    // The child goes first: X destroys the subwindows along with a window, and the child should
    // still have its own when it is deleted.
    child->deleteContext();
    parent->deleteContext();
}

struct ScreenPartCase
{
    // Becomes the last part of the test's name, so it must be unique among the rows and free of
    // spaces and punctuation.
    const char* name;
    int part;
    unsigned int width;
    unsigned int height;
    // The offset the window is expected to write into its format, not an input. Part 14 of the
    // 1000 by 800 parent gives a 1000 by 400 window with offsets 0 and 400.
    int offsetX;
    int offsetY;
};

const ScreenPartCase s_screenParts[] = {
    {"Part7HalfWidthFullHeight", 7, 500, 800, 0, 0},
    {"Part14FullWidthHalfHeight", 14, 1000, 400, 0, 400},
    {"Part15Whole", 15, 1000, 800, 0, 0},
};

class WindowScreenPartTest : public kyWindowTestSupport::WindowTest,
                             public ::testing::WithParamInterface<ScreenPartCase>
{
};

TEST_P(WindowScreenPartTest, ChildOfA1000By800ParentTakesItsPart)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    const ScreenPartCase& row = GetParam();
    // A foreign parent: a window of the test's own connection.
    const Window parent = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1000, 800, 0, 0, 0);
    // The parent was requested on this connection but is used from another. Without the round trip
    // the server could get the child's creation first and not know the parent's id.
    XSync(m_display, False);
    kyRefPointer<kyGraphicsFormat> format = plainFormat();
    // Set before the window is made, because the constructor works out size and offsets from it.
    format->setScreenPart(row.part);
    kyRefPointer<kyWindow> window(new kyWindow(kyString("part"), handleOf(parent), format.get(), true));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(serverSize(window->getHandle(), width, height));
    EXPECT_EQ(static_cast<unsigned int>(width), row.width);
    EXPECT_EQ(static_cast<unsigned int>(height), row.height);
    EXPECT_EQ(format->getOffsetX(), row.offsetX);
    EXPECT_EQ(format->getOffsetY(), row.offsetY);
    EXPECT_FALSE(window->hasParentProcedure()) << "a foreign parent has no procedure";
    window->deleteContext();
    XDestroyWindow(m_display, parent);
    XSync(m_display, False);
}

INSTANTIATE_TEST_SUITE_P(Parts, WindowScreenPartTest, ::testing::ValuesIn(s_screenParts),
                         [](const ::testing::TestParamInfo<ScreenPartCase>& info) { return info.param.name; });

TEST_F(WindowCreationTest, CaptureAndHiddenCursorAreCounted)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyGraphicsFormat> format = plainFormat();
    kyRefPointer<kyWindow> window(new kyWindow(kyString("capture"), nullptr, format.get(), true));
    window->doQuitOnClose(false);
    {
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        // Hiding needs a capture first. Without one the call only writes a debug line, and the
        // count stays at 0.
        window->setHideMouse(true);
        EXPECT_EQ(capture.linesWith("You can not hide mouse if you do not have captured it !").size(), 1u);
    }
    EXPECT_EQ(window->getCursorHideCount(), 0);

    // Captures nest, so two calls need two releases. AlreadyGrabbed below is the server's answer
    // only when another client holds the pointer, which is why the test asks from its own
    // connection.
    window->setCaptureMouse(true);
    window->setCaptureMouse(true);
    EXPECT_EQ(window->getCaptureCount(), 2);
    // The server says the pointer is grabbed: another client cannot grab it.
    EXPECT_EQ(XGrabPointer(m_display, DefaultRootWindow(m_display), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              AlreadyGrabbed);
    window->setHideMouse(true);
    window->setHideMouse(true);
    EXPECT_EQ(window->getCursorHideCount(), 2);
    window->setHideMouse(false);
    EXPECT_EQ(window->getCursorHideCount(), 1);
    // The first release takes the captures from 2 to 1 and leaves the pointer held. The second
    // reaches 0, frees the pointer and also clears the one hide still counted.
    window->setCaptureMouse(false);
    EXPECT_EQ(window->getCaptureCount(), 1);
    window->setCaptureMouse(false);
    EXPECT_EQ(window->getCaptureCount(), 0);
    EXPECT_EQ(window->getCursorHideCount(), 0) << "releasing the capture shows the cursor";
    EXPECT_EQ(XGrabPointer(m_display, DefaultRootWindow(m_display), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    // The successful check was itself a grab, so it is given back; otherwise the test's connection
    // would hold the pointer until it closes.
    XUngrabPointer(m_display, CurrentTime);
    XSync(m_display, False);
    window->deleteContext();
}

TEST_F(WindowCreationTest, RefreshTimerOf16MsRefreshesUntilStopped)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyGraphicsFormat> format = plainFormat();
    kyRefPointer<RecordingWindow> window(new RecordingWindow(kyString("timer"), nullptr, format.get(), true));
    window->doQuitOnClose(false);
    // 1000 / 60 is 16.67 ms, cut to 16. A rate of 0 gives interval 0, which means no timer.
    window->setRefreshRate(60.0f);
    EXPECT_EQ(window->getRefreshInterval(), 16u);
    ASSERT_TRUE(pumpUntil([&] { return window->refreshes >= 3; }));
    window->setRefreshRate(0.0f);
    EXPECT_EQ(window->getRefreshInterval(), 0u);
    // A refresh the timer posted before it stopped may still wait in the
    // queue, as with the window timers of other systems: dispatch what is
    // queued, then no more may come.
    kyWindowMessage queued;
    while (kyMessageQueue::peekMessage(queued))
        kyMessageQueue::dispatchMessage(queued);
    // Counted by the timer's messages: the X server's late expose of the
    // new window (a paint, which refreshes too) may still come.
    const auto timerMessages = [&] {
        return std::count_if(window->seen.begin(), window->seen.end(),
                             [](const RecordingWindow::Seen& seen) { return seen.message == KY_WM_TIMER; });
    };
    const auto stopped = timerMessages();
    // A tenth of a second spans about six intervals of 16 ms, so a timer still running would show
    // itself.
    pumpFor(0.1);
    EXPECT_EQ(timerMessages(), stopped);
    window->deleteContext();
}

TEST_F(WindowCreationTest, ClosingATopLevelWindowStopsTheApplicationAChildDoesNot)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyApplication> application(new kyApplication(kyString("kyWindowTest")));
    kyRefPointer<kyGraphicsFormat> format = plainFormat();
    // quitOnClose stays on here, unlike in the other tests, since stopping the application is what
    // is being checked.
    kyRefPointer<kyWindow> parent(new kyWindow(kyString("top"), nullptr, format.get(), true));
    kyRefPointer<kyWindow> child(new kyWindow(kyString("child"), parent->getHandle(), format.get(), true));

    // A child closes alone.
    ASSERT_TRUE(kyMessageQueue::postMessage(child->getHandle(), KY_WM_CLOSE, 0, 0));
    ASSERT_TRUE(pumpUntil([&] { return child->getHandle() == nullptr; }));
    EXPECT_FALSE(application->isStopping());

    // The window manager's close of the top-level window.
    const Window top = xWindow(parent->getHandle());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = top;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib send the data as longs, so the atom goes into data.l[0]; the
    // initialiser has zeroed the rest.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever that client selected.
    XSendEvent(m_display, top, False, NoEventMask, &event);
    // Sends the buffered event out now. The pump below reads only the toolkit's connection and
    // would not flush this one.
    XSync(m_display, False);
    ASSERT_TRUE(pumpUntil([&] { return parent->getHandle() == nullptr; }));
    EXPECT_TRUE(application->isStopping());
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(m_display, top, &attributes), 0);
    parent->doQuitOnClose(false);
    kyApplication::clearTolvaneApplication();
}

TEST_F(WindowCreationTest, FullScreenTakesTheServersModeOrFallsBackToAWindow)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
    const int screenHeight = DisplayHeight(m_display, DefaultScreen(m_display));
    {
        kyRefPointer<kyGraphicsFormat> format = plainFormat();
        format->useFullScreen(1);
        // Any size and rate (the format asks for 1024 pixels wide at first).
        format->setFullScreenWidth(0);
        // Must exist before the window, because the mode is chosen, and its lines written, inside
        // the constructor.
        kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        kyRefPointer<kyWindow> window(new kyWindow(kyString("full"), nullptr, format.get(), false));
        window->doQuitOnClose(false);
        EXPECT_TRUE(format->useFullScreen());
        // The format asked for width 0 and now holds the mode taken, so the window has written its
        // choice back.
        EXPECT_EQ(format->getFullScreenWidth(), screenWidth);
        EXPECT_EQ(format->getFullScreenHeight(), screenHeight);
        EXPECT_EQ(window->getSize().x, static_cast<unsigned int>(screenWidth));
        int width = 0;
        int height = 0;
        ASSERT_TRUE(serverSize(window->getHandle(), width, height));
        EXPECT_EQ(width, screenWidth);
        EXPECT_EQ(height, screenHeight);
        EXPECT_FALSE(capture.linesWith("OpenGL: Fullscreen avail : (").empty());
        EXPECT_EQ(capture.linesWith("OpenGL: Fullscreen:(").size(), 1u);
        window->deleteContext();
    }
    {
        kyRefPointer<kyGraphicsFormat> format = plainFormat();
        format->useFullScreen(1);
        // 1234 by 567 must be a size the server does not offer. The request then fails, and the
        // window comes out at the default 601 by 601.
        format->setFullScreenWidth(1234);
        format->setFullScreenHeight(567);
        // Made before the window so that a stop caused by the discarded full-screen attempt would
        // be noticed.
        kyRefPointer<kyApplication> application(new kyApplication(kyString("kyWindowTest fallback")));
        kyRefPointer<kyWindow> window(new kyWindow(kyString("fallback"), nullptr, format.get(), true));
        window->doQuitOnClose(false);
        EXPECT_FALSE(format->useFullScreen()) << "the format's full-screen switch is off";
        EXPECT_FALSE(application->isStopping()) << "the replaced window leaves quietly";
        int width = 0;
        int height = 0;
        ASSERT_TRUE(serverSize(window->getHandle(), width, height));
        EXPECT_EQ(width, 601);
        EXPECT_EQ(height, 601);
        // The fallback changes the X window under the same object, so the list must find the
        // object by the handle it has now.
        EXPECT_EQ(kyWindow::getWindow(window->getHandle(), nullptr), window.get());
        window->deleteContext();
        kyApplication::clearTolvaneApplication();
    }
}

TEST_F(WindowCreationTest, DefaultCreatorIsInstalledAndRemoved)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    // Static so that the lambda can count without a capture. It is set to 0 separately because a
    // static keeps its value when the test is repeated in one process.
    static int calls;
    calls = 0;
    const kyWindow::Creator creator = [](const kyString& title, void* parent, kyGraphicsFormat* format,
                                         bool show) -> kyWindow* {
        ++calls;
        return new RecordingWindow(title, parent, format, show);
    };
    // The setter answers the creator it replaces: null here, as none was installed, and this one
    // when it is removed below. Left in place it would serve later tests too.
    EXPECT_EQ(kyWindow::setDefaultWindowCreator(creator), nullptr);
    kyRefPointer<kyGraphicsFormat> format = plainFormat();
    kyRefPointer<kyWindow> made(kyWindow::createDefaultWindow(kyString("made"), nullptr, format.get(), false));
    EXPECT_EQ(calls, 1);
    EXPECT_NE(dynamic_cast<RecordingWindow*>(made.get()), nullptr);
    EXPECT_EQ(kyWindow::setDefaultWindowCreator(nullptr), creator);
    made->doQuitOnClose(false);
    made->deleteContext();
}

/// The top-level windows of the server.
unsigned int topLevelWindows(Display* display)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Counts the root's children, those of other clients included, so only a comparison of two
    // counts means something, and only while no other client opens or closes windows.
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    if (children)
        XFree(children);
    return count;
}

TEST_F(WindowCreationTest, FailuresThrowTheirTextsAndLeaveNoWindow)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyGraphicsFormat> format = plainFormat();
    {
        // A thread whose connection cannot open: the class is not there.
        const std::string display = std::getenv("DISPLAY");
        // The environment belongs to the whole process, so the old value was copied into a string
        // first and is put back as soon as the thread has been joined.
        setenv("DISPLAY", ":1999", 1);
        std::string text;
        // The exception is caught inside the thread, since one that leaves a thread's function
        // ends the process. Only its text crosses over, and join() makes reading it safe.
        std::thread([&] {
            try {
                kyRefPointer<kyWindow> window(new kyWindow(kyString("no server"), nullptr, format.get(), false));
            } catch (const kyFatalError& error) {
                text = error.getErrorString().getString();
            }
        }).join();
        setenv("DISPLAY", display.c_str(), 1);
        EXPECT_EQ(text, "Internal Error::Couldn't register window class !\n");
    }
    {
        // No render-context factory: the window made so far goes again.
        kyRefPointer<kyWindow> first(new kyWindow(kyString("first"), nullptr, format.get(), false));
        first->doQuitOnClose(false);
        // Both counts are taken with the first window alive, so they must come out the same after
        // the failure, not zero.
        const unsigned int before = topLevelWindows(m_display);
        const unsigned int listed = kyWindow::getWindowList().getSize();
        kyActiveRenderContext::unInstallFactory();
        std::string text;
        try {
            kyRefPointer<kyWindow> window(new kyWindow(kyString("no context"), nullptr, format.get(), false));
        } catch (const kyFatalError& error) {
            text = error.getErrorString().getString();
        }
        // Reinstalled before the checks, so that later windows find a factory whatever the
        // expectations say. If nothing was thrown, text is still empty and the comparison below
        // fails.
        kyActiveRenderContext::installFactory(new kyActiveRenderContext_OpenGL_Win32);
        EXPECT_EQ(text, "Internal Error::Couldn't create Rendering Context !");
        EXPECT_EQ(kyWindow::getWindowList().getSize(), listed);
        EXPECT_EQ(kyWindow::getWindow(kyString("no context")), nullptr);
        EXPECT_EQ(topLevelWindows(m_display), before) << "no X window outlives the failed object";
        first->deleteContext();
    }
}

} // namespace
