/*
 * Checks kySeedTransform, which draws its heading, pitch and roll from a seed instead of having
 * them set. Some tests call drawHPR() with a seed; others put a seed into a context, run a
 * transform traversal and read the HPR that the node stored. Together they pin the range of a
 * draw, its bending toward a direction, and its repeatability as long as nothing above the node
 * changes. The rest cover the recursion step, the bounding sphere and two threads traversing one
 * node.
 */
#include "kyContext.h"
#include "kyRandom.h"
#include "kyRefPointer.h"
#include "kySeedTransform.h"
#include "kyTraverseAction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

/// A transform traversal.
class SeedTransformWalk : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
};

/// Notes the recursion step each time it is entered.
class SeedTransformProbe : public kyNode
{
public:
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        steps.push_back(context->getRecursionStep());
    }
    std::vector<float> steps;
};

kyRefPointer<kyContext> seedTransformContext()
{
    kyRefPointer<kyContext> context(new kyContext);
    context->getModelView().makeIdentity();
    return context;
}

/// The HPR drawn by one traversal of node in context.
kyVec3 seedTransformDraw(kySeedTransform* node, kyContext* context)
{
    SeedTransformWalk walk;
    walk.traverse(node, context);
    // Starting from zeros gives the helper a defined result even if the node has no HPR to report.
    kyVec3 hpr(0.0f, 0.0f, 0.0f);
    node->getHPR(hpr);
    return hpr;
}

TEST(kySeedTransform, DrawnHeadingFollowsTheTable)
{
    struct Row
    {
        const char* name;
        kyVec3 minimum, maximum;
        double spread;
    };
    const Row rows[] = {
        {"min = max", kyVec3(30, 0, 0), kyVec3(30, 0, 0), 1.0},
        {"full turn, heading range in steps of 180", kyVec3(0, 0, 0), kyVec3(360, 0, 0), 1.0},
        {"spread 2 capped at the maximum", kyVec3(0, 0, 0), kyVec3(90, 0, 0), 2.0},
    };
    for (const Row& row : rows) {
        kyRefPointer<kySeedTransform> node(new kySeedTransform("s"));
        node->setHPRSeedValue(true, row.minimum, row.maximum, row.spread);
        for (int seed = 0; seed < 200; ++seed) {
            // The oracle: double arithmetic, then float, the maximum, the range.
            double h = row.minimum.x + (row.maximum.x - row.minimum.x) * (kyRandom(seed + 1) * row.spread);
            // The order matters: cap at the maximum first, then bring the heading down to 180 or
            // less. In the second row a draw of 270 becomes 90, while exactly 180 stays. In the
            // third, a random value of 0.75 with spread 2 gives 90 * 1.5 = 135, which is capped at
            // 90. The negated comparison makes a value equal to the maximum take the same path.
            float hf = static_cast<float>(h);
            if (!(hf < row.maximum.x))
                hf = row.maximum.x;
            while (hf > 180.0f)
                hf -= 180.0f;
            EXPECT_FLOAT_EQ(node->drawHPR(seed).x, hf) << row.name << " seed " << seed;
            EXPECT_LE(node->drawHPR(seed).x, 180.0f) << row.name;
        }
    }
    kyRefPointer<kySeedTransform> fixed(new kySeedTransform("s"));
    fixed->setHPRSeedValue(true, kyVec3(30, 0, 0), kyVec3(30, 0, 0), 1.0);
    kyRefPointer<kyContext> context = seedTransformContext();
    context->setSeedValue(1234);
    EXPECT_FLOAT_EQ(seedTransformDraw(fixed.get(), context.get()).x, 30.0f);
}

TEST(kySeedTransform, StriveBendsTowardTheDirection)
{
    struct Row
    {
        const char* name;
        kyVec3 direction;
        float base, limit;
        kyVec3 expected;
    };
    const Row rows[] = {
        {"straight up", kyVec3(0, 1, 0), 1.0f, 1.0f, kyVec3(0, 0, 0)},
        {"horizontal", kyVec3(0, 0, 1), 1.0f, 1.0f, kyVec3(0, 65, 0)},
        {"negative limit", kyVec3(0, 1, 0), -1.0f, 1.0f, kyVec3(0, 40, 0)},
    };
    for (const Row& row : rows) {
        kyRefPointer<kySeedTransform> node(new kySeedTransform("s"));
        // Equal minimum and maximum fix the drawn pitch at 40, so any difference comes from the
        // strive step alone. Straight up takes it to 0 and the horizontal direction raises it to
        // 65. In the third row the negative number is passed as the base factor, and the pitch
        // stays at 40.
        node->setHPRSeedValue(true, kyVec3(0, 40, 0), kyVec3(0, 40, 0), 1.0);
        node->setStriveDirection(row.direction);
        node->setStriveFactors(row.base, 0.0f, row.limit);
        kyRefPointer<kyContext> context = seedTransformContext();
        const kyVec3 hpr = seedTransformDraw(node.get(), context.get());
        EXPECT_NEAR(hpr.x, row.expected.x, 1e-4) << row.name;
        EXPECT_NEAR(hpr.y, row.expected.y, 1e-4) << row.name;
        EXPECT_NEAR(hpr.z, row.expected.z, 1e-4) << row.name;
    }
}

