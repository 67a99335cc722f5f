/*
 * Checks how loads in progress steer level of detail. Loader states reach a group or region
 * through onDynamicLoadState, which passes the start and end of loads on to a shared counter. The
 * counter turns them into a mask, the group sets that mask in the context for its own subtree
 * during a traversal, and a LOD below it picks its level by it. The first tests drive the counters
 * and groups by hand, a later one uses real loader threads and tiles, and the last reads the debug
 * text.
 */
#include "kyLoadDependancyGroup.h"

#include "kyContext.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyLod.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kyRoiGenericDependancyCounter.h"
#include "kyRoiNode.h"
#include "kyRoiQuadDependancyCounter.h"
#include "kyRoiTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kyRoiTest::Walk;

/// The kyd format and the loader threads, for the whole run.
class RoiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { kyInitializeDbManagers(); }
    void TearDown() override
    {
        // The loader threads stop first, so that no load is still running when the database
        // managers go away.
        kyDynamicLoaderManager::shutDown();
        kyUninitializeDbManagers();
    }
};
// Initialising this constant registers the environment before main runs. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const ::testing::Environment* const s_roiEnvironment = ::testing::AddGlobalTestEnvironment(new RoiEnvironment);

TEST(kyRoiGenericDependancyCounter, CountsDependantsNeverBelowZeroAndForcedMaskStepsDown)
{
    kyRefPointer<kyRoiGenericDependancyCounter> counter(new kyRoiGenericDependancyCounter);
    counter->setDependancy(true);
    counter->setDependancy(true);
    EXPECT_EQ(counter->getDependancyMask(), 2u);
    // Three releases against two dependants: the count goes 2, 1, 0 and stays at 0, where an
    // unsigned value would otherwise wrap to a huge mask.
    for (int i = 0; i < 3; ++i)
        counter->setDependancy(false);
    EXPECT_EQ(counter->getDependancyMask(), 0u);
    counter->setDependancy(true);
    // One dependant is counted here, yet the mask reads the forced 8 and then follows it down to
    // 1. Once the forced value reaches 0, the remaining 1 comes from the dependant.
    counter->forceDependancy(8);
    for (unsigned int step = 8; step > 0; --step) {
        EXPECT_EQ(counter->getDependancyMask(), step);
        counter->decreaseForceDependancy();
    }
    EXPECT_EQ(counter->getDependancyMask(), 1u);
    // The forced value is already 0, so one more step has to leave it there.
    counter->decreaseForceDependancy();
    EXPECT_EQ(counter->getForcedMask(), 0u);
}

TEST(kyRoiQuadDependancyCounter, OneBitPerChildLoaderInLoadProgress)
{
    kyRefPointer<kyRoiQuadDependancyCounter> quad(new kyRoiQuadDependancyCounter);
    // A quad with no loaders reports its four children as outstanding: 1 + 2 + 4 + 8 = 15. Giving
    // each child an idle loader clears its bit.
    EXPECT_EQ(quad->getDependancyMask(), 15u);
    kyRefPointer<kyDynamicLoader> loaders[4] = {new kyDynamicLoader, new kyDynamicLoader, new kyDynamicLoader,
                                                new kyDynamicLoader};
    for (unsigned int i = 0; i < 4; ++i)
        quad->setLoader(static_cast<kyRoiQuadDependancyChild>(i), loaders[i].get());
    EXPECT_EQ(quad->getDependancyMask(), 0u);
    // Through a group, as the loaders tell it.
    kyRefPointer<kyLoadDependancyGroup> group(new kyLoadDependancyGroup);
    group->setDependacyManager(quad.get());
    // Child index 2 owns bit 1 << 2, hence the mask of 4.
    group->onDynamicLoadState(KY_DYNAMIC_QUEUED, loaders[2].get(), nullptr);
    EXPECT_EQ(quad->getDependancyMask(), 4u);
    // The quad ignores a loader that is not one of its children, but the group still counts that
    // load. It is never ended, which is why one load remains pending below although the mask is
    // back at 0.
    kyRefPointer<kyDynamicLoader> stranger(new kyDynamicLoader);
    group->onDynamicLoadState(KY_DYNAMIC_QUEUED, stranger.get(), nullptr);
    EXPECT_EQ(quad->getDependancyMask(), 4u);
    group->onDynamicLoadState(KY_DYNAMIC_LOADED, loaders[2].get(), nullptr);
    EXPECT_EQ(quad->getDependancyMask(), 0u);
    EXPECT_EQ(group->getPendingCount(), 1u);
    // Neither a null loader nor an index beyond the four children may disturb the mask. Removing a
    // child's loader does not bring back the bit it started with.
    quad->setLoader(KY_ROI_QUAD_CHILD_4, nullptr);
    quad->setLoader(static_cast<kyRoiQuadDependancyChild>(9), loaders[0].get());
    EXPECT_EQ(quad->getDependancyMask(), 0u);
}

