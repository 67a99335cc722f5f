/*
 * Resolves file names by opening candidates one after another, and walks directories one entry at
 * a time. Both public resolution calls go through resolveFileName to opensForReading, which either
 * closes the stream it got or hands it to the caller. The search path comes from a cache that
 * resolutions share under one lock. The iterator keeps one entry fetched ahead, and a recursive
 * one delegates to a child iterator until that child runs dry.
 */
#include "kyDirectory.h"

#include "kyBodyGuard.h"
#include "kyFile.h"
#include "kyKeyDatabase.h"
#include "kyMutex.h"

#include "platform/kyPlatformFile.h"

#include <utility>

namespace {

/// The cached value of TOLVANE_PATH and whether it has been read.
struct SearchPath
{
    kyMutex lock;
    kyString value;
    bool read = false;
    /// Counts the refreshes, so that a value read across one is not kept.
    unsigned int refreshes = 0;
};

SearchPath& searchPath()
{
    // Built on the first call, so a resolution made while other static objects are still being
    // constructed finds a working lock.
    static SearchPath s_searchPath;
    return s_searchPath;
}

kyString cachedSearchPath()
{
    SearchPath& s = searchPath();
    unsigned int refreshes;
    {
        kyBodyGuard guard(s.lock);
        if (s.read)
            return s.value;
        // Remembered under the lock, to be compared once the key has been read without it.
        refreshes = s.refreshes;
    }
    // Read without the cache's lock: the key database resolves files (and
    // so asks for this path) under its own lock, so holding this one across
    // the read would take the two locks in both orders.
    const kyString value = kyKeyDatabase::getUserKey(kyString("TOLVANE_PATH"), kyString(), 0, 1);
    kyBodyGuard guard(s.lock);
    // A refresh came between the two locks. If the count was 3 and is now 4, this value may be the
    // old one, so it serves this caller but is not cached.
    if (s.refreshes != refreshes)
        return value;
    // Another thread may have filled the cache meanwhile; the first value stored stays and is
    // returned to both.
    if (!s.read) {
        s.value = value;
        s.read = true;
    }
    return s.value;
}

/// Where a resolution keeps the file it found (file null: it closes it).
struct Found
{
    std::FILE** file;
    unsigned long long* size;
};

bool opensForReading(const kyString& name, const Found& found)
{
    // The size is requested only when the stream is kept, so a plain name lookup skips the seeks
    // that measure it.
    std::FILE* file = kyFileOpenRead(name, found.file ? found.size : nullptr);
    if (!file)
        return false;
    if (found.file)
        *found.file = file;
    else
        kyFileClose(file);
    return true;
}

/// A search-path element without surrounding blanks and trailing "/".
kyString cleanElement(const kyString& element)
{
    return element.stripWhiteSpace(1, 1).strip('/', 0, 1);
}

// The text behind the last c, or all of s when c does not occur: "a/b.txt" matches at i = 2 and
// gives the 5 characters "b.txt". A string ending in c gives an empty result.
kyString afterLast(const kyString& s, char c)
{
    const char* text = s.getString();
    for (unsigned int i = s.length(); i > 0; --i) {
        if (text[i - 1] == c)
            return s(static_cast<unsigned short>(i), static_cast<unsigned short>(s.length() - i));
    }
    return s;
}

/// kyDirectory::getExtendedFileName; found tells what becomes of the file found.
kyString resolveFileName(kyString name, const Found& found)
{
    if (name.isEmpty())
        return name;
    if (name == kyString(kyKeyDatabase::getDefaultRegistry()))
        return name;

    const unsigned short colon = name.find(':');
    // A find without a match yields an index not below the length, hence the range test.
    // "FILE:a/b" has its colon at 4 and leaves the 3 characters "a/b".
    if (colon < name.length() && name(0, colon).toLower() == "file")
        name = name(static_cast<unsigned short>(colon + 1), static_cast<unsigned short>(name.length() - colon - 1));
    name = kyRegKeyExpandedString(name);

    if (opensForReading(name, found))
        return name;

    // Cut at "/" first and then at "\", so either separator works and both may be mixed:
    // "a/b\c.txt" becomes "b\c.txt", then "c.txt".
    kyString bare = afterLast(afterLast(name, '/'), '\\');
    if (bare.isEmpty())
        return kyString("__empty_file_name__");
    if (opensForReading(bare, found))
        return bare;

    const kyString value = cachedSearchPath();
    if (value.isEmpty())
        return bare;

    // One separator is chosen for the whole value: "a,b;c" splits into "a,b" and "c", so a comma
    // can be part of a directory name once a ";" is present.
    const char separator = value.find(';') < value.length() ? ';' : ',';
    kyString rest = value;
    for (;;) {
        const unsigned short at = rest.find(static_cast<unsigned char>(separator));
        if (at >= rest.length() || at == 0)
            break;
        const kyString candidate = cleanElement(rest(0, at)) + "/" + bare;
        if (opensForReading(candidate, found))
            return candidate;
        rest = rest(static_cast<unsigned short>(at + 1), static_cast<unsigned short>(rest.length() - at - 1));
    }
    // The final element has no separator behind it, so the loop leaves it over; a value naming a
    // single directory comes straight here.
    const kyString last = cleanElement(rest) + "/" + bare;
    if (opensForReading(last, found))
        return last;
    return bare;
}

} // namespace

