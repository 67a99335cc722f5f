#ifndef KYPLATFORMTHREAD_H
#define KYPLATFORMTHREAD_H

/// The calling thread's system identifier (the kernel thread id on Linux).
unsigned int kyPlatformCurrentThreadId();

/// A byte the C runtime keeps: non-zero only while the process surely has a
/// single thread (it turns 0 when a second thread is created, before that
/// thread runs). While it is non-zero no other thread can meet a lock, so
/// locks may skip their atomic instructions.
const char* kyPlatformSingleThreadedFlag();

/// Prepares kyPlatformProcessBarrier; false when the system offers no such
/// barrier (then it must not be called).
bool kyPlatformProcessBarrierInit();
/// Returns after every running thread of the process has passed a full
/// memory barrier: a store made before the call is seen by each thread's
/// loads after that point, and each thread's stores before that point are
/// seen by the caller's loads after the call. Lets frequent code paths pair
/// a plain compiler barrier with this rare, expensive one.
void kyPlatformProcessBarrier();

#endif
