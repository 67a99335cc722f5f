// The window: creation on the thread's X connection, the window list, the
// display and mouse operations and the window procedure. The frame itself is
// drawn in kyWindowRefresh.cpp.
#include "kyWindow.h"

#include "kyActiveRenderContext.h"
#include "kyActiveRenderContext_OpenGL_Win32.h"
#include "kyApplication.h"
#include "kyAudioEngine.h"
#include "kyContext.h"
#include "kyDisplayModeSearch.h"
#include "kyError.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyMessage.h"
#include "kyMessageQueue.h"
#include "kyThread.h"
#include "kyWindowKeys.h"
#include "kyMessageQueue.h"

#include "platform/kyPlatformMessageQueue.h"
#include "platform/kyPlatformWindow.h"

#include <vector>

KY_DEFINE_TYPE(kyWindow, kyRenderBase);

// These flags belong to the class, not to one window: whichever window receives a key hands the
// same pair to the key translation.
bool kyWindow::s_shiftHeld = false;
bool kyWindow::s_controlHeld = false;

namespace {

kyList<kyWindow>& windowList()
{
    // Built on first use, so it exists even for a window created while other static objects are
    // still being initialised.
    static kyList<kyWindow> list;
    return list;
}

kyWindow::Creator& defaultWindowCreator()
{
    // Stays null until setDefaultWindowCreator installs a creator; createDefaultWindow then makes
    // a plain kyWindow.
    static kyWindow::Creator creator = nullptr;
    return creator;
}

const char* const s_classText = "Internal Error::Couldn't register window class !\n";
const char* const s_handleText = "Internal Error::Couldn't create window handle !\n";
const char* const s_contextText = "Internal Error::Couldn't create Rendering Context !";

/// The signed low and high words of a message parameter.
int lowWord(long long value)
{
    // The cast to short keeps the sign, which pointer positions left of or above the window need:
    // 0x0005FFFF gives -1 here and 5 from highWord.
    return static_cast<short>(value & 0xFFFF);
}

int highWord(long long value)
{
    return static_cast<short>((value >> 16) & 0xFFFF);
}

kyDisplayMode toDisplayMode(const kyPlatformDisplayMode& mode)
{
    return kyDisplayMode{mode.width, mode.height, mode.frequency, mode.bitsPerPixel};
}

kyPlatformDisplayMode toPlatformMode(const kyDisplayMode& mode)
{
    return kyPlatformDisplayMode{mode.width, mode.height, mode.frequency, mode.bitsPerPixel};
}

} // namespace

kyWindow::kyWindow(const kyString& title, void* parent, void* deviceContext, kyGraphicsFormat* format, bool show)
    : kyNameInterface(title)
{
    setupDefaultSettings();
    // Has to follow setupDefaultSettings, which sets the device context to null. Passing false for
    // ownDevice makes createHandle keep the caller's value; if that is null, the thread's display
    // is used.
    m_deviceContext = deviceContext;
    construct(title, parent, format, show, false);
}

kyWindow::kyWindow(const kyString& title, void* parent, kyGraphicsFormat* format, bool show)
    : kyNameInterface(title)
{
    setupDefaultSettings();
    construct(title, parent, format, show, true);
}

kyWindow::~kyWindow()
{
    // Comes first, so the handle is destroyed while the object can still answer the destroy
    // message.
    deleteContext();
    if (m_quitOnClose)
        kyApplication::stopTolvaneApplication();
    leaveAllMasters();
    m_externalRenderEvent = nullptr;
    m_externalSwapEvent = nullptr;
    m_format = nullptr;
}

