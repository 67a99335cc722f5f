#ifndef KYPLATFORMFILE_H
#define KYPLATFORMFILE_H

#include <cstdio>

/// The file-system calls under the file functions and the directory classes.
/// Paths are UTF-8 texts, handed to the system unchanged. Sizes and offsets
/// are 64-bit. Every function reports failure only through its result and
/// leaves errno as the failing call set it.

/// Opens a C stream; mode is a C mode text ("rb", "wb", "a+b", "w+b").
std::FILE* kyPlatformFileOpen(const char* path, const char* mode);
/// What stat tells about path: false when it does not exist or cannot be
/// examined. size and isDirectory may be null.
bool kyPlatformFileStat(const char* path, unsigned long long* size, bool* isDirectory);
bool kyPlatformFileRemove(const char* path);
/// Creates one directory (mode 0777 before the umask).
bool kyPlatformMakeDirectory(const char* path);

/// Stream operations; a stream is used by one thread at a time, so the
/// unlocked variants are used.
unsigned long long kyPlatformFileRead(std::FILE* file, void* buffer, unsigned long long count);
unsigned long long kyPlatformFileWrite(std::FILE* file, const void* buffer, unsigned long long count);
/// origin: 0 start, 1 current position, 2 end.
bool kyPlatformFileSeek(std::FILE* file, long long offset, int origin);
/// The position, or all bits set when it cannot be told.
unsigned long long kyPlatformFileTell(std::FILE* file);
/// Hands buffered output to the system; false when that failed or the
/// stream carries an error from an earlier write.
bool kyPlatformFileFlush(std::FILE* file);
/// Whether every write of the file goes to its end, whatever its position
/// (opened for appending).
bool kyPlatformFileAppendsAtEnd(std::FILE* file);
/// Makes every later write of the file go to its end as it is then (on), or
/// to the position again (off); false when the system refused.
bool kyPlatformFileSetAppendsAtEnd(std::FILE* file, bool on);
/// Moves to the end of the file; meant for right after a flush, when it
/// takes one system call.
bool kyPlatformFileSeekToEnd(std::FILE* file);
/// Flushes and closes; false when either failed.
bool kyPlatformFileClose(std::FILE* file);

/// The current working directory; false when it cannot be read or does not
/// fit into size bytes.
bool kyPlatformGetCurrentDirectory(char* buffer, unsigned int size);
/// The full path of the running program; false when it cannot be read.
bool kyPlatformGetProcessPath(char* buffer, unsigned int size);

/// Directory listing: one entry at a time, in the order the file system
/// gives them ("." and ".." included).
struct kyPlatformDirectory;
/// Null when the directory cannot be listed.
kyPlatformDirectory* kyPlatformOpenDirectory(const char* path);
/// The next entry's name (valid until the next call), whether it is a
/// directory (a link counts as what it names) and whether it is a symbolic
/// link; null when the listing is exhausted.
const char* kyPlatformNextDirectoryEntry(kyPlatformDirectory* directory, bool* isDirectory, bool* isLink);
void kyPlatformCloseDirectory(kyPlatformDirectory* directory);

#endif
