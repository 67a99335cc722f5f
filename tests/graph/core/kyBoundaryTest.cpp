/*
 * Checks a bounding sphere that starts empty and grows as spheres or other boundaries are
 * included. Fixed cases and random pairs test the smallest enclosing sphere. The remaining tests
 * cover what a reset keeps, how force flags pass from child to parent, the matrix and offset forms
 * of include, growth about a fixed centre, and the height adjustment of mode 1. Most tests build
 * their state through a first include, because an empty sphere takes that one over unchanged.
 */
#include "kyBoundary.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// One row: two spheres included in order, then the sphere expected. The string that opens a row
// fills the NamedRow base. In the row "Unequal" the spheres span y from -2 to 7, so the radius is
// 9 / 2 = 4.5 and the centre lies at 2.5. The rows with the same centre matter because there is no
// direction between the centres to move along.
struct IncludeCase : kyTestSupport::NamedRow
{
    kyVec3 c1;
    float r1;
    kyVec3 c2;
    float r2;
    kyVec3 center;
    float radius;
};

// The current sphere is set by a first include into a new (reset) sphere.
const IncludeCase kIncludeCases[] = {
    {"Inside", kyVec3(0, 0, 0), 5, kyVec3(1, 0, 0), 1, kyVec3(0, 0, 0), 5},
    {"Enclosing", kyVec3(1, 0, 0), 1, kyVec3(0, 0, 0), 5, kyVec3(0, 0, 0), 5},
    {"Apart", kyVec3(0, 0, 0), 1, kyVec3(4, 0, 0), 1, kyVec3(2, 0, 0), 3},
    {"SameCentreLarger", kyVec3(1, 2, 3), 1, kyVec3(1, 2, 3), 4, kyVec3(1, 2, 3), 4},
    {"SameCentreSmaller", kyVec3(1, 2, 3), 4, kyVec3(1, 2, 3), 1, kyVec3(1, 2, 3), 4},
    {"TouchingInside", kyVec3(0, 0, 0), 3, kyVec3(2, 0, 0), 1, kyVec3(0, 0, 0), 3},
    {"Unequal", kyVec3(0, 0, 0), 2, kyVec3(0, 6, 0), 1, kyVec3(0, 2.5f, 0), 4.5f},
};

class kyBoundaryInclude : public ::testing::TestWithParam<IncludeCase>
{
};

TEST_P(kyBoundaryInclude, GrowsToTheEnclosingSphere)
{
    const IncludeCase& c = GetParam();
    kyBoundary b;
    b.includeBoundary(c.c1, c.r1);
    b.includeBoundary(c.c2, c.r2);
    EXPECT_FLOAT_EQ(b.getBoundaryCenter().x, c.center.x);
    EXPECT_FLOAT_EQ(b.getBoundaryCenter().y, c.center.y);
    EXPECT_FLOAT_EQ(b.getBoundaryCenter().z, c.center.z);
    EXPECT_FLOAT_EQ(b.getBoundaryRadius(), c.radius);
}

INSTANTIATE_TEST_SUITE_P(kyBoundary, kyBoundaryInclude, ::testing::ValuesIn(kIncludeCases), kyTestSupport::RowName());

TEST(kyBoundary, NewSphereIsEmptyAndTakesTheFirstSphereAsItIs)
{
    kyBoundary b;
    EXPECT_TRUE(b.isResetBoundary());
    EXPECT_TRUE(b.useRadius());
    EXPECT_EQ(b.getBoundaryFlags(), kyBoundary::RESET | kyBoundary::USE_RADIUS);
    b.includeBoundary(kyVec3(1, 2, 3), 4.0f);
    EXPECT_FALSE(b.isResetBoundary());
    // Exact comparison is right here, as the first sphere is taken over without arithmetic.
    EXPECT_EQ(b.getBoundaryCenter().x, 1.0f);
    EXPECT_EQ(b.getBoundaryCenter().y, 2.0f);
    EXPECT_EQ(b.getBoundaryCenter().z, 3.0f);
    EXPECT_EQ(b.getBoundaryRadius(), 4.0f);

    b.setBaseOffsetBoundary(7.0f);
    b.setBoundaryMode(1);
    b.setForceChildRecursiveIncludeBoundary(true);
    // Reset drops the sphere and the force flags but keeps the settings: base offset, mode and the
    // use of the radius.
    b.resetBoundary();
    EXPECT_TRUE(b.isResetBoundary());
    EXPECT_EQ(b.getBoundaryRadius(), 0.0f);
    EXPECT_FALSE(b.getForceChildRecursiveIncludeBoundary());
    EXPECT_FALSE(b.getForceIncludeBoundary());
    EXPECT_EQ(b.getBaseOffsetBoundary(), 7.0f);
    EXPECT_EQ(b.getBoundaryMode(), 1u);
    EXPECT_TRUE(b.useRadius());
}

