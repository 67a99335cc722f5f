// The audio library loaded at run time: dlopen, dlsym and dlclose of OpenAL
// Soft, so that the system library does not link it.
#include "platform/kyPlatformOpenAL.h"

#include <dlfcn.h>

void* kyPlatformOpenALLoad()
{
    return dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
}

void* kyPlatformOpenALSymbol(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

void kyPlatformOpenALFree(void* library)
{
    if (library)
        dlclose(library);
}
