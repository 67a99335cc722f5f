/*
 * Tests how seeds and recursion values flow from control nodes through a traversal to the nodes
 * below, and that the context is as before once the walk is over. Seed controls put a seed in the
 * context, seed switches turn it into a table lookup that picks children, and recursive groups
 * re-enter themselves while the context counts the depth. Probe leaves copy the context values on
 * entry, so that the tests can compare them with formulas repeated here. Many of the recursive
 * tests share a fixture whose nodes form a reference cycle, which has to be cut before they can be
 * freed.
 */
#include "kyByteTestSupport.h"
#include "kyContext.h"
#include "kyMessage.h"
#include "kyMessageCapture.h"
#include "kyObject.h"
#include "kyRandom.h"
#include "kyRecursive.h"
#include "kyRecursiveSwitch.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kySeedControl.h"
#include "kySeedSwitch.h"
#include "kyTransform.h"

#include "kySelectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

using kySelectTest::Entered;

/// A leaf that notes the context's seed values and model-view translation
/// each time a traversal enters it.
class SeedProbe : public kyNode
{
public:
    explicit SeedProbe(const char* name = "probe") : kyNode(name) {}
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        // The five vectors grow together, so index i in each belongs to the same entry, in the
        // order the walk reaches the leaf.
        seeds.push_back(context->getSeedValue());
        paths.push_back(context->getSeedPathValue());
        depths.push_back(context->getRecursionValue());
        steps.push_back(context->getRecursionStep());
        places.push_back(context->getModelView().getTranslation());
    }
    std::vector<unsigned int> seeds;
    std::vector<unsigned int> paths;
    std::vector<float> depths;
    std::vector<float> steps;
    std::vector<kyVec3> places;
};

/// The exclusive choice of n children for S, P0 and R.
unsigned int seedExclusiveChoice(unsigned int s, unsigned int p0, float r, unsigned int n)
{
    // The product is unsigned and wraps at 32 bits before it becomes a float: s = 4000000000 gives
    // 460392448. For s = 10, p0 = 3 and r = 0 the table index is 133. n has to be at least 1.
    const float at = static_cast<float>(s * 13u + p0) + r;
    const unsigned int chosen = static_cast<unsigned int>(n * kyRandom(static_cast<unsigned int>(at)));
    // A table value of 1 would give n, one past the last child, hence the upper bound.
    return chosen < n - 1 ? chosen : n - 1;
}

/// A fresh identity context for transform walks.
kyRefPointer<kyContext> seedContext()
{
    kyRefPointer<kyContext> context(new kyContext);
    context->getModelView().makeIdentity();
    return context;
}

/// Every stack of the seeds and recursion empty and every value at its default.
void expectSeedFieldsRestored(kyContext* context, unsigned int seed = 0)
{
    EXPECT_EQ(context->getSeedValue(), seed);
    EXPECT_EQ(context->getSeedPathValue(), 0u);
    EXPECT_TRUE(context->getSeedStack().isEmpty());
    EXPECT_TRUE(context->getSeedPathStack().isEmpty());
    EXPECT_EQ(context->getRecursionValue(), 0.0f);
    EXPECT_TRUE(context->getRecursionValueStack().isEmpty());
    EXPECT_EQ(context->getRecursionStep(), 1.0f);
    EXPECT_TRUE(context->getRecursionStepStack().isEmpty());
    EXPECT_TRUE(context->getTransforms().m_matrixStack.isEmpty());
}

// --- Seed control and seed switch -------------------------------------------------

TEST(kySeedSwitch, ExclusiveEntersTheTableChoiceEveryFrame)
{
    Entered journal;
    kyRefPointer<kySeedControl> control(new kySeedControl("c"));
    control->setSeedControlType(KY_SEED_CONTROL_SEED_VALUE);
    kyRefPointer<kySeedSwitch> choice(new kySeedSwitch("s"));
    control->addNode(choice.get());
    kySelectTest::addLeaves(choice.get(), 5, journal);
    kyRefPointer<kyContext> context = seedContext();
    kySelectTest::Walk walk(true, false);
    for (unsigned int seed : {0u, 1u, 77u, 123456u, 4000000000u}) {
        control->setSeedValue(seed);
        const std::string expected = std::to_string(seedExclusiveChoice(seed, 0, 0.0f, 5));
        // Repeated frames with an unchanged seed have to enter the same child; a choice that drew
        // fresh random numbers would drift between them.
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_EQ(kySelectTest::enter(control.get(), context.get(), walk, journal), Entered{expected}) << seed;
    }
    expectSeedFieldsRestored(context.get());
}

