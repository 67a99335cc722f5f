/*
 * Tests Bezier patches and the parametric base class that samples them. Control points form a grid
 * whose columns run along u and whose rows run along v; step settings fix the number of intervals,
 * and createPatch() fills the arrays with one more sample than intervals in each direction.
 * Samples are stored with u as the outer index and v as the inner one, unlike the control points,
 * which lie row by row. Expected points come from hand-worked small patches or from a separate de
 * Casteljau evaluation. The later tests cover step counts, their limits and the switches for
 * colours, normals and texture coordinates.
 */
#include "kyBezier.h"
#include "kyParametricGeometry.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using kyGeometryTestSupport::array;

/// The patch point by repeated linear interpolation (de Casteljau), first
/// along each row in u, then along the row points in v, in double precision.
kyVec3 bezierCasteljau(const kyBezier& patch, double u, double v)
{
    // The patch needs at least one row and one column, since the first entry of each reduced list
    // is read without a check.
    const unsigned int rows = patch.getRows(), columns = patch.getColumns();
    // Works in place: each pass blends neighbours and makes the list in use one shorter, until
    // entry 0 is the answer. Going upwards in k is safe because p[k + 1] still has its value from
    // the previous pass. With 0, 2, 4 and t = 0.5 the passes give 1, 3 and then 2.
    const auto reduce = [](std::vector<double> p[3], double t) {
        for (size_t n = p[0].size(); n > 1; --n)
            for (size_t k = 0; k + 1 < n; ++k)
                for (int a = 0; a < 3; ++a)
                    p[a][k] = (1 - t) * p[a][k] + t * p[a][k + 1];
    };
    std::vector<double> column[3];
    for (unsigned int i = 0; i < rows; ++i) {
        std::vector<double> row[3];
        for (unsigned int j = 0; j < columns; ++j) {
            const kyVec3& p = patch.getControlPoints().get(i * columns + j);
            row[0].push_back(p.x);
            row[1].push_back(p.y);
            row[2].push_back(p.z);
        }
        reduce(row, u);
        for (int a = 0; a < 3; ++a)
            column[a].push_back(row[a][0]);
    }
    reduce(column, v);
    // Values are narrowed to float only here, so the reference carries no single-precision
    // rounding from the steps between.
    return kyVec3(static_cast<float>(column[0][0]), static_cast<float>(column[1][0]),
                  static_cast<float>(column[2][0]));
}

// The tolerance applies to each component separately; a tolerance of 0 demands equal values.
void bezierExpectNear(const kyVec3& got, const kyVec3& expected, float tolerance)
{
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
}

/// A 2 x 2 patch whose point at (u, v) is (u, v, 0).
kyRefPointer<kyBezier> bezierPlane()
{
    kyRefPointer<kyBezier> patch = new kyBezier("plane");
    patch->setControlPointSize(2, 2);
    // The column number becomes x and the row number y, which is what makes u come out as x and v
    // as y.
    for (unsigned short r = 0; r < 2; ++r)
        for (unsigned short c = 0; c < 2; ++c)
            patch->setControlPoint(r, c, kyVec3(c, r, 0));
    return patch;
}

TEST(kyBezier, DefaultsSampleThirtyThreeByThirtyThree)
{
    kyRefPointer<kyBezier> patch = bezierPlane();
    EXPECT_STREQ(patch->getTypeName(), "kyBezier");
    EXPECT_TRUE(patch->isOfType(kyParametricGeometry::getClassType()));
    unsigned short countU = 0, countV = 0;
    patch->getStepIndex(countU, countV);
    // 32 intervals have 33 sample points, both ends included, hence the array sizes below.
    EXPECT_EQ(countU, 32);
    EXPECT_EQ(countV, 32);
    patch->createPatch();
    ASSERT_EQ(patch->getCoordinateArray().getSize(), 33u * 33u);
    // Colours are on by default, normals off.
    EXPECT_EQ(patch->getColorArray().getSize(), 33u * 33u);
    EXPECT_EQ(patch->getNormalArray().getSize(), 0u);
    // i counts along u and j along v, so neighbouring entries differ in v and a step in u moves 33
    // entries on.
    for (unsigned int i = 0; i <= 32; ++i)
        for (unsigned int j = 0; j <= 32; ++j)
            bezierExpectNear(patch->getCoordinateArray().get(i * 33 + j), kyVec3(i / 32.0f, j / 32.0f, 0), 1e-6f);
    patch->updateNode();
    // The samples fill the unit square, so the sphere is centred at its middle and reaches the
    // corners: half the diagonal, sqrt(0.5), about 0.707.
    bezierExpectNear(patch->getBoundaryCenter(), kyVec3(0.5f, 0.5f, 0), 1e-6f);
    EXPECT_NEAR(patch->getBoundaryRadius(), std::sqrt(0.5f), 1e-6f);
}

