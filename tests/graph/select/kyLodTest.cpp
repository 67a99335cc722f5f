/*
 * Checks which children a level-of-detail node lets a traversal enter. The node compares the
 * squared eye distance with near and far limits that overlap and fade distances can move, and a
 * force mask or the context's LOD factor can change the outcome. Fixed cases pin down the single
 * rules, mostly through a helper that builds a fresh context for a distance and returns the leaves
 * entered. A randomised test then compares the node with a separate calculation of the same
 * decision. The remaining tests cover intersection masks, nesting, the visibility extent and the
 * binary record.
 */
#include "kyByteTestSupport.h"
#include "kyContext.h"
#include "kyIntersector.h"
#include "kyIntersectorAction.h"
#include "kyLod.h"
#include "kyLodForceAction.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTestSupport.h"

#include "kySelectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

namespace {

using kySelectTest::Entered;

/// A context whose eye sees the LOD centre at distance d (straight ahead).
kyRefPointer<kyContext> lodContextAt(float d)
{
    kyRefPointer<kyContext> context(new kyContext);
    context->getModelView().makeIdentity();
    // Element 14 is the z translation of a column-major matrix. The eye looks down negative z, so
    // a centre at the origin ends up d units straight ahead.
    context->getModelView()[14] = -d;
    return context;
}

/// The leaves a transform traversal of lod enters with the eye at d.
Entered lodEntered(kyLod* lod, float d, Entered& journal, bool render = false, unsigned int forceMask = 0,
                   float lodFactor = 1.0f)
{
    // A new context for each call keeps the factor, mask and stacks of one distance from reaching
    // the next. Factor and mask have to be in place before the walk, which reads them.
    kyRefPointer<kyContext> context = lodContextAt(d);
    kyLod::setLodFactor(context.get(), lodFactor);
    kyLod::setForceLodMask(context.get(), forceMask);
    kySelectTest::Walk walk(true, render);
    return kySelectTest::enter(lod, context.get(), walk, journal);
}

TEST(kyLod, FarTestIsAtOrBeyondTheFarDistance)
{
    Entered journal;
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    kySelectTest::addLeaves(lod.get(), 1, journal);
    lod->setLOD(0, 1, 0, 100, 0, 0);
    // Limits are compared squared: 99.9 gives 9980.01, still below 10000, while 100 gives exactly
    // 10000 and already counts as beyond.
    EXPECT_EQ(lodEntered(lod.get(), 99.9f, journal), Entered{"0"});
    EXPECT_TRUE(lodEntered(lod.get(), 100.0f, journal).empty());
}

/// Notes the transparency and stage of the state current when it is entered.
class FadeProbe : public kyNode
{
public:
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        ++entered;
        kyState* state = kyState::getCurrentState(context);
        // Without a current state the probe reports opaque and stage -1, the same values its
        // fields start with.
        transparency = state ? state->getTransparency() : 1.0f;
        stage = state ? state->getActionStage() : -1;
        stageOn = state && state->getMode(KY_STATE_ACTION_STAGE) == KY_STATE_ON;
    }
    // Tells a child that was never entered from one entered with an opaque state, since
    // transparency reads 1 in both cases.
    int entered = 0;
    float transparency = 1.0f;
    kyActionStage stage = -1;
    bool stageOn = false;
};

TEST(kyLod, NearFadeDrawsTheChildTransparentInTheTransparencyStage)
{
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    FadeProbe* probe = new FadeProbe;
    lod->addNode(probe);
    // The far fade of -1 takes over the near fade, so getLOD reports 5 for it. The level keeps the
    // fade squared, hence 25 below.
    lod->setLOD(0, 1, 10, 100, 5, -1);
    float farFade = 0;
    lod->getLOD(0, nullptr, nullptr, nullptr, nullptr, &farFade);
    EXPECT_FLOAT_EQ(farFade, 5.0f);
    EXPECT_FLOAT_EQ(lod->getLevels()[0].getFarFadeDistance(), 25.0f);
    EXPECT_EQ(lod->isFading(), 1);

    // The near fade reaches from 10 down to 5. At 4.9 the child is hidden, while 5.0 lies exactly
    // on the edge and still enters, because the near test refuses only smaller distances.
    for (const float d : {4.9f, 5.0f, 7.5f}) {
        probe->entered = 0;
        kyRefPointer<kyContext> context = lodContextAt(d);
        kySelectTest::Walk walk(true, true);
        walk.traverse(lod.get(), context.get());
        if (d < 5.0f) {
            EXPECT_EQ(probe->entered, 0) << d;
            continue;
        }
        EXPECT_EQ(probe->entered, 1) << d;
        if (d == 7.5f) {
            // The fade is linear in squared distance, from 25 at 5 units to 100 at 10 units, a
            // band of 75. At 7.5 units the square is 56.25, which gives 1 - 43.75 / 75, about
            // 0.417.
            EXPECT_NEAR(probe->transparency, 1.0f - (100.0f - 56.25f) / 75.0f, 1e-5f);
            EXPECT_EQ(probe->stage, 13);
            EXPECT_TRUE(probe->stageOn);
        }
        // The traversal leaves the state stack as it found it.
        EXPECT_EQ(context->getStateStack().getSize(), 0u);
        EXPECT_EQ(context->getLodIndex(), 0u);
        EXPECT_TRUE(context->getLodDistanceStack().isEmpty());
    }
}

