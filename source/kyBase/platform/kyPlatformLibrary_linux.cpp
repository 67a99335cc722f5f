#include "kyPlatformLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

thread_local std::string t_libraryError;

} // namespace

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

void* kyPlatformLoadLibrary(const char* path)
{
    t_libraryError.clear();
    if (!path || !*path) {
        t_libraryError = "empty library name";
        return nullptr;
    }
    std::string file(path);
    // The loader searches only its own folders for a name without "/"; a
    // file the caller found in the working directory is meant as that file.
    if (file.find('/') == std::string::npos && kyPlatformLibraryFileExists(path))
        file = "./" + file;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        t_libraryError = text ? text : "unknown loader error";
    }
    return handle;
}

void* kyPlatformGetSymbol(void* handle, const char* name)
{
    if (!handle || !name)
        return nullptr;
    ::dlerror();
    return ::dlsym(handle, name);
}

const char* kyPlatformLibraryError()
{
    return t_libraryError.c_str();
}

bool kyPlatformLibraryFileExists(const char* path)
{
    struct stat info;
    return path && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}