TEST(kySeedSwitch, ProbabilitiesScaleTheTableEntry)
{
    // Child 0 probability 1, child 1 probability 0, child 2 probability 2:
    // entered when the entry is above 0.5, never, above 0.25.
    Entered journal;
    kyRefPointer<kySeedControl> control(new kySeedControl("c"));
    control->setSeedControlType(KY_SEED_CONTROL_SEED_VALUE);
    kyRefPointer<kySeedSwitch> choice(new kySeedSwitch("s"));
    choice->useExclusive(0);
    choice->setSeedProbability(1, 0.0);
    choice->setSeedProbability(2, 2.0);
    EXPECT_EQ(choice->getSeedProbability(0), 1.0);
    EXPECT_TRUE(choice->isChildOrderDependant());
    control->addNode(choice.get());
    kySelectTest::addLeaves(choice.get(), 3, journal);
    kyRefPointer<kyContext> context = seedContext();
    kySelectTest::Walk walk(true, false);
    unsigned int entered[3] = {0, 0, 0};
    for (unsigned int seed = 0; seed < 400; ++seed) {
        control->setSeedValue(seed);
        Entered expected;
        // A child is entered when its entry times its probability exceeds 0.5, so the limit is 0.5
        // / p: 0.5 for 1 and 0.25 for 2. Probability 0 has no finite limit, and 2.0 serves as one
        // that no entry gets above.
        const double limits[3] = {0.5, 2.0, 0.25};
        for (unsigned int i = 0; i < 3; ++i) {
            // The child index enters the sum, which gives siblings different table entries: seed 3
            // and child 2 look up 3 * 13 + 2 = 41.
            const float at = static_cast<float>(seed * 13u) + static_cast<float>(i);
            if (kyRandom(static_cast<unsigned int>(at)) > limits[i]) {
                expected.push_back(std::to_string(i));
                ++entered[i];
            }
        }
        EXPECT_EQ(kySelectTest::enter(control.get(), context.get(), walk, journal), expected) << seed;
    }
    EXPECT_EQ(entered[1], 0u);
    EXPECT_GT(entered[2], entered[0]);
}

TEST(kySeedControl, SeedFromWorldPositionAndValue)
{
    struct Row
    {
        const char* name;
        kySeedControlType type;
        float x;
        unsigned int expected;
    };
    const Row rows[] = {
        {"x 10.4 rounds down", KY_SEED_CONTROL_WORLD_X | KY_SEED_CONTROL_WORLD_Z, 10.4f, 10u},
        {"x 10.6 rounds up", KY_SEED_CONTROL_WORLD_X | KY_SEED_CONTROL_WORLD_Z, 10.6f, 11u},
        {"seed value alone", KY_SEED_CONTROL_SEED_VALUE, 10.6f, 999u},
        {"y scaled by 1435", KY_SEED_CONTROL_WORLD_Y, 0.0f, 2u * 1435u},
    };
    for (const Row& row : rows) {
        kyRefPointer<kyTransform> place(new kyTransform("t"));
        // y is 2 in all four rows, so the rows for X and Z also show that an axis without its flag
        // adds nothing to the seed.
        place->setTranslation(kyVec3(row.x, 2.0f, 0.0f));
        kyRefPointer<kySeedControl> control(new kySeedControl("c"));
        control->setSeedControlType(row.type);
        control->setSeedValue(999);
        SeedProbe* probe = new SeedProbe;
        control->addNode(probe);
        place->addNode(control.get());
        kyRefPointer<kyContext> context = seedContext();
        // The start value 5 tells replacing from adding: in the first row the probe has to see 10,
        // not 15, and the 5 has to be back after the walk.
        context->setSeedValue(5);
        kySelectTest::Walk walk(true, false);
        walk.traverse(place.get(), context.get());
        ASSERT_EQ(probe->seeds.size(), 1u) << row.name;
        EXPECT_EQ(probe->seeds[0], row.expected) << row.name;
        EXPECT_EQ(context->getSeedValue(), 5u) << row.name;
    }
}

