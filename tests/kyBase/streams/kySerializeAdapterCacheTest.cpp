/*
 * Tests kySerializeAdapterCache, which shows a window (offset and length) of the content behind
 * another URL. A counting URL manager supplies the sources, so the tests can tell from the number
 * of opens and of living adapters what was reused. Content from a stream is kept whole in a cache
 * shared by later windows and trimmed by least recent use; a seekable source is not cached but
 * kept open by the thread that used it. Both the cache and its limit are static, so they are reset
 * around the tests.
 */
#include "kySerializeAdapterCache.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeURLFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyTestSupport::Bytes;

/// Adapters the test manager hands out count how many of them are alive,
/// so that a test can see when the cache lets go of a kept one.
std::atomic<int> s_liveSources{0};

// A first-in, first-out queue, used as the source that cannot seek and must therefore be read
// whole.
class CountedQueue : public kySerializeAdapterQueue
{
public:
    CountedQueue() : kySerializeAdapterQueue(KY_QUEUE_FIFO) { ++s_liveSources; }
    ~CountedQueue() override { --s_liveSources; }
};

// The const is cast away because the base class takes a pointer to non-const bytes.
class CountedMemory : public kySerializeAdapterMemory
{
public:
    CountedMemory(const Bytes& bytes)
        : kySerializeAdapterMemory(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()))
    {
        ++s_liveSources;
    }
    ~CountedMemory() override { --s_liveSources; }
};

// The file is opened for input under the path given, without a path search.
class CountedFile : public kySerializeAdapterFile
{
public:
    explicit CountedFile(const std::string& path)
        : kySerializeAdapterFile(kyString(path.c_str()), KY_SERIALIZE_INPUT, false, KY_ADAPTER_FLAG_NO_PATH_SEARCH)
    {
        ++s_liveSources;
    }
    ~CountedFile() override { --s_liveSources; }
};

/// The URL manager of "counted:" URLs, which counts how often each URL is
/// opened: "counted:stream/NAME" is a stream that cannot seek,
/// "counted:seek/NAME" a seekable memory block, both over the content stored
/// under NAME; "counted:file/PATH" is the file at /PATH.
class CountingManager : public kySerializeURLManagerInterface
{
public:
    // Counts the open, then builds the source from the text after "counted:". For
    // "counted:stream/s" the slash splits off the name s; for "counted:file/tmp/x" substr(4) keeps
    // the slash and gives /tmp/x. The lock is held throughout because several threads may open
    // URLs at once.
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction, unsigned long long, const kyString&,
                                      kyString*, kySerializeAdapterError*) override
    {
        const std::string text = url.getString();
        std::lock_guard<std::mutex> guard(m_mutex);
        // Counted before the lookup, so an open that finds no content counts too.
        ++m_opens[text];
        const std::string rest = text.substr(std::string("counted:").size());
        // Tested before the lookup, since a file path has no entry in m_contents.
        if (rest.rfind("file/", 0) == 0)
            return new CountedFile(rest.substr(4));
        const std::size_t slash = rest.find('/');
        const std::map<std::string, Bytes>::const_iterator found = m_contents.find(rest.substr(slash + 1));
        if (found == m_contents.end())
            return nullptr;
        if (rest.rfind("stream/", 0) == 0) {
            CountedQueue* queue = new CountedQueue;
            queue->write(found->second.data(), static_cast<unsigned int>(found->second.size()));
            return queue;
        }
        return new CountedMemory(found->second);
    }

    void setContent(const std::string& name, const Bytes& bytes)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_contents[name] = bytes;
    }
    // The key is the full URL with its "counted:" prefix. A URL that was not opened gives 0,
    // because the map's index operator adds an empty entry.
    int opens(const std::string& url)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_opens[url];
    }

private:
    std::mutex m_mutex;
    std::map<std::string, Bytes> m_contents;
    std::map<std::string, int> m_opens;
};