TEST(kyBoundary, RandomPairsGiveTheSmallestEnclosingSphere)
{
    // The fixed seed makes a failing pair number repeatable.
    std::mt19937 random(36);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::uniform_real_distribution<float> size(0.0f, 50.0f);
    for (int i = 0; i < 2000; ++i) {
        const kyVec3 c1(coordinate(random), coordinate(random), coordinate(random));
        const kyVec3 c2(coordinate(random), coordinate(random), coordinate(random));
        const float r1 = size(random);
        const float r2 = size(random);
        kyBoundary b;
        b.includeBoundary(c1, r1);
        b.includeBoundary(c2, r2);
        const kyVec3 c = b.getBoundaryCenter();
        const float r = b.getBoundaryRadius();
        // The squares are summed in double so that the reference value adds little rounding of its
        // own.
        const double d = std::sqrt(double(c1.x - c2.x) * (c1.x - c2.x) + double(c1.y - c2.y) * (c1.y - c2.y) +
                                   double(c1.z - c2.z) * (c1.z - c2.z));
        // The radius the enclosing sphere must have: the larger sphere when
        // it holds the other, else half the span of both.
        const double expected = std::max({double(r1), double(r2), (r1 + d + r2) / 2.0});
        // The tolerance grows with the radius, as float error does, and the added 1 keeps it above
        // zero for tiny spheres. A radius of 99 allows 0.01.
        const double tolerance = 1e-4 * (expected + 1.0);
        EXPECT_NEAR(r, expected, tolerance) << "pair " << i;
        for (const auto& [centre, radius] : {std::pair{c1, r1}, std::pair{c2, r2}}) {
            // Distance to the centre plus radius is the farthest point of an input sphere. The
            // radius check alone would accept a misplaced centre; this one does not.
            const double reach = std::sqrt(double(centre.x - c.x) * (centre.x - c.x) +
                                           double(centre.y - c.y) * (centre.y - c.y) +
                                           double(centre.z - c.z) * (centre.z - c.z)) +
                                 radius;
            EXPECT_LE(reach, r + tolerance) << "pair " << i;
        }
    }
}

TEST(kyBoundary, IncludingAnotherBoundaryCarriesForceFlagsAndSkipsEmptyOnes)
{
    kyBoundary parent;
    parent.includeBoundary(kyVec3(0, 0, 0), 1.0f);
    kyBoundary empty;
    // The child has a force flag but no sphere. The parent must take the flag, as child recursive
    // and so as force include, while its radius stays 1.
    empty.setForceRecursiveIncludeBoundary(true);
    parent.includeBoundary(&empty, nullptr, 1.0f);
    EXPECT_TRUE(parent.getForceChildRecursiveIncludeBoundary());
    EXPECT_TRUE(parent.getForceIncludeBoundary());
    EXPECT_EQ(parent.getBoundaryRadius(), 1.0f);

    kyBoundary plain;
    kyBoundary emptyPlain;
    plain.includeBoundary(&emptyPlain, nullptr, 1.0f);
    EXPECT_TRUE(plain.isResetBoundary());
    EXPECT_FALSE(plain.getForceIncludeBoundary());
}