TEST(kySeedTransform, SamePlaceSameHPRUntilATransformAboveChanges)
{
    kyRefPointer<kyTransform> above(new kyTransform("above"));
    kyRefPointer<kySeedTransform> node(new kySeedTransform("s"));
    // The wide ranges matter here: with equal limits the HPR would repeat whatever the seed was.
    node->setHPRSeedValue(true, kyVec3(-90, -30, 0), kyVec3(90, 30, 45), 1.0);
    above->addNode(node.get());
    kyRefPointer<kyContext> context = seedTransformContext();
    context->setSeedValue(42);
    SeedTransformWalk walk;
    walk.traverse(above.get(), context.get());
    kyVec3 first;
    ASSERT_TRUE(node->getHPR(first));
    const unsigned int updateID = node->getUpdateID();
    for (int frame = 0; frame < 3; ++frame) {
        walk.traverse(above.get(), context.get());
        kyVec3 again;
        ASSERT_TRUE(node->getHPR(again));
        EXPECT_EQ(again, first);
    }
    // The drawn HPR does not count as a change of the node.
    EXPECT_EQ(node->getUpdateID(), updateID);
    // The seed of the place: S + P + the path value of the transforms above.
    above->setHPR(10.0f, 0.0f, 0.0f);
    walk.traverse(above.get(), context.get());
    // Setting the HPR above gives that transform a new update ID, which goes into the seed. An ID
    // of 5 with the context seed 42 would make 47. The sum is formed in float and then cut to int,
    // and drawHPR() with that seed must return exactly what the traversal stored.
    const int seed = static_cast<int>(static_cast<float>(above->getUpdateID()) + 42.0f);
    kyVec3 moved;
    node->getHPR(moved);
    EXPECT_EQ(moved, node->drawHPR(seed));
    EXPECT_TRUE(context->getTransforms().m_matrixStack.isEmpty());
}

TEST(kySeedTransform, RecursionStepScaledForTheSubtree)
{
    kyRefPointer<kySeedTransform> node(new kySeedTransform("s"));
    node->setRecursiveDepthScaleFactor(0.5f);
    SeedTransformProbe* probe = new SeedTransformProbe;
    node->addNode(probe);
    kyRefPointer<kyContext> context = seedTransformContext();
    SeedTransformWalk walk;
    walk.traverse(node.get(), context.get());
    // The context's step starts at 1 and is multiplied by 0.5 for the children only. Afterwards it
    // must be 1 again with an empty stack, or later nodes would inherit the smaller step.
    EXPECT_EQ(probe->steps, std::vector<float>{0.5f});
    EXPECT_EQ(context->getRecursionStep(), 1.0f);
    EXPECT_TRUE(context->getRecursionStepStack().isEmpty());
    // Without a seed the node acts as a plain transform.
    kyVec3 hpr;
    EXPECT_FALSE(node->getHPR(hpr));
}

TEST(kySeedTransform, SphereHoldsEveryOrientation)
{
    kyRefPointer<kySeedTransform> node(new kySeedTransform("s"));
    node->setScale(kyVec3(2, 1, 1));
    node->setTranslation(kyVec3(0, 3, 0));
    kyNode* child = new kyNode("c");
    child->setBoundaryCenter(kyVec3(1, 0, 0));
    child->setBoundaryRadius(1.0f);
    child->unResetBoundary();
    node->addNode(child);
    node->setHPRSeedValue(true, kyVec3(0, 0, 0), kyVec3(360, 0, 0), 1.0);
    node->updateNodeData(true);
    // One sphere has to serve for whatever heading between 0 and 360 is drawn later. It is
    // therefore centred on the origin, following neither the child at x = 1 nor the translation to
    // y = 3, and its radius has to make up for both.
    EXPECT_EQ(node->getBoundaryCenter(), kyVec3(0, 0, 0));
    EXPECT_FLOAT_EQ(node->getBoundaryRadius(), 6.0f);
}

TEST(kySeedTransform, TwoThreadsDrawOnOneNode)
{
    // Each thread its own context and seed: the HPR is drawn, stored and
    // pushed under the node's lock, so neither frees what the other reads.
    kyRefPointer<kySeedTransform> node(new kySeedTransform("s"));
    node->setHPRSeedValue(true, kyVec3(-90, 0, 0), kyVec3(90, 30, 0), 1.0);
    auto run = [&node](unsigned int seed) {
        // Context and action are local to the thread, so the node is the only object that both
        // threads work on.
        kyRefPointer<kyContext> context = seedTransformContext();
        context->setSeedValue(seed);
        SeedTransformWalk walk;
        for (int i = 0; i < 2000; ++i)
            walk.traverse(node.get(), context.get());
    };
    std::thread a(run, 1u);
    std::thread b(run, 2u);
    a.join();
    b.join();
    kyVec3 hpr;
    // Which thread drew last is not fixed, so the test asks only that an HPR is there and expects
    // no particular value.
    EXPECT_TRUE(node->getHPR(hpr));
}

} // namespace