/// Holds a reference the way callers do.
struct Window
{
    // Takes a reference on construction and gives it back on destruction, so the end of a scope
    // releases the window. Copying is deleted because a copy would give back a reference it did
    // not take.
    explicit Window(kySerializeAdapterCache* a) : adapter(a) { adapter->ref(); }
    Window(const Window&) = delete;
    ~Window() { adapter->unref(); }
    kySerializeAdapterCache* operator->() const { return adapter; }
    kySerializeAdapterCache* adapter;
};

// offset + length must not exceed the size of bytes; there is no check here.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

class kySerializeAdapterCacheState : public ::testing::Test
{
protected:
    // Starts from an empty cache and a known limit, whatever an earlier test left in the static
    // state.
    void SetUp() override
    {
        kySerializeAdapterCache::resetCaches();
        kySerializeAdapterCache::setMaxSizeOfCachedData(100000000u);
        m_manager = new CountingManager;
        m_manager->ref();
        kySerializeAdapter::registerURLManager(kyString("counted:"), m_manager);
    }
    void TearDown() override
    {
        // Resets first, so that a source still kept by this thread is released before the manager,
        // whose content it was built on, goes away.
        kySerializeAdapterCache::resetCaches();
        kySerializeAdapterCache::setMaxSizeOfCachedData(100000000u);
        kySerializeAdapter::unregisterURLManager(kyString("counted:"), m_manager);
        m_manager->unref();
    }

    /// A window of url, as the URL factory builds it.
    static kySerializeAdapterCache* window(const std::string& url, unsigned int offset, int length)
    {
        // A negative length sets the length-prefixed flag, and the number itself then means
        // nothing. With offset 8 and length -1 the four bytes at 8 give the length and the window
        // starts at 12.
        return new kySerializeAdapterCache(kyString(url.c_str()), offset, static_cast<unsigned int>(length),
                                           length < 0, 0, kyString());
    }

    CountingManager* m_manager = nullptr;
};

TEST(kySerializeAdapterCache, ParseCacheURL)
{
    // Starts at 7, so that the 0 expected below must have been written by the parser.
    unsigned int offset = 7;
    int length = 7;
    kyString url;
    // Splits at the first two commas, so the comma inside "zip:{a.zip},b.kyd" stays part of the
    // URL. The "cache:" prefix may be left out, as the next call shows.
    ASSERT_TRUE(kySerializeAdapterCache::parseCacheURL(kyString("cache:0,100,zip:{a.zip},b.kyd"), offset, length, url));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(length, 100);
    EXPECT_STREQ(url.getString(), "zip:{a.zip},b.kyd");
    ASSERT_TRUE(kySerializeAdapterCache::parseCacheURL(kyString("16,-1,data/big.kyd"), offset, length, url));
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(length, -1);
    EXPECT_STREQ(url.getString(), "data/big.kyd");

    // In turn: no URL, an empty offset, an empty length, and a URL that is empty. A failed parse
    // leaves offset at the 16 of the last good one.
    for (const char* bad : {"cache:0,100", ",100,x", "0,,x", "0,10,"}) {
        EXPECT_FALSE(kySerializeAdapterCache::parseCacheURL(kyString(bad), offset, length, url)) << bad;
        EXPECT_EQ(offset, 16u) << bad;
    }
}

/// Windows of one content, read through a stream (kept whole in the cache)
/// and through a seekable source (read straight from it): both ways give
/// the same bytes, and only bytes the content holds.
struct WindowCase
{
    const char* name;
    unsigned int offset;
    int length; // negative: length-prefixed
    // The range of the content the window must give; 0 and 0 stand for an empty window.
    unsigned int expectedOffset;
    unsigned int expectedLength;
};

