/*
 * Screens names before they reach the C library: a null, empty or "="-holding name means no lookup
 * and no removal.
 */
#include "kyPlatformEnvironment.h"

#include <cstdlib>
#include <cstring>

const char* kyPlatformGetEnvironment(const char* name)
{
    if (!name || !*name || std::strchr(name, '='))
        return nullptr;
    return std::getenv(name);
}

void kyPlatformRemoveEnvironment(const char* name)
{
    if (!name || !*name || std::strchr(name, '='))
        return;
    ::unsetenv(name);
}
