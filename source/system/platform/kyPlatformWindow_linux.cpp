// The windows on X11: a connection per thread, opened with the thread's first
// window, whose events become window messages of the thread's queue each time
// the queue is read, and the window operations the windows need (map, move,
// grab, cursor, screen saver, XRandR modes, refresh timers as deadlines).
#include "platform/kyPlatformWindow.h"

#include "platform/kyPlatformMessageQueue.h"

#include "kyMessageQueue.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// Runs windows over one X connection per thread, held in a thread-local object that is built the
// first time the thread makes a call here. Building it installs a pump in the thread's message
// queue; the pump drains pending X events, translates them into window messages, and then posts
// timer messages whose deadline has passed. The window operations go the other way and turn calls
// into X requests, flushed or synced as each needs. Both directions share the per-window tables of
// geometry, timers and colormaps, which window creation and timer setting fill and destruction
// clears. Since the connection belongs to the thread, a window must be used and destroyed on the
// thread that created it.
typedef std::chrono::steady_clock kyXClock;

// A timer is only a deadline checked by pump; nothing wakes the thread when it passes. The
// interval is never 0, because setTimer erases the entry instead of storing it.
struct kyXTimer
{
    unsigned int interval;
    kyXClock::time_point deadline;
};

// The position and size last reported for a window, against which translateConfigure decides
// whether a ConfigureNotify was a move, a resize or both.
struct kyXGeometry
{
    int x;
    int y;
    unsigned int width;
    unsigned int height;
};

/// The errors of the window calls (a focus on a window not yet viewable, a
/// window gone meanwhile) are noted, never fatal as Xlib's own handler is.
int kyXNoteError(Display*, XErrorEvent*)
{
    // Xlib ignores the value returned here. Returning at all is what lets the program go on, since
    // the default handler exits the process.
    return 0;
}

/// One thread's connection and what the event translation keeps.
class kyXThread
{
public:
    // Opens the connection and looks up everything the translation needs. When no server opens,
    // display stays null for the rest of the thread's life, as nothing tries again, and the window
    // calls then fail or do nothing.
    kyXThread()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        // The handler is one setting for the whole process, so each thread's connection installs
        // the same function.
        XSetErrorHandler(&kyXNoteError);
        context = XUniqueContext();
        Bool supported = False;
        // Without this a held key would arrive as release and press pairs, and heldKeys would take
        // each repeat for a new press.
        XkbSetDetectableAutoRepeat(display, True, &supported);
        wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
        wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
        netWmState = XInternAtom(display, "_NET_WM_STATE", False);
        netWmAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        netWmFullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        netWmName = XInternAtom(display, "_NET_WM_NAME", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        int event = 0;
        int error = 0;
        // The event and error bases are required outputs but are not kept; only the presence of
        // each extension matters later.
        hasFixes = XFixesQueryExtension(display, &event, &error);
        hasRandr = XRRQueryExtension(display, &event, &error);
        hasSaver = XScreenSaverQueryExtension(display, &event, &error);
        // Done last, so that the pump is not known to the queue before the atoms it compares
        // against are set.
        kyPlatformMessageQueue::setThreadPump(&pump);
    }
    // The pump is removed before the connection closes, so the queue no longer calls into a
    // connection that is going away. Colormaps still listed belong to windows never passed to
    // destroy.
    ~kyXThread()
    {
        if (!display)
            return;
        kyPlatformMessageQueue::setThreadPump(nullptr);
        for (const auto& entry : colormaps)
            XFreeColormap(display, entry.second);
        XCloseDisplay(display);
    }
    kyXThread(const kyXThread&) = delete;
    kyXThread& operator=(const kyXThread&) = delete;

    // Static so that it can be handed over as a plain function pointer; it finds its connection
    // again through xThread.
    static void pump();

