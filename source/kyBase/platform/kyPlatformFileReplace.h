#ifndef KYPLATFORMFILEREPLACE_H
#define KYPLATFORMFILEREPLACE_H

#include <cstdio>

/// Replaces the contents of the file at path (UTF-8) by size bytes of data,
/// so that a reader sees either the whole old file or the whole new one:
/// the bytes go to a new temporary file in the same directory, are flushed
/// to the disk, and the temporary file is then renamed over path. A new
/// file gets mode 0666 before the umask, an existing one keeps its mode.
/// On failure the temporary file is removed, the file at path is untouched
/// and false is returned (errno as the failing call set it).
bool kyPlatformFileReplace(const char* path, const void* data, unsigned long long size);

/// The streaming form of kyPlatformFileReplace. Open creates a new temporary
/// file beside path (exclusively, the mode of the file at path when there is
/// one) and returns it open for binary writing, its name in temporary (a
/// buffer of size bytes); null when that fails or the name does not fit.
std::FILE* kyPlatformFileOpenReplacement(const char* path, char* temporary, unsigned int size);
/// Finishes a replacement: with keep, flushes file to the disk, closes it
/// and renames temporary over path; false (the temporary removed, path
/// untouched) when any of that fails. Without keep the file is closed and
/// removed and the answer is false.
bool kyPlatformFileCloseReplacement(std::FILE* file, const char* temporary, const char* path, bool keep);

#endif
