#ifndef KYPLATFORMTHREAD_H
#define KYPLATFORMTHREAD_H

/// The calling thread's system identifier (the kernel thread id on Linux).
unsigned int kyPlatformCurrentThreadId();

#endif