    // Null when no server could be opened. Each operation that talks to X tests it first.
    Display* display = nullptr;
    // The key under which bind stores a window's object and object finds it, kept apart from other
    // users of Xlib contexts.
    XContext context = 0;
    Atom wmProtocols = 0;
    Atom wmDelete = 0;
    Atom netWmState = 0;
    Atom netWmAbove = 0;
    Atom netWmFullScreen = 0;
    Atom netWmName = 0;
    Atom utf8 = 0;
    Atom motifHints = 0;
    bool hasFixes = false;
    bool hasRandr = false;
    bool hasSaver = false;
    // Mirrors the last hide or show request, so that showCursor sends one only when the state
    // changes.
    bool cursorHidden = false;
    // X keycodes, not virtual-key codes, of the keys now down; a press whose keycode is already
    // present is a repeat.
    std::unordered_set<unsigned int> heldKeys;
    std::unordered_map<Window, kyXTimer> timers;
    std::unordered_map<Window, kyXGeometry> geometry;
    // Each window has a colormap of its own, made in create; it has to be freed separately because
    // destroying a window does not free it.
    std::unordered_map<Window, Colormap> colormaps;
};

// The first call on a thread constructs the object and so opens the connection; thread exit
// destroys it. Even a call such as setTimer therefore opens a connection.
kyXThread& xThread()
{
    thread_local kyXThread thread;
    return thread;
}

// The pointer only carries the numeric X id and must never be dereferenced. Null becomes id 0,
// which X uses for no window.
Window toWindow(void* window)
{
    return static_cast<Window>(reinterpret_cast<std::uintptr_t>(window));
}

void* fromWindow(Window window)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
}

// Packs two 16-bit halves, x low and y high. Masking keeps a negative coordinate from spilling
// into the other half: (-1, 2) gives 0x0002FFFF, so a reader must sign-extend each half.
long long pointParam(int x, int y)
{
    return static_cast<long long>((static_cast<unsigned int>(x) & 0xFFFFu) |
                                  ((static_cast<unsigned int>(y) & 0xFFFFu) << 16));
}

void post(Window window, unsigned int message, unsigned long long wParam, long long lParam)
{
    kyPlatformMessageQueue::post(fromWindow(window), message, wParam, lParam);
}

// Builds the key message with a repeat count of 1 in the low bits, the keycode from bit 16, bit 30
// for a key that was already down and bit 31 for a release. For keycode 38 the first press carries
// 0x00260001, a repeat 0x40260001 and the release 0xC0260001.
void translateKey(kyXThread& x, XKeyEvent& event, bool press)
{
    // Index 0 asks for the key's unshifted symbol, so the code does not depend on whether Shift is
    // held. Keys without a code are dropped before heldKeys is touched.
    const unsigned int code = kyPlatformVirtualKeyOfKeySym(XLookupKeysym(&event, 0));
    if (code == 0)
        return;
    // Only the Alt key itself selects the SYSKEY messages; the modifier state of other keys is not
    // consulted.
    const bool alt = code == 0x12;
    long long lParam = 1 | (static_cast<long long>(event.keycode & 0xFF) << 16);
    unsigned int message = 0;
    if (press) {
        // With detectable auto-repeat a held key repeats as presses alone.
        if (!x.heldKeys.insert(event.keycode).second)
            lParam |= 1LL << 30;
        message = alt ? KY_WM_SYSKEYDOWN : KY_WM_KEYDOWN;
    } else {
        x.heldKeys.erase(event.keycode);
        lParam |= (1LL << 30) | (1LL << 31);
        message = alt ? KY_WM_SYSKEYUP : KY_WM_KEYUP;
    }
    post(event.window, message, code, lParam);
}

// Buttons 1 to 3 report window coordinates. X delivers each wheel step as a press and a release of
// button 4 or 5, so only the press counts, or every step would turn the wheel twice. Higher
// buttons are ignored.
void translateButton(XButtonEvent& event, bool press)
{
    // Indexed by the X button number: 1 left, 2 middle, 3 right. Entry 0 only fills the place, as
    // X numbers buttons from 1.
    static const unsigned int down[] = {0, KY_WM_LBUTTONDOWN, KY_WM_MBUTTONDOWN, KY_WM_RBUTTONDOWN};
    static const unsigned int up[] = {0, KY_WM_LBUTTONUP, KY_WM_MBUTTONUP, KY_WM_RBUTTONUP};
    if (event.button >= 1 && event.button <= 3) {
        post(event.window, press ? down[event.button] : up[event.button], 0, pointParam(event.x, event.y));
    } else if (press && (event.button == 4 || event.button == 5)) {
        // The turn is cut to 16 bits before it is shifted into the high half of wParam: 120 gives
        // 0x00780000, and -120 becomes 0xFF88 and gives 0xFF880000. Without the cut the sign bits
        // would run past bit 31.
        const unsigned int delta = static_cast<unsigned short>(event.button == 4 ? 120 : -120);
        // Wheel messages carry root coordinates, unlike the button and motion messages.
        post(event.window, KY_WM_MOUSEWHEEL, static_cast<unsigned long long>(delta) << 16,
             pointParam(event.x_root, event.y_root));
    }
}

