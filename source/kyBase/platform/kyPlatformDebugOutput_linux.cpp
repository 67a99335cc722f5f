/*
 * Passes text to standard error while a process-wide atomic flag is set, flushing after each call
 * so that nothing waits in a buffer.
 */
#include "kyPlatformDebugOutput.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> s_debugOutput{false};
}

void kyPlatformSetDebugOutput(bool on)
{
    s_debugOutput.store(on, std::memory_order_relaxed);
}

bool kyPlatformGetDebugOutput()
{
    return s_debugOutput.load(std::memory_order_relaxed);
}

void kyPlatformDebugOutput(const char* text)
{
    if (!kyPlatformGetDebugOutput() || !text)
        return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}
