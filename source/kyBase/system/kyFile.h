#ifndef KYFILE_H
#define KYFILE_H

#include "kyBaseExport.h"
#include "kySerializeAdapter.h"
#include "kyString.h"

#include <cstdio>

/// File functions: a thin layer over C streams and the file system for plain
/// files. Every path passes through kyString::convertAsciiToUTF8 first (8-bit
/// text that is not UTF-8 is taken as Latin-1). Sizes and positions are
/// 64-bit. Failures are reported only through the result; errno stays as the
/// failing call left it, for kyGetLastSysError. A stream is used by one
/// thread at a time; the caller owns it and closes it with kyFileClose.

/// True when the path exists (a directory counts).
KYBASE_EXPORT bool kyFileExist(const kyString& path);
/// True when the path exists and is a directory.
KYBASE_EXPORT bool kyDirExist(const kyString& path);
/// The size of the file, 0 when it cannot be examined.
KYBASE_EXPORT unsigned long long kyFileSize(const kyString& path);
KYBASE_EXPORT bool kyFileDelete(const kyString& path);

/// Opens for binary reading; when size is given and the file opened, it
/// receives the file's size and the stream stays at the start. A file that
/// does not open leaves size untouched.
KYBASE_EXPORT std::FILE* kyFileOpenRead(const kyString& path, unsigned long long* size = nullptr);
/// Opens for binary writing: append keeps the contents (every write goes to
/// the end; the file is created when missing), otherwise the file is
/// truncated or created.
KYBASE_EXPORT std::FILE* kyFileOpenWrite(const kyString& path, bool append);

/// Bytes actually read.
KYBASE_EXPORT unsigned long long kyFileRead(std::FILE* file, unsigned char* buffer, unsigned long long count);
/// Bytes actually written; fewer than count means the write failed.
KYBASE_EXPORT unsigned long long kyFileWrite(std::FILE* file, const unsigned char* buffer, unsigned long long count);
KYBASE_EXPORT bool kyFileSeek(std::FILE* file, long long offset, kyOriginPos origin);
/// Seeks from the start.
KYBASE_EXPORT bool kyFileReset(std::FILE* file, long long offset);
/// The current position; all bits set when it cannot be told.
KYBASE_EXPORT unsigned long long kyFileTell(std::FILE* file);
/// The size of the open file; the position stays where it was.
KYBASE_EXPORT unsigned long long kyFileSize(std::FILE* file);
/// Hands buffered output to the system; false when that (or an earlier
/// write on the stream) failed.
KYBASE_EXPORT bool kyFileFlush(std::FILE* file);
/// Flushes, then closes; false when either failed.
KYBASE_EXPORT bool kyFileClose(std::FILE* file);

/// True when url is a plain file path: the text before its first ":" is
/// empty (no ":") or one ASCII letter (a drive letter).
KYBASE_EXPORT bool kyIsDirURL(const kyString& url);
/// Creates every missing directory of the chain; true when all exist at the
/// end. "\" counts as "/"; absolute paths start at the root; a drive prefix
/// such as "c:" is never created.
KYBASE_EXPORT bool kyMakeDir(const kyString& path);

#endif
