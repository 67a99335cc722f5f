#include "kyPlatformLibrary.h"

#include <dlfcn.h>

void* kyPlatformLoadOwnLibrary()
{
    // The library is already mapped (this code runs from it): find its path
    // through one of its own addresses and take one more load reference on
    // it. RTLD_NOLOAD makes sure no second copy is ever mapped.
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&kyPlatformLoadOwnLibrary), &info) == 0 || !info.dli_fname)
        return nullptr;
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void kyPlatformFreeLibrary(void* handle)
{
    if (handle)
        ::dlclose(handle);
}