void kyWindow::setupDefaultSettings()
{
    // Type -2 means that no engine is selected, the state kyShutDownTolvane leaves behind. The
    // first window then selects slot 2, where kyStartUpTolvane puts its engines; an engine
    // selected earlier is kept. The audio engine below follows the same rule.
    if (kyGraphicsEngine::getEngineType() == -2)
        kyGraphicsEngine::useEngine(2);
    if (kyAudioEngine::getEngineType() == -2)
        kyAudioEngine::useEngine(2);
    m_includeSwapInDraw = true;
    m_swapInterval = 1;
    m_stopApplicationOnESC = true;
    m_enableSwap = true;
    m_parentWindowProc = nullptr;
    m_routeToParent = false;
    m_refreshTimer = false;
    m_refreshRate = 0.0f;
    m_mousePosition = kyXY<int>{0, 0};
    m_captureCount = 0;
    m_cursorHideCount = 0;
    m_handle = nullptr;
    m_parentHandle = nullptr;
    m_windowContext = nullptr;
    m_deviceContext = nullptr;
    m_screenWidth = 1024;
    m_size = kyXY<unsigned int>{0, 0};
    m_position = kyXY<int>{0, 0};
    m_shown = false;
    // Only a starting value: construct replaces it according to whether there is a parent.
    m_quitOnClose = true;
    m_ownsHandle = false;
    m_useInputProvider = true;
    m_showDynamicLoadProgress = false;
    m_refreshing = false;
    m_maxRenderWaitTime = 4294967.295;
    m_maxSwapWaitTime = 4294967.295;
}

// Makes the platform window and ties it to this object. m_format must be set before, because the
// visual is chosen from it. The caller stores the returned handle; until then handleMessage sees a
// handle other than m_handle and passes the new window's messages straight to defaultWndProc.
void* kyWindow::createHandle(const kyString& title, void* parent, unsigned int width, unsigned int height,
                             bool popup)
{
    void* display = kyPlatformWindow::threadDisplay();
    const unsigned long visual = kyActiveRenderContext_OpenGL_Win32::chooseVisual(display, 0, m_format.get());
    void* handle = kyPlatformWindow::create(parent, width, height, visual, title.getString(), popup);
    if (!handle)
        throw kyFatalError(s_handleText);
    // The window's procedure and object are known from here on.
    m_ownsHandle = true;
    // A device context given by the caller survives this; an own one is set to the current
    // thread's display each time a handle is made.
    if (!m_deviceContext || m_ownDeviceContext)
        m_deviceContext = display;
    // windowProcedure finds its object through this binding, so the binding must be gone before
    // the object is, unless the window itself is destroyed first.
    kyPlatformWindow::bind(handle, this);
    kyMessageQueue::registerWindow(handle, &kyWindow::windowProcedure);
    return handle;
}