TEST(kyBezier, PatchesOfTheEdgeCases)
{
    // No rows: the origin everywhere.
    kyRefPointer<kyBezier> empty = new kyBezier();
    bezierExpectNear(empty->getCoordinate(0, 0), kyVec3(), 0);
    bezierExpectNear(empty->getCoordinate(0.5, 0.7), kyVec3(), 0);

    // 2 x 2: the middle sample is the mean of the corners.
    kyRefPointer<kyBezier> bilinear = new kyBezier();
    const kyVec3 corners[4] = {kyVec3(0, 0, 1), kyVec3(4, 0, 3), kyVec3(0, 2, -1), kyVec3(8, 6, 5)};
    bilinear->setControlPointSize(2, 2);
    for (unsigned short k = 0; k < 4; ++k)
        bilinear->setControlPoint(k / 2, k % 2, corners[k]);
    bilinear->setStepIndex(2, 2);
    bilinear->createPatch();
    // Two steps each way give 3 x 3 samples, and entry 4 is the one at (0.5, 0.5). For x the mean
    // is (0 + 4 + 0 + 8) / 4 = 3; y and z both come to 2.
    bezierExpectNear(bilinear->getCoordinateArray().get(1 * 3 + 1), kyVec3(3, 2, 2), 1e-6f);

    // A list of 3: a quadratic curve in v, the same for every u.
    kyRefPointer<kyBezier> curve = new kyBezier();
    const kyVec3 p0(0, 0, 0), p1(2, 4, 0), p2(4, 0, 8);
    curve->setControlPointData(array({p0, p1, p2}));
    EXPECT_EQ(curve->getRows(), 3);
    EXPECT_EQ(curve->getColumns(), 1);
    curve->setStepIndex(4, 2);
    curve->createPatch();
    // The quadratic weights at v = 0.5 are 1/4, 1/2 and 1/4, giving (2, 2, 2). With two steps in
    // v, the middle sample of each group of three is entry i * 3 + 1.
    const kyVec3 middle = p0 * 0.25f + p1 * 0.5f + p2 * 0.25f;
    for (unsigned int i = 0; i <= 4; ++i)
        bezierExpectNear(curve->getCoordinateArray().get(i * 3 + 1), middle, 1e-6f);
    // The list form given the patch's own points copies nothing.
    curve->setControlPointData(curve->getControlPoints());
    EXPECT_EQ(curve->getControlPoints().get(1), p1);
}

TEST(kyBezier, PointsOutsideTheGridAreRefusedWithAWarning)
{
    kyRefPointer<kyBezier> patch = bezierPlane();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // Row 2 and, below, column 2 are each one past the end of a 2 x 2 grid. The second matters
    // because a flat index of 0 * 2 + 2 would land on a real point, the first of row 1.
    patch->setControlPoint(2, 0, kyVec3(9, 9, 9));
    patch->setControlPoint(0, 2, kyVec3(9, 9, 9));
    const std::vector<kyVec3> expected = {kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0), kyVec3(1, 1, 0)};
    for (unsigned int k = 0; k < 4; ++k)
        EXPECT_EQ(patch->getControlPoints().get(k), expected[k]);

    // More rows than 16 bits count would make the grid index past its points.
    kyArray2D<kyVec3> tall(65536, 1);
    patch->setControlPointData(tall);
    // The refused grid must leave both the old row count and the old four points, as the two are
    // used together for indexing.
    EXPECT_EQ(patch->getRows(), 2);
    EXPECT_EQ(patch->getControlPoints().getSize(), 4u);

    // One warning for each refused call: two single points and the tall grid.
    ASSERT_EQ(capture.lines().size(), 3u);
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.level, KY_MESSAGE_WARNING);
        EXPECT_EQ(line.text, "Bezier control point index outside control set size");
    }
}

