/*
 * Saves a small scene to a kyd file and loads it back along two routes that can run the node
 * optimizer: a direct database load with the optimize flag, and a dynamic loader served by the
 * loader manager. Both tests compare the loaded tree with the node count taken while the scene was
 * built, so a lower count shows that the optimizer ran and an equal one that nothing was dropped.
 * The database managers are set up once for the whole run, and a progress sink records what the
 * direct load reports.
 */
#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyNodeOptimizer.h"
#include "kyProgress.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyTransform.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

/// The database formats for the whole run.
class LoadOptEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { kyInitializeDbManagers(); }
    void TearDown() override
    {
        // The loader manager goes first, because the loads it serves read their files through the
        // database managers released next.
        kyDynamicLoaderManager::shutDown();
        kyUninitializeDbManagers();
    }
};
// The test framework takes ownership of the environment, hence the bare new. Registration happens
// during static initialization, before the tests run.
const ::testing::Environment* const s_loadOptEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoadOptEnvironment);

// Counts the node itself and then recurses, so a leaf gives 1 and a node reached through two
// parents counts twice. The node must not be null.
unsigned int loadOptCount(const kyNode* node)
{
    unsigned int count = 1;
    if (node->isGroupNode()) {
        const kyGroup* group = static_cast<const kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            count += loadOptCount(group->getNode(i));
    }
    return count;
}

kyGeometry* loadOptTriangle(float x, kyState* state)
{
    kyGeometry* geometry = new kyGeometry("triangle");
    kyArray<kyVec3> coords(3);
    coords[0] = kyVec3(x, 0, 0);
    coords[1] = kyVec3(x + 1, 0, 0);
    coords[2] = kyVec3(x, 1, 0);
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(coords);
    geometry->setState(state);
    return geometry;
}

/// Collects the optimizer's progress reports of the calling thread.
class LoadOptProgressSink : public kyProgressInterface
{
public:
    LoadOptProgressSink() : m_previous(kyProgress::setProgressInterface(this)) {}
    ~LoadOptProgressSink() override { kyProgress::setProgressInterface(m_previous); }
    void onProgress(unsigned char percentage, const char* text) override
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // A load may report other work through the same interface, so the text decides what is
        // kept. The null check comes first because a std::string cannot be built from null.
        if (text && std::string(text) == "Optimizing Scene Graph")
            m_reports.push_back(percentage);
    }
    std::vector<int> m_reports;

private:
    kyProgressInterface* m_previous;
    std::mutex m_mutex;
};

class kyNodeOptimizerLoad : public ::testing::Test
{
protected:
    /// A kyd file of nested groups, an identity transform, a plain node and
    /// three triangles in one state.
    std::string scene()
    {
        const std::string path = m_folder / "scene.kyd";
        kyRefPointer<kyGroup> root(new kyGroup("scene"));
        kyGroup* inner = new kyGroup("inner");
        kyTransform* identity = new kyTransform("identity");
        kyRefPointer<kyState> state(new kyState);
        for (int i = 0; i < 3; ++i)
            identity->addNode(loadOptTriangle(float(i) * 2, state.get()));
        inner->addNode(identity);
        root->addNode(inner);
        root->addNode(new kyNode("plain"));
        // Root, inner, identity, three triangles and the plain node: 7.
        m_plainCount = loadOptCount(root.get());
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. If saving fails, the tests go on to the load.
        EXPECT_TRUE(kyDbManager::saveDB(root.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        return path;
    }

    kyTempDirectory m_folder;
    unsigned int m_plainCount = 0;
};

TEST_F(kyNodeOptimizerLoad, OptimizeFlagGivesAnOptimizedTreeAndOneFinalReport)
{
    const std::string path = scene();
    // Loading without the optimize flag first shows that the file keeps the full count, so a
    // smaller count further down comes from the flag and not from saving.
    kyRefPointer<kyNode> plain(kyDbManager::loadDB(path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString(),
                                                   nullptr, nullptr));
    ASSERT_NE(plain.get(), nullptr);
    EXPECT_EQ(loadOptCount(plain.get()), m_plainCount);

    LoadOptProgressSink sink;
    kyRefPointer<kyNode> optimized(
        kyDbManager::loadDB(path.c_str(), kyString(), KY_DB_FLAG_OPTIMIZE, 0, kyString(), nullptr, nullptr));
    ASSERT_NE(optimized.get(), nullptr);
    // The plain node went and the triangles were combined into one.
    EXPECT_LT(loadOptCount(optimized.get()), m_plainCount);
    EXPECT_EQ(optimized->find(kyString("plain"), true), nullptr);
    const kyNode* triangle = optimized->find(kyString("triangle"), true);
    ASSERT_NE(triangle, nullptr);
    // Three triangles of three vertices each, now in one array.
    EXPECT_EQ(static_cast<const kyGeometry*>(triangle)->getCoordinateArray().getSize(), 9u);
    ASSERT_FALSE(sink.m_reports.empty());
    EXPECT_EQ(sink.m_reports.back(), 100);
    EXPECT_EQ(std::count(sink.m_reports.begin(), sink.m_reports.end(), 100), 1);
}

TEST_F(kyNodeOptimizerLoad, LoaderThreadOptimizesWithTheLoadersFlags)
{
    const std::string path = scene();
    kyDynamicLoaderManager::stopManager(0, true);
    kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    kyDynamicLoaderManager::startManager(0, true);
    // Just the last row may shrink the tree: the first leaves the optimizer off, and the second
    // runs it but tells it to keep the nodes.
    struct Case
    {
        bool use;
        kyNodeOptimizeLevel flags;
        bool fewer;
    } cases[] = {{false, 0, false}, {true, KY_NODE_OPTIMIZE_KEEP_NODES, false}, {true, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.use) + " " + std::to_string(c.flags));
        kyRefPointer<kyDynamicLoader> loader(new kyDynamicLoader("loader"));
        loader->setNodeURL(path.c_str());
        loader->useOptimizer(c.use);
        loader->setOptimizerFlags(c.flags);
        // The load is carried out by the loader thread, so the test polls for the result instead
        // of reading it at once.
        loader->setLoadState(1);
        ASSERT_TRUE(kyTestSupport::eventually([&] { return loader->isLoaded(); }));
        // The file's root hangs below the loader as its one child. Counting starts there, as the
        // loader itself would add one to the count.
        ASSERT_EQ(loader->getNumberOfNodes(), 1u);
        const unsigned int count = loadOptCount(loader->getNode(0));
        if (c.fewer)
            EXPECT_LT(count, m_plainCount);
        else
            EXPECT_EQ(count, m_plainCount);
        // Waits until the unload has gone through before this pass releases its loader.
        loader->setLoadState(0);
        ASSERT_TRUE(kyTestSupport::eventually([&] { return loader->getNumberOfNodes() == 0; }));
    }
    kyDynamicLoaderManager::stopManager(0, true);
}

} // namespace