TEST(kySeedControl, WorldPositionGoesThroughTheCameraInverseView)
{
    // The camera looks from x = 100: eye coordinates (−89.6, 0, 0) are world x 10.4.
    kyRefPointer<kySeedControl> control(new kySeedControl("c"));
    SeedProbe* probe = new SeedProbe;
    control->addNode(probe);
    kyRefPointer<kyContext> context = seedContext();
    context->getInverseSceneTransform()[12] = 100.0f;
    context->getModelView()[12] = -89.6f;
    kySelectTest::Walk walk(true, false);
    walk.traverse(control.get(), context.get());
    ASSERT_EQ(probe->seeds.size(), 1u);
    EXPECT_EQ(probe->seeds[0], 10u);
}

TEST(kySeedSwitch, EqualSeedValuesGiveEqualChoices)
{
    Entered first, second;
    kyRefPointer<kyContext> context = seedContext();
    kySelectTest::Walk walk(true, false);
    for (unsigned int seed = 0; seed < 50; ++seed) {
        Entered results[2];
        for (Entered& result : results) {
            kyRefPointer<kyTransform> place(new kyTransform("t"));
            // result refers to an element of results, so the address test is true in the first
            // pass alone: the two places differ by 50 in x while the seed value stays equal.
            place->setTranslation(kyVec3(&result == results ? 0.0f : 50.0f, 0.0f, 3.0f));
            kyRefPointer<kySeedControl> control(new kySeedControl("c"));
            control->setSeedControlType(KY_SEED_CONTROL_SEED_VALUE);
            control->setSeedValue(seed);
            kySeedSwitch* choice = new kySeedSwitch("s");
            kySelectTest::addLeaves(choice, 7, first);
            control->addNode(choice);
            place->addNode(control.get());
            result = kySelectTest::enter(place.get(), context.get(), walk, first);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}

TEST(kySeedSwitch, NestedSwitchDrawsWithOuterPathTimes64PlusChild)
{
    kyRefPointer<kySeedControl> control(new kySeedControl("c"));
    control->setSeedControlType(KY_SEED_CONTROL_SEED_VALUE);
    kySeedSwitch* outer = new kySeedSwitch("outer");
    control->addNode(outer);
    Entered journal;
    std::vector<kySeedSwitch*> inners;
    for (int k = 0; k < 4; ++k) {
        kySeedSwitch* inner = new kySeedSwitch("inner");
        kySelectTest::addLeaves(inner, 6, journal);
        outer->addNode(inner);
    }
    kyRefPointer<kyContext> context = seedContext();
    kySelectTest::Walk walk(true, false);
    for (unsigned int seed = 10; seed < 60; ++seed) {
        control->setSeedValue(seed);
        // The expectation follows the two draws in turn: the outer switch at path 0 gives k, then
        // the inner one draws with path k + 1. For seed 10 and k = 2 the inner table index is 10 *
        // 13 + 3 = 133.
        const unsigned int k = seedExclusiveChoice(seed, 0, 0.0f, 4);
        // The k-th child asked (counting from 1) carries 0 * 64 + k + 1.
        const unsigned int inner = seedExclusiveChoice(seed, k + 1, 0.0f, 6);
        EXPECT_EQ(kySelectTest::enter(control.get(), context.get(), walk, journal),
                  Entered{std::to_string(inner)})
            << seed;
    }
    expectSeedFieldsRestored(context.get());
}

TEST(kySeedSwitch, ExclusiveChoicesAreUniformOverPositions)
{
    // Chi-square over 5 children and 5000 seeds (distinct table entries).
    // The table is filled from the process's generator on first use, so its
    // values depend on the draws before it: 28.47, the 0.99999 quantile for
    // 4 degrees of freedom, keeps a sound table from failing by chance, and
    // each choice is also checked against the table itself.
    constexpr unsigned int children = 5;
    constexpr unsigned int draws = 5000;
    kyRefPointer<kySeedControl> control(new kySeedControl("c"));
    control->setSeedControlType(KY_SEED_CONTROL_SEED_VALUE);
    kySeedSwitch* choice = new kySeedSwitch("s");
    control->addNode(choice);
    Entered journal;
    kySelectTest::addLeaves(choice, children, journal);
    kyRefPointer<kyContext> context = seedContext();
    kySelectTest::Walk walk(true, false);
    double counts[children] = {};
    for (unsigned int seed = 0; seed < draws; ++seed) {
        control->setSeedValue(seed);
        const Entered entered = kySelectTest::enter(control.get(), context.get(), walk, journal);
        ASSERT_EQ(entered.size(), 1u);
        ASSERT_EQ(entered[0], std::to_string(seedExclusiveChoice(seed, 0, 0.0f, children))) << seed;
        counts[std::stoi(entered[0])] += 1.0;
    }
    double chi = 0.0;
    // An even spread enters each child 5000 / 5 = 1000 times; counts of 1030, 970 and three times
    // 1000 would add up to 0.9 + 0.9 = 1.8.
    const double expected = static_cast<double>(draws) / children;
    for (double count : counts)
        chi += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chi, 28.47);
}

// --- Recursive groups ------------------------------------------------------------

/// R -> T -> R with a probe below T and a max-depth node; the cycle is
/// broken when the fixture goes, so nothing leaks.
struct RecursionFixture
{
    RecursionFixture(float maxDepth, bool withTransform)
    {
        r = new kyRecursive("R");
        r->setMaxDepth(maxDepth);
        if (withTransform) {
            // Just four entries are set, so the rest, with the 1 at index 15, relies on the
            // default matrix being the identity.
            kyMatrix4 m;
            m[0] = m[5] = m[10] = 0.5f;
            m[12] = 4.0f;
            r->setTransform(m);
        }
        t = new kyGroup("T");
        probe = new SeedProbe("probe");
        maxNode = new SeedProbe("max");
        // Order matters: the probe comes before R, so it notes a level before the walk goes
        // deeper, and its lists run from the outermost level inwards.
        t->addNode(probe);
        t->addNode(r.get());
        r->addNode(t.get());
        r->setMaxDepthNode(maxNode);
    }
    // T and R hold each other by reference count, so one of the two links has to go before the
    // members release theirs.
    ~RecursionFixture() { t->removeNode(r.get()); }
    kyRefPointer<kyRecursive> r;
    kyRefPointer<kyGroup> t;
    // Plain pointers: the graph owns both probes, so they last just as long as they stay attached.
    SeedProbe* probe;
    SeedProbe* maxNode;
};

TEST(kyRecursive, DepthLimitAndMaxDepthNode)
{
    struct Row
    {
        const char* name;
        float maxDepth;
        size_t levels;
    };
    const Row rows[] = {{"max depth 0", 0.0f, 0}, {"max depth 1", 1.0f, 1}, {"max depth 3", 3.0f, 3}};
    for (const Row& row : rows) {
        RecursionFixture f(row.maxDepth, true);
        kyRefPointer<kyContext> context = seedContext();
        kySelectTest::Walk walk(true, false);
        walk.traverse(f.r.get(), context.get());
        ASSERT_EQ(f.probe->places.size(), row.levels) << row.name;
        // The max-depth node closes the chain where the limit stops it, once even when the limit
        // is 0 and no level is entered.
        EXPECT_EQ(f.maxNode->places.size(), 1u) << row.name;
        // Each level one more recursion transform: x = 4, 4 + 2, 4 + 2 + 1.
        float x = 0.0f, scale = 1.0f;
        for (size_t i = 0; i < row.levels; ++i) {
            x += 4.0f * scale;
            scale *= 0.5f;
            EXPECT_FLOAT_EQ(f.probe->places[i].x, x) << row.name << " level " << i;
            EXPECT_FLOAT_EQ(f.probe->depths[i], static_cast<float>(i + 1)) << row.name;
        }
        expectSeedFieldsRestored(context.get());
        // The record is kept in the context under the node's id and outlives the walk; a depth
        // left above 0 would count against the next walk's limit.
        EXPECT_EQ(context->getRecursionRecord(f.r->getUniqueID()).m_depth, 0.0f);
        EXPECT_TRUE(context->getRecursionRecord(f.r->getUniqueID()).m_depthStack.isEmpty());
    }
}

TEST(kyRecursive, DistanceDepthEquation)
{
    struct Row
    {
        const char* name;
        float distance;
        size_t levels;
        size_t maxNodes;
    };
    // (20, 0.01) and max depth 5: at 10 the limit is (400 - 100) * 0.01 = 3;
    // at 20 and beyond it is 0.
    const Row rows[] = {{"near", 10.0f, 3, 1}, {"at a", 20.0f, 0, 1}, {"beyond a", 30.0f, 0, 1}};
    for (const Row& row : rows) {
        RecursionFixture f(5.0f, false);
        // Setting the equation has to be enough to switch the distance limit on: otherwise the
        // near row would go down 5 levels, not 3. At distance 30 the formula gives (400 - 900) *
        // 0.01 = -5, which counts as no level.
        f.r->setDistanceDepthEquation(20.0f, 0.01f);
        kyRefPointer<kyContext> context = seedContext();
        // Without a recursion transform the model-view stays the same at each level, so the
        // distance, and with it the limit, holds for the whole descent.
        context->getModelView()[14] = -row.distance;
        kySelectTest::Walk walk(true, false);
        walk.traverse(f.r.get(), context.get());
        EXPECT_EQ(f.probe->places.size(), row.levels) << row.name;
        EXPECT_EQ(f.maxNode->places.size(), row.maxNodes) << row.name;
        EXPECT_TRUE(context->getLodDistanceStack().isEmpty());
    }
    kyRefPointer<kyRecursive> r(new kyRecursive);
    r->useDistanceDepth(true);
    EXPECT_TRUE(r->useDistanceDepth());
    r->useDistanceDepth(false);
    EXPECT_FALSE(r->useDistanceDepth());
}

TEST(kyRecursive, MaxScaleOfTheRecursionTransform)
{
    kyRefPointer<kyRecursive> r(new kyRecursive);
    kyMatrix4 half;
    half[0] = half[5] = half[10] = 0.5f;
    half[12] = 7.0f;
    r->setTransform(half);
    // The expected value is the root of the three squared 0.5 factors summed, sqrt(0.75) or about
    // 0.866, which is above the real stretch of 0.5. The translation of 7 has no part in it.
    EXPECT_FLOAT_EQ(r->getMaxScale(), 0.5f * std::sqrt(3.0f));
}

TEST(kyRecursive, RenderOnRecursionIsLeftToThePassesOfARenderAction)
{
    RecursionFixture f(2.0f, false);
    f.r->renderOnRecursion(true);
    kyRefPointer<kyContext> context = seedContext();
    kyRefPointer<kyRenderAction> render(new kyRenderAction);
    kySelectTest::Walk walk(true, false);
    EXPECT_FALSE(f.r->isTraversable(render.get(), f.t.get(), 0, context.get()));
    EXPECT_TRUE(f.r->isTraversable(&walk, f.t.get(), 0, context.get()));
    // isTraversable was called outside a walk, where no later step would undo a seed path value it
    // set, so the value is put back by hand.
    context->setSeedPathValue(0);
    // Any other traversal walks the levels as usual.
    walk.traverse(f.r.get(), context.get());
    EXPECT_EQ(f.probe->places.size(), 2u);
    expectSeedFieldsRestored(context.get());
}

TEST(kyRecursiveSwitch, LevelsSelectByRecursionValue)
{
    RecursionFixture f(4.0f, false);
    kyRecursiveSwitch* levels = new kyRecursiveSwitch("levels");
    SeedProbe* always = new SeedProbe("always");
    SeedProbe* deep = new SeedProbe("deep");
    levels->addNode(always);
    levels->addNode(deep);
    levels->setRecursiveDepth(1, true, 2, 3);
    // The switch becomes T's third child, behind the probe and R, and is thus reached while the
    // walk climbs back up.
    f.t->addNode(levels);
    kyRefPointer<kyContext> context = seedContext();
    kySelectTest::Walk walk(true, false);
    walk.traverse(f.r.get(), context.get());
    // The switch follows R in T: the deepest level reaches it first.
    EXPECT_EQ(always->depths, (std::vector<float>{4.0f, 3.0f, 2.0f, 1.0f}));
    EXPECT_EQ(deep->depths, (std::vector<float>{3.0f, 2.0f}));
    levels->useLevels(false);
    EXPECT_FALSE(levels->isChildOrderDependant());
    // The range 0 to 10 covers the four levels, so with levels off it must be the false flag that
    // shuts child 0.
    levels->setRecursiveDepth(0, false, 0, 10);
    always->depths.clear();
    walk.traverse(f.r.get(), context.get());
    EXPECT_TRUE(always->depths.empty());
    expectSeedFieldsRestored(context.get());
}

TEST(kyRecursive, TreeWalksEndOnTheCycle)
{
    RecursionFixture f(3.0f, true);
    // find twice, from the group and from inside the cycle.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f.r->find("probe", true), f.probe);
        EXPECT_EQ(f.t->find("max", true), f.maxNode);
        // A name that no node carries forces the search through the whole cycle, so a null return
        // shows that it noticed the repeat.
        EXPECT_EQ(f.r->find("nothing", true), nullptr);
    }
    EXPECT_TRUE(f.r->hasSiblingNode(f.probe));
    EXPECT_FALSE(f.r->hasSiblingNode(nullptr));
    f.r->setCopyMode(kyCopyMode(0));
    // The update pass ends and leaves the nodes clean.
    f.probe->setBoundaryCenter(kyVec3(0.0f, 0.0f, 0.0f));
    f.probe->setBoundaryRadius(1.0f);
    f.r->setDirtyNodeData(true);
    f.r->updateNodeData(true);
    EXPECT_FALSE(f.r->hasDirtyNodeData());
    EXPECT_FALSE(f.t->hasDirtyNodeData());
    // Debug output of the cycle ends with the repeat line.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    f.r->debugOutput(kyString(), kyString(), 1);
    f.r->debugOutputTraverse(kyString(), kyString(), 1);
    EXPECT_EQ(capture.linesWith("- Repeat of kyRecursive node ----------------------").size(), 1u);
}