TEST(kyBezier, ClonesEvaluateAlikeAndOwnTheirPoints)
{
    kyRefPointer<kyBezier> source = bezierPlane();
    source->setControlPoint(1, 1, kyVec3(1, 1, 4));
    source->setStepIndex(3, 5);
    source->useNormal(1);
    kyRefPointer<kyBezier> copy = static_cast<kyBezier*>(source->clone());
    source->createPatch();
    copy->createPatch();
    ASSERT_EQ(copy->getCoordinateArray().getSize(), source->getCoordinateArray().getSize());
    for (unsigned int k = 0; k < copy->getCoordinateArray().getSize(); ++k)
        EXPECT_EQ(copy->getCoordinateArray().get(k), source->getCoordinateArray().get(k));
    // (3 + 1) * (5 + 1) = 24 normals, which shows that the step counts and the normal switch were
    // cloned along with the points.
    EXPECT_EQ(copy->getNormalArray().getSize(), 24u);

    // Changed only after cloning: if the points were shared, the copy would now show zeros at
    // entry 3, which is row 1, column 1.
    source->setControlPoint(1, 1, kyVec3(0, 0, 0));
    EXPECT_EQ(copy->getControlPoints().get(3), kyVec3(1, 1, 4));
    kyRefPointer<kyBezier> second = static_cast<kyBezier*>(copy->clone());
    // A clone of a clone evaluates too. At (1, 1) a patch passes through its last control point,
    // so the expected value is that point itself.
    bezierExpectNear(second->getCoordinate(1, 1), kyVec3(1, 1, 4), 1e-6f);
}

TEST(kyBezier, RandomGridsAgreeWithDeCasteljau)
{
    // The fixed seed repeats the same number sequence on each run, so a failing grid can be
    // reproduced.
    std::mt19937 random(60);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    // Sizes start at 1 so that patches constant in u or v can occur as well.
    std::uniform_int_distribution<int> size(1, 8);
    for (int round = 0; round < 20; ++round) {
        kyArray2D<kyVec3> grid(size(random), size(random));
        // x is the row and y the column, as the two size checks after the hand-over confirm.
        for (unsigned int x = 0; x < grid.getXSize(); ++x)
            for (unsigned int y = 0; y < grid.getYSize(); ++y)
                grid(x, y) = kyVec3(coordinate(random), coordinate(random), coordinate(random));
        kyRefPointer<kyBezier> patch = new kyBezier();
        patch->setControlPointData(grid);
        ASSERT_EQ(patch->getRows(), grid.getXSize());
        ASSERT_EQ(patch->getColumns(), grid.getYSize());
        patch->setStepIndex(7, 9);
        patch->createPatch();
        // Seven and nine intervals give 8 x 10 samples, so each step in u skips ten entries.
        for (unsigned int i = 0; i <= 7; ++i)
            for (unsigned int j = 0; j <= 9; ++j)
                bezierExpectNear(patch->getCoordinateArray().get(i * 10 + j),
                                 bezierCasteljau(*patch, i == 7 ? 1.0 : i / 7.0, j == 9 ? 1.0 : j / 9.0), 1e-5f);
    }
}

// --- The parametric base ---------------------------------------------------------------------

