#include "platform/kyPlatformDebugBreak.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/// The TracerPid line of /proc/self/status: non-zero while a debugger (or
/// any tracer) is attached.
bool kyPlatformHasTracer()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

} // namespace

bool kyPlatformDebugBreak()
{
    if (!kyPlatformHasTracer())
        return false;
    std::raise(SIGTRAP);
    return true;
}