// One ConfigureNotify can mean a move, a resize, both or neither, so each part is compared with
// the last report. A 640 x 480 window going from (0, 0) to (10, 20) posts only a move, with
// 0x0014000A.
void translateConfigure(kyXThread& x, XConfigureEvent& event)
{
    // A reference into the map, so the assignment at the end updates the stored entry. The
    // comparisons must come before it.
    kyXGeometry& last = x.geometry[event.window];
    if (last.x != event.x || last.y != event.y)
        post(event.window, KY_WM_MOVE, 0, pointParam(event.x, event.y));
    if (last.width != static_cast<unsigned int>(event.width) || last.height != static_cast<unsigned int>(event.height))
        post(event.window, KY_WM_SIZE, 0, pointParam(event.width, event.height));
    last = kyXGeometry{event.x, event.y, static_cast<unsigned int>(event.width),
                       static_cast<unsigned int>(event.height)};
}

// Maps one X event to at most one message, except that a configure event may give two. Types
// without a case, such as the map notices that StructureNotifyMask also selects, are dropped.
void translate(kyXThread& x, XEvent& event)
{
    switch (event.type) {
    case KeyPress: translateKey(x, event.xkey, true); break;
    case KeyRelease: translateKey(x, event.xkey, false); break;
    case ButtonPress: translateButton(event.xbutton, true); break;
    case ButtonRelease: translateButton(event.xbutton, false); break;
    case MotionNotify: post(event.xmotion.window, KY_WM_MOUSEMOVE, 0, pointParam(event.xmotion.x, event.xmotion.y)); break;
    case ConfigureNotify: translateConfigure(x, event.xconfigure); break;
    case Expose:
        // The count tells how many Expose events of the same batch still follow. Three uncovered
        // rectangles arrive with counts 2, 1 and 0 and give a single paint message.
        if (event.xexpose.count == 0)
            post(event.xexpose.window, KY_WM_PAINT, 0, 0);
        break;
    case FocusIn: post(event.xfocus.window, KY_WM_SETFOCUS, 0, 0); break;
    case FocusOut: post(event.xfocus.window, KY_WM_KILLFOCUS, 0, 0); break;
    case ClientMessage:
        // Window managers send several protocols under the same message type; the first data item
        // names which one, and only the delete request is a close.
        if (event.xclient.message_type == x.wmProtocols && static_cast<Atom>(event.xclient.data.l[0]) == x.wmDelete)
            post(event.xclient.window, KY_WM_CLOSE, 0, 0);
        break;
    default: break;
    }
}

// Runs when the queue is read: events first, then due timers, so input that has already arrived is
// posted ahead of a timer message from the same run.
void kyXThread::pump()
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    // XPending also flushes buffered requests and reads what the socket holds, so the loop ends
    // without blocking in XNextEvent.
    while (XPending(x.display) > 0) {
        XEvent event;
        XNextEvent(x.display, &event);
        translate(x, event);
    }
    if (x.timers.empty())
        return;
    const kyXClock::time_point now = kyXClock::now();
    for (auto& entry : x.timers)
        if (entry.second.deadline <= now) {
            // The next deadline counts from now, not from the missed one, so a late read posts one
            // message and no backlog. With an interval of 100 ms and a deadline at 1000, a read at
            // 1350 posts once and sets 1450.
            entry.second.deadline = now + std::chrono::milliseconds(entry.second.interval);
            post(entry.first, KY_WM_TIMER, 1, 0);
        }
}