// The content: 40 pattern bytes whose bytes 8..11 read 03 00 00 00 and
// bytes 30..33 claim a length of 100.
const WindowCase s_windowCases[] = {
    {"Inside", 2, 5, 2, 5},
    {"UpToTheEnd", 30, 10, 30, 10},
    {"WholeContent", 0, 40, 0, 40},
    {"PastTheEnd", 35, 10, 0, 0},
    {"OffsetPastTheEnd", 41, 1, 0, 0},
    {"HugeLengthDoesNotWrap", 10, 0x7ffffff0, 0, 0},
    {"Empty", 5, 0, 0, 0},
    {"LengthPrefixed", 8, -1, 12, 3},
    {"PrefixClaimsMoreThanIsThere", 30, -1, 0, 0},
    {"PrefixCutShort", 38, -1, 0, 0},
};

// Joins the cache fixture with the table rows, so that each row runs with a fresh cache and
// manager.
class kySerializeAdapterCacheWindow : public kySerializeAdapterCacheState,
                                       public ::testing::WithParamInterface<WindowCase>
{
};

// A window that does not fit is empty, not shortened: offset 35 with length 10 would end at 45 of
// 40 bytes. LengthPrefixed reads 3 at offset 8 and gives bytes 12 to 14. The prefix at 30 claims
// 100 bytes where 6 remain, and at 38 only two of the four prefix bytes exist.
TEST_P(kySerializeAdapterCacheWindow, ReadOnlyWhatTheContentHolds)
{
    const WindowCase& c = GetParam();
    Bytes content = kyPatternBytes(40, 5);
    // Writes the two prefixes, lowest byte first, over the pattern.
    content[8] = 3;
    content[9] = content[10] = content[11] = 0;
    content[30] = 100;
    content[31] = content[32] = content[33] = 0;
    m_manager->setContent("c", content);
    const Bytes expected = slice(content, c.expectedOffset, c.expectedLength);

    for (const char* url : {"counted:stream/c", "counted:seek/c"}) {
        Window view(window(url, c.offset, c.length));
        EXPECT_EQ(view->length(), c.expectedLength) << url;
        EXPECT_EQ(kyTestSupport::drain(*view.adapter), expected) << url;
        // A window outside the content counts as empty, not as an error.
        EXPECT_FALSE(view->hasError()) << url;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, kySerializeAdapterCacheWindow, ::testing::ValuesIn(s_windowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST_F(kySerializeAdapterCacheState, AStreamIsOpenedOnceForManyWindows)
{
    const Bytes content = kyPatternBytes(1000, 2);
    m_manager->setContent("s", content);
    {
        Window first(window("counted:stream/s", 10, 20));
        Window second(window("counted:stream/s", 500, 300));
        EXPECT_EQ(kyTestSupport::drain(*first.adapter), slice(content, 10, 20));
        EXPECT_EQ(kyTestSupport::drain(*second.adapter), slice(content, 500, 300));
    }
    // Kept after its adapters are gone.
    Window third(window("counted:stream/s", 999, 1));
    EXPECT_EQ(kyTestSupport::drain(*third.adapter), slice(content, 999, 1));
    EXPECT_EQ(m_manager->opens("counted:stream/s"), 1);
    // The cache counts the whole content of 1000 bytes, not the 20, 300 and 1 bytes of the
    // windows.
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 1000u);
    // A stream source is never kept by the thread.
    EXPECT_EQ(s_liveSources.load(), 0);

    // Writes change the shared cached bytes.
    third->seek(0, KY_ORIGIN_START);
    // Position 0 of this window is byte 999 of the content, so the next window on that byte must
    // read 0xAB.
    third->write(0xAB);
    Window again(window("counted:stream/s", 999, 1));
    EXPECT_EQ(again->read(), 0xAB);
}

TEST_F(kySerializeAdapterCacheState, LeastRecentlyUsedContentGoesFirst)
{
    for (const char* name : {"a", "b", "c"})
        m_manager->setContent(name, Bytes(100, static_cast<unsigned char>(name[0])));
    // Room for two of the three contents of 100 bytes.
    kySerializeAdapterCache::setMaxSizeOfCachedData(250);
    {
        Window a(window("counted:stream/a", 0, 1));
        Window b(window("counted:stream/b", 0, 1));
        Window aAgain(window("counted:stream/a", 1, 1)); // a is now the newer one
        // Brings the total to 300. In order of use b is now the oldest, then a, then c.
        Window c(window("counted:stream/c", 0, 1));
        // A constructor never trims: the total may pass the limit.
        EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 300u);
    }
    // The first destruction trimmed b, the least recently used.
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 200u);
    {
        Window a(window("counted:stream/a", 0, 1));
        Window c(window("counted:stream/c", 0, 1));
        EXPECT_EQ(a->read(), 'a');
        // Still one open each for a and c, which shows that they stayed in the cache; b, dropped
        // before, needs a second open below.
        EXPECT_EQ(m_manager->opens("counted:stream/a"), 1);
        EXPECT_EQ(m_manager->opens("counted:stream/c"), 1);
        Window b(window("counted:stream/b", 0, 1));
        EXPECT_EQ(b->read(), 'b');
        EXPECT_EQ(m_manager->opens("counted:stream/b"), 2);
    }

    // Setting the limit trims at once; with limit 0 every destruction empties the cache.
    kySerializeAdapterCache::setMaxSizeOfCachedData(100);
    // The block above left 200 bytes, since dropping one content of 300 was enough for the limit
    // of 250. The new limit drops one more.
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 100u);
    kySerializeAdapterCache::setMaxSizeOfCachedData(0);
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 0u);
    {
        Window a(window("counted:stream/a", 0, 100));
        EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 100u);
        {
            // The end of this inner window empties the cache, including the content of a, whose
            // window is still open.
            Window b(window("counted:stream/b", 0, 100));
            EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 200u);
        }
        EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 0u);
        // The adapter alive still holds its bytes.
        EXPECT_EQ(kyTestSupport::drain(*a.adapter), Bytes(100, 'a'));
    }
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 0u);
}

