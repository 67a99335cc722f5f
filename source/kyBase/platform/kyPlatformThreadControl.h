#ifndef KYPLATFORMTHREADCONTROL_H
#define KYPLATFORMTHREADCONTROL_H

/// Threads as the rest of the library sees them: a started thread is known by
/// a handle, a shared control block that lives as long as any holder (the
/// starter, copies of it, and the thread itself) keeps a reference. Threads
/// run detached: nobody joins them, their end is read from the handle.
struct kyPlatformThreadHandle;

/// The body of a started thread.
typedef void (*kyPlatformThreadEntry)(void* argument);

/// Starts a thread that runs entry(argument). Returns once the new thread
/// has published its system identifier (stored in threadID), with one
/// reference of the handle for the caller. Returns null when the system
/// refuses to make the thread; error then holds the system's error code.
kyPlatformThreadHandle* kyPlatformThreadStart(kyPlatformThreadEntry entry, void* argument, unsigned int& threadID,
                                              int& error);
/// Takes one more reference of a handle.
void kyPlatformThreadRetain(kyPlatformThreadHandle* handle);
/// Gives one reference back ("closes" the handle); null is ignored.
void kyPlatformThreadRelease(kyPlatformThreadHandle* handle);
/// True while the thread has not left its entry function.
bool kyPlatformThreadIsActive(kyPlatformThreadHandle* handle);
/// Asks the thread to end at its next cancellation point (a sleep, a wait,
/// blocking input or output). A thread that spins without reaching one is
/// not stopped. Nothing happens when the thread already ended.
void kyPlatformThreadCancel(kyPlatformThreadHandle* handle);
/// Called inside a catch (...) handler: when the exception being handled is
/// the unwinding of a cancelled thread (kyPlatformThreadCancel), rethrows it,
/// since that unwinding must reach the thread's start to end the thread;
/// for any other exception it returns and the caller's handler goes on.
void kyPlatformRethrowCancellation();
/// Applies one of the five priority levels (0 lowest .. 4 highest) as the
/// thread's nice value. Raising a priority needs privileges; when the system
/// refuses, the priority stays as it is. Returns whether it was applied.
bool kyPlatformThreadSetPriority(kyPlatformThreadHandle* handle, int level);
/// Sleeps ms milliseconds; 0 gives up the rest of the time slice.
void kyPlatformSleep(unsigned int ms);

#endif