TEST(kyRecursive, ParentWalksEndOnTheCycle)
{
    // leaf -> G -> R -> G: the first-parent chain comes back to G.
    kyRefPointer<kyRecursive> r(new kyRecursive("R"));
    kyRefPointer<kyGroup> g(new kyGroup("G"));
    kyNode* leaf = new kyNode("leaf");
    g->addNode(leaf);
    g->addNode(r.get());
    r->addNode(g.get());
    // Neither the group nor the recursive group counts as a transform here, so the walk up finds
    // none and the accumulated matrix is the identity.
    EXPECT_EQ(kyTransform::getClosestTransform(leaf), nullptr);
    EXPECT_EQ(kyTransform::getAccumTransform(leaf), kyMatrix4());
    // With a transform on the cycle its matrix counts once.
    kyRefPointer<kyTransform> t(new kyTransform("T"));
    t->setTranslation(kyVec3(1, 0, 0));
    kyNode* inner = new kyNode("inner");
    t->addNode(inner);
    t->addNode(r.get());
    // The old links to G go so that T is left as R's parent; the chain from inner then runs T -> R
    // -> T.
    r->removeNode(g.get());
    g->removeNode(r.get());
    r->addNode(t.get());
    EXPECT_EQ(kyTransform::getClosestTransform(inner), t.get());
    // Counting T on both visits would give x = 2.
    EXPECT_EQ(kyTransform::getAccumTransform(inner).getTranslation(), kyVec3(1, 0, 0));
    t->removeNode(r.get());
}

