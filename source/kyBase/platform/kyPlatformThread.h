#ifndef KYPLATFORMTHREAD_H
#define KYPLATFORMTHREAD_H

/// The calling thread's system identifier (the kernel thread id on Linux).
unsigned int kyPlatformCurrentThreadId();

/// A byte the C runtime keeps: non-zero only while the process surely has a
/// single thread (it turns 0 when a second thread is created, before that
/// thread runs). While it is non-zero no other thread can meet a lock, so
/// locks may skip their atomic instructions.
const char* kyPlatformSingleThreadedFlag();

#endif
