#include "kyPlatformPathResolve.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

bool kyPlatformResolvePath(const char* path, std::string& resolved)
{
    std::string existing = path && *path ? path : ".";
    std::string rest;
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(existing.c_str(), buffer)) {
            resolved = buffer;
            if (!rest.empty()) {
                if (rest == ".." || rest.find("../") == 0 || rest.find("/../") != std::string::npos ||
                    (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "/..") == 0))
                    return false;
                if (resolved.back() != '/')
                    resolved += '/';
                resolved += rest;
            }
            return true;
        }
        // Something there that does not resolve (a dangling link): a write
        // through it would land wherever it points.
        struct stat status;
        if (::lstat(existing.c_str(), &status) == 0)
            return false;
        // Not there yet: step up one level, keeping the missing part.
        const size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos) {
            rest = rest.empty() ? existing : existing + "/" + rest;
            existing = ".";
            continue;
        }
        if (slash == 0 && existing.size() == 1)
            return false;
        const std::string leaf = existing.substr(slash + 1);
        rest = rest.empty() ? leaf : leaf + "/" + rest;
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
}
