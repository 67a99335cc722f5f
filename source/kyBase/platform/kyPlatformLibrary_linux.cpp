#include "kyPlatformLibrary.h"

#include <dlfcn.h>

void* kyPlatformLoadOwnLibrary()
{
    return kyPlatformLoadLibraryOf(reinterpret_cast<const void*>(&kyPlatformLoadOwnLibrary));
}

void* kyPlatformLoadLibraryOf(const void* address)
{
    // The library is already mapped (address lies in it): find its path
    // through the address and take one more load reference on it.
    // RTLD_NOLOAD makes sure no second copy is ever mapped.
    Dl_info info;
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname)
        return nullptr;
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void kyPlatformFreeLibrary(void* handle)
{
    if (handle)
        ::dlclose(handle);
}
