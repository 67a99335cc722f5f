/*
 * Checks when regions of interest become children, request their content, lose it and leave again.
 * Some tests call the activation check directly on a ProbeRoi with a chosen eye, region and time;
 * the RoiWalkTest ones run whole traversals, where the ROI itself decides whether a check is due.
 * Time is a number handed in by the test, so delays of seconds need no waiting. Tests that look at
 * load requests stop the loader manager first, so that a request stays a mere load state. The
 * remaining tests cover lookup, removal, cloning, destruction and the translation given to
 * regions.
 */
#include "kyRoi.h"

#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyLod.h"
#include "kyRefPointer.h"
#include "kyRoiNode.h"
#include "kyRoiTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using kyRoiTest::ProbeRoi;
using kyRoiTest::RuleCamera;
using kyRoiTest::Walk;
using kyRoiTest::place;
typedef kyVec3_<double> RoiPoint;

// The loader's state before the first check: none at all, content attached, neither content nor
// request, or a request (load state 1) without content.
enum RoiLoaderKind { ROI_NO_LOADER, ROI_LOADED, ROI_NOT_LOADED, ROI_REQUESTED };

/// One row of the outcome table: a region at the origin (load distance 10,
/// purge distance 20 unless default) checked with the eye at x at context
/// times 10, 12 and 12.5 (the purge delay is 2 s: 12 is not past it, 12.5 is).
struct OutcomeCase : kyTestSupport::NamedRow
{
    RoiLoaderKind loader;
    // The region sits at the origin, so this is also its distance from the eye.
    double x;
    // The camera's answer for whatever sphere it is asked about, the same at the three checks.
    bool culled;
    // Leaves the distances as the constructor set them. The load distance is then the largest
    // double, so even an eye at 1e12 counts as near.
    bool defaultRegion;
    // Within this distance a culled region is treated as visible: with 6 and the eye at 5 the
    // content stays requested, with 0 it is given up after the delay.
    float cullDisable;
    // What the check returns at the three times: 1 if the region is to be a child, 0 if it is to
    // leave.
    unsigned char answers[3];
    // The loader's load state after the third check. Rows without a loader hold 0 here, which is
    // not compared.
    unsigned char requestAfter;
};

// Both limits are inclusive: 10 still loads and 20 already purges. For the loaded region at 20 the
// timer starts at 10; at 12 exactly 2 s have passed and it stays, at 12.5 it is 2.5 s, so the
// answer turns 0 and the request is withdrawn. A culled region within the load distance loses its
// request but keeps the answer 1.
const OutcomeCase kOutcomeCases[] = {
    {"NearLoadedVisibleStays", ROI_LOADED, 5.0, false, false, 0.0f, {1, 1, 1}, 1},
    {"ExactlyAtTheLoadDistanceLoads", ROI_NOT_LOADED, 10.0, false, false, 0.0f, {1, 1, 1}, 1},
    {"NearLoadedCulledUnloadsAfterTheDelayButStays", ROI_LOADED, 5.0, true, false, 0.0f, {1, 1, 1}, 0},
    {"NearCulledWithinTheCullDisableDistanceStaysLoaded", ROI_LOADED, 5.0, true, false, 6.0f, {1, 1, 1}, 1},
    {"NearNotLoadedCulledAsksForNothing", ROI_NOT_LOADED, 5.0, true, false, 0.0f, {1, 1, 1}, 0},
    {"BetweenWithARequestStays", ROI_REQUESTED, 15.0, false, false, 0.0f, {1, 1, 1}, 1},
    {"BetweenWithoutARequestLeaves", ROI_NOT_LOADED, 15.0, false, false, 0.0f, {0, 0, 0}, 0},
    {"ExactlyAtThePurgeDistanceLoadedPurgesAfterTheDelay", ROI_LOADED, 20.0, false, false, 0.0f, {1, 1, 0}, 0},
    {"BeyondThePurgeDistanceNotLoadedUnloadsAtOnce", ROI_REQUESTED, 30.0, false, false, 0.0f, {0, 0, 0}, 0},
    {"NoLoaderNear", ROI_NO_LOADER, 5.0, false, false, 0.0f, {1, 1, 1}, 0},
    {"NoLoaderBetween", ROI_NO_LOADER, 15.0, false, false, 0.0f, {0, 0, 0}, 0},
    {"NoLoaderBeyondThePurgeDistanceAfterTheDelay", ROI_NO_LOADER, 30.0, false, false, 0.0f, {1, 1, 0}, 0},
    {"DefaultRegionIsNearFarAway", ROI_NOT_LOADED, 1e12, false, true, 0.0f, {1, 1, 1}, 1},
};

