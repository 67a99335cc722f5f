#ifndef KYPLATFORMFILEREPLACE_H
#define KYPLATFORMFILEREPLACE_H

/// Replaces the contents of the file at path (UTF-8) by size bytes of data,
/// so that a reader sees either the whole old file or the whole new one:
/// the bytes go to a new temporary file in the same directory, are flushed
/// to the disk, and the temporary file is then renamed over path. A new
/// file gets mode 0666 before the umask, an existing one keeps its mode.
/// On failure the temporary file is removed, the file at path is untouched
/// and false is returned (errno as the failing call set it).
bool kyPlatformFileReplace(const char* path, const void* data, unsigned long long size);

#endif