TEST(kyLod, LodFactorScalesEveryDistance)
{
    Entered journal;
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    kySelectTest::addLeaves(lod.get(), 1, journal);
    lod->setLOD(0, 1, 0, 100, 0, 0);
    // A factor of 2 halves the distance used: 150 counts as 75 and lies inside the limit of 100,
    // while 201 counts as 100.5 and lies outside.
    EXPECT_EQ(lodEntered(lod.get(), 150.0f, journal, false, 0, 2.0f), Entered{"0"});
    EXPECT_TRUE(lodEntered(lod.get(), 201.0f, journal, false, 0, 2.0f).empty());
    // A factor of 0 or below changes nothing.
    kyRefPointer<kyContext> context(new kyContext);
    kyLod::setLodFactor(context.get(), -1.0f);
    EXPECT_FLOAT_EQ(context->getInverseLodFactor(), 1.0f);
}

TEST(kyLod, GenericLodDecidesWithLevelZeroForAllChildren)
{
    Entered journal;
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    kySelectTest::addLeaves(lod.get(), 3, journal);
    // Gives child 2 a reach of just 1 unit. That child still appears at distance 5 below, which
    // shows that its own level no longer has a say once the generic level is set.
    lod->setLOD(2, 1, 0, 1, 0, 0);
    lod->setGenericLOD(1, 0, 10, 0, 0);
    EXPECT_EQ(lod->getLevels().getSize(), 1u);
    EXPECT_FALSE(lod->isChildOrderDependant());
    EXPECT_EQ(lodEntered(lod.get(), 5.0f, journal), (Entered{"0", "1", "2"}));
    EXPECT_TRUE(lodEntered(lod.get(), 20.0f, journal).empty());
}

struct ForceCase : kyTestSupport::NamedRow
{
    // A mask takes effect only through a bit it shares with the context's force mask. With a force
    // mask of 1, a value of 2 matches nothing and the band alone decides.
    unsigned int enableMask, disableMask;
    // Says what a matching enable mask skips: 2 admits the child at any distance, 0 drops the near
    // test and other values drop the far test. With the band 50 to 100, type 0 shows the child at
    // 10 but hides it at 200, and type 7 does the reverse.
    kyLodForceEnableType type;
    float distance;
    bool entered;
};

// The level's band is 50 to 100; the force mask is 1.
const ForceCase kForceCases[] = {
    {{"DisableHidesInsideTheBand"}, 0, 1, 2, 75, false},
    {{"EnableTypeTwoShowsFarAway"}, 1, 0, 2, 1000, true},
    {{"EnableTypeTwoShowsNear"}, 1, 0, 2, 1, true},
    {{"EnableTypeZeroSkipsTheNearTest"}, 1, 0, 0, 10, true},
    {{"EnableTypeZeroKeepsTheFarTest"}, 1, 0, 0, 200, false},
    {{"EnableOtherTypeSkipsTheFarTest"}, 1, 0, 7, 200, true},
    {{"EnableOtherTypeKeepsTheNearTest"}, 1, 0, 7, 10, false},
    {{"EnableThenDisableHides"}, 1, 1, 0, 75, false},
    {{"UnmatchedMasksFollowTheBand"}, 2, 2, 2, 75, true},
};

// Holds no state of its own; it gives the parameterised test a suite to which the rows can be
// attached.
class kyLodForce : public ::testing::TestWithParam<ForceCase>
{
};