TEST_F(kySerializeAdapterCacheState, ResetCachesStartsAgain)
{
    m_manager->setContent("r", kyPatternBytes(64));
    m_manager->setContent("k", kyPatternBytes(64));
    Window alive(window("counted:stream/r", 0, 64));
    {
        // The window is gone at the end of this block, but its source stays open for the thread.
        Window kept(window("counted:seek/k", 0, 8));
    }
    EXPECT_EQ(s_liveSources.load(), 1); // the thread keeps the seekable source
    // The 64 bytes are those of the stream r; the seekable k adds nothing.
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 64u);

    kySerializeAdapterCache::resetCaches();
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 0u);
    EXPECT_EQ(s_liveSources.load(), 0);
    // Adapters alive keep their bytes.
    EXPECT_EQ(kyTestSupport::drain(*alive.adapter), kyPatternBytes(64));

    Window again(window("counted:stream/r", 0, 64));
    // The second open shows that the new window did not take the bytes that alive still holds.
    EXPECT_EQ(m_manager->opens("counted:stream/r"), 2);
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 64u);
}

TEST_F(kySerializeAdapterCacheState, ASeekableSourceIsKeptPerThreadAndNeverCached)
{
    const Bytes content = kyPatternBytes(5000, 9);
    m_manager->setContent("k", content);
    m_manager->setContent("other", content);
    for (unsigned int i = 0; i < 20; ++i) {
        // Offsets run from 0 to 3800, so the windows stay inside the 5000 bytes.
        Window view(window("counted:seek/k", i * 200, 100));
        EXPECT_EQ(kyTestSupport::drain(*view.adapter), slice(content, i * 200, 100));
    }
    EXPECT_EQ(m_manager->opens("counted:seek/k"), 1);
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 0u);

    // Only the last source is kept: switching URLs opens again.
    { Window view(window("counted:seek/other", 0, 1)); }
    { Window view(window("counted:seek/k", 0, 1)); }
    // The window on the other URL replaced the kept source, so going back to k costs a second
    // open, and one source is alive again.
    EXPECT_EQ(m_manager->opens("counted:seek/k"), 2);
    EXPECT_EQ(s_liveSources.load(), 1);

    // A source that cannot be opened gives an empty window without an error.
    kyMessageCapture capture;
    Window missing(window("counted:seek/none", 0, 1));
    // The manager returns null for a name without content.
    EXPECT_EQ(missing->length(), 0u);
    EXPECT_FALSE(missing->hasError());
}

