#ifndef KYDIRECTORY_H
#define KYDIRECTORY_H

#include "kyBaseExport.h"
#include "kyString.h"

#include <cstdio>

struct kyPlatformDirectory;

/// File-name resolution against the search paths of the key TOLVANE_PATH.
class KYBASE_EXPORT kyDirectory
{
public:
    /// The path of a file that exists for name, tried in this order: the
    /// name as passed (after dropping a leading "file:" in any case and
    /// expanding key references), its bare file name, then the bare name in
    /// every directory of TOLVANE_PATH (elements separated by ";", or by ","
    /// when the value has no ";"). When none opens, the bare name (or
    /// "__empty_file_name__" when that is empty); callers find out by opening
    /// it. The default key-file URL is returned unchanged.
    static kyString getExtendedFileName(kyString name);
    /// getExtendedFileName, keeping the file that it found open, so that a
    /// reader need not open it a second time: *file receives the stream as
    /// kyFileOpenRead opens it (the caller closes it with kyFileClose), and
    /// *size, when given, the file's size. *file is null when no candidate
    /// opened, and for the default key-file URL, which is not opened here.
    static kyString getExtendedFileName(kyString name, std::FILE** file, unsigned long long* size = nullptr);
    /// TOLVANE_PATH is read once, on first need; this makes the next
    /// resolution read it again (for programs that change the key).
    static void refreshSearchPath();
};

/// One entry found by a kyDirectoryIterator.
class KYBASE_EXPORT kyDirectoryEntry
{
public:
    kyDirectoryEntry() : m_name(), m_path(), m_directory(0) {}
    /// The entry's name without its directory.
    kyString getEntryName() const { return m_name; }
    /// The directory that holds the entry.
    kyString getPath() const { return m_path; }
    bool isDirectory() const { return m_directory != 0; }

private:
    friend class kyDirectoryIterator;
    kyDirectoryEntry(const kyString& name, const kyString& path, bool directory)
        : m_name(name), m_path(path), m_directory(directory ? 1 : 0)
    {
    }

    kyString m_name;
    kyString m_path;
    unsigned char m_directory;
};

/// Lists the entries of a directory in the order the file system gives them,
/// "." and ".." included. A recursive iterator reports each sub-directory and
/// then its contents (depth first) before the entry that follows it; it
/// never enters "." or "..". A directory that cannot be listed yields nothing.
class KYBASE_EXPORT kyDirectoryIterator
{
public:
    kyDirectoryIterator(const kyString& directory, bool recursive);
    virtual ~kyDirectoryIterator();

    /// Advances to the next entry; false when the listing is exhausted.
    bool foundEntry();
    /// The entry of the last successful foundEntry.
    kyDirectoryEntry getEntry() const { return m_entry; }

private:
    kyDirectoryIterator(const kyDirectoryIterator&) = delete;
    kyDirectoryIterator& operator=(const kyDirectoryIterator&) = delete;
    /// Fetches the next pending entry; closes the listing when there is none.
    void fetch();

    kyPlatformDirectory* m_handle;
    kyString m_pendingName;
    bool m_pendingDirectory;
    bool m_pendingLink;
    kyString m_directory;
    int m_recursive;
    kyDirectoryEntry m_entry;
    kyDirectoryIterator* m_child;
};

/// The current working directory; empty when it cannot be read.
KYBASE_EXPORT kyString kyGetCWD();
/// The full path of the running program's executable; empty when unknown.
KYBASE_EXPORT kyString kyGetProcessName();

#endif
