// Stitching polygons into outlines with holes, and the winding query on
// polygons.

#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyPolygon.h"

#include "kyTestSupport.h"
#include "optimizer/kyPolygonTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

using kyPolygonTest::Loop;

const kyVec3 kStitchUp(0, 0, 1);

// The outline runs counter-clockwise seen from +z and covers 100. Both holes are the same 2 x 2
// square, one wound like the outline and the other against it.
const Loop kStitchOutline = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Loop kStitchHoleAlike = {{6, 6}, {8, 6}, {8, 8}, {6, 8}};
const Loop kStitchHoleOpposite = {{6, 6}, {6, 8}, {8, 8}, {8, 6}};

/// The primitives of a polygon geometry as loops of (x, y, z).
std::vector<std::vector<std::array<float, 3>>> stitchLoops(const kyGeometry& g)
{
    // k runs on across the primitives, because all loops share one coordinate array and only the
    // lengths separate them. The coordinates are read directly, so the geometry must not be
    // indexed.
    std::vector<std::vector<std::array<float, 3>>> out;
    unsigned int k = 0;
    for (unsigned int p = 0; p < g.getPrimLengthArray().getSize(); ++p) {
        out.emplace_back();
        for (unsigned int l = 0; l < g.getPrimLengthArray().get(p); ++l, ++k) {
            const kyVec3 v = g.getCoordinateArray().get(k);
            out.back().push_back({v.x, v.y, v.z});
        }
    }
    return out;
}

std::vector<std::array<float, 3>> stitchFlat(const Loop& loop)
{
    std::vector<std::array<float, 3>> out;
    for (const auto& v : loop)
        out.push_back({v[0], v[1], 0});
    return out;
}

struct HoleCase : kyTestSupport::NamedRow
{
    Loop hole;
};

const HoleCase kHoleCases[] = {
    {{"HoleWoundOpposite"}, kStitchHoleOpposite},
    {{"HoleWoundAlike"}, kStitchHoleAlike},
};

class kyPolygonStitchHole : public ::testing::TestWithParam<HoleCase>
{
};

