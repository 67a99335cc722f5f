#include "kyPlatformFile.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <stdio_ext.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// POSIX with 64-bit off_t (the default on 64-bit Linux): fseeko/ftello and
// stat report sizes beyond 4 GiB exactly.
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

std::FILE* kyPlatformFileOpen(const char* path, const char* mode)
{
    std::FILE* file = std::fopen(path, mode);
    if (file && mode[0] == 'r') {
        // A directory opens for reading here but is no file: refuse it, as
        // the file functions promise a readable file.
        struct stat info;
        if (::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file);
            errno = EISDIR;
            return nullptr;
        }
    }
    return file;
}

bool kyPlatformFileStat(const char* path, unsigned long long* size, bool* isDirectory)
{
    struct stat info;
    if (::stat(path, &info) != 0)
        return false;
    if (size)
        *size = static_cast<unsigned long long>(info.st_size);
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

bool kyPlatformFileRemove(const char* path)
{
    return std::remove(path) == 0;
}

bool kyPlatformMakeDirectory(const char* path)
{
    return ::mkdir(path, 0777) == 0;
}

unsigned long long kyPlatformFileRead(std::FILE* file, void* buffer, unsigned long long count)
{
    return fread_unlocked(buffer, 1, count, file);
}

unsigned long long kyPlatformFileWrite(std::FILE* file, const void* buffer, unsigned long long count)
{
    return fwrite_unlocked(buffer, 1, count, file);
}

bool kyPlatformFileSeek(std::FILE* file, long long offset, int origin)
{
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        errno = EINVAL;
        return false;
    }
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

unsigned long long kyPlatformFileTell(std::FILE* file)
{
    const off_t position = ftello(file);
    return position < 0 ? ~0ull : static_cast<unsigned long long>(position);
}

bool kyPlatformFileFlush(std::FILE* file)
{
    return fflush_unlocked(file) == 0 && !ferror_unlocked(file);
}

bool kyPlatformFileClose(std::FILE* file)
{
    const bool flushed = kyPlatformFileFlush(file);
    const bool closed = std::fclose(file) == 0;
    return flushed && closed;
}

bool kyPlatformGetCurrentDirectory(char* buffer, unsigned int size)
{
    return ::getcwd(buffer, size) != nullptr;
}

bool kyPlatformGetProcessPath(char* buffer, unsigned int size)
{
    if (size == 0)
        return false;
    const ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0 || static_cast<unsigned int>(n) >= size - 1)
        return false;
    buffer[n] = 0;
    return true;
}

struct kyPlatformDirectory
{
    DIR* handle;
    std::string path;
};

kyPlatformDirectory* kyPlatformOpenDirectory(const char* path)
{
    DIR* handle = ::opendir(path);
    if (!handle)
        return nullptr;
    return new kyPlatformDirectory{handle, path};
}

const char* kyPlatformNextDirectoryEntry(kyPlatformDirectory* directory, bool* isDirectory, bool* isLink)
{
    if (!directory)
        return nullptr;
    const dirent* entry = ::readdir(directory->handle);
    if (!entry)
        return nullptr;
    bool dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        // Some file systems do not fill the type; links count as what they name.
        struct stat info;
        const std::string full = directory->path + "/" + entry->d_name;
        dir = ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (isDirectory)
        *isDirectory = dir;
    if (isLink)
        *isLink = entry->d_type == DT_LNK;
    return entry->d_name;
}

void kyPlatformCloseDirectory(kyPlatformDirectory* directory)
{
    if (!directory)
        return;
    ::closedir(directory->handle);
    delete directory;
}

bool kyPlatformFileAppendsAtEnd(std::FILE* file)
{
    const int flags = ::fcntl(fileno(file), F_GETFL);
    return flags != -1 && (flags & O_APPEND) != 0;
}

bool kyPlatformFileSetAppendsAtEnd(std::FILE* file, bool on)
{
    const int flags = ::fcntl(fileno(file), F_GETFL);
    if (flags == -1)
        return false;
    const int wanted = on ? (flags | O_APPEND) : (flags & ~O_APPEND);
    return wanted == flags || ::fcntl(fileno(file), F_SETFL, wanted) != -1;
}

bool kyPlatformFileSeekToEnd(std::FILE* file)
{
    // A stream that holds neither unwritten nor read-ahead bytes keeps no
    // position of its own (a flush forgets it; the next use asks the
    // descriptor), so one seek of the descriptor does what fseeko would do
    // with a size query and a seek.
    if (__fpending(file) == 0 && !__freading(file))
        return ::lseek(fileno(file), 0, SEEK_END) != static_cast<off_t>(-1);
    return fseeko(file, 0, SEEK_END) == 0;
}
