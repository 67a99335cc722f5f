/*
 * Wraps the platform's file calls for the rest of the library. Calls that take a path convert it
 * to UTF-8 first, and calls that take a stream accept null and report failure for it. Failure is
 * returned as false, null or 0, except for kyFileTell, which returns ~0ull because 0 is a valid
 * position.
 */
#include "kyFile.h"

#include "platform/kyPlatformFile.h"

namespace {

/// The path as the system takes it: UTF-8.
kyString systemPath(const kyString& path)
{
    return path.convertAsciiToUTF8();
}

} // namespace

bool kyFileExist(const kyString& path)
{
    // Holds for directories too, since the kind of entry is not asked for; kyDirExist makes that
    // distinction.
    return kyPlatformFileStat(systemPath(path).getString(), nullptr, nullptr);
}

bool kyDirExist(const kyString& path)
{
    bool isDirectory = false;
    return kyPlatformFileStat(systemPath(path).getString(), nullptr, &isDirectory) && isDirectory;
}

unsigned long long kyFileSize(const kyString& path)
{
    unsigned long long size = 0;
    // An empty file and one that cannot be examined both give 0.
    if (!kyPlatformFileStat(systemPath(path).getString(), &size, nullptr))
        return 0;
    return size;
}

bool kyFileDelete(const kyString& path)
{
    return kyPlatformFileRemove(systemPath(path).getString());
}

std::FILE* kyFileOpenRead(const kyString& path, unsigned long long* size)
{
    std::FILE* file = kyPlatformFileOpen(systemPath(path).getString(), "rbe");
    if (file && size) {
        *size = 0;
        // Measured by seeking to the end and back to the start. If that fails the size stays 0,
        // but the stream is still returned.
        if (kyPlatformFileSeek(file, 0, 2)) {
            const unsigned long long end = kyPlatformFileTell(file);
            if (end != ~0ull)
                *size = end;
        }
        kyPlatformFileSeek(file, 0, 0);
    }
    return file;
}

std::FILE* kyFileOpenWrite(const kyString& path, bool append)
{
    const kyString name = systemPath(path);
    if (append) {
        std::FILE* file = kyPlatformFileOpen(name.getString(), "a+be");
        if (!file)
            file = kyPlatformFileOpen(name.getString(), "w+be");
        return file;
    }
    return kyPlatformFileOpen(name.getString(), "wbe");
}

unsigned long long kyFileRead(std::FILE* file, unsigned char* buffer, unsigned long long count)
{
    if (!file || !buffer || count == 0)
        return 0;
    return kyPlatformFileRead(file, buffer, count);
}

unsigned long long kyFileWrite(std::FILE* file, const unsigned char* buffer, unsigned long long count)
{
    if (!file || !buffer || count == 0)
        return 0;
    return kyPlatformFileWrite(file, buffer, count);
}

bool kyFileSeek(std::FILE* file, long long offset, kyOriginPos origin)
{
    return file && kyPlatformFileSeek(file, offset, static_cast<int>(origin));
}

bool kyFileReset(std::FILE* file, long long offset)
{
    return file && kyPlatformFileSeek(file, offset, 0);
}

unsigned long long kyFileTell(std::FILE* file)
{
    return file ? kyPlatformFileTell(file) : ~0ull;
}

unsigned long long kyFileSize(std::FILE* file)
{
    if (!file)
        return 0;
    const unsigned long long position = kyPlatformFileTell(file);
    if (position == ~0ull || !kyPlatformFileSeek(file, 0, 2))
        return 0;
    const unsigned long long size = kyPlatformFileTell(file);
    // Puts the stream back where the caller had it, so asking for the size does not disturb
    // reading or writing.
    kyPlatformFileSeek(file, static_cast<long long>(position), 0);
    return size == ~0ull ? 0 : size;
}

bool kyFileFlush(std::FILE* file)
{
    return file && kyPlatformFileFlush(file);
}

bool kyFileClose(std::FILE* file)
{
    return file && kyPlatformFileClose(file);
}

// Tells paths from URLs by the first colon. "a/b" has none and "C:/a" has it at index 1 behind a
// letter, so both count as paths; "http:" has it at 4 and does not.
bool kyIsDirURL(const kyString& url)
{
    const unsigned short colon = url.find(':');
    if (colon >= url.length() || colon == 0)
        return true;
    if (colon != 1)
        return false;
    const char c = url.getString()[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool kyMakeDir(const kyString& path)
{
    if (path.isEmpty())
        return false;
    if (kyDirExist(path))
        return true;
    kyString chain = path;
    chain.substitute('\\', '/');
    // The closing "/" lets the loop treat the last component like the others, as it acts only on
    // separators.
    if (!chain.isLast('/'))
        chain += '/';

    // Walk the components: the partial path grows by one component at a time.
    // A leading "/" starts at the root, so absolute paths work; empty
    // components ("a//b") are skipped.
    const char* text = chain.getString();
    const unsigned int length = chain.length();
    unsigned int start = 0;
    for (unsigned int i = 0; i < length; ++i) {
        if (text[i] != '/')
            continue;
        // Nothing lies between this separator and the previous one. For "a//b/" the walk creates
        // "a", skips index 2, then creates "a//b" at index 4.
        if (i == start) {
            start = i + 1;
            continue;
        }
        const kyString partial = chain(0, static_cast<unsigned short>(i));
        start = i + 1;
        // A drive such as "C:" is not a directory to create.
        if (partial.isLast(':'))
            continue;
        if (kyDirExist(partial))
            continue;
        // Stops at the first failure; parents created before it remain.
        if (!kyPlatformMakeDirectory(systemPath(partial).getString()))
            return false;
    }
    return true;
}