TEST(kyLoadDependancyGroup, QueuedThenLoadedLeavesCountsWhereTheyWere)
{
    kyRefPointer<kyRoiGenericDependancyCounter> counter(new kyRoiGenericDependancyCounter);
    counter->setDependancy(true);
    kyRefPointer<kyDynamicLoader> loader(new kyDynamicLoader);
    kyRefPointer<kyLoadDependancyGroup> group(new kyLoadDependancyGroup);
    kyRefPointer<kyRoiNode> region(new kyRoiNode);
    group->setDependacyManager(counter.get());
    region->setDependacyManager(counter.get());
    // The three references are the local pointer, the group and the region. Setting the same
    // manager again must not add a fourth.
    EXPECT_EQ(counter->getRef(), 3);
    group->setDependacyManager(counter.get());
    EXPECT_EQ(counter->getRef(), 3);
    // Two dependants with loads in progress count twice, two loads of one once.
    group->onDynamicLoadState(KY_DYNAMIC_QUEUED, loader.get(), nullptr);
    group->onDynamicLoadState(KY_DYNAMIC_QUEUED, loader.get(), nullptr);
    region->onDynamicLoadState(KY_DYNAMIC_QUEUED, loader.get(), nullptr);
    // One direct dependant, plus one for the group and one for the region, makes 3. The group's
    // second queued load raises only its own pending count.
    EXPECT_EQ(counter->getCounter(), 3u);
    group->onDynamicLoadState(KY_DYNAMIC_LOADED, loader.get(), nullptr);
    // The group has two loads pending, so it takes two ending states to release its single count.
    // A load given up before it finished ends one just as a completed load does.
    group->onDynamicLoadState(KY_DYNAMIC_UNLOAD_NOT_LOADED, loader.get(), nullptr);
    region->onDynamicLoadState(KY_DYNAMIC_LOADED, loader.get(), nullptr);
    // Ends without a pending load and states other than 1, 2, 3 are ignored.
    group->onDynamicLoadState(KY_DYNAMIC_LOADED, loader.get(), nullptr);
    group->onDynamicLoadState(KY_DYNAMIC_LOADING, loader.get(), nullptr);
    group->onDynamicLoadState(KY_DYNAMIC_LOAD_FAILED, loader.get(), nullptr);
    EXPECT_EQ(group->getPendingCount(), 0u);
    EXPECT_EQ(region->getPendingCount(), 0u);
    EXPECT_EQ(counter->getCounter(), 1u);
}

/// The force-LOD mask each named node sees when the walk enters it.
class MaskWalk : public Walk
{
public:
    void preTraverseAction(kyNode* node, kyContext* context) override
    {
        // The mask is read after the base call so that a group shows the value it sets itself:
        // outer records 3, not the 64 the context came in with.
        kyTraverseAction::preTraverseAction(node, context);
        if (!node->getName().isEmpty())
            m_seen.push_back(std::string(node->getName().getString()) + "=" +
                             std::to_string(context->getForceLodMask()));
    }
    std::vector<std::string> m_seen;
};