/// A node whose find waits, on the first call, until it is released.
class WaitingFind : public kyNode
{
public:
    WaitingFind() : kyNode("waiting") {}
    kyNode* find(const kyString& name, bool recursive) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The flag also marks the first call: a second search finds it set and passes without
        // waiting, which lets the main thread overtake.
        if (!m_inside) {
            m_inside = true;
            m_changed.notify_all();
            // The wait gives up the mutex while it sleeps, so waitInside and a second find can get
            // in. The predicate covers spurious wake-ups and a release that came earlier.
            m_changed.wait(lock, [this] { return m_released; });
        }
        return kyNode::find(name, recursive);
    }
    void waitInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

TEST(kyRecursive, WalksOnTwoThreadsCountApart)
{
    // One thread is inside the group's find while another searches it.
    RecursionFixture f(1.0f, false);
    WaitingFind* waiting = new WaitingFind;
    // Index 0 puts the waiting node ahead of T, so the other thread's search stops there while it
    // is still inside R.
    f.r->addNode(waiting, 0);
    std::thread other([&f] { EXPECT_EQ(f.r->find("nothing", true), nullptr); });
    waiting->waitInside();
    // If the repeat guard were shared between threads, this search would take R for already
    // visited and return null. An EXPECT lets the test go on to the join; leaving early would
    // destroy a joinable thread, which ends the process.
    EXPECT_EQ(f.r->find("max", true), f.maxNode);
    // Release comes before join, or the other thread sleeps on and the join never returns.
    waiting->release();
    other.join();
}