kyString kyDirectory::getExtendedFileName(kyString name)
{
    return resolveFileName(std::move(name), Found{nullptr, nullptr});
}

kyString kyDirectory::getExtendedFileName(kyString name, std::FILE** file, unsigned long long* size)
{
    // Cleared before resolving, so that the early returns and a failed search leave the caller
    // with null.
    if (file)
        *file = nullptr;
    return resolveFileName(std::move(name), Found{file, size});
}

void kyDirectory::refreshSearchPath()
{
    SearchPath& s = searchPath();
    kyBodyGuard guard(s.lock);
    s.read = false;
    s.value = kyString();
    // Tells a reader that is fetching the key right now, outside the lock, that its value is out
    // of date.
    ++s.refreshes;
}

kyDirectoryIterator::kyDirectoryIterator(const kyString& directory, bool recursive)
    : m_handle(nullptr), m_pendingName(), m_pendingDirectory(false), m_pendingLink(false), m_directory(directory),
      m_recursive(recursive ? 1 : 0), m_entry(), m_child(nullptr)
{
    // A null handle is not an error here: fetch returns at once and foundEntry then reports an
    // exhausted listing.
    m_handle = kyPlatformOpenDirectory(directory.convertAsciiToUTF8().getString());
    fetch();
}

kyDirectoryIterator::~kyDirectoryIterator()
{
    if (m_handle)
        kyPlatformCloseDirectory(m_handle);
    delete m_child;
}

void kyDirectoryIterator::fetch()
{
    if (!m_handle)
        return;
    bool isDirectory = false;
    bool isLink = false;
    const char* name = kyPlatformNextDirectoryEntry(m_handle, &isDirectory, &isLink);
    if (!name) {
        kyPlatformCloseDirectory(m_handle);
        // The null handle doubles as the end mark that foundEntry tests, and keeps the destructor
        // from closing the listing twice.
        m_handle = nullptr;
        return;
    }
    m_pendingName = kyString(name);
    m_pendingDirectory = isDirectory;
    m_pendingLink = isLink;
}

bool kyDirectoryIterator::foundEntry()
{
    // An open child belongs to the directory reported last, so its entries come before this
    // level's pending one. Once it is exhausted it is deleted and this level goes on.
    if (m_child) {
        if (m_child->foundEntry()) {
            m_entry = m_child->m_entry;
            return true;
        }
        delete m_child;
        m_child = nullptr;
    }
    if (!m_handle)
        return false;
    if (m_pendingDirectory) {
        m_entry = kyDirectoryEntry(m_pendingName, m_directory, true);
        // Links are reported but not entered: a link to a parent would
        // make the walk endless.
        if (m_recursive && !m_pendingLink && m_pendingName != "." && m_pendingName != "..")
            m_child = new kyDirectoryIterator(m_directory + "/" + m_pendingName, true);
    } else {
        m_entry = kyDirectoryEntry(m_pendingName, m_directory, false);
    }
    // Must come after the pending fields have been used for the entry and the child's path, since
    // it overwrites them.
    fetch();
    return true;
}

kyString kyGetCWD()
{
    char buffer[4096];
    if (!kyPlatformGetCurrentDirectory(buffer, sizeof(buffer)))
        return kyString();
    return kyString(buffer);
}

kyString kyGetProcessName()
{
    char buffer[4096];
    if (!kyPlatformGetProcessPath(buffer, sizeof(buffer)))
        return kyString();
    return kyString(buffer);
}
