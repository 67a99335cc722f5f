#include "platform/kyPlatformThreadName.h"

#include <pthread.h>

#include <cstring>

void kyPlatformGraphSetThreadName(const char* name)
{
    // The system keeps 15 characters and the terminator.
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    pthread_setname_np(pthread_self(), shortName);
}
