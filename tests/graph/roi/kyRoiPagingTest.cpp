// A region of interest over real kyd tiles paged by the loader threads.

#include "kyRoi.h"

#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kyRoiNode.h"
#include "kyRoiTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyRoiTest::Walk;
using kyRoiTest::place;
typedef kyVec3_<double> PagingPoint;

/// A 16 x 16 grid of tiles 10 apart, each a kyd file of its own.
class RoiPagingTest : public ::testing::Test
{
protected:
    static constexpr int GRID = 16;
    static constexpr double SPACING = 10.0;
    static constexpr double LOAD = 15.0;
    static constexpr double PURGE = 25.0;

    std::string tile(int i, int j)
    {
        const std::string path = kyRoiTest::kydTile(m_folder.path(), i, j);
        EXPECT_FALSE(path.empty());
        return path;
    }
    /// The grid as regions of m_roi.
    void fill()
    {
        for (int i = 0; i < GRID; ++i)
            for (int j = 0; j < GRID; ++j) {
                kyRoiNode* region = m_roi->addRoiNode(PagingPoint(i * SPACING, j * SPACING, 0.0), LOAD, PURGE,
                                                      tile(i, j).c_str(), 1);
                m_regions.push_back(region);
            }
    }
    /// Waits until the loader threads have nothing left to do.
    bool settled() const
    {
        // Every loader's state has caught up with its request, its content
        // attached or gone.
        return kyTestSupport::eventually([&] {
            // The loader threads attach under the edit hold.
            kyNodeLock::waitLockRender();
            struct Release
            {
                ~Release() { kyNodeLock::unLock(); }
            } release;
            for (kyRoiNode* region : m_regions) {
                kyDynamicLoader* loader = region->getLoader();
                const bool attached = loader->getNumberOfNodes() > 0;
                if (loader->isInLoadProgress() || loader->isLoaded() != (loader->getLoadState() != 0) ||
                    attached != loader->isLoaded())
                    return false;
            }
            return true;
        });
    }
    /// One render traversal under the render hold.
    void frame(const PagingPoint& eye, double time)
    {
        place(m_context.get(), eye, time);
        kyNodeLock::waitLockRender();
        m_walk.traverse(m_roi.get(), m_context.get());
        kyNodeLock::unLock();
    }

    kyTempDirectory m_folder;
    kyRefPointer<kyRoi> m_roi{new kyRoi};
    kyRefPointer<kyContext> m_context{new kyContext};
    std::vector<kyRoiNode*> m_regions;
    Walk m_walk;
    /// Last, so that the threads stop before the regions and tiles go.
    kyRoiTest::LoaderThreads m_threads;
};

TEST_F(RoiPagingTest, FlightPagesTilesInAndOutAndHoldsOnlyThoseNearThePath)
{
    fill();
    m_roi->setPurgeDelayTime(0.5);
    unsigned int loads = 0;
    unsigned int mostLoaded = 0;
    std::vector<bool> wasLoaded(m_regions.size(), false);
    // Diagonally across the grid, one check per frame (0.35 s apart).
    for (int step = 0; step <= 80; ++step) {
        const PagingPoint eye(step * 2.0, 20.0 + step * 1.5, 0.0);
        frame(eye, 1.0 + 0.35 * step);
        ASSERT_TRUE(settled()) << "step " << step;
        unsigned int loaded = 0;
        for (size_t k = 0; k < m_regions.size(); ++k) {
            kyRoiNode* region = m_regions[k];
            const PagingPoint& p = region->getPosition();
            const double d = std::sqrt((p.x - eye.x) * (p.x - eye.x) + (p.y - eye.y) * (p.y - eye.y));
            kyNodeLock::waitLockRender();
            const bool isLoaded = region->getLoader()->isLoaded();
            const unsigned int attached = region->getLoader()->getNumberOfNodes();
            kyNodeLock::unLock();
            if (isLoaded) {
                ++loaded;
                // Within the purge distance, or left at most two checks ago.
                EXPECT_LE(d, PURGE + 2 * 2.5) << "step " << step << " region " << k;
                EXPECT_EQ(attached, 1u);
            }
            if (d <= LOAD) {
                EXPECT_TRUE(isLoaded) << "step " << step << " region " << k;
            }
            if (isLoaded && !wasLoaded[k])
                ++loads;
            wasLoaded[k] = isLoaded;
        }
        mostLoaded = std::max(mostLoaded, loaded);
    }
    // Tiles along the whole path were paged in, never more than a few
    // dozen at once out of 256.
    EXPECT_GT(loads, 40u);
    EXPECT_LE(mostLoaded, 32u);
    EXPECT_GT(m_roi->getNumberOfInactiveRoiNodes(), 200u);
}

/// Loader threads, a render thread moving the eye and the application
/// thread adding and removing regions under the edit hold: what a race
/// detector checks.
TEST_F(RoiPagingTest, LoaderRenderAndApplicationThreadsTogether)
{
    const std::string a = tile(0, 0);
    const std::string b = tile(0, 1);
    for (int i = 0; i < 20; ++i)
        m_roi->addRoiNode(PagingPoint(i * 5.0, 0.0, 0.0), 8.0, 12.0, (i % 2 ? a : b).c_str(), 1);
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::thread render([&] {
        kyRefPointer<kyContext> context(new kyContext);
        Walk walk;
        double time = 1.0;
        while (!done) {
            const double x = std::fmod(time * 10.0, 100.0);
            place(context.get(), PagingPoint(x, 0.0, 0.0), time);
            kyNodeLock::waitLockRender();
            walk.traverse(m_roi.get(), context.get());
            kyNodeLock::unLock();
            time += 0.31;
            ++frames;
        }
    });
    for (int round = 0; round < 100; ++round) {
        const PagingPoint at(round * 1.0, 1.0, 0.0);
        kyNodeLock::waitLockEdit();
        m_roi->addRoiNode(at, 6.0, 9.0, a.c_str(), 1);
        kyNodeLock::unLock();
        if (round % 3 == 0) {
            kyNodeLock::waitLockEdit();
            m_roi->removeRoiNode(PagingPoint((round - 3) * 1.0, 1.0, 0.0), "");
            kyNodeLock::unLock();
        }
        m_roi->getClosestRoiNode(at);
    }
    EXPECT_TRUE(kyTestSupport::eventually([&] { return frames.load() > 50; }));
    done = true;
    render.join();
    kyDynamicLoaderManager::stopManager(0, true);
    for (unsigned int i = 0; i < m_roi->getNumberOfNodes(); ++i) {
        auto* region = static_cast<kyRoiNode*>(m_roi->getNode(i));
        EXPECT_NE(region->getLoader()->getDynamicLoadingState(), KY_DYNAMIC_LOADING);
    }
}

} // namespace
