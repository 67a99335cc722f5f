#include "kySerializeAdapterCache.h"

#include "kyBodyGuard.h"
#include "kyMutex.h"
#include "kyRefDict.h"
#include "kyRefList.h"
#include "kySerializeAdapterFile.h"
#include "kyURL.h"
#include "implementation/kyByteOrder.h"

KY_DEFINE_TYPE(kySerializeAdapterCache, kySerializeAdapterMemory);

namespace {

typedef kyRecycleData_kyBase<kyDynamicArray<unsigned char>> BufferPool;

/// The process-wide cache of complete contents of inner URLs that cannot
/// seek, guarded by one mutex. The age list holds the contents in order of
/// use, least recently used first; every content carries its URL as its
/// name, so trimming removes exactly the dictionary entry it belongs to,
/// also when two threads entered a content for the same URL.
///
/// Lock order: the cache mutex, then the buffer pool's mutex (a content
/// released under the cache mutex returns its buffer to the pool), never
/// the other way round.
struct CacheState
{
    CacheState() : lock(), contents(101, true), ages(), total(0), limit(100000000u)
    {
        // The pool's state is built before this object is complete, so it is
        // destroyed after it: contents released at exit still find the pool.
        BufferPool::getStorageCount();
    }

    kyMutex lock;
    kyRefDict<kyString, kyCacheData> contents;
    kyRefList<kyCacheData> ages;
    unsigned long long total;
    unsigned int limit;
};

CacheState& cacheState()
{
    static CacheState s_state;
    return s_state;
}

/// The inner adapter a thread opened last because it can seek, and its URL.
/// Released with the thread.
struct KeptSource
{
    kyRefPointer<kySerializeAdapter> adapter;
    kyString url;
};

thread_local KeptSource t_kept;

/// Drops least recently used contents while the total exceeds the limit.
/// The cache mutex is held.
void trimLocked(CacheState& state)
{
    while (state.total > state.limit && !state.ages.isEmpty()) {
        kyRefPointer<kyCacheData> oldest(state.ages.getFirst());
        state.total -= oldest->getData().getSize();
        state.ages.removeFirst();
        kyCacheData::Name* name = oldest->getName();
        if (name)
            state.contents.remove(*name, oldest.get());
    }
}

/// Reads everything the source delivers into bytes: blocks of what it
/// reports available until it has no more (a stream that waits is read to
/// its end). The array ends up holding exactly the bytes that arrived.
void readWhole(kySerializeAdapter& source, kyDynamicArray<unsigned char>& bytes)
{
    const unsigned long long maxSize = 0xffffffffull;
    bytes.setSize(0);
    while (!source.hasError() && source.hasData(1)) {
        unsigned int n = source.length();
        if (n == 0)
            n = 1; // a waiting stream: the block read waits for the next byte
        const unsigned int old = bytes.getSize();
        if (maxSize - old < n)
            n = static_cast<unsigned int>(maxSize - old);
        if (n == 0)
            break;
        const unsigned long long wanted = static_cast<unsigned long long>(old) + n;
        if (wanted > bytes.getCapacity()) {
            unsigned long long capacity = static_cast<unsigned long long>(bytes.getCapacity()) * 2;
            if (capacity < wanted)
                capacity = wanted;
            if (capacity > maxSize)
                capacity = maxSize;
            bytes.setCapacity(static_cast<unsigned int>(capacity));
        }
        bytes.setSize(old + n);
        const unsigned int got = source.read(bytes.getData() + old, n);
        bytes.setSize(old + got);
        if (got == 0)
            break;
    }
}

} // namespace

kySerializeAdapterCache::kySerializeAdapterCache(const kyString& url, unsigned int offset, unsigned int length,
                                                 bool lengthPrefixed, unsigned long long flags,
                                                 const kyString& password)
    : kySerializeAdapterMemory(nullptr, 0), m_data()
{
    CacheState& state = cacheState();
    {
        kyBodyGuard guard(state.lock);
        if (kyCacheData* hit = state.contents.find(url)) {
            if (state.ages.getLast() != hit) {
                // The dictionary still holds it while it moves to the end.
                state.ages.remove(hit);
                state.ages.append(hit);
            }
            m_data = hit;
            viewContent(offset, length, lengthPrefixed);
            return;
        }
    }

    // A miss: the thread's kept adapter when it is for this URL, else a new
    // one. The old one is released first, so that its file closes.
    kyRefPointer<kySerializeAdapter> source;
    if (t_kept.adapter.valid() && t_kept.url == url) {
        source = t_kept.adapter;
    } else {
        t_kept.adapter = nullptr;
        t_kept.url = kyString();
        source = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, flags, password);
        if (!source.valid())
            return;
    }

    if (source->canSeek()) {
        // Opening the inner URL may have built cache adapters of its own on
        // this thread: this window's source is the one kept now.
        t_kept.adapter = source;
        t_kept.url = url;
        readWindow(*source, offset, length, lengthPrefixed);
        return;
    }

    t_kept.adapter = nullptr;
    t_kept.url = kyString();
    kyRefPointer<kyCacheData> data(new kyCacheData);
    readWhole(*source, data->getData());
    source = nullptr;
    data->setName(new kyCacheData::Name(url));

    kyBodyGuard guard(state.lock);
    state.total += data->getData().getSize();
    state.contents.enter(url, data.get());
    state.ages.append(data.get());
    m_data = data;
    viewContent(offset, length, lengthPrefixed);
}