TEST(kyLoadDependancyGroup, NestedMasksHoldInsideTheirOwnSubtreesOnly)
{
    kyRefPointer<kyRoiGenericDependancyCounter> outerCounter(new kyRoiGenericDependancyCounter);
    outerCounter->forceDependancy(3);
    kyRefPointer<kyRoiGenericDependancyCounter> innerCounter(new kyRoiGenericDependancyCounter);
    innerCounter->forceDependancy(12);
    kyRefPointer<kyLoadDependancyGroup> outer(new kyLoadDependancyGroup("outer"));
    outer->setDependacyManager(outerCounter.get());
    // Raw pointers are enough below the root, since each node is held by its parent once added,
    // and outer keeps the whole tree alive.
    kyLoadDependancyGroup* inner = new kyLoadDependancyGroup("inner");
    inner->setDependacyManager(innerCounter.get());
    kyLoadDependancyGroup* none = new kyLoadDependancyGroup("none");
    kyRoiNode* region = new kyRoiNode("region");
    inner->addNode(new kyNode("a"));
    outer->addNode(inner);
    outer->addNode(new kyNode("b"));
    outer->addNode(none);
    none->addNode(new kyNode("c"));
    none->addNode(region);
    region->addNode(new kyNode("d"));
    outer->addNode(new kyNode("e"));
    kyRefPointer<kyContext> context(new kyContext);
    // A starting value that no counter uses shows whether the walk restores the caller's mask.
    context->setForceLodMask(64);
    MaskWalk walk;
    walk.traverse(outer.get(), context.get());
    // b and e return to 3 after inner and none are left, so each group undoes its own mask. A
    // group without a manager sets 0 rather than inheriting 3, and c, region and d see that 0.
    const std::vector<std::string> expected = {"outer=3", "inner=12", "a=12", "b=3", "none=0",
                                               "c=0",     "region=0", "d=0",  "e=3"};
    EXPECT_EQ(walk.m_seen, expected);
    EXPECT_EQ(context->getForceLodMask(), 64u);
    EXPECT_TRUE(context->getForceLodMaskStack().isEmpty());

    // A pop without its push warns and leaves no mask.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    outer->postTraverseAction(&walk, context.get());
    EXPECT_EQ(context->getForceLodMask(), 0u);
    EXPECT_EQ(capture.linesWith("kyQueue:pop out of data").size(), 1u);
}

