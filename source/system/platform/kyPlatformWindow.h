#ifndef KYPLATFORMWINDOW_H
#define KYPLATFORMWINDOW_H

#include <vector>

/// One display mode: size in pixels, refresh rate in hertz (0: unknown),
/// bits per pixel.
struct kyPlatformDisplayMode
{
    int width;
    int height;
    int frequency;
    int bitsPerPixel;
};

/// The window system of the windows: X11. Each thread that makes windows has
/// its own connection to the X server named by DISPLAY, opened with its
/// first window (never at load), with a table from X window to the object
/// that owns it. The connection's events become window messages in the
/// thread's message queue (kyPlatformMessageQueue) whenever the queue is
/// read: Expose as paint, ConfigureNotify as move and size, key and button
/// presses and releases, pointer motion, buttons 4 and 5 as wheel turns of
/// +120 and -120, focus changes and WM_DELETE_WINDOW as close. A window is
/// named by its X window id in a void*; the "device context" of a window is
/// its thread's connection (a Display*). Every call concerns the calling
/// thread's connection.
namespace kyPlatformWindow
{
/// The calling thread's connection, opened on first use; null when no X
/// server opens.
void* threadDisplay();
/// The root window's size (the desktop's client area).
bool desktopSize(unsigned int& width, unsigned int& height);
/// A new window of width x height at (0, 0) with the visual visualID (0:
/// the screen's default) as child of parent (null: the root, a top-level
/// window); popup windows have no frame decorations. Null on failure.
void* create(void* parent, unsigned int width, unsigned int height, unsigned long visualID, const char* title,
             bool popup);
/// Sends the window's procedure the destroy message, then destroys the X
/// window and forgets its object, its timer and its messages' procedure.
void destroy(void* window);
/// The object of window (as bind stored it), null when none.
void* object(void* window);
void bind(void* window, void* object);
/// The window's inner size; false when it cannot be read.
bool clientSize(void* window, unsigned int& width, unsigned int& height);
void show(void* window);
void hide(void* window);
void move(void* window, int x, int y);
void resize(void* window, unsigned int width, unsigned int height);
void setTitle(void* window, const char* utf8);
void setFocus(void* window);
void raise(void* window);
/// _NET_WM_STATE_ABOVE and _NET_WM_STATE_FULLSCREEN.
void setOnTop(void* window, bool on);
void setFullScreen(void* window, bool on);
/// Pointer grab (capture) and its release.
bool grabPointer(void* window);
void ungrabPointer();
/// XFixes: the cursor hidden over every window of the connection, or shown.
void showCursor(void* window, bool show);
/// The pointer to (x, y) of the root window.
void warpPointer(int x, int y);
/// The screen saver kept from starting, or allowed again.
void suspendScreenSaver(bool suspend);
/// The modes XRandR lists for the default screen, bits per pixel from its
/// depth; the current mode.
std::vector<kyPlatformDisplayMode> displayModes();
bool currentDisplayMode(kyPlatformDisplayMode& mode);
/// Whether mode could be set (it is one of the listed sizes).
bool testDisplayMode(const kyPlatformDisplayMode& mode);
/// Switches the screen to the listed size of mode; false when none fits.
bool setDisplayMode(const kyPlatformDisplayMode& mode);
/// A refresh timer of window with the interval in milliseconds (0 stops
/// it): a timer message is posted when the queue is read after its
/// deadline. timerInterval answers 0 without a timer.
void setTimer(void* window, unsigned int milliseconds);
unsigned int timerInterval(void* window);
/// What the window system does with a message nobody handled: close
/// destroys the window; everything else answers 0.
long long defaultProcedure(void* window, unsigned int message, unsigned long long wParam, long long lParam);
/// Sends the requests made so far to the server and waits for it to handle
/// them.
void sync();
/// The X window of the root (for tests and hosts).
void* rootWindow();
} // namespace kyPlatformWindow

/// The virtual-key code of an X KeySym, as the window messages carry it: the
/// upper-case letter for a letter, the digit, 0x1B for Escape, 0x0D for
/// Return, 0x10 to 0x12 for Shift, Control and Alt, 0x21 to 0x28 for the
/// page, end, home and arrow keys, 0x70 to 0x7B for F1 to F12, the keypad's
/// 0x6A to 0x6F, 0xBB and 0xBD for the plus and minus keys, 0xE2 for the
/// angle-bracket key (less, greater, bar); 0 for a KeySym without one.
unsigned int kyPlatformVirtualKeyOfKeySym(unsigned long keysym);

#endif
