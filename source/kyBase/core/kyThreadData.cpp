/*
 * Gets the calling thread's identifier for kyThreadData from the platform layer.
 */
#include "kyThreadData.h"

#include "platform/kyPlatformThread.h"

unsigned int kyThreadDataImplementation::currentThreadID()
{
    return kyPlatformCurrentThreadId();
}
