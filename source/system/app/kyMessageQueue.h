#ifndef KYMESSAGEQUEUE_H
#define KYMESSAGEQUEUE_H

#include "kySystemExport.h"

/// Message numbers the message loop knows by name.
enum : unsigned int
{
    KY_WM_PAINT = 0x000F,
    KY_WM_QUIT = 0x0012,
    KY_WM_TIMER = 0x0113
};

/// The window messages the windows handle; the X events of a window arrive
/// as these.
enum : unsigned int
{
    KY_WM_DESTROY = 0x0002,
    KY_WM_MOVE = 0x0003,
    KY_WM_SIZE = 0x0005,
    KY_WM_SETFOCUS = 0x0007,
    KY_WM_KILLFOCUS = 0x0008,
    KY_WM_CLOSE = 0x0010,
    KY_WM_ERASEBKGND = 0x0014,
    KY_WM_SETCURSOR = 0x0020,
    KY_WM_KEYDOWN = 0x0100,
    KY_WM_KEYUP = 0x0101,
    KY_WM_SYSKEYDOWN = 0x0104,
    KY_WM_SYSKEYUP = 0x0105,
    KY_WM_COMMAND = 0x0111,
    KY_WM_SYSCOMMAND = 0x0112,
    KY_WM_MOUSEMOVE = 0x0200,
    KY_WM_LBUTTONDOWN = 0x0201,
    KY_WM_LBUTTONUP = 0x0202,
    KY_WM_RBUTTONDOWN = 0x0204,
    KY_WM_RBUTTONUP = 0x0205,
    KY_WM_MBUTTONDOWN = 0x0207,
    KY_WM_MBUTTONUP = 0x0208,
    KY_WM_MOUSEWHEEL = 0x020A
};

/// One message taken from a thread's queue: the window it is for (null for a
/// message of the thread itself), its number and its parameters.
struct kyWindowMessage
{
    void* window;
    unsigned int message;
    unsigned long long wParam;
    long long lParam;
};

/// The procedure that handles a window's messages when the loop dispatches
/// them; its result is answered by dispatchMessage.
typedef long long (*kyWindowProcedure)(void* window, unsigned int message, unsigned long long wParam,
                                       long long lParam);

/// The per-thread message queues the application's loop pumps
/// (kyApplication::run, poll, refresh). Each thread has one queue, made on
/// its first use; a window is registered on the thread that will pump its
/// messages. Posting is allowed from any thread; taking and dispatching
/// concern the calling thread's own queue. Nothing here waits.
class KYSYSTEM_EXPORT kyMessageQueue
{
public:
    /// Posts KY_WM_QUIT with exitCode to the calling thread's queue: the
    /// loop that takes it ends.
    static void postQuitMessage(int exitCode);
    /// Posts a message for window to the queue of the window's thread; a
    /// null window posts a thread message to the calling thread. False for a
    /// window that is not registered.
    static bool postMessage(void* window, unsigned int message, unsigned long long wParam, long long lParam);
    /// Posts a thread message to the thread with id threadID
    /// (kyThread::getThreadID). False when that thread has no queue yet.
    static bool postThreadMessage(unsigned int threadID, unsigned int message, unsigned long long wParam,
                                  long long lParam);
    /// Takes the calling thread's first message; false at once when there is none.
    static bool peekMessage(kyWindowMessage& message);
    /// Messages waiting in the calling thread's queue.
    static unsigned int getPendingCount();
    /// Key translation of the taken message: nothing to do here, the window
    /// delivers translated key events itself.
    static void translateMessage(const kyWindowMessage& message);
    /// Calls the procedure of the message's window; 0 for a thread message
    /// or an unregistered window.
    static long long dispatchMessage(const kyWindowMessage& message);
    /// Makes window a window of the calling thread, handled by procedure.
    static void registerWindow(void* window, kyWindowProcedure procedure);
    /// Forgets window; its messages still queued reach no procedure.
    static void unregisterWindow(void* window);
};

#endif