TEST(kyRecursive, SphereHoldsEveryLevelThroughTheTransform)
{
    // Child sphere at the origin, radius 1; the transform halves and moves by
    // 4 in x: the levels lie at 0, 4, 6, ... and the sphere must hold them.
    RecursionFixture f(3.0f, true);
    // The fixture keeps a plain pointer, so f.probe must not be used from here on.
    f.t->removeNode(f.probe);
    kyGroup* leaf = new kyGroup("leaf");
    SeedProbe* unit = new SeedProbe("unit");
    unit->setBoundaryCenter(kyVec3(0.0f, 0.0f, 0.0f));
    unit->setBoundaryRadius(1.0f);
    unit->kyBoundary::unResetBoundary();
    leaf->addNode(unit);
    f.t->addNode(leaf);
    f.r->updateNodeData(true);
    const kyVec3 c = f.r->getBoundaryCenter();
    const float radius = f.r->getBoundaryRadius();
    // Level k (k = 1..3) holds the unit sphere at x = 4 + 2 + ... scaled by 0.5^k.
    float x = 0.0f, scale = 1.0f;
    // The levels sit at x = 4, 6 and 7 with radii 0.5, 0.25 and 0.125, so together they reach from
    // 3.5 to 7.125. A sphere lies inside another when the centre distance plus its own radius does
    // not exceed the outer radius.
    for (int level = 1; level <= 3; ++level) {
        x += 4.0f * scale;
        scale *= 0.5f;
        const float d = std::fabs(x - c.x);
        EXPECT_LE(d + scale, radius * 1.0001f) << level;
    }
}

