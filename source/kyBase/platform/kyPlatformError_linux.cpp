#include "kyPlatformError.h"

#include <cstring>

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

const char* kyPlatformErrnoText(int code, char* buffer, unsigned int size)
{
    // The GNU form of strerror_r (the one glibc declares for C++) returns a
    // pointer that may or may not be the buffer; it is thread-safe, unlike strerror.
    return strerror_r(code, buffer, size);
}