class kyRoiOutcome : public ::testing::TestWithParam<OutcomeCase>
{
protected:
    // No loader thread serves the requests: only the requests are checked.
    void SetUp() override { kyDynamicLoaderManager::stopManager(0, true); }
};

TEST_P(kyRoiOutcome, ChecksAtTenTwelveAndTwelveAndAHalfSeconds)
{
    const OutcomeCase& c = GetParam();
    kyRefPointer<ProbeRoi> roi(new ProbeRoi);
    kyRefPointer<kyRoiNode> node(new kyRoiNode("r"));
    if (!c.defaultRegion) {
        node->setLoadDistance(10.0);
        node->setPurgeDistance(20.0);
    }
    node->setCullRadius(1.0f);
    node->setCullDisableDistance(c.cullDisable);
    // Clears the timer, which construction sets to the current time. The first check that finds a
    // purge condition then starts it at the context time, 10 in this table.
    node->setPurgeTimer(0.0);
    kyRefPointer<kyDynamicLoader> loader;
    if (c.loader == ROI_LOADED)
        loader = kyRoiTest::loadedLoader("l");
    else if (c.loader != ROI_NO_LOADER)
        loader = new kyDynamicLoader("l");
    if (c.loader == ROI_REQUESTED)
        loader->setLoadState(1);
    // Passes null in the rows without a loader.
    node->setLoader(loader.get());

    kyRefPointer<kyContext> context(new kyContext);
    // The camera lives on the stack and refers to the row by reference, so the context must let go
    // of it before the test returns; the last line does that.
    RuleCamera camera([&](const kyVec3&, float) { return !c.culled; });
    context->setCamera(&camera);
    const double times[3] = {10.0, 12.0, 12.5};
    // The three checks share one region and loader, so the timer and the load state left by one
    // check are the input of the next.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(roi->checkRoiNodeActivation(context.get(), RoiPoint(c.x, 0.0, 0.0), node.get(), 0, times[i]),
                  c.answers[i])
            << "check at " << times[i];
    if (loader.valid()) {
        EXPECT_EQ(loader->getLoadState(), c.requestAfter);
    }
    context->setCamera(nullptr);
}

INSTANTIATE_TEST_SUITE_P(kyRoi, kyRoiOutcome, ::testing::ValuesIn(kOutcomeCases), kyTestSupport::RowName());

