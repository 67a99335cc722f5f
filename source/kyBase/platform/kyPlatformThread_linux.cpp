#include "kyPlatformThread.h"

#include <sys/syscall.h>
#include <unistd.h>

unsigned int kyPlatformCurrentThreadId()
{
    thread_local unsigned int id = static_cast<unsigned int>(::syscall(SYS_gettid));
    return id;
}

namespace {
thread_local unsigned int t_lastError = 0;
}

unsigned int kyPlatformGetLastError()
{
    return t_lastError;
}

void kyPlatformSetLastError(unsigned int code)
{
    t_lastError = code;
}