TEST(kyRecursive, ObjectStreamKeepsTheCycle)
{
    RecursionFixture f(1.0f, false);
    kyTestSupport::ByteStream out;
    EXPECT_GT(f.r->getDataSize(nullptr), 0u);
    kyObject::writeObject(f.r.get(), &out, 0, kyString(), true);
    kyTestSupport::ByteStream in(out.rest());
    kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
    ASSERT_TRUE(read.valid());
    ASSERT_TRUE(read->isOfType(kyRecursive::getClassType()));
    kyRecursive* r = static_cast<kyRecursive*>(read.get());
    // The max-depth node is stored among the children, so R has two: T first, then that node.
    ASSERT_EQ(r->getNumberOfNodes(), 2u);
    kyGroup* t = static_cast<kyGroup*>(r->getNode(0));
    ASSERT_EQ(t->getNumberOfNodes(), 2u);
    // The same pointer, not a second copy: the back reference was resolved to the object being
    // read.
    EXPECT_EQ(t->getNode(1), r);
    // The fixture cuts its own cycle alone; the one just read needs the same.
    t->removeNode(r);
    // A plain group does not take a back reference into its own subtree.
    kyRefPointer<kyGroup> loop(new kyGroup("loop"));
    kyRefPointer<kyGroup> inner(new kyGroup("inner"));
    loop->addNode(inner.get());
    inner->addNode(loop.get());
    kyTestSupport::ByteStream plainOut;
    kyObject::writeObject(loop.get(), &plainOut, 0, kyString(), true);
    inner->removeNode(loop.get());
    kyTestSupport::ByteStream plainIn(plainOut.rest());
    kyRefPointer<kyObject> plain(kyObject::readObject(&plainIn, 0, kyString(), true));
    ASSERT_TRUE(plain.valid());
    kyGroup* readInner = static_cast<kyGroup*>(static_cast<kyGroup*>(plain.get())->getNode(0));
    EXPECT_EQ(readInner->getNumberOfNodes(), 0u);
}

TEST(kyRecursive, RecordsLiveInTheStateOwner)
{
    kyRefPointer<kyContext> owner = seedContext();
    kyRefPointer<kyContext> other = seedContext();
    owner->transferStateTo(other.get());
    owner->getRecursionRecord(7).m_depth = 2.0f;
    EXPECT_EQ(other->getRecursionRecord(7).m_depth, 2.0f);
    owner->setRecursionValue(3.0f);
    owner->getSeedPathStack().push(4);
    // cleanContext has to reset the state even when a push has no matching pop, as with the path
    // value pushed above.
    owner->cleanContext();
    EXPECT_EQ(owner->getRecursionValue(), 0.0f);
    EXPECT_TRUE(owner->getSeedPathStack().isEmpty());
}

} // namespace
