/*
 * Tests the cache of loaded models that kyDbManager keeps on disk. A counting source format stands
 * behind the fixture, so the load count tells whether a scene came from the source or from a cache
 * entry, while the listing of the cache folder shows what was written. Loads run through the
 * registry with either the create or the use flag; some tests call createCachedModel and
 * loadCachedModel directly, which leaves the counter untouched. The cache folder setting and the
 * counter are process-wide, so the fixture sets them before each test.
 */
#include "kyDbNativeTestSupport.h"

#include "kyKeyDatabase.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kyDbNativeTestSupport;

// Shared by all tests of the process; counts stay comparable only because SetUp sets it back to 0.
std::atomic<int> g_cacheSourceLoads{0};

/// A format of the tests ("kydbsrc"): every load counts and answers the sample scene.
class CacheSourceManager : public kyDbManager
{
public:
    kyString getExtensions() const override { return kyString("kydbsrc"); }
    unsigned int getVersion(const kyString&) const override { return 1; }
    kyNode* loadDB(kySerializeAdapter*) override
    {
        ++g_cacheSourceLoads;
        kyRefPointer<kyGroup> scene = sampleScene();
        kyNode* node = scene.get();
        // The extra reference keeps the node alive when scene lets go. unrefNoDelete then gives
        // that reference back without deleting: with scene as sole owner the count goes 1, 2, 1,
        // 0, and the caller's kyRefPointer takes the first reference.
        node->ref();
        scene = nullptr;
        node->unrefNoDelete();
        return node;
    }
};

// Creating does not imply reading: a load with this flag alone still runs the source format, even
// when an entry exists.
constexpr unsigned long long kCacheCreate = KY_DB_FLAG_CREATE_MODEL_CACHE | KY_DB_FLAG_NO_PROGRESS;
constexpr unsigned long long kCacheUse = KY_DB_FLAG_USE_MODEL_CACHE | KY_DB_FLAG_NO_PROGRESS;

/// A cache folder in TOLVANE_CACHE_PATH, a source file, the native managers
/// and the counting source format; all undone afterwards.
class kyDbManagerCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = m_directory / "cache";
        std::filesystem::create_directory(m_folder);
        kyKeyDatabase::setUserKey(kyString("TOLVANE_CACHE_PATH"), kyString(m_folder.c_str()));
        m_source = m_directory / "model.kydbsrc";
        // The content is arbitrary since the source format ignores its adapter, but the size of
        // 1234 bytes becomes part of the entry's name.
        kyWriteWholeFile(m_source, std::vector<unsigned char>(1234, 7));
        m_manager = new CacheSourceManager();
        kyDbManager::registerManager(m_manager.get());
        g_cacheSourceLoads = 0;
    }
    void TearDown() override
    {
        // Must come before m_manager releases its reference, so that the registry is done with the
        // manager first.
        kyDbManager::unregisterManager(m_manager.get());
        kyKeyDatabase::removeUserKey(kyString("TOLVANE_CACHE_PATH"));
    }

    kyRefPointer<kyNode> load(unsigned long long flags)
    {
        return kyRefPointer<kyNode>(kyDbManager::loadDB(kyString(m_source.c_str()), kyString(), flags, 0, kyString()));
    }
    // Directory order is unspecified, so callers compare the result only where at most one entry
    // is expected.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    kyTempDirectory m_directory;
    NativeManagers m_managers;
    std::string m_folder;
    std::string m_source;
    kyRefPointer<kyDbManager> m_manager;
};