TEST(kyBoundary, IncludeThroughAMatrixMovesTheCentreAndScalesTheRadius)
{
    kyBoundary child;
    child.includeBoundary(kyVec3(1, 0, 0), 2.0f);
    kyMatrix4 m;
    m.makeIdentity();
    // Element 12 holds the x translation, so the centre moves from 1 to 11. The scale is passed
    // separately and affects only the radius: 2 * 3 = 6.
    m[12] = 10.0f;
    kyBoundary parent;
    parent.includeBoundary(&child, &m, 3.0f);
    EXPECT_FLOAT_EQ(parent.getBoundaryCenter().x, 11.0f);
    EXPECT_FLOAT_EQ(parent.getBoundaryRadius(), 6.0f);

    // Without a matrix the scale is not applied.
    kyBoundary plain;
    plain.includeBoundary(&child, nullptr, 3.0f);
    EXPECT_FLOAT_EQ(plain.getBoundaryRadius(), 2.0f);

    kyBoundary moved;
    // The third argument is an offset added to the centre, so z becomes 1 + 3 = 4.
    moved.includeBoundary(kyVec3(1, 1, 1), 1.0f, kyVec3(1, 2, 3));
    EXPECT_FLOAT_EQ(moved.getBoundaryCenter().z, 4.0f);
}

// FORCE_INCLUDE must stay set while at least one source is on: local, recursive or child
// recursive. This test switches the first two; the third is reached by including a child.
TEST(kyBoundary, ForceIncludeIsDerivedFromItsThreeSources)
{
    kyBoundary b;
    b.setForceLocalIncludeBoundary(true);
    EXPECT_EQ(b.getBoundaryFlags() & (kyBoundary::FORCE_INCLUDE | kyBoundary::FORCE_LOCAL_INCLUDE),
              kyBoundary::FORCE_INCLUDE | kyBoundary::FORCE_LOCAL_INCLUDE);
    b.setForceRecursiveIncludeBoundary(true);
    // The recursive source is still on, so dropping the local one must not clear the derived flag.
    b.setForceLocalIncludeBoundary(false);
    EXPECT_TRUE(b.getForceIncludeBoundary());
    EXPECT_TRUE(b.getRecursiveIncludeBoundary());
    b.setForceRecursiveIncludeBoundary(false);
    EXPECT_FALSE(b.getForceIncludeBoundary());
    EXPECT_FALSE(b.getRecursiveIncludeBoundary());
}

TEST(kyBoundary, MaxIncludeKeepsTheCentre)
{
    kyBoundary b;
    // The empty sphere takes the reference point as its centre. The radius is the distance to the
    // included centre plus its radius: 5 + 1 = 6.
    b.includeMaxBoundary(kyVec3(3, 4, 0), 1.0f, kyVec3(0, 0, 0));
    EXPECT_FALSE(b.isResetBoundary());
    EXPECT_EQ(b.getBoundaryCenter().x, 0.0f);
    EXPECT_FLOAT_EQ(b.getBoundaryRadius(), 6.0f);
    // This sphere reaches only 1 + 1 = 2, and the radius never shrinks.
    b.includeMaxBoundary(kyVec3(1, 0, 0), 1.0f, kyVec3(0, 0, 0));
    EXPECT_FLOAT_EQ(b.getBoundaryRadius(), 6.0f);
    // Another reference measures from it but the centre stays.
    b.includeMaxBoundary(kyVec3(0, 0, 0), 1.0f, kyVec3(10, 0, 0));
    EXPECT_FLOAT_EQ(b.getBoundaryRadius(), 11.0f);
    EXPECT_EQ(b.getBoundaryCenter().x, 0.0f);
}

TEST(kyBoundary, AdjustFoldsTheHeightInModeOneOnly)
{
    kyBoundary b;
    // A negative height shows that its magnitude is what counts.
    b.includeBoundary(kyVec3(0, -2, 0), 1.0f);
    b.adjustBoundary();
    EXPECT_EQ(b.getBoundaryCenter().y, -2.0f);
    EXPECT_EQ(b.getBoundaryRadius(), 1.0f);
    // In mode 1 the centre moves to height 0 and the radius grows by the height given up, 1 + 2 =
    // 3, so the old sphere is still enclosed.
    b.setBoundaryMode(1);
    b.adjustBoundary();
    EXPECT_EQ(b.getBoundaryCenter().y, 0.0f);
    EXPECT_EQ(b.getBoundaryRadius(), 3.0f);
}

} // namespace
