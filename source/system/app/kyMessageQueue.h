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