/// The Visual of visualID on the default screen (the default visual for 0),
/// with its depth.
Visual* findVisual(Display* display, unsigned long visualID, int& depth)
{
    const int screen = DefaultScreen(display);
    depth = DefaultDepth(display, screen);
    if (visualID == 0)
        return DefaultVisual(display, screen);
    XVisualInfo wanted;
    std::memset(&wanted, 0, sizeof(wanted));
    wanted.visualid = visualID;
    wanted.screen = screen;
    int count = 0;
    // Matching on the id and the screen together, because the visual must belong to the screen
    // whose root window will be the parent.
    XVisualInfo* found = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
    if (!found || count == 0)
        return nullptr;
    // The Visual itself belongs to the display and outlives the list freed below. Its depth may
    // differ from the default, and window creation needs the matching one.
    Visual* visual = found[0].visual;
    depth = found[0].depth;
    XFree(found);
    return visual;
}

// Asks the window manager to add or remove one _NET_WM_STATE atom; the manager decides whether and
// when it happens.
void setWmState(kyXThread& x, Window window, Atom state, bool on)
{
    // A window manager follows the client message; the property says the
    // same to one that reads it when the window is mapped.
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.netWmState;
    event.xclient.format = 32;
    // The first item is the action, 1 to add and 0 to remove; the second is the state atom. The
    // third stays 0 from the memset, meaning no second state, and the fourth marks the request as
    // coming from a normal application.
    event.xclient.data.l[0] = on ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(state);
    event.xclient.data.l[3] = 1;
    const Window root = DefaultRootWindow(x.display);
    // The message names the window but is sent to the root, with the masks under which a window
    // manager listens there.
    XSendEvent(x.display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    if (on)
        XChangeProperty(x.display, window, x.netWmState, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<unsigned char*>(&state), 1);
    XFlush(x.display);
}

// Depth and storage size differ: a screen of depth 24 usually has a pixmap format of 32 bits per
// pixel, and 32 is then the answer. Without a matching format the depth itself is returned.
int bitsPerPixel(Display* display)
{
    const int depth = DefaultDepth(display, DefaultScreen(display));
    int count = 0;
    int bits = depth;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    for (int i = 0; formats && i < count; ++i)
        if (formats[i].depth == depth)
            bits = formats[i].bits_per_pixel;
    if (formats)
        XFree(formats);
    return bits;
}

} // namespace

void* kyPlatformWindow::threadDisplay()
{
    return xThread().display;
}

void* kyPlatformWindow::rootWindow()
{
    kyXThread& x = xThread();
    return x.display ? fromWindow(DefaultRootWindow(x.display)) : nullptr;
}

// On false the two outputs are left untouched.
bool kyPlatformWindow::desktopSize(unsigned int& width, unsigned int& height)
{
    kyXThread& x = xThread();
    if (!x.display)
        return false;
    const int screen = DefaultScreen(x.display);
    width = static_cast<unsigned int>(DisplayWidth(x.display, screen));
    height = static_cast<unsigned int>(DisplayHeight(x.display, screen));
    return true;
}

// Creates the window unmapped, so it appears only after show. The object is not attached here; the
// caller does that with bind.
void* kyPlatformWindow::create(void* parent, unsigned int width, unsigned int height, unsigned long visualID,
                               const char* title, bool popup)
{
    kyXThread& x = xThread();
    if (!x.display)
        return nullptr;
    int depth = 0;
    Visual* visual = findVisual(x.display, visualID, depth);
    if (!visual)
        return nullptr;
    const Window root = DefaultRootWindow(x.display);
    const Window parentWindow = parent ? toWindow(parent) : root;
    XSetWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    // A window whose visual differs from its parent's cannot inherit the parent's colormap, so one
    // is made for the chosen visual.
    attributes.colormap = XCreateColormap(x.display, root, visual, AllocNone);
    // An explicit border pixel is needed even at border width 0: the default copies the parent's
    // border, which X refuses when the depths differ.
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | FocusChangeMask;
    // X rejects a zero width or height, so 0 is raised to 1.
    const Window window = XCreateWindow(x.display, parentWindow, 0, 0, width ? width : 1, height ? height : 1, 0,
                                        depth, InputOutput, visual,
                                        CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attributes);
    if (window == 0) {
        XFreeColormap(x.display, attributes.colormap);
        return nullptr;
    }
    x.colormaps[window] = attributes.colormap;
    // Seeded with the requested geometry, so a first ConfigureNotify that merely confirms it posts
    // nothing.
    x.geometry[window] = kyXGeometry{0, 0, width, height};
    // Close requests and frame decorations concern the window manager, which handles only
    // top-level windows.
    if (!parent) {
        // Without this the window manager would close the window by cutting the client's
        // connection instead of sending a message.
        XSetWMProtocols(x.display, window, &x.wmDelete, 1);
        if (popup) {
            // Motif hints: no decorations.
            long hints[5] = {2, 0, 0, 0, 0};
            XChangeProperty(x.display, window, x.motifHints, x.motifHints, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(hints), 5);
        }
    }
    setTitle(fromWindow(window), title);
    // Waits until the server has handled the creation, so errors it raised have reached the
    // handler before the id is returned.
    XSync(x.display, False);
    return fromWindow(window);
}

