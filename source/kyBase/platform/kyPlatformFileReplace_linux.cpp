#include "kyPlatformFileReplace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Writes all of data to fd, resuming after interrupted and short writes.
bool fileReplaceWriteAll(int fd, const unsigned char* data, unsigned long long size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<unsigned long long>(written);
    }
    return true;
}

/// The directory part of path ("." when there is none), for its flush.
std::string fileReplaceDirectory(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::atomic<unsigned int> s_fileReplaceCounter{0};

} // namespace

bool kyPlatformFileReplace(const char* path, const void* data, unsigned long long size)
{
    const std::string target(path);
    if (target.empty() || target.back() == '/') {
        errno = EISDIR;
        return false;
    }
    // A name of our own beside the target, created exclusively (no link is
    // followed), so that two writers never share a temporary file.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(s_fileReplaceCounter.fetch_add(1, std::memory_order_relaxed));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    struct stat existing;
    bool ok = true;
    if (::stat(path, &existing) == 0)
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    ok = ok && fileReplaceWriteAll(fd, static_cast<const unsigned char*>(data), size) && ::fsync(fd) == 0;
    const int savedError = errno;
    if (::close(fd) != 0 && ok)
        ok = false;
    else
        errno = savedError;
    if (ok && ::rename(temporary.c_str(), path) == 0) {
        // The rename itself reaches the disk with the directory.
        const int directory = ::open(fileReplaceDirectory(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
        return true;
    }
    const int failure = errno;
    ::unlink(temporary.c_str());
    errno = failure;
    return false;
}