// The steps depend on their order: format, reference size, part of it, handle, full-screen mode,
// render context, list entry, first show. An exception leaves through the constructor, so
// ~kyWindow does not run and a handle already made must be given back by hand, which
// destroyAfterFailure does for a missing render context.
void kyWindow::construct(const kyString& title, void* parent, kyGraphicsFormat* format, bool show, bool ownDevice)
{
    m_ownDeviceContext = ownDevice;
    // Only a window without a parent ends the application when it closes.
    m_quitOnClose = parent == nullptr;
    m_format = format ? format : kyGraphicsFormat::getDefault();
    // The thread's connection stands for the registered window class.
    if (!kyPlatformWindow::threadDisplay())
        throw kyFatalError(s_classText);
    if (m_format->useTransparentColor())
        kyMessage::message(KY_MESSAGE_DEBUG, "kyWindow: X11 has no colour keys: the transparent colour asks for a "
                                             "window with alpha");

    unsigned int desktopWidth = 0;
    unsigned int desktopHeight = 0;
    kyPlatformWindow::desktopSize(desktopWidth, desktopHeight);
    m_screenWidth = desktopWidth;
    // The reference size when neither the desktop nor a parent supplies one. A full-screen window
    // also starts with it and gets its final size from searchFullScreenMode.
    int w = 601;
    int h = 601;
    bool popup = false;
    void* parentHandle = nullptr;
    if (m_format->getUseFullDesktop()) {
        popup = true;
        w = static_cast<int>(desktopWidth);
        h = static_cast<int>(desktopHeight);
    } else if (m_format->useFullScreen()) {
        popup = true;
    } else if (parent) {
        unsigned int parentWidth = 0;
        unsigned int parentHeight = 0;
        kyPlatformWindow::clientSize(parent, parentWidth, parentHeight);
        w = static_cast<int>(parentWidth);
        h = static_cast<int>(parentHeight);
        m_parentHandle = parent;
        // Kept for defaultWndProc, which calls it only while m_routeToParent is set; that flag
        // starts as false.
        m_parentWindowProc = kyPlatformMessageQueue::procedureOf(parent);
        parentHandle = parent;
    }
    // The part of the reference size the format asks for; a half written as
    // the format's offset.
    const int part = m_format->getScreenPart();
    int width = w;
    int height = h;
    // Bit 4 is the left half and bit 8 the right one; without bit 4 the window starts half way
    // across. For a reference of 1920 x 1080, part 10 (2 and 8) gives 960 x 540 with offset (960,
    // 540), part 5 (1 and 4) gives the same size and writes no offset, and part 15 gives the whole
    // area.
    if (!(part & 4)) {
        // The shift drops an odd pixel: a reference of 601 gives 300.
        width = w >> 1;
        m_format->setOffsetX(width);
    } else {
        width = (part & 8) ? w : (w >> 1);
    }
    // Bit 1 is the upper half, bit 2 the lower one: a part without the upper
    // half starts half way down.
    if (!(part & 1)) {
        height = h >> 1;
        m_format->setOffsetY(height);
    } else {
        height = (part & 2) ? h : (h >> 1);
    }
    // X11 frames are the window manager's: the outer size is the client size.
    kyXY<unsigned int> outer{static_cast<unsigned int>(width > 0 ? width : 0),
                             static_cast<unsigned int>(height > 0 ? height : 0)};

    m_handle = createHandle(title, parentHandle, outer.x, outer.y, popup);
    if (m_format->getOnTop())
        kyPlatformWindow::setOnTop(m_handle, true);

    // The full desktop takes precedence: a format that asks for both already has a popup of
    // desktop size and needs no mode search.
    if (m_format->useFullScreen() && !m_format->getUseFullDesktop()) {
        if (searchFullScreenMode()) {
            outer = kyXY<unsigned int>{static_cast<unsigned int>(m_fullScreenMode->width),
                                       static_cast<unsigned int>(m_fullScreenMode->height)};
            kyPlatformWindow::setFullScreen(m_handle, true);
        } else {
            // No mode fits: an ordinary window in place of the full-screen
            // one. The full-screen window leaves without its destroy
            // message, which would stop the application.
            m_savedDisplayMode.reset();
            // The focus messages take a mode that is not null as the sign of a full-screen window,
            // so both modes must be cleared before an ordinary window takes over.
            m_fullScreenMode.reset();
            m_format->useFullScreen(0);
            kyMessageQueue::unregisterWindow(m_handle);
            kyPlatformWindow::bind(m_handle, nullptr);
            kyPlatformWindow::destroy(m_handle);
            m_handle = nullptr;
            // Makes createHandle take the thread's display again. From here on a device context
            // given by the caller is no longer used, and the window counts as one that may be
            // moved to the format's offset.
            m_deviceContext = nullptr;
            m_ownDeviceContext = true;
            m_handle = createHandle(title, parentHandle, outer.x, outer.y, false);
        }
    }

    kyActiveRenderContext* platform = kyActiveRenderContext::createActiveRenderContext(
        getContext(), m_format.get(), m_handle, m_deviceContext, nullptr, nullptr, nullptr);
    if (!platform) {
        destroyAfterFailure();
        throw kyFatalError(s_contextText);
    }
    setRenderContext(platform);
    // show() sends the keyboard focus to m_windowContext, so this must be set before the call
    // below.
    m_windowContext = m_handle;
    m_size = outer;
    m_useInputProvider = true;
    // Appended only once the render context exists, so getWindow cannot find a window whose
    // creation failed.
    windowList().append(this);
    if (m_ownDeviceContext && (m_format->getOffsetX() != 0 || m_format->getOffsetY() != 0)) {
        m_position = kyXY<int>{m_format->getOffsetX(), m_format->getOffsetY()};
        kyPlatformWindow::move(m_handle, m_position.x, m_position.y);
    }
    if (show)
        this->show();
    m_format->notifyFormat();
}