// The order matters: the procedure is told first, while object still finds the owner, and only
// then are the registration and the stored state dropped. Null is ignored.
void kyPlatformWindow::destroy(void* window)
{
    kyXThread& x = xThread();
    if (!x.display || !window)
        return;
    // The procedure hears of the end while the window still exists.
    kyPlatformMessageQueue::dispatch(kyPlatformMessage{window, KY_WM_DESTROY, 0, 0});
    kyPlatformMessageQueue::unregisterWindow(window);
    const Window xWindow = toWindow(window);
    XDeleteContext(x.display, xWindow, x.context);
    x.timers.erase(xWindow);
    x.geometry.erase(xWindow);
    XDestroyWindow(x.display, xWindow);
    const auto colormap = x.colormaps.find(xWindow);
    if (colormap != x.colormaps.end()) {
        // Freed after the window that used it is gone.
        XFreeColormap(x.display, colormap->second);
        x.colormaps.erase(colormap);
    }
    XSync(x.display, False);
}

// The lookup is in Xlib's client-side table, so it costs no round trip to the server.
void* kyPlatformWindow::object(void* window)
{
    kyXThread& x = xThread();
    XPointer found = nullptr;
    if (!x.display || XFindContext(x.display, toWindow(window), x.context, &found) != 0)
        return nullptr;
    return found;
}

// A null object removes the entry, after which object answers null. The table holds only the
// pointer and never frees what it points to.
void kyPlatformWindow::bind(void* window, void* object)
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    if (object)
        XSaveContext(x.display, toWindow(window), x.context, static_cast<XPointer>(object));
    else
        XDeleteContext(x.display, toWindow(window), x.context);
}

// Asks the server, so the answer is the current size rather than the last one translated into a
// message; each call costs a round trip.
bool kyPlatformWindow::clientSize(void* window, unsigned int& width, unsigned int& height)
{
    kyXThread& x = xThread();
    XWindowAttributes attributes;
    if (!x.display || !window || !XGetWindowAttributes(x.display, toWindow(window), &attributes))
        return false;
    width = static_cast<unsigned int>(attributes.width);
    height = static_cast<unsigned int>(attributes.height);
    return true;
}

// Maps and raises in one request and does not wait. The first paint message follows once the
// server's Expose event is pumped.
void kyPlatformWindow::show(void* window)
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    XMapRaised(x.display, toWindow(window));
    XFlush(x.display);
}

void kyPlatformWindow::hide(void* window)
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    XUnmapWindow(x.display, toWindow(window));
    XFlush(x.display);
}

void kyPlatformWindow::move(void* window, int left, int top)
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    XMoveWindow(x.display, toWindow(window), left, top);
    XFlush(x.display);
}

// A zero size is ignored, because X would reject the request; the window keeps its old size.
void kyPlatformWindow::resize(void* window, unsigned int width, unsigned int height)
{
    kyXThread& x = xThread();
    if (!x.display || width == 0 || height == 0)
        return;
    XResizeWindow(x.display, toWindow(window), width, height);
    XFlush(x.display);
}

void kyPlatformWindow::setTitle(void* window, const char* utf8)
{
    kyXThread& x = xThread();
    if (!x.display || !utf8)
        return;
    // Sets the title twice: the classic name for older window managers, and _NET_WM_NAME with an
    // explicit UTF-8 type. The length is in bytes, without the terminator.
    XStoreName(x.display, toWindow(window), utf8);
    XChangeProperty(x.display, toWindow(window), x.netWmName, x.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8), static_cast<int>(std::strlen(utf8)));
    XFlush(x.display);
}

