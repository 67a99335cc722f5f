#ifndef KYPLATFORMTHREAD_H
#define KYPLATFORMTHREAD_H

/// The calling thread's system identifier (the kernel thread id on Linux).
unsigned int kyPlatformCurrentThreadId();

/// The calling thread's last platform error (the value a platform call left
/// behind), kept per thread; 0 when none.
unsigned int kyPlatformGetLastError();
void kyPlatformSetLastError(unsigned int code);

#endif