// Undoes createHandle when there is no render context. The procedure and the binding go first, so
// that destroying the window cannot call back into an object whose constructor is about to throw.
void kyWindow::destroyAfterFailure()
{
    if (!m_handle)
        return;
    kyMessageQueue::unregisterWindow(m_handle);
    kyPlatformWindow::bind(m_handle, nullptr);
    kyPlatformWindow::destroy(m_handle);
    m_handle = nullptr;
    m_deviceContext = nullptr;
    m_ownsHandle = false;
}

// Chooses the mode and resizes the window, which must already exist, but does not switch the
// display. That happens in handleMessage: gaining the focus applies m_fullScreenMode, losing it
// applies m_savedDisplayMode. On false both modes are still allocated and the caller has to clear
// them.
bool kyWindow::searchFullScreenMode()
{
    m_savedDisplayMode = std::make_unique<kyDisplayMode>(kyDisplayMode{0, 0, 0, 0});
    m_fullScreenMode = std::make_unique<kyDisplayMode>(kyDisplayMode{0, 0, 0, 0});
    kyPlatformDisplayMode current{};
    if (kyPlatformWindow::currentDisplayMode(current))
        *m_savedDisplayMode = toDisplayMode(current);
    std::vector<kyDisplayMode> modes;
    for (const kyPlatformDisplayMode& mode : kyPlatformWindow::displayModes())
        modes.push_back(toDisplayMode(mode));
    // A width, height or frequency of 0 in the format leaves that value open, while the colour
    // bits are a minimum.
    const int chosen = kyDisplayModeSearch::choose(
        modes.data(), static_cast<unsigned int>(modes.size()), m_format->getFullScreenWidth(),
        m_format->getFullScreenHeight(), m_format->getFullScreenFrequency(), m_format->getColorBits(),
        [](const kyDisplayMode& mode) { return kyPlatformWindow::testDisplayMode(toPlatformMode(mode)); });
    if (chosen < 0)
        return false;
    // The index refers to the unchanged table, so the step from 1 to 0 is repeated to get the mode
    // that was compared and tested.
    kyDisplayMode mode = modes[static_cast<std::size_t>(chosen)];
    if (mode.frequency == 1)
        mode.frequency = 0;
    *m_fullScreenMode = mode;
    m_screenWidth = static_cast<unsigned int>(mode.width);
    kyPlatformWindow::resize(m_handle, static_cast<unsigned int>(mode.width), static_cast<unsigned int>(mode.height));
    // The format receives the values really chosen, so an open request of 0 x 0 reads, for
    // example, 1920 x 1080 afterwards.
    m_format->setFullScreenHeight(mode.height);
    m_format->setFullScreenWidth(mode.width);
    m_format->setFullScreenFrequency(mode.frequency);
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "OpenGL: Fullscreen:(%d,%d) @ %d(hz) %d(bits)",
                       mode.width, mode.height, mode.frequency, mode.bitsPerPixel);
    return true;
}

// An installed creator decides alone which window is made; its result is handed on as it is, null
// included.
kyWindow* kyWindow::createDefaultWindow(const kyString& title, void* parent, kyGraphicsFormat* format, bool show)
{
    if (defaultWindowCreator())
        return defaultWindowCreator()(title, parent, format, show);
    return new kyWindow(title, parent, format, show);
}

// Answers the creator replaced, so a caller can put it back later; passing null returns to plain
// kyWindow objects.
kyWindow::Creator kyWindow::setDefaultWindowCreator(Creator creator)
{
    const Creator previous = defaultWindowCreator();
    defaultWindowCreator() = creator;
    return previous;
}

kyWindow* kyWindow::getWindow(const kyString& name)
{
    // The first match in list order wins when several windows carry the same name; without a match
    // the answer is null.
    kyListIterator<kyWindow> it(windowList());
    while (kyWindow* window = it.iterate())
        if (window->getName() == name)
            return window;
    return nullptr;
}