// Both rows expect the identical loop, so a hole wound like its outline has to be reversed on
// merging. The result has ten vertices: four of the outline, four of the hole, and one more for
// each end of the bridge, which is walked in both directions.
TEST_P(kyPolygonStitchHole, OneLoopBridgedAtTheNearestCornersHoleWalkedOpposite)
{
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({kStitchOutline, GetParam().hole}, false);
    kyGeometryOptimizer::stitchGeometry(g.get(), kStitchUp, KY_STITCH_MERGE_HOLES, 0.01f);
    EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_POLYS);
    // Outline to its corner nearest the hole (10, 10), round the hole from
    // its nearest corner (8, 8) clockwise, back over the bridge, on round.
    const std::vector<std::array<float, 3>> expected =
        stitchFlat({{0, 0}, {10, 0}, {10, 10}, {8, 8}, {8, 6}, {6, 6}, {6, 8}, {8, 8}, {10, 10}, {0, 10}});
    const std::vector<std::vector<std::array<float, 3>>> one = {expected};
    EXPECT_EQ(stitchLoops(*g), one);
    EXPECT_EQ(g->polygonWinding(kStitchUp), static_cast<kyPolygonWinding>(KY_POLYGON_WINDING_ALONG));

    // The merged loop fills the outline less the hole, as GLU fills the two
    // under the odd rule.
    kyGeometryOptimizer::optimize(g.get(), KY_GEO_OPTIMIZE_KEEP_EDGES);
    // The area helper is applied to the fans that optimize() makes of the merged polygon. The
    // expected area is 100 - 4 = 96, so neither the hole may be filled nor the bridge add
    // anything.
    ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
    EXPECT_NEAR(kyPolygonTest::triangleArea(*g), 96.0, 1e-4);
    EXPECT_NEAR(kyPolygonTest::gluArea({kStitchOutline, GetParam().hole}), 96.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(kyPolygonOptimizer, kyPolygonStitchHole, ::testing::ValuesIn(kHoleCases),
                         kyTestSupport::RowName());

// Nesting decides the role of a loop: the outermost is an outline, the one inside it a hole, and
// the one inside the hole an outline again.
TEST(kyPolygonStitch, IslandInsideTheHoleComesOutAsASecondPolygon)
{
    const Loop hole = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    const Loop island = {{4, 4}, {6, 4}, {6, 6}, {4, 6}};
    // The island is passed first and the hole last, so the roles cannot come from the order of the
    // input.
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({island, kStitchOutline, hole}, false);
    kyGeometryOptimizer::stitchGeometry(g.get(), kStitchUp, KY_STITCH_MERGE_HOLES, 0.01f);
    const auto loops = stitchLoops(*g);
    ASSERT_EQ(loops.size(), 2u);
    // Outline and hole merge into 4 + 4 + 2 = 10 vertices, while the island keeps its own four and
    // follows unchanged.
    EXPECT_EQ(loops[0].size(), 10u);
    EXPECT_EQ(loops[1], stitchFlat(island));
    kyGeometryOptimizer::optimize(g.get(), 0);
    EXPECT_NEAR(kyPolygonTest::triangleArea(*g), 100.0 - 36.0 + 4.0, 1e-4);
    EXPECT_NEAR(kyPolygonTest::gluArea({island, kStitchOutline, hole}), 68.0, 1e-9);
}

// Three loops that do not overlap show three treatments: the facing outline is kept, the clockwise
// square is reversed, and the tilted one is copied without change.
TEST(kyPolygonStitch, FacingAwayReversedTiltedPassedThroughFirst)
{
    const Loop away = {{20, 0}, {20, 10}, {30, 10}, {30, 0}};
    // A square at 60 degrees to the direction (normal (0, -sin 60, cos 60)).
    const float c = 0.5f, s = 0.8660254f;
    const std::vector<kyVec3> tilted = {kyVec3(40, 0, 0), kyVec3(44, 0, 0), kyVec3(44, 4 * c, 4 * s),
                                        kyVec3(40, 4 * c, 4 * s)};
    std::vector<std::vector<kyVec3>> loops;
    for (const Loop& loop : {kStitchOutline, away}) {
        loops.emplace_back();
        for (const auto& v : loop)
            loops.back().push_back(kyVec3(v[0], v[1], 0));
    }
    // Given last but expected first in the output, which shows that the tilted loop is passed
    // through ahead of the others.
    loops.push_back(tilted);
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons3(loops);
    kyGeometryOptimizer::stitchGeometry(g.get(), kStitchUp, KY_STITCH_MERGE_HOLES, 0.01f);
    const auto out = stitchLoops(*g);
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::array<float, 3>> tiltedOut;
    for (const kyVec3& v : tilted)
        tiltedOut.push_back({v.x, v.y, v.z});
    EXPECT_EQ(out[0], tiltedOut);
    EXPECT_EQ(out[1], stitchFlat(kStitchOutline));
    // The input loop read from its last vertex to its first; the starting point moves along with
    // the reversal.
    EXPECT_EQ(out[2], stitchFlat({{30, 0}, {30, 10}, {20, 10}, {20, 0}}));
    // The tilted square counts as along too, as its normal has a positive component (0.5) in the
    // direction, and no loop is left facing away.
    EXPECT_EQ(g->polygonWinding(kStitchUp), static_cast<kyPolygonWinding>(KY_POLYGON_WINDING_ALONG));
}

TEST(kyPolygonStitch, HolesAtEqualDistancesMergeInTheirOrder)
{
    // Both holes lie sqrt(8) from an outline corner: the first of the
    // geometry is merged first, and the second, nearer to it than to the
    // outline, is then bridged to the first hole's vertex (2, 4).
    const Loop outline = {{0, 0}, {20, 0}, {20, 10}, {0, 10}};
    // Both holes are already clockwise, so they are walked as given. The nearest pairs are (0, 0)
    // to (2, 2) and (0, 10) to (2, 8), each at squared distance 4 + 4 = 8. After the first merge,
    // (2, 4) to (2, 6) has squared distance 4, which beats the outline corner. Two bridges give 4
    // + 2 * (4 + 2) = 16 vertices.
    const Loop lower = {{2, 2}, {2, 4}, {4, 4}, {4, 2}};
    const Loop upper = {{2, 6}, {2, 8}, {4, 8}, {4, 6}};
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({outline, lower, upper}, false);
    kyGeometryOptimizer::stitchGeometry(g.get(), kStitchUp, KY_STITCH_MERGE_HOLES, 0.01f);
    const std::vector<std::vector<std::array<float, 3>>> one = {
        stitchFlat({{0, 0}, {2, 2}, {2, 4}, {2, 6}, {2, 8}, {4, 8}, {4, 6}, {2, 6}, {2, 4}, {4, 4}, {4, 2}, {2, 2},
                    {0, 0}, {20, 0}, {20, 10}, {0, 10}})};
    EXPECT_EQ(stitchLoops(*g), one);
}

// Two loops and the closest pair expected between them. The distance is squared: from (0, 0) to
// (5, 5) it is 50. The indices are positions within the respective loop.
struct NearestCase : kyTestSupport::NamedRow
{
    Loop mine;
    Loop theirs;
    double distance;
    unsigned int mineIndex;
    unsigned int theirIndex;
};

// Equal distances go to the first pair in loop order, this polygon's
// vertices outer.
const NearestCase kNearestCases[] = {
    {{"AllCornersEqual"}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{5, 5}}, 50.0, 0, 0},
    {{"TwoOfTheirsEqual"}, {{0, 0}, {4, 0}, {8, 0}}, {{4, 3}, {4, -3}}, 9.0, 1, 0},
    {{"FarVertexFirstThenTied"}, {{100, 100}, {0, 0}, {2, 0}}, {{1, 1}, {1, -1}}, 2.0, 1, 0},
    {{"TiedAtTheEdgeOfTheirBox"}, {{0, 0}, {3, 0}}, {{1, 0}, {2, 0}}, 1.0, 0, 0},
    {{"NearerAfterATie"}, {{0, 0}, {3, 0}, {1.5f, 0}}, {{1, 0}, {2, 0}}, 0.25, 2, 0},
    {{"TheirsEmpty"}, {{0, 0}}, {}, DBL_MAX, 77, 77},
};

