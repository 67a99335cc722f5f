// A paged scene saved as kyl: a region of interest over a grid of kyd
// tiles, written with the regions waiting in its index, loads again and
// pages the same tiles along a flight as the scene it was saved from.

#include "kyKYLTestSupport.h"

#include "kyDbManager.h"
#include "kyDbManager_kyd.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyGroup.h"
#include "kyNodeLock.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kyTestSupport.h"
#include "roi/kyRoiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kyKYLTestSupport;
typedef kyVec3_<double> FlightPoint;

constexpr int kFlightGrid = 12;
constexpr double kFlightSpacing = 10.0;
constexpr double kFlightLoad = 15.0;
constexpr double kFlightPurge = 25.0;

/// One region set flown: its regions and a traversal with its own context.
struct FlightScene
{
    explicit FlightScene(kyRoi* roi) : m_roi(roi)
    {
        // Before the first check every region is either a child or in the index.
        // Plain pointers (the region set holds them): a copied reference
        // would clone a region that asks for deep copies.
        for (unsigned int i = 0; i < roi->getNumberOfNodes(); ++i)
            if (auto* region = dynamic_cast<kyRoiNode*>(roi->getNode(i)))
                m_regions.push_back(region);
        for (const kyRefPointer<kyRoiNode>& region : roi->getInactiveRoiNodes())
            m_regions.push_back(region.get());
    }
    /// One render traversal at eye, then the wait until the loader threads
    /// have caught up; the positions of the regions whose tile is attached.
    std::set<std::pair<double, double>> fly(const FlightPoint& eye, double time)
    {
        kyRoiTest::place(m_context.get(), eye, time);
        kyNodeLock::waitLockRender();
        m_walk.traverse(m_roi.get(), m_context.get());
        kyNodeLock::unLock();
        std::set<std::pair<double, double>> loaded;
        const bool settled = kyTestSupport::eventually([&] {
            kyNodeLock::waitLockRender();
            struct Release
            {
                ~Release() { kyNodeLock::unLock(); }
            } release;
            loaded.clear();
            for (kyRoiNode* region : m_regions) {
                kyDynamicLoader* loader = region->getDynamicLoader();
                if (!loader)
                    return false;
                const bool attached = loader->getNumberOfNodes() > 0;
                if (loader->isInLoadProgress() || loader->isLoaded() != (loader->getLoadState() != 0) ||
                    attached != loader->isLoaded())
                    return false;
                if (attached)
                    loaded.emplace(region->getPosition().x, region->getPosition().y);
            }
            return true;
        });
        EXPECT_TRUE(settled);
        return loaded;
    }

    kyRefPointer<kyRoi> m_roi;
    std::vector<kyRoiNode*> m_regions;
    kyRefPointer<kyContext> m_context{new kyContext};
    kyRoiTest::Walk m_walk;
};

/// A kyd manager registered while it lives: the tiles' format.
class FlightKydManager
{
public:
    FlightKydManager() { kyDbManager::registerManager(m_manager.get()); }
    ~FlightKydManager() { kyDbManager::unregisterManager(m_manager.get()); }
    FlightKydManager(const FlightKydManager&) = delete;
    FlightKydManager& operator=(const FlightKydManager&) = delete;

private:
    kyRefPointer<kyDbManager> m_manager{new kyDbManager_kyd()};
};

class kyKYLRoiFlight : public ::testing::Test
{
protected:
    kyTempDirectory m_folder;
    KylManager m_manager;
    FlightKydManager m_kyd;
    /// Last, so that the threads stop before the formats and tiles go.
    kyRoiTest::LoaderThreads m_threads;
};

TEST_F(kyKYLRoiFlight, ASavedPagedSceneLoadsAgainAndPagesLikeTheOriginal)
{
    kyRefPointer<kyGroup> root(new kyGroup("world"));
    kyRoi* roi = new kyRoi("roi");
    root->addNode(roi);
    for (int i = 0; i < kFlightGrid; ++i)
        for (int j = 0; j < kFlightGrid; ++j)
            roi->addRoiNode(FlightPoint(i * kFlightSpacing, j * kFlightSpacing, 0.0), kFlightLoad, kFlightPurge,
                            kyRoiTest::kydTile(m_folder.path(), i, j).c_str(), 1);
    ASSERT_EQ(roi->getNumberOfInactiveRoiNodes(), unsigned(kFlightGrid * kFlightGrid));
    // Every region is written, though none is a child before the first check.
    const std::string text = saveText(root.get(), m_folder, "paged.kyl");
    EXPECT_TRUE(xmllintAccepts(m_folder / "paged.kyl"));
    size_t regions = 0;
    for (size_t at = text.find("<kyRoiNode"); at != std::string::npos; at = text.find("<kyRoiNode", at + 1))
        ++regions;
    EXPECT_EQ(regions, size_t(kFlightGrid * kFlightGrid));

    kyRefPointer<kyNode> back = loadText(text, m_folder, "back.kyl");
    auto* group = dynamic_cast<kyGroup*>(back.get());
    ASSERT_TRUE(group && group->getNumberOfNodes() == 1u) << text.substr(0, 2000);
    auto* readRoi = dynamic_cast<kyRoi*>(group->getNode(0));
    ASSERT_NE(readRoi, nullptr);
    roi->setPurgeDelayTime(0.5);
    readRoi->setPurgeDelayTime(0.5);
    FlightScene original(roi);
    FlightScene reloaded(readRoi);
    ASSERT_EQ(reloaded.m_regions.size(), size_t(kFlightGrid * kFlightGrid));

    // Diagonally across the grid, one check per frame (0.35 s apart): the
    // same tiles are attached after every frame, those within the load
    // distance among them.
    unsigned int loads = 0;
    std::set<std::pair<double, double>> before;
    for (int step = 0; step <= 40; ++step) {
        const FlightPoint eye(step * 3.0, 15.0 + step * 2.0, 0.0);
        const double time = 1.0 + 0.35 * step;
        const std::set<std::pair<double, double>> expected = original.fly(eye, time);
        const std::set<std::pair<double, double>> loaded = reloaded.fly(eye, time);
        ASSERT_EQ(loaded, expected) << "step " << step;
        ASSERT_FALSE(HasFailure()) << "step " << step;
        for (const auto& p : loaded) {
            const double d = std::hypot(p.first - eye.x, p.second - eye.y);
            EXPECT_LE(d, kFlightPurge + 2 * 3.6) << "step " << step;
            loads += before.count(p) == 0;
        }
        before = loaded;
    }
    EXPECT_GT(loads, 20u);
    EXPECT_LE(readRoi->getNumberOfNodes(), 32u);
    EXPECT_GT(readRoi->getNumberOfInactiveRoiNodes(), 100u);
}

} // namespace