kyWindow* kyWindow::getWindow(void* handle, void* /*unused*/)
{
    kyListIterator<kyWindow> it(windowList());
    while (kyWindow* window = it.iterate())
        if (window->m_handle == handle)
            return window;
    return nullptr;
}

const kyList<kyWindow>& kyWindow::getWindowList()
{
    // This is the live list, not a copy: it changes whenever a window is created or gives up its
    // context.
    return windowList();
}

bool kyWindow::refresh()
{
    return refreshWindow();
}

void kyWindow::onNotify(kyNotifyManager*, kyRefPointer<kyNotifyMessage>&, unsigned long long) {}
void kyWindow::onCommand(int, int) {}
void kyWindow::onShow() {}
void kyWindow::onHide() {}
// handleMessage stores the new m_size before this call, and the new m_position before onPosition,
// so code in these handlers already reads the current values.
void kyWindow::onSize(unsigned int, unsigned int) {}
void kyWindow::onPosition(int, int) {}
void kyWindow::onFocus() {}
void kyWindow::onLostFocus() {}
// Runs after deleteContext, so the handle is already null and the render context destroyed.
void kyWindow::onClose() {}

bool kyWindow::onMouseCursor()
{
    // False lets the cursor message go on to the default processing; true would end it in
    // handleMessage.
    return false;
}

bool kyWindow::quitOnClose()
{
    return m_quitOnClose;
}

void kyWindow::show()
{
    // Keeps a repeated call from suspending the screen saver and calling onShow a second time.
    if (m_shown)
        return;
    kyPlatformWindow::show(m_handle);
    kyPlatformWindow::raise(m_handle);
    m_shown = true;
    kyPlatformWindow::setFocus(m_windowContext);
    // No screen saver while a window is shown.
    kyPlatformWindow::suspendScreenSaver(true);
    onShow();
}

void kyWindow::hide()
{
    if (!m_shown)
        return;
    // Cleared before the platform call, because handleMessage uses this flag to decide on drawing
    // and input; messages that arrive during the hiding are then no longer acted on.
    m_shown = false;
    kyPlatformWindow::hide(m_handle);
    kyPlatformWindow::suspendScreenSaver(false);
    onHide();
}

void kyWindow::setTitle(const kyString& title)
{
    // Changes only the platform window's title. getWindow(name) compares getName(), which this
    // method does not touch.
    kyPlatformWindow::setTitle(m_handle, title.getString());
}

void kyWindow::setPosition(int x, int y)
{
    m_position = kyXY<int>{x, y};
    kyPlatformWindow::move(m_handle, x, y);
}

void kyWindow::setSize(unsigned int width, unsigned int height)
{
    m_size = kyXY<unsigned int>{width, height};
    kyPlatformWindow::resize(m_handle, width, height);
}

void kyWindow::setFocus()
{
    kyPlatformWindow::setFocus(m_windowContext);
}

void kyWindow::setForeground()
{
    if (m_handle)
        kyPlatformWindow::raise(m_handle);
}

void kyWindow::lockForeground(bool /*lock*/) {}

// An interval of 0 switches the platform timer off. The flag is cleared even without a handle, so
// a repeated call does nothing more.
void kyWindow::stopRefreshTimer()
{
    if (m_refreshTimer && m_handle)
        kyPlatformWindow::setTimer(m_handle, 0);
    m_refreshTimer = false;
}

// Drives drawing through KY_WM_TIMER. The old timer is always stopped first, so a rate of 0 or
// less simply ends timed drawing. Without a handle the rate is stored but no timer starts.
void kyWindow::setRefreshRate(float rate)
{
    m_refreshRate = rate;
    stopRefreshTimer();
    if (rate > 0.0f && m_handle) {
        // The fraction is cut off: 60 frames a second give 16 ms. A rate of 200 gives 5 ms, which
        // the limit below raises to 10, so about 100 frames a second is the most a timer can ask
        // for.
        unsigned int interval = static_cast<unsigned int>(1000.0f / rate);
        // As the window timers of other systems: at least 10 ms.
        if (interval < 10)
            interval = 10;
        kyPlatformWindow::setTimer(m_handle, interval);
        m_refreshTimer = true;
        m_refreshInterval = interval;
    }
}

