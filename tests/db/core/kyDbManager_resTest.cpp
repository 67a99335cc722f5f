/*
 * Drives the "res:" scheme through loading, failing and shutting down, using a test format that
 * counts its loads. Each test gets its own source file, the format registered and the resource
 * cache started, and loads through kyDbManager::loadDB. The counter tells whether a load reached
 * the format or was answered from the cache; pointer equality tells whether the same node came
 * back.
 */
#include "kyDbManager.h"
#include "kyDbManagerResource.h"
#include "kyDbManager_res.h"
#include "kyFileTestSupport.h"
#include "kyGroup.h"
#include "kyRefPointer.h"
#include "kyResourceGroup.h"
#include "kySerializeAdapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_resSourceLoads{0};

/// A format of the tests ("kydbres"): every load counts and answers a node.
class ResSourceManager : public kyDbManager
{
public:
    kyString getExtensions() const override { return kyString("kydbres"); }
    unsigned int getVersion(const kyString&) const override { return 1; }
    kyNode* loadDB(kySerializeAdapter*) override
    {
        ++g_resSourceLoads;
        // The adapter is never read, so the file's bytes do not matter. A new node per call lets
        // pointer comparison tell a cached answer from a fresh load.
        return new kyGroup(kyString("model"));
    }
};

/// The cache started, a source file and the counting format; all undone afterwards.
class kyDbManager_resTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_source = m_directory / "model.kydbres";
        kyWriteWholeFile(m_source, std::vector<unsigned char>(16, 3));
        m_manager = new ResSourceManager();
        kyDbManager::registerManager(m_manager.get());
        kyDbManagerResource::startUp();
        // The counter is global and outlives each fixture, so it goes back to 0 before every test.
        g_resSourceLoads = 0;
    }
    void TearDown() override
    {
        kyDbManagerResource::shutDown();
        kyDbManager::unregisterManagers();
    }

    kyRefPointer<kyNode> load(const std::string& url)
    {
        return kyRefPointer<kyNode>(kyDbManager::loadDB(kyString(url.c_str()), kyString(), 0, 0, kyString()));
    }

    kyTempDirectory m_directory;
    std::string m_source;
    kyRefPointer<kyDbManager> m_manager;
};

TEST_F(kyDbManager_resTest, SameUrlAnswersOneGroupReadOnce)
{
    kyRefPointer<kyNode> first = load("res:" + m_source);
    kyRefPointer<kyNode> second = load("res:" + m_source);
    ASSERT_TRUE(first.valid());
    // Both references are held at once, so equal addresses mean one object, not memory reused
    // after a release.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(g_resSourceLoads, 1);
    ASSERT_TRUE(first->isOfType(kyResourceGroup::getClassType()));
    EXPECT_EQ(std::string(first->getName().getString()), "Cached Resource");
    kyGroup* group = static_cast<kyGroup*>(first.get());
    ASSERT_EQ(group->getNumberOfNodes(), 1u);
    EXPECT_EQ(std::string(group->getNode(0)->getName().getString()), "model");

    // Options do not make another entry.
    EXPECT_EQ(load("res:" + m_source + "?quality=high").get(), first.get());
    EXPECT_EQ(g_resSourceLoads, 1);

    // The same URL without the scheme is loaded on its own, every time.
    kyRefPointer<kyNode> direct = load(m_source);
    ASSERT_TRUE(direct.valid());
    EXPECT_NE(direct.get(), first.get());
    EXPECT_EQ(g_resSourceLoads, 2);
}

TEST_F(kyDbManager_resTest, FailedLoadsAreNotRemembered)
{
    const std::string missing = "res:" + (m_directory / "absent.kydbres");
    EXPECT_FALSE(load(missing).valid());
    EXPECT_FALSE(load(missing).valid());
    kyRefPointer<kyGroup> scene = new kyGroup();
    EXPECT_FALSE(kyDbManager::saveDB(scene.get(), kyString(("res:" + m_source).c_str()), kyString(), KY_DB_FLAG_QUIET,
                                     0, kyString()));
}

TEST_F(kyDbManager_resTest, StartUpOnceAndShutDownForgetsTheScheme)
{
    EXPECT_TRUE(kySerializeAdapter::hasRegisteredURLManager(kyString("res:")));
    kyDbManagerResource::startUp();
    // The inner call finds the scheme's manager; the outer one, given it as second argument, must
    // find no other, so the second start-up added none.
    EXPECT_EQ(kySerializeAdapter::getURLManager(kyString("res:"), kySerializeAdapter::getURLManager(kyString("res:"))),
              nullptr);
    // One shut-down ends two start-ups: they are not counted. TearDown then calls it again on a
    // stopped cache.
    kyDbManagerResource::shutDown();
    EXPECT_FALSE(kyDbManagerResource::isStarted());
    EXPECT_FALSE(kySerializeAdapter::hasRegisteredURLManager(kyString("res:")));
}

} // namespace