TEST_P(kyLodForce, ForceMaskOverridesTheBand)
{
    const ForceCase& c = GetParam();
    Entered journal;
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    kySelectTest::addLeaves(lod.get(), 1, journal);
    lod->setLOD(0, 1, 50, 100, 0, 0);
    lod->useForceEnableMask(0, c.enableMask);
    lod->useForceDisableMask(0, c.disableMask);
    lod->setForceEnableType(0, c.type);
    EXPECT_EQ(!lodEntered(lod.get(), c.distance, journal, false, 1).empty(), c.entered);
}

INSTANTIATE_TEST_SUITE_P(Masks, kyLodForce, ::testing::ValuesIn(kForceCases), kyTestSupport::RowName());

TEST(kyLod, GetLodPastTheArrayGrowsItWithDefaultLevels)
{
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    unsigned char enabled = 0;
    float nearDistance = -1, farDistance = 0;
    // This query also changes the node: asking an empty array for level 3 creates levels 0 to 3.
    // Outputs passed as null are left out. The variables start at values other than the defaults,
    // so the checks prove that they were written.
    lod->getLOD(3, &enabled, &nearDistance, &farDistance, nullptr, nullptr);
    EXPECT_EQ(lod->getLevels().getSize(), 4u);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(nearDistance, 0.0f);
    // The square of this distance, about 3.4e38, is close to the largest finite float, so the
    // default level reaches as far as squared distances can go.
    EXPECT_FLOAT_EQ(farDistance, 1.8446743e19f);
}

TEST(kyLod, IntersectionsIgnoreLevelsOnlyWhenBothMasksDropTheBit)
{
    Entered journal;
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    kySelectTest::addLeaves(lod.get(), 2, journal);
    // Level 0 is disabled and level 1 ends at 1 unit, so with the eye at 50 both children are
    // refused for as long as the levels count.
    lod->setLOD(0, 0, 0, 1, 0, 0);
    lod->setLOD(1, 1, 0, 1, 0, 0);
    kyRefPointer<kyIntersector> intersector(new kyIntersector("i"));
    kyIntersectorAction action(intersector.get());
    kyRefPointer<kyContext> context = lodContextAt(50.0f);
    // isTraversable is called directly here, outside a traversal of the node, so the test supplies
    // the squared distance itself: 50 * 50.
    context->setLodDistance(2500.0f);
    auto decisions = [&] {
        return std::vector<bool>{lod->isTraversable(&action, lod->getNode(0), 0, context.get()),
                                 lod->isTraversable(&action, lod->getNode(1), 1, context.get())};
    };
    EXPECT_EQ(decisions(), (std::vector<bool>{false, false}));
    // Clearing the bit on the node alone changes nothing. Once the intersector's mask lacks it
    // too, even the disabled level lets its child through.
    lod->setIntersectMask(~kyLod::INTERSECT_FOLLOWS_LEVELS);
    EXPECT_EQ(decisions(), (std::vector<bool>{false, false}));
    intersector->setIntersectMask(~kyLod::INTERSECT_FOLLOWS_LEVELS);
    EXPECT_EQ(decisions(), (std::vector<bool>{true, true}));
    lod->setIntersectMask(0xFFFFFFFFu);
    EXPECT_EQ(decisions(), (std::vector<bool>{false, false}));
}

/// The test's own reading of the decision steps, in single precision.
bool lodOracle(const kyLodLevel& l, float D, unsigned int M, float k, float G)
{
    // Comes before the masks, so a force-enable cannot bring back a disabled level.
    if (!l.getEnabled())
        return false;
    bool skipNear = false, skipFar = false;
    if (M) {
        if (M & l.getEnableMask()) {
            // Returns before the disable mask is looked at, so type 2 wins over a matching
            // disable. With the other types a matching disable still hides the child.
            if (l.getForceEnableType() == 2)
                return true;
            (l.getForceEnableType() == 0 ? skipNear : skipFar) = true;
        }
        if (M & l.getDisableMask())
            return false;
    }
    // The limits are squared distances, so the overlap scale is squared as well. With k = 1 and an
    // overlap of 0.5, a near limit of 100 (10 units) becomes 25 (5 units).
    const float a = 1.0f - k * l.getNearOverlapFactor();
    const float b = 1.0f + k * l.getFarOverlapFactor();
    const float nearLimit = l.getNearDistance() * (a * a);
    const float farLimit = l.getFarDistance() * (b * b);
    float nearBand = l.getNearDistanceFactor() - l.getNearFadeDistance();
    float farBand = l.getFarDistanceFactor() + l.getFarFadeDistance();
    // The context's generic fade G steps in where the level's own band is zero. The term follows
    // from (n - G)^2 = n^2 - (2nG - G^2): with n = 10 and G = 5 the band is 75 and the edge moves
    // from 100 to 25.
    if (nearBand == 0.0f && G != 0.0f)
        nearBand = 2.0f * std::sqrt(nearLimit) * G - G * G;
    // Outward the square of G is added: a far distance of 100 with G = 5 gives 10000 + 1025 =
    // 11025, the square of 105.
    if (farBand == 0.0f && G != 0.0f)
        farBand = 2.0f * std::sqrt(farLimit) * G + G * G;
    // A G larger than twice the near distance makes the band negative: n = 2 and G = 5 give 20 -
    // 25 = -5. Unclamped, that would push the near edge outward and hide more.
    nearBand = std::max(nearBand, 0.0f);
    farBand = std::max(farBand, 0.0f);
    if (!skipNear && D < nearLimit - nearBand)
        return false;
    if (!skipFar && D >= farLimit + farBand)
        return false;
    return true;
}