// Captures are counted: the pointer is grabbed on the step from 0 to 1 and let go on the step from
// 1 to 0. A release without a capture is ignored.
void kyWindow::setCaptureMouse(bool capture)
{
    if (capture) {
        if (m_handle && m_captureCount == 0)
            kyPlatformWindow::grabPointer(m_handle);
        ++m_captureCount;
        return;
    }
    if (m_captureCount <= 0)
        return;
    if (--m_captureCount == 0) {
        // Hiding is tied to the capture, so the last release shows the cursor again even if
        // several hide requests are still open.
        if (m_cursorHideCount > 0) {
            m_cursorHideCount = 0;
            kyPlatformWindow::showCursor(m_handle, true);
        }
        kyPlatformWindow::ungrabPointer();
    }
}

// Counted like the capture and refused without one. A refused request does not raise the count, so
// the matching call with false finds 0 and changes nothing.
void kyWindow::setHideMouse(bool hide)
{
    if (hide) {
        if (m_captureCount <= 0) {
            kyMessage::message(KY_MESSAGE_DEBUG, "You can not hide mouse if you do not have captured it !");
            return;
        }
        if (m_cursorHideCount == 0)
            kyPlatformWindow::showCursor(m_handle, false);
        ++m_cursorHideCount;
        return;
    }
    if (m_cursorHideCount > 0 && --m_cursorHideCount == 0)
        kyPlatformWindow::showCursor(m_handle, true);
}

void kyWindow::setMousePosition(unsigned int x, unsigned int y)
{
    // Stored at once, so the new position is known without waiting for a move message.
    m_mousePosition = kyXY<int>{static_cast<int>(x), static_cast<int>(y)};
    kyPlatformWindow::warpPointer(static_cast<int>(x), static_cast<int>(y));
}

kyXY<int> kyWindow::getCenterMousePosition() const
{
    // The offset from the middle of the window, x to the right and y downwards: in a window of 640
    // x 480 the position (400, 200) gives (80, -40).
    return kyXY<int>{m_mousePosition.x - static_cast<int>(m_size.x * 0.5),
                     m_mousePosition.y - static_cast<int>(m_size.y * 0.5)};
}

bool kyWindow::allowMultiThreadRender(bool allow)
{
    kyContext* context = getContext();
    // False also stands for a missing context, so it does not prove that multi-threaded rendering
    // was off.
    if (!context)
        return false;
    const bool previous = context->getMultiThreadRender() != 0;
    context->allowMultiThreadRender(allow);
    return previous;
}

// Serves both the destructor and the destroy message, and has to stand being entered again:
// destroying the handle sends KY_WM_DESTROY, whose handler calls this method while m_handle is
// still set. Flags are therefore cleared before the calls they guard.
void kyWindow::deleteContext()
{
    waitLock();
    m_parentWindowProc = nullptr;
    if (m_shown) {
        m_shown = false;
        kyPlatformWindow::hide(m_handle);
        kyPlatformWindow::suspendScreenSaver(false);
        onHide();
    }
    windowList().remove(this);
    setCaptureMouse(false);
    // The render context goes while the window it draws to still exists.
    if (kyActiveRenderContext* platform = getRenderContext())
        platform->destroyContext();
    m_savedDisplayMode.reset();
    m_fullScreenMode.reset();
    stopRefreshTimer();
    if (void* handle = m_handle) {
        m_deviceContext = nullptr;
        if (m_ownsHandle) {
            // Cleared before the destroy call, so the nested pass does not destroy the same handle
            // again.
            m_ownsHandle = false;
            // Sends the destroy message while the window still exists.
            kyPlatformWindow::destroy(handle);
        }
        m_handle = nullptr;
    }
    unLock();
}

long long kyWindow::windowProcedure(void* handle, unsigned int message, unsigned long long wParam, long long lParam)
{
    // The platform knows only the handle, so the object is looked up through the binding made in
    // createHandle. Once that is undone, messages get the default processing.
    kyWindow* window = static_cast<kyWindow*>(kyPlatformWindow::object(handle));
    if (!window)
        return kyPlatformWindow::defaultProcedure(handle, message, wParam, lParam);
    return window->handleMessage(handle, message, wParam, lParam);
}