TEST(kyRoi, PurgeTimerRunsFromTheFirstPurgeConditionAndOnlyLoadingResetsIt)
{
    kyDynamicLoaderManager::stopManager(0, true);
    kyRefPointer<ProbeRoi> roi(new ProbeRoi);
    kyRefPointer<kyRoiNode> node(new kyRoiNode);
    node->setLoadDistance(10.0);
    node->setPurgeDistance(20.0);
    node->setPurgeTimer(0.0);
    kyRefPointer<kyContext> context(new kyContext);
    // Beyond: the timer starts; back between load and purge distance it
    // keeps running; near it is reset.
    roi->checkRoiNodeActivation(context.get(), RoiPoint(25, 0, 0), node.get(), 0, 3.0);
    EXPECT_EQ(node->getPurgeTimer(), 3.0);
    roi->checkRoiNodeActivation(context.get(), RoiPoint(15, 0, 0), node.get(), 0, 4.0);
    EXPECT_EQ(node->getPurgeTimer(), 3.0);
    // The near check needs a loader to request; with it the timer goes back to 0, where the check
    // at distance 15 had left it at 3.
    kyRefPointer<kyDynamicLoader> loader(new kyDynamicLoader);
    node->setLoader(loader.get());
    roi->checkRoiNodeActivation(context.get(), RoiPoint(5, 0, 0), node.get(), 0, 5.0);
    EXPECT_EQ(node->getPurgeTimer(), 0.0);
    // A new region's timer starts at its construction.
    kyRefPointer<kyRoiNode> fresh(new kyRoiNode);
    EXPECT_GT(fresh->getPurgeTimer(), 0.0);
    // Or at the time its maker read once for many regions.
    kyRefPointer<kyRoiNode> given(new kyRoiNode(kyString("tile"), 7.5));
    EXPECT_EQ(given->getPurgeTimer(), 7.5);
    EXPECT_EQ(given->getName(), kyString("tile"));
    EXPECT_EQ(given->getLoadDistance(), fresh->getLoadDistance());
}

/// One row of the translation table: P = (100, 200, 300), N = (110, 220, 330),
/// eye (1, 2, 3).
struct TranslationCase : kyTestSupport::NamedRow
{
    unsigned char roiTranslation;
    unsigned char origo;
    unsigned char useOnly;
    unsigned char camera;
    unsigned int depth;
    bool roiAtOrigin;
    float expected[3];
};

// P is the ROI's position, N the region's. The first row gives N - P = (10, 20, 30). Without the
// region's own translation it is -P, or eye - P = (1 - 100, 2 - 200, 3 - 300) in camera mode. With
// regions only, the result is N or P, less the eye in camera mode: 110 - 1 = 109. A ROI at the
// origin is a case of its own and gives zero, not the eye. At depth 1 camera mode is ignored, so
// the last row is N again.
const TranslationCase kTranslationCases[] = {
    {"RegionOrigin", 1, 1, 0, 0, 0, false, {10, 20, 30}},
    {"RegionOriginCameraMode", 1, 1, 0, 1, 0, false, {10, 20, 30}},
    {"RoiOrigin", 1, 0, 0, 0, 0, false, {0, 0, 0}},
    {"NoRoiTranslation", 0, 1, 0, 0, 0, false, {-100, -200, -300}},
    {"NoRoiTranslationCameraMode", 0, 0, 0, 1, 0, false, {-99, -198, -297}},
    {"NoRoiTranslationRoiAtOrigin", 0, 1, 0, 1, 0, true, {0, 0, 0}},
    {"OnlyRegionsRegionOrigin", 1, 1, 1, 0, 0, false, {110, 220, 330}},
    {"OnlyRegionsRegionOriginCameraMode", 1, 1, 1, 1, 0, false, {109, 218, 327}},
    {"OnlyRegionsRoiOrigin", 1, 0, 1, 0, 0, false, {100, 200, 300}},
    {"OnlyRegionsRoiOriginCameraMode", 1, 0, 1, 1, 0, false, {99, 198, 297}},
    {"OnlyRegionsNoRoiTranslationCameraMode", 0, 1, 1, 1, 0, false, {0, 0, 0}},
    {"InnerRoiIsNeverInCameraMode", 1, 1, 1, 1, 1, false, {110, 220, 330}},
};

class kyRoiTranslation : public ::testing::TestWithParam<TranslationCase>
{
};

