#ifndef KYSERIALIZEADAPTERCACHE_H
#define KYSERIALIZEADAPTERCACHE_H

#include "kyCacheData.h"
#include "kySerializeAdapterMemory.h"

/// A window (offset and length) of the content of another URL, served from
/// memory through the memory adapter. Loaders that keep many small pieces in
/// one large file name them "cache:" offset "," length "," inner URL; a
/// negative length means that the piece starts with its own 32-bit
/// little-endian length.
///
/// Where the bytes come from:
///
/// - An inner URL that can seek is never copied whole. Each thread keeps the
///   inner adapter it opened last (and its URL), so a thread reading many
///   windows of one file opens it once and pays one seek and one read per
///   window. The kept adapter is released when the thread needs another URL,
///   meets a source that cannot seek, calls resetCaches, or ends.
/// - An inner URL that cannot seek (a stream, a ZIP item, a filter) is read
///   whole once and kept in a process-wide cache keyed by the URL text, so
///   later windows are served from memory. The cache is limited in total
///   size (100,000,000 bytes at start) and drops the least recently used
///   content first when a cache adapter is destroyed or the limit is set.
///
/// Windows hold only bytes the source delivered: a window that does not fit
/// into the content, a length prefix that claims more than is there and an
/// inner URL that does not open all give an adapter without data (length 0)
/// and without an error of its own. Writes change the cached bytes, which
/// other adapters on the same content share.
class KYBASE_EXPORT kySerializeAdapterCache : public kySerializeAdapterMemory
{
    KY_DECLARE_TYPE()

public:
    /// A window of url: offset bytes in, length bytes long; with
    /// lengthPrefixed, the window is the bytes that follow the 32-bit length
    /// stored at offset (length is then ignored). The inner URL is opened
    /// for input with flags and password.
    kySerializeAdapterCache(const kyString& url, unsigned int offset, unsigned int length, bool lengthPrefixed,
                            unsigned long long flags, const kyString& password);
    /// Releases the window's bytes and trims the cache to its limit.
    ~kySerializeAdapterCache() override;

    /// Splits the text of a cache URL, offset "," length "," URL, where the
    /// offset may carry a leading "cache:". False when any of the three
    /// fields is empty; the inner URL may contain commas.
    static bool parseCacheURL(const kyString& text, unsigned int& offset, int& length, kyString& url);

    /// Sets the limit of cached content in bytes and trims the cache to it.
    static void setMaxSizeOfCachedData(unsigned int size);
    static unsigned int getMaxSizeOfCachedData();
    /// The bytes of content the cache holds now.
    static unsigned int getSizeOfCachedData();
    /// Empties the cache and the pool of recycled byte buffers, and releases
    /// the calling thread's kept inner adapter. Adapters alive keep their
    /// bytes.
    static void resetCaches();

private:
    kySerializeAdapterCache(const kySerializeAdapterCache&) = delete;
    kySerializeAdapterCache& operator=(const kySerializeAdapterCache&) = delete;

    /// Reads the window straight from a seekable source; false when the
    /// window is not there (the view stays empty).
    bool readWindow(kySerializeAdapter& source, unsigned int offset, unsigned int length, bool lengthPrefixed);
    /// Points the view at the window inside cached content.
    void viewContent(unsigned int offset, unsigned int length, bool lengthPrefixed);

    kyRefPointer<kyCacheData> m_data;
};

#endif