/// Loader threads and kyd tiles of the database library.
class DependancyLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With the manager stopped, requested loads stay queued until a test starts it, so the
        // state in between can be checked without a race.
        kyDynamicLoaderManager::stopManager(0, true);
        kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    }
    // Also covers a test that leaves early on a failed ASSERT. The fixture's folder is destroyed
    // only after this, so the tiles outlive the threads reading them.
    void TearDown() override { kyDynamicLoaderManager::stopManager(0, true); }
    // Saves a tile holding one group of the given name and returns its path. That name is what a
    // walk later records beneath the loader. A failed save is reported, but the path is still
    // returned.
    std::string tile(const std::string& name)
    {
        const std::string path = m_folder / (name + ".kyd");
        kyRefPointer<kyGroup> group(new kyGroup(name.c_str()));
        EXPECT_TRUE(kyDbManager::saveDB(group.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        return path;
    }
    kyTempDirectory m_folder;
};

TEST_F(DependancyLoadTest, LodShowsItsCoarseChildUntilTheFourQuadChildrenHaveLoaded)
{
    kyRefPointer<kyRoiQuadDependancyCounter> quad(new kyRoiQuadDependancyCounter);
    kyRefPointer<kyLoadDependancyGroup> group(new kyLoadDependancyGroup("group"));
    group->setDependacyManager(quad.get());
    kyLod* lod = new kyLod("lod");
    lod->useLevels(1);
    // Level 0 is the first child, coarse, with a range starting at 10; level 1 is fine, from 0 to
    // 10. The walks below fall within the fine range, so coarse can only appear because mask 15
    // forces level 0 on regardless of range and turns level 1 off.
    lod->setLOD(0, 1, 10.0f, 1e6f, 0.0f, 0.0f);
    lod->useForceEnableMask(0, 15);
    lod->setForceEnableType(0, KY_LOD_FORCE_IGNORE_BOTH);
    lod->setLOD(1, 1, 0.0f, 10.0f, 0.0f, 0.0f);
    lod->useForceDisableMask(1, 15);
    lod->addNode(new kyNode("coarse"));
    kyGroup* fine = new kyGroup("fine");
    lod->addNode(fine);
    group->addNode(lod);
    std::vector<kyDynamicLoader*> loaders;
    for (unsigned int i = 0; i < 4; ++i) {
        kyDynamicLoader* loader = new kyDynamicLoader(("q" + std::to_string(i)).c_str());
        loader->setNodeURL(tile("t" + std::to_string(i)).c_str());
        fine->addNode(loader);
        // Both links are needed: the subscription brings the loader's states to the group, and
        // setLoader tells the quad which bit that loader stands for.
        loader->addSubscriber(group.get());
        quad->setLoader(static_cast<kyRoiQuadDependancyChild>(i), loader);
        loaders.push_back(loader);
    }
    EXPECT_EQ(quad->getDependancyMask(), 0u);
    // The manager is not running, so the four requests stay in progress and the mask holds at 15
    // throughout the first walk.
    for (kyDynamicLoader* loader : loaders)
        loader->setLoadState(1);
    EXPECT_EQ(quad->getDependancyMask(), 15u);
    kyRefPointer<kyContext> context(new kyContext);
    Walk walk;
    walk.m_record = true;
    walk.traverse(group.get(), context.get());
    EXPECT_EQ(walk.m_entered, (std::vector<std::string>{"group", "lod", "coarse"}));

    kyDynamicLoaderManager::startManager(0, true);
    // Loading happens on another thread, so the mask is polled. On a timeout the test ends here
    // instead of walking a half-loaded tree.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return quad->getDependancyMask() == 0; }));
    EXPECT_EQ(group->getPendingCount(), 0u);
    // The same walk object is reused, and its earlier entries would otherwise precede the new
    // ones.
    walk.m_entered.clear();
    walk.traverse(group.get(), context.get());
    EXPECT_EQ(walk.m_entered, (std::vector<std::string>{"group", "lod", "fine", "q0", "t0", "q1", "t1", "q2", "t2",
                                                        "q3", "t3"}));
    // Stops the threads while the local nodes and the quad still exist; they are destroyed before
    // TearDown runs.
    kyDynamicLoaderManager::stopManager(0, true);
}

} // namespace

namespace {

TEST(kyRoiDebugOutput, RegionSetAndGroupLinesWithTheirMasks)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyRoiNode> region(new kyRoiNode("r"));
    region->setRoiPosition(kyVec3_<double>(1, 2, 3), 0);
    region->setLoadDistance(10.0);
    // The node's reference is the only one to this counter, so the node keeps it alive.
    region->setDependacyManager(new kyRoiGenericDependancyCounter);
    region->debugOutput("A", "B", 2);
    kyRefPointer<kyRoi> roi(new kyRoi("s"));
    roi->setPosition(kyVec3_<double>(1.5, 0, -2));
    roi->debugOutput("A", "B", 2);
    kyRefPointer<kyLoadDependancyGroup> group(new kyLoadDependancyGroup("g"));
    group->debugOutput("A", "B", 2);
    // Only one mask line so far: the group has no manager yet and writes none.
    EXPECT_EQ(capture.linesWith("ABDependancy Mask:").size(), 1u);
    // The number formats tell the two positions apart: the region pads to ten characters with four
    // decimals, the other object prints six decimals unpadded.
    for (const char* line : {"ABOrigoAtRoiNodePosition:no", "ABRoiTranslation:yes", "ABLoadDistance:   10.0000",
                             "ABPosition:(    1.0000,    2.0000,    3.0000)", "ABCullRadius:    0.0000",
                             "ABPosition:(1.500000,0.000000,-2.000000)"})
        EXPECT_EQ(capture.linesWith(line).size(), 1u) << line;
    group->setDependacyManager(new kyRoiGenericDependancyCounter);
    group->debugOutput("A", "B", 2);
    group->debugOutput("A", "B", 1);
    // The capture still holds the region's line, and the group adds one at level 2. Its level 1
    // output has no mask line, so the total is 2.
    EXPECT_EQ(capture.linesWith("ABDependancy Mask:0").size(), 2u);
}

} // namespace