void kyPlatformWindow::setFocus(void* window)
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    XWindowAttributes attributes;
    // Only a viewable window can take the focus.
    if (XGetWindowAttributes(x.display, toWindow(window), &attributes) && attributes.map_state == IsViewable)
        XSetInputFocus(x.display, toWindow(window), RevertToParent, CurrentTime);
    XFlush(x.display);
}

void kyPlatformWindow::raise(void* window)
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    XRaiseWindow(x.display, toWindow(window));
    XFlush(x.display);
}

void kyPlatformWindow::setOnTop(void* window, bool on)
{
    kyXThread& x = xThread();
    if (x.display)
        setWmState(x, toWindow(window), x.netWmAbove, on);
}

void kyPlatformWindow::setFullScreen(void* window, bool on)
{
    kyXThread& x = xThread();
    if (x.display)
        setWmState(x, toWindow(window), x.netWmFullScreen, on);
}

// With owner events off, pointer events go to this window in its own coordinates, even over the
// program's other windows. The grab fails, for instance, while another client holds one or the
// window is not viewable.
bool kyPlatformWindow::grabPointer(void* window)
{
    kyXThread& x = xThread();
    if (!x.display)
        return false;
    const int result = XGrabPointer(x.display, toWindow(window), False,
                                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    XFlush(x.display);
    return result == GrabSuccess;
}

void kyPlatformWindow::ungrabPointer()
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    XUngrabPointer(x.display, CurrentTime);
    XSync(x.display, False);
}

void kyPlatformWindow::showCursor(void* window, bool show)
{
    kyXThread& x = xThread();
    // The last test skips a call that would change nothing. Hide and show requests thus stay in
    // pairs, and a show is never sent without an earlier hide.
    if (!x.display || !x.hasFixes || x.cursorHidden == !show)
        return;
    if (show)
        XFixesShowCursor(x.display, toWindow(window));
    else
        XFixesHideCursor(x.display, toWindow(window));
    x.cursorHidden = !show;
    XFlush(x.display);
}

void kyPlatformWindow::warpPointer(int left, int top)
{
    kyXThread& x = xThread();
    if (!x.display)
        return;
    // With no source window the move is unconditional, and with the root as destination the
    // coordinates are absolute.
    XWarpPointer(x.display, None, DefaultRootWindow(x.display), 0, 0, 0, 0, left, top);
    XFlush(x.display);
}

void kyPlatformWindow::suspendScreenSaver(bool suspend)
{
    kyXThread& x = xThread();
    if (!x.display || !x.hasSaver)
        return;
    // The server counts suspensions per client, so each call with true needs one with false before
    // the saver can start again.
    XScreenSaverSuspend(x.display, suspend ? True : False);
    XFlush(x.display);
}

// Gives one entry per pair of size and rate. A size without listed rates still gets one, with
// frequency 0, so a size with three rates and another with none make four entries.
std::vector<kyPlatformDisplayMode> kyPlatformWindow::displayModes()
{
    std::vector<kyPlatformDisplayMode> modes;
    kyXThread& x = xThread();
    if (!x.display || !x.hasRandr)
        return modes;
    const int screen = DefaultScreen(x.display);
    const int bits = bitsPerPixel(x.display);
    int sizeCount = 0;
    // The sizes and rates belong to Xlib's cached configuration and must not be freed here.
    XRRScreenSize* sizes = XRRSizes(x.display, screen, &sizeCount);
    for (int i = 0; sizes && i < sizeCount; ++i) {
        int rateCount = 0;
        short* rates = XRRRates(x.display, screen, i, &rateCount);
        if (!rates || rateCount == 0)
            modes.push_back(kyPlatformDisplayMode{sizes[i].width, sizes[i].height, 0, bits});
        for (int r = 0; rates && r < rateCount; ++r)
            modes.push_back(kyPlatformDisplayMode{sizes[i].width, sizes[i].height, rates[r], bits});
    }
    return modes;
}