kySerializeAdapterCache::~kySerializeAdapterCache()
{
    // The view's bytes go first (outside the cache mutex when they are the
    // last reference), then the cache is trimmed to its limit.
    m_data = nullptr;
    CacheState& state = cacheState();
    kyBodyGuard guard(state.lock);
    trimLocked(state);
}

bool kySerializeAdapterCache::readWindow(kySerializeAdapter& source, unsigned int offset, unsigned int length,
                                         bool lengthPrefixed)
{
    // One seek and one read on the kept adapter (two reads with a length
    // prefix). The window must lie within what the source holds; its bytes
    // are exactly those the source delivered.
    source.setSeekMode(true);
    // A file adapter moves with reset: its seek first asks the file for the
    // current position and size, which costs system calls a window does not
    // need.
    if (source.isOfType(kySerializeAdapterFile::getClassType())) {
        if (!static_cast<kySerializeAdapterFile&>(source).reset(offset))
            return false;
    } else if (source.seek(offset, KY_ORIGIN_START) != offset) {
        return false;
    }
    unsigned int remaining = source.length();
    if (lengthPrefixed) {
        unsigned char prefix[4];
        if (remaining < 4 || source.read(prefix, 4) != 4)
            return false;
        length = kyLittleEndian32(prefix);
        remaining -= 4;
    }
    if (length > remaining)
        return false;
    m_data = new kyCacheData;
    kyDynamicArray<unsigned char>& bytes = m_data->getData();
    bytes.setSize(length);
    const unsigned int got = length != 0 ? source.read(bytes.getData(), length) : 0;
    bytes.setSize(got);
    if (got != 0)
        reset(bytes.getData(), got);
    return true;
}

void kySerializeAdapterCache::viewContent(unsigned int offset, unsigned int length, bool lengthPrefixed)
{
    kyDynamicArray<unsigned char>& bytes = m_data->getData();
    const unsigned int n = bytes.getSize();
    unsigned char* base = bytes.getData();
    if (offset > n)
        return;
    const unsigned int available = n - offset;
    if (lengthPrefixed) {
        if (available < 4)
            return;
        length = kyLittleEndian32(base + offset);
        if (length > available - 4)
            return;
        offset += 4;
    } else if (length > available) {
        return;
    }
    if (length != 0)
        reset(base + offset, length);
}

bool kySerializeAdapterCache::parseCacheURL(const kyString& text, unsigned int& offset, int& length, kyString& url)
{
    int parsedOffset = 0;
    int parsedLength = 0;
    kyString parsedURL;
    if (!kyParseCacheURL(text, &parsedOffset, &parsedLength, &parsedURL))
        return false;
    offset = static_cast<unsigned int>(parsedOffset);
    length = parsedLength;
    url = parsedURL;
    return true;
}

void kySerializeAdapterCache::setMaxSizeOfCachedData(unsigned int size)
{
    CacheState& state = cacheState();
    kyBodyGuard guard(state.lock);
    state.limit = size;
    trimLocked(state);
}

unsigned int kySerializeAdapterCache::getMaxSizeOfCachedData()
{
    CacheState& state = cacheState();
    kyBodyGuard guard(state.lock);
    return state.limit;
}

unsigned int kySerializeAdapterCache::getSizeOfCachedData()
{
    CacheState& state = cacheState();
    kyBodyGuard guard(state.lock);
    return state.total > 0xffffffffull ? 0xffffffffu : static_cast<unsigned int>(state.total);
}

void kySerializeAdapterCache::resetCaches()
{
    {
        CacheState& state = cacheState();
        kyBodyGuard guard(state.lock);
        state.ages.clear();
        state.contents.clear();
        state.total = 0;
        // Empty the pool of recycled byte buffers: with pooling off for a
        // moment, every buffer taken out is freed instead of coming back.
        const bool enabled = BufferPool::isEnabled();
        BufferPool::setEnabled(false);
        while (BufferPool::getStorageCount() != 0) {
            BufferPool drain;
        }
        BufferPool::setEnabled(enabled);
    }
    t_kept.adapter = nullptr;
    t_kept.url = kyString();
}