TEST_F(kyDbManagerCache, EntryIsNamedAfterUrlLengthAndFlagsAndServesLaterLoads)
{
    ASSERT_TRUE(load(kCacheCreate).valid());
    EXPECT_EQ(g_cacheSourceLoads, 1);

    const kyString url(m_source.c_str());
    // Flags that steer only messages, progress or the cache itself are masked out. Nothing else is
    // set here, so kept is 0 and the name ends in "_1234_0".
    const unsigned long long kept = (kCacheCreate | KY_DB_FLAG_QUIET) & ~(KY_DB_FLAG_QUIET | KY_DB_FLAG_NO_PROGRESS |
                                                                         KY_DB_FLAG_USE_MODEL_CACHE |
                                                                         KY_DB_FLAG_CREATE_MODEL_CACHE);
    const std::string expected = std::to_string(m_source.size()) + "_" + std::to_string(url.wrapHash()) + "_" +
                                 std::to_string(url.hash()) + "_1234_" + std::to_string(kept);
    EXPECT_EQ(entries(), std::vector<std::string>{expected});
    EXPECT_TRUE(readKydHeader(kyReadWholeFile(m_folder + "/" + expected)).valid);

    // Quiet or not, with progress or not: the same entry, read without the source format.
    kyRefPointer<kyNode> cached = load(kCacheUse | KY_DB_FLAG_QUIET);
    ASSERT_TRUE(cached.valid());
    EXPECT_EQ(g_cacheSourceLoads, 1);
    EXPECT_EQ(std::string(cached->getName().getString()), "root");
    // Another optimizer setting is another entry.
    EXPECT_TRUE(load(kCacheUse | KY_DB_FLAG_OPTIMIZE).valid());
    // KY_DB_FLAG_OPTIMIZE survives the mask, so the name looked up differs from the one entry
    // present and the source is loaded a second time.
    EXPECT_EQ(g_cacheSourceLoads, 2);
}

TEST_F(kyDbManagerCache, ExistingEntryIsNotRewritten)
{
    ASSERT_TRUE(load(kCacheCreate).valid());
    ASSERT_EQ(entries().size(), 1u);
    const std::string entry = m_folder + "/" + entries()[0];
    // Three bytes are too short for a kyd header, and they make any rewrite of the entry visible.
    kyWriteWholeFile(entry, std::vector<unsigned char>{1, 2, 3});
    ASSERT_TRUE(load(kCacheCreate).valid());
    EXPECT_EQ(kyReadWholeFile(entry), (std::vector<unsigned char>{1, 2, 3}));
    // An unreadable entry gives way to the source.
    EXPECT_TRUE(load(kCacheUse).valid());
    // Both create loads ran the source, and the failed cache read adds the third.
    EXPECT_EQ(g_cacheSourceLoads, 3);
}

TEST_F(kyDbManagerCache, EmptySourceOrNoFolderCachesNothing)
{
    kyWriteWholeFile(m_source, {});
    kyRefPointer<kyGroup> scene = sampleScene();
    // A source of zero bytes gets no entry, even with a valid scene and folder.
    EXPECT_FALSE(kyDbManager::createCachedModel(kyString(m_source.c_str()), 0, scene.get()));
    EXPECT_TRUE(entries().empty());

    kyWriteWholeFile(m_source, std::vector<unsigned char>(10, 1));
    kyKeyDatabase::removeUserKey(kyString("TOLVANE_CACHE_PATH"));
    EXPECT_FALSE(kyDbManager::createCachedModel(kyString(m_source.c_str()), 0, scene.get()));
    EXPECT_EQ(kyDbManager::loadCachedModel(kyString(m_source.c_str()), 0), nullptr);
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(kyDbManager::createCachedModel(kyString(m_source.c_str()), 0, nullptr));
}

TEST_F(kyDbManagerCache, TwoThreadsCachingOneSourceLeaveOneWholeFile)
{
    // Each thread gets its own scene, so the two writers compete only for the entry's name.
    kyRefPointer<kyGroup> first = sampleScene();
    kyRefPointer<kyGroup> second = sampleScene();
    const kyString url(m_source.c_str());
    std::thread a([&] { kyDbManager::createCachedModel(url, 0, first.get()); });
    std::thread b([&] { kyDbManager::createCachedModel(url, 0, second.get()); });
    a.join();
    b.join();
    // A count of one also rules out a leftover temporary file beside the entry.
    ASSERT_EQ(entries().size(), 1u);
    kyRefPointer<kyNode> cached(kyDbManager::loadCachedModel(url, 0));
    ASSERT_TRUE(cached.valid());
    EXPECT_EQ(g_cacheSourceLoads, 0);
}

} // namespace