TEST_F(kySerializeAdapterCacheState, ThreadsReadWindowsOfOneFileEachThroughItsOwnAdapter)
{
    kyTempDirectory dir;
    const std::string path = dir / "tiles.bin";
    const Bytes content = kyPatternBytes(300000, 4);
    kyWriteWholeFile(path, content);
    // path begins with a slash, so this gives "counted:file/..." as the manager expects.
    const std::string url = "counted:file" + path;

    const unsigned int threadCount = 4;
    const unsigned int windows = 200;
    std::atomic<unsigned int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t]() {
            for (unsigned int i = 0; i < windows; ++i) {
                // Scatters the windows differently for each thread. With t = 0 and i = 1, 7919 %
                // 2900 is 2119 and the offset 211900. The largest possible offset is 289900, so
                // 100 bytes always fit in the 300000.
                const unsigned int offset = ((i * 7919u + t * 104729u) % 2900u) * 100u;
                Window view(window(url, offset, 100));
                // Mismatches are added up in an atomic and checked once after the threads have
                // ended.
                if (kyTestSupport::drain(*view.adapter) != slice(content, offset, 100))
                    ++wrong;
            }
        });
    }
    // Must come before the checks below, since a thread releases its kept adapter when it ends.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0u);
    // One open per thread for its 200 windows: a source is reused within a thread but not shared
    // between threads.
    EXPECT_EQ(m_manager->opens(url), static_cast<int>(threadCount));
    // Each thread's kept adapter went with its thread.
    EXPECT_EQ(s_liveSources.load(), 0);
    EXPECT_EQ(kySerializeAdapterCache::getSizeOfCachedData(), 0u);
}

TEST(kySerializeAdapterCache, CacheURLsThroughTheFactory)
{
    // This test does not use the fixture, so it resets the cache itself here and at its end.
    kySerializeAdapterCache::resetCaches();
    kyTempDirectory dir;
    const std::string path = dir / "a.kyd";
    const Bytes content = kyPatternBytes(50, 3);
    kyWriteWholeFile(path, content);
    {
        kySerializeAdapter* adapter =
            kySerializeAdapter::getURLAdapter(kyString(("cache:5,10,file:" + path).c_str()), KY_SERIALIZE_INPUT);
        ASSERT_NE(adapter, nullptr);
        adapter->ref();
        // Shows that the factory built the cache adapter itself and did not hand back the file
        // adapter under it.
        EXPECT_TRUE(adapter->isExactType(kySerializeAdapterCache::getClassType()));
        EXPECT_EQ(kyTestSupport::drain(*adapter), slice(content, 5, 10));
        adapter->unref();
    }

    kyMessageCapture capture;
    kyString text;
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    // "0,10" has no URL after the length. The factory returns null, fills in the error type and
    // text, and the same text is also sent out as one message.
    EXPECT_EQ(kySerializeAdapter::getURLAdapter(kyString("cache:0,10"), KY_SERIALIZE_INPUT, 0, kyString(), &text,
                                                &type),
              nullptr);
    EXPECT_EQ(type, KY_SERIALIZE_ADAPTER_ERROR_SYNTAX);
    // The text quotes the arguments without the "cache:" prefix.
    EXPECT_STREQ(text.getString(), "Wrong syntax in (cache:offset,len,url) adapter arguments (0,10)");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, text.getString());
    EXPECT_EQ(capture.lines()[0].level, 0x4000);
    // Releases a source this thread may still keep on the file before dir is destroyed.
    kySerializeAdapterCache::resetCaches();
}

} // namespace
