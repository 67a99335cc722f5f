/*
 * Replaces files through two shared steps: fileReplaceCreate opens an exclusive temporary beside
 * the target, and fileReplaceFinish renames it over the target or unlinks it. Between them the
 * bytes must be written, synced and closed, since the rename publishes whatever the temporary then
 * holds. In the streaming form the caller carries the temporary's name from open to close.
 */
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

namespace {

/// Creates a temporary file beside target exclusively (no link is followed),
/// so that two writers never share one; -1 when that fails.
int fileReplaceCreate(const std::string& target, std::string& temporary)
{
    if (target.empty() || target.back() == '/') {
        errno = EISDIR;
        return -1;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // For target a.txt, process 42 and counter 7 this gives a.txt.tmp.42.7: the id separates
        // processes, the counter threads and repeated calls.
        temporary = target + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(s_fileReplaceCounter.fetch_add(1, std::memory_order_relaxed));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name already taken is worth another try, with the next counter value.
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    struct stat existing;
    // The umask cuts the mode given to open but not fchmod's, so an existing file's permission
    // bits carry over exactly.
    if (::stat(target.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        const int failure = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = failure;
        return -1;
    }
    return fd;
}

/// Renames the finished temporary over target (ok: its data is on the disk
/// and closed) or removes it; the directory is flushed after a rename.
bool fileReplaceFinish(bool ok, const std::string& temporary, const std::string& target)
{
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) {
        // Syncing the directory makes the new name durable; its result is ignored because the
        // rename has already happened.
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

} // namespace

bool kyPlatformFileReplace(const char* path, const void* data, unsigned long long size)
{
    const std::string target(path);
    std::string temporary;
    const int fd = fileReplaceCreate(target, temporary);
    if (fd < 0)
        return false;
    bool ok = fileReplaceWriteAll(fd, static_cast<const unsigned char*>(data), size) && ::fsync(fd) == 0;
    const int savedError = errno;
    // The errno of the first failure is kept: close's own value survives only when everything
    // before it succeeded.
    if (::close(fd) != 0 && ok)
        ok = false;
    else
        errno = savedError;
    return fileReplaceFinish(ok, temporary, target);
}

std::FILE* kyPlatformFileOpenReplacement(const char* path, char* temporary, unsigned int size)
{
    const std::string target(path);
    std::string name;
    const int fd = fileReplaceCreate(target, name);
    if (fd < 0)
        return nullptr;
    // The terminator needs a byte too: a 20-character name fits a buffer of 21, not 20.
    std::FILE* file = name.size() < size ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        const int failure = name.size() < size ? errno : ENAMETOOLONG;
        ::close(fd);
        ::unlink(name.c_str());
        errno = failure;
        return nullptr;
    }
    name.copy(temporary, name.size());
    temporary[name.size()] = '\0';
    return file;
}

bool kyPlatformFileCloseReplacement(std::FILE* file, const char* temporary, const char* path, bool keep)
{
    // The fflush must come first, as fsync covers only what the stream has handed to the kernel.
    // Without keep both are skipped and ok starts false, so the last step unlinks the temporary.
    bool ok = keep && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const int savedError = errno;
    if (std::fclose(file) != 0 && ok)
        ok = false;
    else
        errno = savedError;
    return fileReplaceFinish(ok, temporary, path);
}
