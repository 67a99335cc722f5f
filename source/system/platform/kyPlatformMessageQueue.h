#ifndef KYPLATFORMMESSAGEQUEUE_H
#define KYPLATFORMMESSAGEQUEUE_H

/// One message of a thread's queue: the window it is for (null: a message of
/// the thread itself), its number and its two parameters.
struct kyPlatformMessage
{
    void* window;
    unsigned int message;
    unsigned long long wParam;
    long long lParam;
};

/// The procedure that handles the messages of one window.
typedef long long (*kyPlatformWindowProcedure)(void* window, unsigned int message, unsigned long long wParam,
                                               long long lParam);

/// The message queues of the process: one first-in first-out queue per
/// thread, made on the thread's first use and gone with the thread, and the
/// windows whose messages they carry, each owned by the thread that
/// registered it. Every operation may be called from any thread.
namespace kyPlatformMessageQueue
{
/// Appends a message for window to the queue of the window's thread; a null
/// window posts a thread message to the calling thread's own queue. False for
/// a window nobody registered.
bool post(void* window, unsigned int message, unsigned long long wParam, long long lParam);
/// Appends a thread message to the queue of the thread with the system id
/// threadID (the calling thread's queue is made when missing). False when that
/// thread has no queue.
bool postToThread(unsigned int threadID, unsigned int message, unsigned long long wParam, long long lParam);
/// Takes the first message of the calling thread's queue; false, without
/// waiting, when it is empty.
bool peek(kyPlatformMessage& message);
/// Messages in the calling thread's queue.
unsigned int pending();
/// Hands message to the procedure of its window on the calling thread and
/// answers its result; 0 for a thread message or a window without procedure.
long long dispatch(const kyPlatformMessage& message);
/// Registers window with its procedure as a window of the calling thread
/// (registering it again replaces the procedure and the thread).
void registerWindow(void* window, kyPlatformWindowProcedure procedure);
/// Forgets window; its messages still queued are dispatched to nothing.
void unregisterWindow(void* window);
/// The system id of the calling thread, as postToThread takes it.
unsigned int currentThreadID();
/// The procedure registered for window, null when none.
kyPlatformWindowProcedure procedureOf(void* window);
/// A source of messages of the calling thread (its window-system
/// connection): peek and pending call it first, so that what it posts is
/// seen at once. Null removes it. The pump must not wait.
typedef void (*kyPlatformMessagePump)();
void setThreadPump(kyPlatformMessagePump pump);
} // namespace kyPlatformMessageQueue

#endif