// The frequency stays 0 when XRandR is absent or gives no configuration; size and depth are still
// filled and the call succeeds.
bool kyPlatformWindow::currentDisplayMode(kyPlatformDisplayMode& mode)
{
    kyXThread& x = xThread();
    if (!x.display)
        return false;
    const int screen = DefaultScreen(x.display);
    mode = kyPlatformDisplayMode{DisplayWidth(x.display, screen), DisplayHeight(x.display, screen), 0,
                                 bitsPerPixel(x.display)};
    if (x.hasRandr) {
        XRRScreenConfiguration* config = XRRGetScreenInfo(x.display, DefaultRootWindow(x.display));
        if (config) {
            mode.frequency = XRRConfigCurrentRate(config);
            XRRFreeScreenConfigInfo(config);
        }
    }
    return true;
}

// A frequency of 0 on either side matches any rate, and the requested depth may be lower than the
// listed one: 800 x 600 at 0 Hz and 24 bits fits a listed 800 x 600 at 60 Hz and 32 bits.
bool kyPlatformWindow::testDisplayMode(const kyPlatformDisplayMode& mode)
{
    for (const kyPlatformDisplayMode& listed : displayModes())
        if (listed.width == mode.width && listed.height == mode.height &&
            (mode.frequency == 0 || listed.frequency == 0 || listed.frequency == mode.frequency) &&
            mode.bitsPerPixel <= listed.bitsPerPixel)
            return true;
    return false;
}

// Picks by size and, when given, by rate; bitsPerPixel is not looked at, as XRandR sizes do not
// change the depth.
bool kyPlatformWindow::setDisplayMode(const kyPlatformDisplayMode& mode)
{
    kyXThread& x = xThread();
    if (!x.display || !x.hasRandr)
        return false;
    const int screen = DefaultScreen(x.display);
    int sizeCount = 0;
    XRRScreenSize* sizes = XRRSizes(x.display, screen, &sizeCount);
    int index = -1;
    // The position in the list is itself the size id that XRandR expects in the request, so the
    // order must not be altered.
    for (int i = 0; sizes && i < sizeCount && index < 0; ++i)
        if (sizes[i].width == mode.width && sizes[i].height == mode.height)
            index = i;
    if (index < 0)
        return false;
    const Window root = DefaultRootWindow(x.display);
    XRRScreenConfiguration* config = XRRGetScreenInfo(x.display, root);
    if (!config)
        return false;
    Rotation rotation = 0;
    // The present rotation is read here to be passed back unchanged with the new size.
    const SizeID current = XRRConfigCurrentConfiguration(config, &rotation);
    Status status = Success;
    // No request is sent when the size, and the rate if one was asked for, are already in effect;
    // status then keeps its initial Success.
    if (current != index || (mode.frequency != 0 && XRRConfigCurrentRate(config) != mode.frequency))
        status = mode.frequency != 0
                     ? XRRSetScreenConfigAndRate(x.display, config, root, index, rotation,
                                                 static_cast<short>(mode.frequency), CurrentTime)
                     : XRRSetScreenConfig(x.display, config, root, index, rotation, CurrentTime);
    // Freed only after the switch, which needs the configuration as proof that the client's view
    // of the screen is current.
    XRRFreeScreenConfigInfo(config);
    XFlush(x.display);
    return status == Success;
}

// Setting a timer again replaces the interval and restarts the deadline from now. Each window has
// at most one timer.
void kyPlatformWindow::setTimer(void* window, unsigned int milliseconds)
{
    kyXThread& x = xThread();
    if (milliseconds == 0) {
        x.timers.erase(toWindow(window));
        return;
    }
    x.timers[toWindow(window)] = kyXTimer{milliseconds, kyXClock::now() + std::chrono::milliseconds(milliseconds)};
}

unsigned int kyPlatformWindow::timerInterval(void* window)
{
    kyXThread& x = xThread();
    const auto found = x.timers.find(toWindow(window));
    return found == x.timers.end() ? 0 : found->second.interval;
}

long long kyPlatformWindow::defaultProcedure(void* window, unsigned int message, unsigned long long /*wParam*/,
                                             long long /*lParam*/)
{
    // The destruction sends KY_WM_DESTROY through the window's procedure before this returns, so
    // the caller must not use the window afterwards.
    if (message == KY_WM_CLOSE)
        destroy(window);
    return 0;
}

// Events that arrive during the wait stay in Xlib's queue and become messages only at the next
// pump.
void kyPlatformWindow::sync()
{
    kyXThread& x = xThread();
    if (x.display)
        XSync(x.display, False);
}