TEST(kyLod, RandomLevelsMasksAndDistancesDecideAsTheSteps)
{
    // A fixed seed repeats the same engine sequence on each run, so a failing round can be
    // reproduced with the same standard library.
    std::mt19937 random(64);
    std::uniform_real_distribution<float> distance(0.0f, 200.0f);
    std::uniform_real_distribution<float> overlap(-0.5f, 0.5f);
    std::uniform_int_distribution<unsigned int> bits(0, 7);
    Entered journal;
    for (int round = 0; round < 300; ++round) {
        kyRefPointer<kyLod> lod(new kyLod("lod"));
        kySelectTest::addLeaves(lod.get(), 4, journal);
        for (unsigned int i = 0; i < 4; ++i) {
            const float a = distance(random), b = distance(random);
            // Near and far are sorted so that each level has a proper band. The far fade runs from
            // -5 to 20, so negative values occur as well.
            lod->setLOD(i, bits(random) != 0, std::min(a, b), std::max(a, b), distance(random) / 8,
                        distance(random) / 8 - 5);
            lod->setNearOverlapFactor(i, overlap(random));
            lod->setFarOverlapFactor(i, overlap(random));
            // Enable uses bit 1 and disable bit 2, so a force mask of 0 to 3 can match neither,
            // one or both.
            lod->useForceEnableMask(i, bits(random) & 1);
            lod->useForceDisableMask(i, bits(random) & 2);
            lod->setForceEnableType(i, bits(random) % 3);
        }
        const float d = distance(random);
        const unsigned int M = bits(random) & 3;
        // Lies between 0.5 and 1.5, so it stays positive and setLodFactor accepts it.
        const float factor = 0.5f + overlap(random) + 0.5f;
        const float G = (round % 3 == 0) ? distance(random) / 20 : 0.0f;
        kyRefPointer<kyContext> context = lodContextAt(d);
        kyLod::setLodFactor(context.get(), factor);
        kyLod::setForceLodMask(context.get(), M);
        kyLod::setGenericFadeDistance(context.get(), G);
        kySelectTest::Walk walk(true, false);
        const Entered got = kySelectTest::enter(lod.get(), context.get(), walk, journal);
        // Stays in float like the oracle, since a double could land on the other side of a limit
        // when a distance falls close to it.
        const float D = (d * d) * 1.0f * context->getInverseSquaredLodFactor();
        Entered expected;
        for (unsigned int i = 0; i < 4; ++i) {
            if (lodOracle(lod->getLevels()[i], D, M, context->getInverseLodFactor(), G))
                expected.push_back(std::to_string(i));
        }
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

TEST(kyLod, NestedLodsAndForceActionsLeaveEveryStackEmpty)
{
    // outer LOD -> (force action 4) inner LOD -> probe; the probe sees mask 4
    // inside and the context is back to its start afterwards.
    kyRefPointer<kyLod> outer(new kyLod("outer"));
    kyRefPointer<kyLod> inner(new kyLod("inner"));
    Entered journal;
    kySelectTest::addLeaves(inner.get(), 2, journal);
    outer->addNode(inner.get());
    outer->setLOD(0, 1, 0, 100, 0, 0);
    inner->setLOD(0, 1, 0, 100, 0, 0);
    inner->setLOD(1, 1, 0, 100, 0, 0);
    // Level 1 refuses its child only under mask 4, while the context starts with mask 1. That leaf
    // 1 is missing from the walk shows that the force action's mask was in effect inside the inner
    // node.
    inner->useForceDisableMask(1, 4);
    kyRefPointer<kyLodForceAction> force(new kyLodForceAction("force"));
    force->setForceLodMask(4);
    force->attach(inner.get());

    kyRefPointer<kyContext> context = lodContextAt(10.0f);
    kyLod::setForceLodMask(context.get(), 1);
    kySelectTest::Walk walk(true, true);
    EXPECT_EQ(kySelectTest::enter(outer.get(), context.get(), walk, journal), Entered{"0"});
    EXPECT_EQ(context->getLodIndex(), 0u);
    EXPECT_TRUE(context->getLodDistanceStack().isEmpty());
    EXPECT_TRUE(context->getForceLodMaskStack().isEmpty());
    EXPECT_EQ(context->getForceLodMask(), 1u);
    EXPECT_EQ(context->getStateStack().getSize(), 0u);
    force->deattach(inner.get());
    EXPECT_FALSE(inner->hasActiveActions());
}

TEST(kyLod, VisibilityExtentCoversTheOuterFadeOfEveryLevel)
{
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    lod->setCenter(1, 2, 3);
    lod->setLOD(0, 1, 0, 10, 0, 0);
    lod->setLOD(1, 1, 0, 20, 0, 5);
    kyVec3 min, max;
    EXPECT_TRUE(lod->getVisibilityExtent(min, max));
    // Level 1 reaches furthest, 20 plus a fade of 5, so the box extends 25 units from the centre
    // (1, 2, 3) on each axis.
    EXPECT_FLOAT_EQ(max.x, 1.0f + 25.0f);
    EXPECT_FLOAT_EQ(min.z, 3.0f - 25.0f);
}

// --- Records ------------------------------------------------------------------------

TEST(kyLodRecord, RoundTripAndDataSize)
{
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    lod->setLOD(0, 1, 2, 30, 1, 2);
    lod->setLOD(1, 0, 30, 60, 0, 0);
    lod->useForceEnableMask(1, 0x12345678u);
    lod->setCenter(1, 2, 3);
    lod->setTranspLodStage(5);
    for (const unsigned int version : {6u, 7u}) {
        kyTestSupport::ByteStream out;
        out.setAdapterVersion(version);
        lod->write(&out);
        const kyTestSupport::Bytes bytes = out.rest();
        kyTestSupport::ByteStream sized;
        sized.setAdapterVersion(version);
        // Size and content both depend on the adapter version, so the sizing stream must carry the
        // same version as the one written to.
        EXPECT_EQ(lod->getDataSize(&sized), bytes.size());

        kyRefPointer<kyLod> read(new kyLod);
        kyTestSupport::ByteStream in(bytes);
        in.setAdapterVersion(version);
        read->read(&in);
        EXPECT_EQ(in.length(), 0u);
        ASSERT_EQ(read->getLevels().getSize(), 2u);
        EXPECT_EQ(read->useForceEnableMask(1), 0x12345678u);
        EXPECT_FLOAT_EQ(read->getLevels()[0].getFarFadeDistance(), 4.0f);
        EXPECT_EQ(read->getLevels()[1].getEnabled(), 0);
        EXPECT_FLOAT_EQ(read->getCenter().z, 3.0f);
        EXPECT_EQ(read->isFading(), 1);
        EXPECT_NE(read->getTransparencyState(), nullptr);
        // The stage is stored from version 7 on. A version 6 record leaves the reader at its
        // default of 13, not the 5 that was set.
        EXPECT_EQ(read->getTranspLodStage(), version >= 7 ? 5 : 13);
    }
}

TEST(kyLodRecord, LevelCountBeyondTheDataReadsNoLevels)
{
    kyRefPointer<kyLod> lod(new kyLod("lod"));
    kyTestSupport::ByteStream out;
    // The qualified call writes the group part alone, so the test can append a level count of its
    // own where the reader expects one.
    static_cast<kyGroup*>(lod.get())->kyGroup::write(&out);
    kyTestSupport::Bytes bytes = out.rest();
    for (unsigned char b : {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}) // 2^32 - 1 levels
        bytes.push_back(b);
    bytes.insert(bytes.end(), 60, 0);
    kyRefPointer<kyLod> read(new kyLod);
    // Gives the reader one level beforehand. It is still the only one afterwards, so a refused
    // count neither grows nor clears the array.
    read->setLOD(0, 1, 1, 2, 0, 0);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    EXPECT_EQ(read->getLevels().getSize(), 1u);
}

} // namespace