// Builds a polygon directly from vertices, without a geometry. An empty loop gives a polygon with
// no vertices, which the TheirsEmpty row needs.
kyRefPointer<kyPolygon> nearestPolygon(const Loop& loop)
{
    kyRefPointer<kyPolygon> polygon = new kyPolygon;
    for (const auto& v : loop) {
        kyVertex* vertex = new kyVertex;
        vertex->m_position = kyVec3(v[0], v[1], 0);
        polygon->getVertices().append(vertex);
    }
    return polygon;
}

class kyPolygonNearestPair : public ::testing::TestWithParam<NearestCase>
{
};

TEST_P(kyPolygonNearestPair, FirstPairInLoopOrderAmongEqualDistances)
{
    const NearestCase& row = GetParam();
    kyRefPointer<kyPolygon> mine = nearestPolygon(row.mine), theirs = nearestPolygon(row.theirs);
    // The starting value 77 lies outside every loop of the table, so the TheirsEmpty row can tell
    // that the indices were left unwritten when no pair exists.
    unsigned int i = 77, j = 77;
    // The exact comparison of doubles works because the coordinates are small whole numbers or
    // 1.5, whose squared distances carry no rounding.
    EXPECT_EQ(mine->minVertexDistanceMag(theirs.get(), &i, &j), row.distance);
    EXPECT_EQ(i, row.mineIndex);
    EXPECT_EQ(j, row.theirIndex);
}

INSTANTIATE_TEST_SUITE_P(kyPolygonOptimizer, kyPolygonNearestPair, ::testing::ValuesIn(kNearestCases),
                         kyTestSupport::RowName());

// The hole lies 0.5 above the outline's plane. A tolerance of 0.1 leaves it a separate polygon,
// and 0.6 counts it as lying in the plane and merges it.
TEST(kyPolygonStitch, HoleBeyondTheToleranceStaysApart)
{
    std::vector<std::vector<kyVec3>> loops(2);
    for (const auto& v : kStitchOutline)
        loops[0].push_back(kyVec3(v[0], v[1], 0));
    for (const auto& v : kStitchHoleAlike)
        loops[1].push_back(kyVec3(v[0], v[1], 0.5f));
    for (const float tolerance : {0.1f, 0.6f}) {
        // Built anew in each pass, because stitching rewrites the geometry it is given.
        kyRefPointer<kyGeometry> g = kyPolygonTest::polygons3(loops);
        kyGeometryOptimizer::stitchGeometry(g.get(), kStitchUp, KY_STITCH_MERGE_HOLES, tolerance);
        const auto out = stitchLoops(*g);
        if (tolerance < 0.5f) {
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[0].size(), 4u);
            EXPECT_EQ(out[1].size(), 4u);
        } else {
            ASSERT_EQ(out.size(), 1u);
            // Four outline vertices, four of the hole and the two repeated bridge ends.
            EXPECT_EQ(out[0].size(), 10u);
        }
    }
}