TEST_P(kyRoiTranslation, RegionTranslationFollowsTheTable)
{
    const TranslationCase& c = GetParam();
    kyRefPointer<ProbeRoi> roi(new ProbeRoi);
    roi->setPosition(c.roiAtOrigin ? RoiPoint(0, 0, 0) : RoiPoint(100, 200, 300));
    roi->setUseOnlyRoiNodes(c.useOnly);
    kyRefPointer<kyRoiNode> node(new kyRoiNode);
    node->setRoiPosition(RoiPoint(110, 220, 330), c.origo);
    node->setRoiTranslation(c.roiTranslation);
    kyRefPointer<kyContext> context(new kyContext);
    context->setUseRoiPosition(c.camera);
    context->setRoiDepth(c.depth);
    roi->checkRoiNodeActivation(context.get(), RoiPoint(1, 2, 3), node.get(), 0, 1.0);
    kyVec3 t;
    node->getTranslation(t);
    // Exact comparison is fine here: the values are small whole numbers, which float represents
    // without rounding.
    EXPECT_EQ(t.x, c.expected[0]);
    EXPECT_EQ(t.y, c.expected[1]);
    EXPECT_EQ(t.z, c.expected[2]);
    EXPECT_EQ(node->getMaxScale(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(kyRoi, kyRoiTranslation, ::testing::ValuesIn(kTranslationCases), kyTestSupport::RowName());

/// Regions without loader threads: the activation moves them, nothing loads.
class RoiWalkTest : public ::testing::Test
{
protected:
    void SetUp() override { kyDynamicLoaderManager::stopManager(0, true); }
    /// One traversal with the eye at eye at time.
    void frame(const RoiPoint& eye, double time)
    {
        // The eye and time must be in the context before the traversal reads them. The entered
        // names are cleared too, so that m_entered describes this frame alone.
        place(m_context.get(), eye, time);
        m_walk.m_entered.clear();
        m_walk.traverse(m_roi.get(), m_context.get());
    }
    // 1000001 is the index that stands for a node not among the children; a real position in the
    // list differs from it.
    bool isChild(kyRoiNode* node) const { return m_roi->getNodeIndex(node) != 1000001; }

    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<kyRoi> m_roi{new kyRoi};
    Walk m_walk;
};

TEST_F(RoiWalkTest, AtRestOneCheckEveryThreeTenthsOfASecond)
{
    kyRoiNode* region = m_roi->addRoiNode(RoiPoint(0, 0, 0), 10.0, 20.0, "nowhere.kyd", 1);
    EXPECT_EQ(m_roi->getNumberOfInactiveRoiNodes(), 1u);
    // The first traversal runs a check whatever the time, and the region 1 away from the eye moves
    // from the index to the children.
    frame(RoiPoint(1, 0, 0), 5.0);
    EXPECT_TRUE(isChild(region));
    EXPECT_EQ(m_roi->getLastCheckTime(), 5.0);
    // Less than the interval has passed at these times. Even 5.3 - 5.0 comes out slightly below
    // 0.3 in doubles, so the case does not depend on how an exact tie is treated.
    for (double t : {5.1, 5.2, 5.3}) {
        frame(RoiPoint(1, 0, 0), t);
        EXPECT_EQ(m_roi->getLastCheckTime(), 5.0) << t;
    }
    frame(RoiPoint(1, 0, 0), 5.31);
    EXPECT_EQ(m_roi->getLastCheckTime(), 5.31);
    // A move beyond the minimum check distance checks at once.
    m_roi->setMinimumCheckDistance(2.0);
    frame(RoiPoint(2.5, 0, 0), 5.32);
    EXPECT_EQ(m_roi->getLastCheckTime(), 5.31);
    // Movement is measured from the eye of the last check, at x = 1, not from the last frame. 2.5
    // is 1.5 away and waits; 4 is 3 away and checks, though it is just 1.5 from the frame before.
    frame(RoiPoint(4, 0, 0), 5.33);
    EXPECT_EQ(m_roi->getLastCheckTime(), 5.33);
    // Without dynamic loading no check runs.
    m_context->setUpdateDynamicLoading(0);
    // The eye is beyond the purge distance of 20 and far more than 0.3 s have passed, yet the
    // region remains a child because nothing examines it.
    frame(RoiPoint(40, 0, 0), 9.0);
    EXPECT_EQ(m_roi->getLastCheckTime(), 5.33);
    EXPECT_TRUE(isChild(region));
}

TEST_F(RoiWalkTest, ChangedLodFactorRebuildsTheIndexAndForcesACheck)
{
    kyRoiNode* region = m_roi->addRoiNode(RoiPoint(15, 0, 0), 10.0, 40.0, "nowhere.kyd", 1);
    // At factor 1 the region is 15 away with a load distance of 10, so it stays in the index.
    frame(RoiPoint(0, 0, 0), 1.0);
    EXPECT_FALSE(isChild(region));
    frame(RoiPoint(0, 0, 0), 1.1);
    EXPECT_EQ(m_roi->getLastCheckTime(), 1.0);
    // Factor 2: 15 <= 10 * 2. The index holds the region with a load box of
    // half-extent 20 now, and the check is not left for 0.3 s.
    kyLod::setLodFactor(m_context.get(), 2.0f);
    frame(RoiPoint(0, 0, 0), 1.2);
    EXPECT_EQ(m_roi->getLastCheckTime(), 1.2);
    EXPECT_TRUE(isChild(region));
    // Back to 1: the active region goes into the index and the forced check
    // leaves it there, 15 being between load and purge distance unasked.
    kyLod::setLodFactor(m_context.get(), 1.0f);
    frame(RoiPoint(0, 0, 0), 1.25);
    EXPECT_FALSE(isChild(region));
    EXPECT_EQ(m_roi->getNumberOfInactiveRoiNodes(), 1u);
}

TEST_F(RoiWalkTest, UnusedAxisCountsNeitherInDistancesNorInTheQuery)
{
    kyRoiNode* high = m_roi->addRoiNode(RoiPoint(3, 1000, 0), 10.0, 20.0, "nowhere.kyd", 1);
    frame(RoiPoint(0, 0, 0), 1.0);
    EXPECT_FALSE(isChild(high));
    // Takes y out of the distance. The region at (3, 1000, 0) is then 3 away from the origin and
    // within its load distance of 10.
    m_roi->useDistanceValues(1, 0, 1);
    frame(RoiPoint(0, 0, 0), 2.0);
    EXPECT_TRUE(isChild(high));
    // Active, it stays while x and z are near whatever y does.
    frame(RoiPoint(0, -5000, 0), 3.0);
    EXPECT_TRUE(isChild(high));
    // 27 away in x, beyond the purge distance of 20: the timer starts at 4.0. At 6.5 it has run
    // 2.5 s, more than the delay of 2 s, and the region leaves.
    frame(RoiPoint(30, -5000, 0), 4.0);
    frame(RoiPoint(30, -5000, 0), 6.5);
    EXPECT_FALSE(isChild(high));
}

TEST_F(RoiWalkTest, RadiusStopsTheChildrenNotTheChecks)
{
    // Has the walk keep the names of the nodes it enters, which is how the test sees whether the
    // children were reached.
    m_walk.m_record = true;
    kyRoiNode* region = m_roi->addRoiNode(RoiPoint(0, 0, 0), 1000.0, 2000.0, "nowhere.kyd", 1);
    region->setName("region");
    m_roi->setPosition(RoiPoint(10, 0, 0));
    m_roi->setRadius(50.0);
    // The eye is 60 from the ROI at x = 10, outside the radius of 50, so nothing is entered. The
    // region still becomes a child, since its load distance of 1000 is checked independently. At x
    // = 55 the distance is 45 and the child is entered.
    frame(RoiPoint(70, 0, 0), 1.0);
    EXPECT_TRUE(isChild(region));
    EXPECT_TRUE(m_walk.m_entered.empty());
    frame(RoiPoint(55, 0, 0), 2.0);
    EXPECT_EQ(m_walk.m_entered, std::vector<std::string>{"region"});
    // With the ROI's own translation the distance is taken in its own frame.
    m_roi->setUseOnlyRoiNodes(0);
    frame(RoiPoint(55, 0, 0), 3.0);
    EXPECT_EQ(m_walk.m_entered, std::vector<std::string>{"region"});
    // 65 - 10 = 55 is more than 50, so the walk stops short of the children again. The depth
    // checked at the end must be back at 0 even though the traversal was cut short.
    frame(RoiPoint(65, 0, 0), 4.0);
    EXPECT_TRUE(m_walk.m_entered.empty());
    EXPECT_EQ(m_context->getRoiDepth(), 0u);
}

TEST_F(RoiWalkTest, RegionBeyondItsPurgeDistanceLeavesOnlyAfterTheDelay)
{
    kyRoiNode* region = m_roi->addRoiNode(RoiPoint(0, 0, 0), 10.0, 20.0, "nowhere.kyd", 1);
    kyRefPointer<kyDynamicLoader> loaded(kyRoiTest::loadedLoader("content"));
    // Replaces the loader that addRoiNode made by one that already has content, since no loader
    // thread will fetch any.
    region->setLoader(loaded.get());
    frame(RoiPoint(0, 0, 0), 1.0);
    EXPECT_TRUE(isChild(region));
    frame(RoiPoint(25, 0, 0), 2.0);  // the delay starts
    frame(RoiPoint(25, 0, 0), 4.0);  // exactly 2 s: not yet
    EXPECT_TRUE(isChild(region));
    EXPECT_EQ(loaded->getLoadState(), 1);
    // The next check, due 0.3 s later, finds the delay past.
    frame(RoiPoint(25, 0, 0), 4.31);
    EXPECT_FALSE(isChild(region));
    EXPECT_EQ(loaded->getLoadState(), 0);
    EXPECT_EQ(m_roi->getNumberOfInactiveRoiNodes(), 1u);
}

TEST_F(RoiWalkTest, CulledLoadedRegionIsUnloadedAfterTheDelayYetStaysAChild)
{
    kyRoiNode* region = m_roi->addRoiNode(RoiPoint(0, 0, 0), 10.0, 20.0, "nowhere.kyd", 1);
    region->setCullRadius(1.0f);
    kyRefPointer<kyDynamicLoader> loaded(kyRoiTest::loadedLoader("content"));
    region->setLoader(loaded.get());
    bool visible = true;
    // The lambda reads visible by reference, so setting the variable later changes the camera's
    // answer without a new camera.
    RuleCamera camera([&](const kyVec3&, float) { return visible; });
    m_context->setCamera(&camera);
    frame(RoiPoint(1, 0, 0), 1.0);
    visible = false;
    // Between checks the active regions are still re-examined.
    for (double t : {1.1, 2.0, 3.1, 3.2})
        frame(RoiPoint(1, 0, 0), t);
    EXPECT_TRUE(isChild(region));
    EXPECT_EQ(loaded->getLoadState(), 0);
    m_context->setCamera(nullptr);
}

TEST(kyRoi, ClosestRegionChildrenFirstAndEqualsKeepTheFirst)
{
    kyDynamicLoaderManager::stopManager(0, true);
    kyRefPointer<kyRoi> roi(new kyRoi);
    // An empty ROI has no closest region and answers null, so callers must test the result.
    EXPECT_EQ(roi->getClosestRoiNode(RoiPoint(0, 0, 0)), nullptr);
    kyRoiNode* inIndex = roi->addRoiNode(RoiPoint(5, 0, 0), 1.0, 2.0, "a.kyd", 1);
    kyRoiNode* child = roi->addRoiNode(RoiPoint(-5, 0, 0), 1.0, 2.0, "b.kyd", 1);
    roi->restoreRoiNode(child);
    // Both regions are 5 away and the child wins the tie. Half a unit to the right the distances
    // are 4.5 and 5.5, and the indexed region is closer.
    EXPECT_EQ(roi->getClosestRoiNode(RoiPoint(0, 0, 0)), child);
    EXPECT_EQ(roi->getClosestRoiNode(RoiPoint(0.5, 0, 0)), inIndex);
    // The index is searched within the best child distance only: an entry
    // farther than that never wins, the y axis counts although unused.
    roi->useDistanceValues(1, 0, 1);
    kyRoiNode* far = roi->addRoiNode(RoiPoint(0, 50, 0), 1.0, 2.0, "c.kyd", 1);
    // From (0, 40, 0) the new region is 10 away while the child is about 40.3 away, so the index
    // supplies the answer. From (-4, 0, 0) the child at distance 1 wins.
    EXPECT_EQ(roi->getClosestRoiNode(RoiPoint(0, 40, 0)), far);
    EXPECT_EQ(roi->getClosestRoiNode(RoiPoint(-4, 0, 0)), child);
}

TEST(kyRoi, RemoveMatchesExactPositionAndName)
{
    kyDynamicLoaderManager::stopManager(0, true);
    kyRefPointer<kyRoi> roi(new kyRoi);
    const RoiPoint p(0.1, 0.2, 0.3);
    kyRoiNode* a = roi->addRoiNode(p, 1.0, 2.0, "a.kyd", 1);
    // The reference held here keeps the region alive after its removal from the ROI, so that its
    // count can be read at the end.
    kyRefPointer<kyRoiNode> b(roi->addRoiNode(p, 1.0, 2.0, "b.kyd", 1));
    b->setName("b");
    roi->restoreRoiNode(a);
    ASSERT_EQ(roi->getNumberOfNodes(), 1u);
    ASSERT_EQ(roi->getNumberOfInactiveRoiNodes(), 1u);
    // The nearest double above 0.1. Positions are compared bit by bit in effect, without a
    // tolerance, so a caller must pass the very coordinates it added the region with.
    const RoiPoint nextBit(std::nextafter(0.1, 1.0), 0.2, 0.3);
    roi->removeRoiNode(nextBit, "");
    roi->removeRoiNode(p, "other");
    EXPECT_EQ(roi->getNumberOfNodes(), 1u);
    EXPECT_EQ(roi->getNumberOfInactiveRoiNodes(), 1u);
    // One call takes out one region. Two lie at this point, and the child goes while the one in
    // the index stays for the next call.
    roi->removeRoiNode(p, "");
    EXPECT_EQ(roi->getNumberOfNodes(), 0u);
    EXPECT_EQ(roi->getNumberOfInactiveRoiNodes(), 1u);
    roi->removeRoiNode(p, "b");
    EXPECT_EQ(roi->getNumberOfInactiveRoiNodes(), 0u);
    // A count of 1 shows that the ROI gave up its own reference when it removed the region.
    EXPECT_EQ(b->getRef(), 1);  // only this test's reference is left
}

TEST(kyRoi, OnlyRegionsRuleAndTheAddedRegion)
{
    kyRefPointer<kyRoi> regionsOnly(new kyRoi);
    // Negative distances are taken by magnitude: -10 is stored as 10 and -20 gives a square of
    // 400. The trailing arguments go to the region's loader, whose URL also has its backslash
    // turned into a slash.
    kyRoiNode* region = regionsOnly->addRoiNode(RoiPoint(1, 2, 3), -10.0, -20.0, "dir\\a.kyd", 0, 0x10ull, 2.0f,
                                                30.0f, 40.0f, 50.0f, 7.0);
    EXPECT_EQ(regionsOnly->getUseOnlyRoiNodes(), 1);
    EXPECT_EQ(region->getLoadDistance(), 10.0);
    EXPECT_EQ(region->getPurgeDistanceSquared(), 400.0);
    EXPECT_EQ(region->getOrigoAtRoiNodePosition(), 0);
    kyDynamicLoader* loader = region->getLoader();
    ASSERT_NE(loader, nullptr);
    // The loader is the region's first child as well as its registered loader, so the traversal
    // reaches the content through it.
    EXPECT_EQ(region->getNode(0), loader);
    EXPECT_EQ(std::string(loader->getNodeURL().getString()), "dir/a.kyd");
    EXPECT_EQ(loader->getLoadFlags(), 0x10ull);
    EXPECT_EQ(loader->getScale(), 2.0f);
    EXPECT_EQ(loader->getRoll(), 50.0f);
    EXPECT_EQ(loader->getLoadPriority(), 7.0);
    EXPECT_EQ(loader->getLoadState(), 0);

    kyRefPointer<kyRoi> mixed(new kyRoi);
    // A child that is not a region makes the difference: with it present, adding a region leaves
    // the only-regions rule off, whereas the ROI above, holding regions alone, has it on.
    mixed->addNode(new kyNode("plain"));
    mixed->addRoiNode(RoiPoint(1, 2, 3), 10.0, 20.0, "a.kyd", 1);
    EXPECT_EQ(mixed->getUseOnlyRoiNodes(), 0);
    EXPECT_TRUE(mixed->getForceRecursiveIncludeBoundary());
}

TEST(kyRoi, CloneHasCellsOfItsOwnWithTheSameRegions)
{
    kyDynamicLoaderManager::stopManager(0, true);
    kyRefPointer<kyRoi> roi(new kyRoi);
    kyRefPointer<kyRoiNode> region(roi->addRoiNode(RoiPoint(1, 1, 1), 1.0, 2.0, "a.kyd", 1));
    roi->setRadius(9.0);
    kyRefPointer<kyRoi> copy(static_cast<kyRoi*>(roi->clone()));
    EXPECT_EQ(copy->getNumberOfInactiveRoiNodes(), 1u);
    EXPECT_EQ(copy->getRadius(), 9.0);
    // The copy answers with the very same region object, so the regions are shared by reference
    // and a change to one shows in both ROIs.
    EXPECT_EQ(copy->getClosestRoiNode(RoiPoint(1, 1, 1)), region.get());
    // Releases the original first. The copy must still find the region, which fails if it borrowed
    // the original's cells or did not hold a reference of its own.
    roi = nullptr;
    EXPECT_EQ(copy->getClosestRoiNode(RoiPoint(1, 1, 1)), region.get());
    copy = nullptr;
    EXPECT_EQ(region->getRef(), 1);
}

// A ROI that goes withdraws the requests of its inactive regions' loaders,
// whichever cells hold them; loaders without a request are left alone.
TEST(kyRoi, GoingWithdrawsTheRequestsOfItsInactiveRegions)
{
    kyDynamicLoaderManager::stopManager(0, true);
    kyRefPointer<kyRoi> roi(new kyRoi);
    // Room for all first: a moved reference is a copy, which may clone.
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    loaders.reserve(6);
    for (int i = 0; i < 6; ++i) {
        // Small and wide regions, near and far: the index puts them into
        // different cells.
        kyRoiNode* region = roi->addRoiNode(RoiPoint(i * 1000.0, 0, -i * 7.0), i % 2 ? 5.0 : 5000.0, 6000.0,
                                            "missing.kyd", 1);
        // These references keep the loaders alive past the ROI and its regions, so that their load
        // states can be read after both are gone.
        loaders.emplace_back(region->getLoader());
    }
    ASSERT_EQ(roi->getNumberOfInactiveRoiNodes(), 6u);
    // Requests the loaders 0, 2 and 4 and leaves the others at 0, giving the destruction below
    // both kinds to deal with.
    for (int i = 0; i < 6; i += 2)
        loaders[i]->setLoadState(1);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(loaders[i]->getLoadState(), i % 2 ? 0 : 1) << i;
    // Drops the last reference, which destroys the ROI. Its regions are still inactive at that
    // moment, so the withdrawal has to reach them through the index and not through the children.
    roi = nullptr;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(loaders[i]->getLoadState(), 0) << i;
    kyDynamicLoaderManager::stopManager(0, true);
}

TEST(kyRoi, CullRadiusScaleOnlyForAContextAndNoNegativeScale)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRoi::setRoiCullRadiusScale(context.get(), 2.5f);
    // Comes after a valid value on purpose: the negative scale has to leave 2.5 in place, not
    // reset it. The call with a null context must return without touching this one.
    kyRoi::setRoiCullRadiusScale(context.get(), -1.0f);
    kyRoi::setRoiCullRadiusScale(nullptr, 3.0f);
    EXPECT_EQ(context->getRoiCullRadiusScale(), 2.5f);
}

} // namespace