TEST(kyParametricGeometry, StepsGiveTheirCounts)
{
    kyRefPointer<kyBezier> patch = new kyBezier();
    unsigned short countU = 0, countV = 0;
    // A remainder rounds up; a whole quotient stays.
    patch->setStepParams(0.3, 0.25);
    patch->getStepIndex(countU, countV);
    EXPECT_EQ(countU, 4);
    EXPECT_EQ(countV, 4);

    // The steps are set to 1 before the stop values grow. With the earlier step of 0.3, a stop of
    // 65534 would already need far more intervals than allowed.
    patch->setStepParams(1.0, 1.0);
    patch->setStopParams(65534.0, 2.0);
    patch->getStepIndex(countU, countV);
    EXPECT_EQ(countU, 65534);
    EXPECT_EQ(countV, 2);
    EXPECT_EQ(kyTestSupport::fatalText([&] { patch->setStopParams(65535.0, 2.0); }),
              "Too large index in kyParametricGeometry (>65534)");
    // The rejected stop value must leave the previous counts untouched.
    patch->getStepIndex(countU, countV);
    EXPECT_EQ(countU, 65534);
    // A range running against the step by a whole step is too large too.
    EXPECT_EQ(kyTestSupport::fatalText([&] { patch->setStopParams(-1.0, 2.0); }),
              "Too large index in kyParametricGeometry (>65534)");

    // A zero step: no intervals.
    patch->setStopParams(1.0, 1.0);
    // The zero step in u clears both counts, although v alone, with 0.1 over a length of 1, would
    // have intervals.
    patch->setStepParams(0.0, 0.1);
    patch->getStepIndex(countU, countV);
    EXPECT_EQ(countU, 0);
    EXPECT_EQ(countV, 0);
}

TEST(kyParametricGeometry, StepIndexSetsTheSteps)
{
    kyRefPointer<kyBezier> patch = new kyBezier();
    patch->setStopParams(2.0, 3.0);
    // A zero count in one direction discards both requests, even the 4 for u. Each direction then
    // gets 32 intervals per unit of length: 2 * 32 = 64 and 3 * 32 = 96, with a step of 1/32 =
    // 0.03125.
    patch->setStepIndex(4, 0);
    unsigned short countU = 0, countV = 0;
    double stepU = 0, stepV = 0;
    patch->getStepIndex(countU, countV);
    patch->getStepParams(stepU, stepV);
    EXPECT_EQ(countU, 64);
    EXPECT_EQ(countV, 96);
    EXPECT_EQ(stepU, 0.03125);

    // With both counts nonzero the step is the length divided by the count: 2 / 4 = 0.5 and 3 / 2
    // = 1.5.
    patch->setStepIndex(4, 2);
    patch->getStepIndex(countU, countV);
    patch->getStepParams(stepU, stepV);
    EXPECT_EQ(countU, 4);
    EXPECT_EQ(countV, 2);
    EXPECT_EQ(stepU, 0.5);
    EXPECT_EQ(stepV, 1.5);
}

TEST(kyParametricGeometry, AttributeSwitchesDecideWhatIsSampled)
{
    kyRefPointer<kyBezier> patch = bezierPlane();
    patch->setStepIndex(2, 2);
    patch->useColor(0);
    // Any nonzero value would do as a switch here; 3 reads back simply as on.
    patch->useNormal(3);
    EXPECT_FALSE(patch->usesColor());
    EXPECT_TRUE(patch->usesNormal());
    // The units must exist before one is switched on. Three units are numbered 0 to 2, so unit 2
    // is accepted and unit 3 is out of bounds.
    patch->setTextureUnits(3);
    EXPECT_EQ(patch->getTextureUnits(), 3u);
    patch->useTexture(1, 2);
    EXPECT_EQ(kyTestSupport::fatalText([&] { patch->useTexture(1, 3); }), "Template-kyArray [] index out of bounds");
    patch->createPatch();
    EXPECT_EQ(patch->getColorArray().getSize(), 0u);
    ASSERT_EQ(patch->getNormalArray().getSize(), 9u);
    EXPECT_EQ(patch->getNormalArray().get(4), kyVec3(0, 1, 0));
    // Unit 0 was never switched on, so its array stays empty although the unit exists; only unit 2
    // gets one entry per sample.
    EXPECT_EQ(patch->getTexCoordinateArray(0).getSize(), 0u);
    ASSERT_EQ(patch->getTexCoordinateArray(2).getSize(), 9u);
    // Unit 2 gets the place in the parameter rectangle: (u, v) at (1, 2).
    EXPECT_EQ(patch->getTexCoordinateArray(2).get(1 * 3 + 2), kyVec2(0.5f, 1.0f));
    EXPECT_EQ(patch->getIndexArray().getSize(), 54u);
}

} // namespace