// The stitched polygons are written back with bindings derived afresh:
// one colour everywhere becomes an overall colour, edge flags travel with
// their vertices.
TEST(kyPolygonStitch, WriteBackDerivesTheBindingsAfresh)
{
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({kStitchOutline, kStitchHoleAlike}, true);
    // Eight equal colours bound per vertex: only a binding worked out from the values can turn
    // them into a single overall colour.
    kyArray<kyVec4> colors(8);
    for (unsigned int i = 0; i < 8; ++i)
        colors[i] = kyVec4(0.5f, 0.25f, 1, 1);
    g->setColorArray(colors);
    g->setColorBind(KY_BIND_PER_VERTEX);
    kyGeometryOptimizer::stitchGeometry(g.get(), kStitchUp, KY_STITCH_MERGE_HOLES, 0.01f);
    EXPECT_EQ(g->getColorBind(), KY_BIND_OVERALL);
    ASSERT_EQ(g->getColorArray().getSize(), 1u);
    EXPECT_EQ(g->getColorArray().get(0), kyVec4(0.5f, 0.25f, 1, 1));
    // Outline vertices 0..3 and hole vertices 4..7 keep their flags (1, or
    // 2 for v % 3 == 2) in the merged loop: 0 1 2 | 6 5 4 7 6 | 2 3.
    const std::vector<unsigned char> flags = {1, 1, 2, 1, 2, 1, 1, 1, 2, 1};
    // The size must match before the loop reads the array. The hole was wound like the outline, so
    // its flags appear in reverse order, and vertices 2 and 6, the ends of the bridge, bring their
    // flags along both times they occur.
    ASSERT_EQ(g->getEdgeArray().getSize(), flags.size());
    for (unsigned int i = 0; i < flags.size(); ++i)
        EXPECT_EQ(g->getEdgeArray().get(i), flags[i]) << i;
}

// Settings other than merging keep the facing polygons, outline before hole,
// as they were (nested, they would otherwise be lost from the geometry).
TEST(kyPolygonStitch, OtherSettingsWriteTheFacingPolygonsBackUnmerged)
{
    // The hole is passed first, yet the outline is expected first, so the loops are sorted by
    // nesting even when nothing is merged.
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({kStitchHoleAlike, kStitchOutline}, false);
    kyGeometryOptimizer::stitchGeometry(g.get(), kStitchUp, static_cast<kyStitchSettings>(2), 0.01f);
    const std::vector<std::vector<std::array<float, 3>>> both = {stitchFlat(kStitchOutline),
                                                                  stitchFlat(kStitchHoleAlike)};
    EXPECT_EQ(stitchLoops(*g), both);
    // A second geometry is needed because the first has been rewritten. With KY_STITCH_NONE even
    // the order of the loops has to stay as given.
    kyRefPointer<kyGeometry> none = kyPolygonTest::polygons({kStitchHoleAlike, kStitchOutline}, false);
    const kyPolygonTest::Snapshot before(*none);
    kyGeometryOptimizer::stitchGeometry(none.get(), kStitchUp, KY_STITCH_NONE, 0.01f);
    EXPECT_TRUE(kyPolygonTest::Snapshot(*none) == before);
}

// Loops and the bits expected for them together; the bits of all loops are combined, and 0 means
// that no loop decided for either side.
struct WindingCase : kyTestSupport::NamedRow
{
    std::vector<std::vector<kyVec3>> loops;
    kyPolygonWinding expected;
};

const WindingCase kWindingCases[] = {
    {{"Along"}, {{kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0)}}, KY_POLYGON_WINDING_ALONG},
    {{"Against"}, {{kyVec3(0, 0, 0), kyVec3(0, 1, 0), kyVec3(1, 0, 0)}}, KY_POLYGON_WINDING_AGAINST},
    {{"FacingOppositeWays"},
     {{kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0)}, {kyVec3(0, 0, 1), kyVec3(0, 1, 1), kyVec3(1, 0, 1)}},
     KY_POLYGON_WINDING_ALONG | KY_POLYGON_WINDING_AGAINST},
    {{"Perpendicular"},
     {{kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(1, 0, 1)}, {kyVec3(0, 0, 0), kyVec3(0, 1, 1), kyVec3(0, 1, 0)}},
     0},
    {{"TooShortToDecide"}, {{kyVec3(0, 0, 0), kyVec3(1, 0, 0)}}, 0},
};

class kyPolygonWindingOf : public ::testing::TestWithParam<WindingCase>
{
};

// Each loop contributes the side its normal takes against +z. Both loops of the Perpendicular row
// have normals without a z component, (0, -1, 0) and (-1, 0, 0), and two vertices span no face, so
// those rows set no bit.
TEST_P(kyPolygonWindingOf, BitsOfTheFacesAgainstAndAlong)
{
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons3(GetParam().loops);
    // Indexed first so that the check on the index array below means something: the query itself
    // has to remove the indices, while the primitive type stays as it was.
    g->convertToIndexed();
    const kyPolygonTest::Snapshot before(*g);
    EXPECT_EQ(g->polygonWinding(kStitchUp), GetParam().expected);
    // Left non-indexed, the polygons themselves unchanged.
    EXPECT_EQ(g->getIndexArray().getSize(), 0u);
    EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_POLYS);
}

INSTANTIATE_TEST_SUITE_P(kyPolygonOptimizer, kyPolygonWindingOf, ::testing::ValuesIn(kWindingCases),
                         kyTestSupport::RowName());

} // namespace