long long kyWindow::handleKeyMessage(void* handle, unsigned int message, unsigned long long wParam, long long lParam)
{
    if (!m_shown || !m_useInputProvider)
        return defaultWndProc(handle, message, wParam, lParam);
    const kyKeyState state = kyWindowKeys::stateOf(lParam);
    const kyKeyValue key =
        kyWindowKeys::translate(static_cast<unsigned int>(wParam), state, s_shiftHeld, s_controlHeld);
    // Key messages carry no pointer position, so the last known one is passed. A key that onKey
    // takes ends here; others go on to the default processing.
    if (onKey(key, state, m_mousePosition.x, m_mousePosition.y))
        return 0;
    return defaultWndProc(handle, message, wParam, lParam);
}

long long kyWindow::handleButton(void* handle, unsigned int message, unsigned long long wParam, long long lParam,
                                 kyKeyValue key, kyKeyState state)
{
    // Button messages bring their own position in lParam, and onKey stores it as the new mouse
    // position.
    if (m_shown && m_useInputProvider && onKey(key, state, lowWord(lParam), highWord(lParam)))
        return 0;
    return defaultWndProc(handle, message, wParam, lParam);
}

// A case that returns ends the message; one that breaks goes on to defaultWndProc, which also
// informs the platform event handlers. Those handlers therefore do not see messages answered with
// 0 here.
long long kyWindow::handleMessage(void* handle, unsigned int message, unsigned long long wParam, long long lParam)
{
    // True for messages that arrive before construct has stored the handle or after deleteContext
    // has cleared it; they must not change the window's state.
    if (handle != m_handle)
        return defaultWndProc(handle, message, wParam, lParam);
    kyContext* context = getContext();
    // Paint and timer messages draw only on the thread that created the context; on another thread
    // they draw nothing.
    const bool onCreatingThread = context && context->getCreatingThread() == kyThread::getThreadID();
    switch (message) {
    case KY_WM_DESTROY:
        if (quitOnClose())
            kyApplication::stopTolvaneApplication();
        // The platform is already destroying this window, so deleteContext must only forget the
        // handle and not destroy it again.
        m_ownsHandle = false;
        deleteContext();
        onClose();
        break;
    case KY_WM_MOVE:
        m_position = kyXY<int>{static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF)};
        onPosition(m_position.x, m_position.y);
        break;
    case KY_WM_SIZE:
        m_size = kyXY<unsigned int>{static_cast<unsigned int>(lParam & 0xFFFF),
                                    static_cast<unsigned int>((lParam >> 16) & 0xFFFF)};
        onSize(m_size.x, m_size.y);
        break;
    case KY_WM_SETFOCUS:
        // Set only for a full-screen window, which takes over the display mode each time it gains
        // the focus.
        if (m_fullScreenMode) {
            m_shown = true;
            kyPlatformWindow::setDisplayMode(toPlatformMode(*m_fullScreenMode));
            kyPlatformWindow::show(m_handle);
            kyPlatformWindow::raise(m_handle);
        }
        triggerKeyFocus(true, this);
        onFocus();
        break;
    case KY_WM_KILLFOCUS:
        if (m_savedDisplayMode) {
            // The full-screen window leaves the screen before the mode saved at creation comes
            // back.
            if (m_shown) {
                kyPlatformWindow::hide(m_handle);
                m_shown = false;
            }
            kyPlatformWindow::setDisplayMode(toPlatformMode(*m_savedDisplayMode));
        }
        triggerKeyFocus(false, this);
        onLostFocus();
        break;
    case KY_WM_PAINT:
        if (!m_shown)
            break;
        if (onCreatingThread)
            refreshWindow();
        // Also answered when another thread receives the message and no frame is drawn, which
        // keeps the default processing away from a shown window.
        return 0;
    case KY_WM_ERASEBKGND:
        if (m_shown)
            return 0;
        break;
    case KY_WM_SETCURSOR:
        if (onMouseCursor())
            return 0;
        break;
    case KY_WM_KEYDOWN:
    case KY_WM_KEYUP:
    case KY_WM_SYSKEYDOWN:
    case KY_WM_SYSKEYUP:
        return handleKeyMessage(handle, message, wParam, lParam);
    case KY_WM_COMMAND:
        onCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF));
        break;
    case KY_WM_SYSCOMMAND:
        // While the window is shown these two commands stop here, before the default processing
        // can carry them out.
        if (m_shown && (wParam == 0xF140 || wParam == 0xF170))
            return 0;
        break;
    case KY_WM_TIMER:
        if (m_shown && onCreatingThread)
            refreshWindow();
        break;
    case KY_WM_MOUSEMOVE:
        if (m_shown)
            onMouseMove(lowWord(lParam), highWord(lParam));
        break;
    case KY_WM_LBUTTONDOWN: return handleButton(handle, message, wParam, lParam, KY_KEY_LEFT_MOUSE, KY_KEY_PRESSED);
    case KY_WM_LBUTTONUP: return handleButton(handle, message, wParam, lParam, KY_KEY_LEFT_MOUSE, KY_KEY_RELEASED);
    case KY_WM_MBUTTONDOWN:
        return handleButton(handle, message, wParam, lParam, KY_KEY_MIDDLE_MOUSE, KY_KEY_PRESSED);
    case KY_WM_MBUTTONUP:
        return handleButton(handle, message, wParam, lParam, KY_KEY_MIDDLE_MOUSE, KY_KEY_RELEASED);
    case KY_WM_RBUTTONDOWN:
        return handleButton(handle, message, wParam, lParam, KY_KEY_RIGHT_MOUSE, KY_KEY_PRESSED);
    case KY_WM_RBUTTONUP:
        return handleButton(handle, message, wParam, lParam, KY_KEY_RIGHT_MOUSE, KY_KEY_RELEASED);
    case KY_WM_MOUSEWHEEL:
        // The high word is signed and counts 120 for each step: 240 gives 2 and -120 gives -1,
        // while anything smaller than a full step gives 0.
        if (m_shown && m_useInputProvider)
            onMouseWheel(static_cast<short>((wParam >> 16) & 0xFFFF) / 120, m_mousePosition.x, m_mousePosition.y);
        break;
    default: break;
    }
    return defaultWndProc(handle, message, wParam, lParam);
}

