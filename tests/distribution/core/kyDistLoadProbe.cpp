// Loads the distribution library by path (this program links only the base
// library), takes a library reference from it, closes its own handle and
// tells whether the library is still mapped; then releases the reference and
// tells again. One line per step:
//   control unloaded|stays     (opened and closed without a reference)
//   held loaded|unloaded       (own handle closed, the reference alive)
//   released unloaded|loaded   (the reference released)
#include "kyLibReference.h"

#include <cstdio>

#include <dlfcn.h>

namespace {

bool probeMapped(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];

    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    dlclose(handle);
    std::printf("control %s\n", probeMapped(path) ? "stays" : "unloaded");

    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // kyGetLibReference_distribution() by its decorated name.
    typedef kyLibReference* (*GetReference)();
    GetReference get = reinterpret_cast<GetReference>(dlsym(handle, "_Z30kyGetLibReference_distributionv"));
    if (!get) {
        std::fprintf(stderr, "no kyGetLibReference_distribution in %s\n", path);
        return 1;
    }
    kyLibReference* reference = get();
    reference->ref();
    dlclose(handle);
    std::printf("held %s\n", probeMapped(path) ? "loaded" : "unloaded");

    reference->unref();
    std::printf("released %s\n", probeMapped(path) ? "loaded" : "unloaded");
    return 0;
}