bool kyWindow::onKey(kyKeyValue key, kyKeyState state, int x, int y)
{
    m_mousePosition = kyXY<int>{x, y};
    // Tested before the handlers are triggered, so with the flag set they never receive key 27.
    if (key == 27 && m_stopApplicationOnESC) {
        kyApplication::stopTolvaneApplication();
        return true;
    }
    return triggerOnKey(key, state, m_mousePosition, getCenterMousePosition(), this);
}

void kyWindow::onMouseMove(int x, int y)
{
    // Stored first, because getCenterMousePosition computes the second argument from it.
    m_mousePosition = kyXY<int>{x, y};
    triggerOnMouseMove(m_mousePosition, getCenterMousePosition(), this);
}

void kyWindow::onMouseWheel(int delta, int x, int y)
{
    m_mousePosition = kyXY<int>{x, y};
    triggerOnMouseWheel(delta, m_mousePosition, getCenterMousePosition(), this);
}

long long kyWindow::defaultWndProc(void* handle, unsigned int message, unsigned long long wParam, long long lParam)
{
    // The event handlers receive both parameters cut to 32 bits; the procedures called below get
    // them whole.
    triggerOnPlatformEvent(message, static_cast<unsigned int>(wParam), static_cast<unsigned int>(lParam), this);
    // A routed message is sent under the parent's handle, and the platform's default processing is
    // then left out.
    if (m_parentWindowProc && m_routeToParent)
        return m_parentWindowProc(m_parentHandle, message, wParam, lParam);
    return kyPlatformWindow::defaultProcedure(handle, message, wParam, lParam);
}
