// The polygon pass: polygons cut into fans, cleaned, and written back with
// bindings derived from what the pieces carry; checked case by case and
// against the GLU tessellator on generated outlines.

#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyPolygon.h"
#include "kyPolygonOptimizer.h"

#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "optimizer/kyPolygonTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using kyPolygonTest::Fan;
using kyPolygonTest::Loop;

// --- Cases of the cutter ------------------------------------------------------------------

struct TessellationCase : kyTestSupport::NamedRow
{
    // Each loop becomes one primitive, and vertex numbers run on from loop to loop. In
    // ShortPrimitivesDropped the loops have 1, 2, 4 and 1 corners, so the square holds vertices 3
    // to 6 and its fan reads 4, 5, 6, 3.
    std::vector<Loop> polygons;
    // Flags for optimize, combined with a bitwise or. The combination matters as well as the
    // single flags: KY_GEO_OPTIMIZE_KEEP_BINDINGS alone keeps a collinear vertex, but together
    // with KY_GEO_OPTIMIZE_FLAT_NORMALS the same vertex goes, as it does at level 0.
    unsigned int level;
    /// Each fan as input vertex numbers (over all polygons) and its edge flags.
    std::vector<Fan> fans;
};

// Input flags: vertex v has flag 1 + (v % 3 == 2 ? 1 : 0) so that a cut (0)
// shows, and neighbours of the collinear vertex differ where the case asks.
const TessellationCase kTessellationCases[] = {
    {{"ConvexOneFanFromSecondVertex"},
     {{{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}}},
     KY_GEO_OPTIMIZE_KEEP_EDGES,
     {{{1, 2, 3, 4, 0}, {1, 2, 1, 1, 1}}}},
    {{"CollinearVertexRemoved"},
     {{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}},
     0,
     {{{2, 3, 4, 0}, {2, 1, 1, 1}}}},
    {{"CollinearVertexKeptAtKeepBindingsAlone"},
     {{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}},
     KY_GEO_OPTIMIZE_KEEP_BINDINGS,
     {{{1, 2, 3, 4, 0}, {1, 2, 1, 1, 1}}}},
    {{"CollinearVertexRemovedWithKeepBindingsAndMore"},
     {{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}},
     KY_GEO_OPTIMIZE_KEEP_BINDINGS | KY_GEO_OPTIMIZE_FLAT_NORMALS,
     {{{2, 3, 4, 0}, {2, 1, 1, 1}}}},
    // Vertex 2 sits on the edge 1-3; its flag (2) differs from vertex 1's (1).
    {{"CollinearVertexKeptWhereEdgeFlagsDiffer"},
     {{{0, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}}},
     KY_GEO_OPTIMIZE_KEEP_EDGES,
     {{{1, 2, 3, 4, 0}, {1, 2, 1, 1, 1}}}},
    {{"LShapedHexagonOneFanAtItsReflexCorner"},
     {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}},
     KY_GEO_OPTIMIZE_KEEP_EDGES,
     {{{3, 4, 5, 0, 1, 2}, {1, 1, 2, 1, 1, 2}}}},
    {{"UShapedOctagonTwoFansAtItsReflexCorners"},
     {{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
     KY_GEO_OPTIMIZE_KEEP_EDGES,
     {{{5, 6, 7, 0, 1}, {2, 1, 1, 1, 0}}, {{4, 5, 1, 2, 3}, {1, 0, 1, 2, 1}}}},
    {{"ShortPrimitivesDropped"},
     {{{9, 9}}, {{8, 8}, {8, 9}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{7, 7}}},
     KY_GEO_OPTIMIZE_KEEP_EDGES,
     {{{4, 5, 6, 3}, {1, 2, 1, 1}}}},
};

// Carries no state of its own; it exists to give the parameterised test its row type, so the rows
// stay independent of each other.
class kyPolygonOptimizerCut : public ::testing::TestWithParam<TessellationCase>
{
};

// Runs one row through the public entry point and compares whole fans, so the start corner, the
// order of corners and the flags all have to match. A fan that covers the same area from another
// start corner fails.
TEST_P(kyPolygonOptimizerCut, FansAndEdgeFlags)
{
    const TessellationCase& c = GetParam();
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons(c.polygons, true);
    // A copy taken before the pass, because optimize rewrites the coordinate array. The expected
    // fans are given in input vertex numbers, and these can be found again only from the old
    // positions.
    const kyArray<kyVec3> input = g->getCoordinateArray();
    // The capture has to exist before optimize runs; a row then fails if the pass reports anything
    // at these levels, even when its fans are right.
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyGeometryOptimizer::optimize(g.get(), c.level);
    EXPECT_EQ(capture.size(), 0u) << capture.text();
    EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
    // A flag belongs to the edge that starts at its corner, so a vertex on a cut can carry
    // different flags in two fans. In the U shape the cut joins 5 and 1: the first fan ends with
    // vertex 1 flagged 0 for the edge back to 5, and the second has vertex 5 flagged 0 for the
    // edge to 1, though 5 keeps its input flag 2 in the first.
    EXPECT_EQ(kyPolygonTest::fans(*g, input), c.fans);
}

INSTANTIATE_TEST_SUITE_P(kyPolygonOptimizer, kyPolygonOptimizerCut, ::testing::ValuesIn(kTessellationCases),
                         kyTestSupport::RowName());

// Primitives of two corners and one corner give no piece at all. With nothing to write back, the
// pass must leave the arrays and the primitive type alone instead of producing an empty fan
// geometry.
TEST(kyPolygonOptimizer, OnlyShortPrimitivesLeaveTheGeometryAsItWas)
{
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({{{0, 0}, {1, 0}}, {{2, 2}}}, true);
    const kyPolygonTest::Snapshot before(*g);
    kyGeometryOptimizer::optimize(g.get(), KY_GEO_OPTIMIZE_KEEP_EDGES);
    EXPECT_TRUE(kyPolygonTest::Snapshot(*g) == before);
    EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_POLYS);
}

// Checks that the fans made from polygons are taken further in the same optimize call when the
// level asks for triangles or strips. Area is the measure here, since the order of the triangles
// is not what matters.
TEST(kyPolygonOptimizer, FansGoOnThroughTheFanPassWithTriangles)
{
    // An L shape: a square of side 2 with a unit square missing, so its area is 4 - 1 = 3.
    const std::vector<Loop> l = {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}};
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons(l, false);
    kyGeometryOptimizer::optimize(g.get(), KY_GEO_OPTIMIZE_KEEP_EDGES | KY_GEO_OPTIMIZE_TRIANGLES);
    EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_TRIS);
    // The six corners form one fan, a fan of n corners holds n - 2 triangles, and separate
    // triangles share no vertices: 4 * 3 = 12 coordinates.
    EXPECT_EQ(g->getCoordinateArray().getSize(), 12u);
    EXPECT_NEAR(kyPolygonTest::triangleArea(*g), 3.0, 1e-6);
    // Built anew from the same loop, because the first geometry no longer holds polygons after its
    // pass.
    kyRefPointer<kyGeometry> stripped = kyPolygonTest::polygons(l, false);
    kyGeometryOptimizer::optimize(stripped.get(), KY_GEO_OPTIMIZE_FAN_STRIPS);
    // The exact primitive type is left open for strips; it is enough that no polygons remain and
    // that the area is still 3.
    EXPECT_NE(stripped->getGeoPrimType(), KY_PRIM_POLYS);
    EXPECT_NEAR(kyPolygonTest::triangleArea(*stripped), 3.0, 1e-6);
}

// --- Bindings of the write-back ---------------------------------------------------------

/// Two squares side by side (z = 0) and, for the non-coplanar rows, a third
/// one standing up (x = 3).
kyRefPointer<kyGeometry> bindingSquares(bool standing)
{
    // The squares touch along x = 1, but each lists its own four corners, so the geometry has 8
    // vertices and a per-vertex array needs 8 entries. Both wind the same way and so share the
    // normal (0, 0, 1).
    std::vector<std::vector<kyVec3>> loops = {
        {kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(1, 1, 0), kyVec3(0, 1, 0)},
        {kyVec3(1, 0, 0), kyVec3(2, 0, 0), kyVec3(2, 1, 0), kyVec3(1, 1, 0)}};
    // This loop lies in the plane x = 3 and winds so that its normal is (1, 0, 0). That makes it
    // differ from the first two, which a single shared normal could not express.
    if (standing)
        loops.push_back({kyVec3(3, 0, 0), kyVec3(3, 1, 0), kyVec3(3, 1, 1), kyVec3(3, 0, 1)});
    return kyPolygonTest::polygons3(loops);
}

// One row: how colours are bound and spread on the two squares before the pass, and which binding
// and array size must come out.
struct ColorCase : kyTestSupport::NamedRow
{
    int inputBinding;
    /// Colour of vertex v of polygon p: 0 all equal, 1 equal in a polygon,
    /// 2 varying inside a polygon.
    int pattern;
    // Level 0 lets the pass choose the narrowest binding that fits the colours;
    // KY_GEO_OPTIMIZE_KEEP_BINDINGS makes it retain the input's binding even where all colours are
    // equal.
    unsigned int level;
    int expectedBinding;
    // Size of the colour array afterwards. It follows from the binding: 1 overall, 2 for one entry
    // per fan, 8 for one per corner, as each square stays one fan with its four corners.
    unsigned int expectedCount;
};

const ColorCase kColorCases[] = {
    {{"EqualEverywhereOverall"}, KY_BIND_PER_VERTEX, 0, 0, KY_BIND_OVERALL, 1},
    {{"EqualInEachPolygonPerPrimitive"}, KY_BIND_PER_VERTEX, 1, 0, KY_BIND_PER_PRIM, 2},
    {{"VaryingPerVertex"}, KY_BIND_PER_VERTEX, 2, 0, KY_BIND_PER_VERTEX, 8},
    {{"KeepBindingsKeepsPerVertex"}, KY_BIND_PER_VERTEX, 0, KY_GEO_OPTIMIZE_KEEP_BINDINGS, KY_BIND_PER_VERTEX, 8},
    {{"PerPrimitiveInputEqualBecomesOverall"}, KY_BIND_PER_PRIM, 0, 0, KY_BIND_OVERALL, 1},
    {{"OverallStaysOverall"}, KY_BIND_OVERALL, 0, 0, KY_BIND_OVERALL, 1},
};

class kyPolygonOptimizerColors : public ::testing::TestWithParam<ColorCase>
{
};

// Checks both halves of the write-back: the binding becomes as narrow as the colours allow, and
// narrowing it does not change the colour seen at a corner.
TEST_P(kyPolygonOptimizerColors, BindingFollowsWhatThePiecesCarry)
{
    const ColorCase& c = GetParam();
    kyRefPointer<kyGeometry> g = bindingSquares(false);
    // The array size that fits the binding on two squares: 8 corners, 2 primitives or 1 value.
    const unsigned int n = c.inputBinding == KY_BIND_PER_VERTEX ? 8 : (c.inputBinding == KY_BIND_PER_PRIM ? 2 : 1);
    kyArray<kyVec4> colors(n);
    for (unsigned int i = 0; i < n; ++i) {
        // Each square has four corners, so corners 0 to 3 belong to polygon 0 and 4 to 7 to
        // polygon 1. With the other bindings the index is already that of the primitive, or 0.
        const unsigned int polygon = c.inputBinding == KY_BIND_PER_VERTEX ? i / 4 : i;
        // Pattern 1 gives 0 to the first square and 0.25 to the second; pattern 2 gives 0, 0.1,
        // 0.2 and so on, so that corners differ within a square too.
        const float value = c.pattern == 0 ? 0.5f : (c.pattern == 1 ? 0.25f * polygon : 0.1f * i);
        colors[i] = kyVec4(value, 1 - value, 0, 1);
    }
    g->setColorArray(colors);
    g->setColorBind(static_cast<kyGeoAttribBinding>(c.inputBinding));
    // Colours are resolved to corners through the binding before the pass. Comparing the raw
    // arrays would not work, since their length changes with the binding, for instance from 8 to
    // 1.
    const std::vector<kyPolygonTest::CornerColor> before = kyPolygonTest::cornerColors(*g);
    kyGeometryOptimizer::optimize(g.get(), c.level);
    ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
    EXPECT_EQ(g->getColorBind(), c.expectedBinding);
    EXPECT_EQ(g->getColorArray().getSize(), c.expectedCount);
    // Every corner keeps its colour whatever the binding.
    EXPECT_EQ(kyPolygonTest::cornerColors(*g), before);
}

INSTANTIATE_TEST_SUITE_P(kyPolygonOptimizer, kyPolygonOptimizerColors, ::testing::ValuesIn(kColorCases),
                         kyTestSupport::RowName());

// Flat normals belong to a fan, so they are bound per primitive unless all fans agree, in which
// case one overall normal is enough. The two runs cover one case each.
TEST(kyPolygonOptimizer, FlatNormalsPerFanOrShared)
{
    for (const bool standing : {false, true}) {
        kyRefPointer<kyGeometry> g = bindingSquares(standing);
        kyGeometryOptimizer::optimize(g.get(), KY_GEO_OPTIMIZE_FLAT_NORMALS);
        ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
        if (!standing) {
            EXPECT_EQ(g->getNormalBind(), KY_BIND_OVERALL);
            ASSERT_EQ(g->getNormalArray().getSize(), 1u);
            // Both lying squares have this normal, so the array shrinks to one entry.
            EXPECT_EQ(g->getNormalArray().get(0), kyVec3(0, 0, 1));
        } else {
            EXPECT_EQ(g->getNormalBind(), KY_BIND_PER_PRIM);
            // One entry for each of the three fans, although the first two are equal: a single
            // differing fan rules out the overall binding for the whole geometry.
            ASSERT_EQ(g->getNormalArray().getSize(), 3u);
            EXPECT_EQ(g->getNormalArray().get(0), kyVec3(0, 0, 1));
            EXPECT_EQ(g->getNormalArray().get(2), kyVec3(1, 0, 0));
        }
    }
    // Without the flag and without normals, none are made.
    kyRefPointer<kyGeometry> plain = bindingSquares(true);
    // Even with three fans that do not share a plane, the pass must not add normals that neither
    // the input nor the level asked for.
    kyGeometryOptimizer::optimize(plain.get(), 0);
    EXPECT_EQ(plain->getNormalBind(), KY_BIND_NONE);
    EXPECT_EQ(plain->getNormalArray().getSize(), 0u);
}

// The binding is chosen for each texture unit separately. One unit varies, one is constant and one
// is unbound, so a choice made once for all units would fail here.
TEST(kyPolygonOptimizer, TwoTextureUnitsKeepTheirOwnBindings)
{
    kyRefPointer<kyGeometry> g = bindingSquares(false);
    // Three units are set up but only 0 and 1 get coordinates; unit 2 checks that an unused unit
    // is neither dropped nor filled.
    g->setTextureUnits(3);
    kyArray<kyVec2> varying(8), constant(8);
    for (unsigned int i = 0; i < 8; ++i) {
        // The texture coordinate repeats the x and y of its vertex. After the pass has reordered
        // the corners, each coordinate can then be checked from the position next to it, without
        // knowing the new order.
        varying[i] = kyVec2(g->getCoordinateArray().get(i).x, g->getCoordinateArray().get(i).y);
        constant[i] = kyVec2(0.5f, 0.25f);
    }
    g->setTexCoordinateArray(varying, 0);
    g->setTexBind(KY_BIND_PER_VERTEX, 0);
    g->setTexCoordinateArray(constant, 1);
    g->setTexBind(KY_BIND_PER_VERTEX, 1);
    kyGeometryOptimizer::optimize(g.get(), 0);
    ASSERT_EQ(g->getTextureUnits(), 3u);
    EXPECT_EQ(g->getTexBind(0), KY_BIND_PER_VERTEX);
    EXPECT_EQ(g->getTexCoordinateArray(0).getSize(), 8u);
    // Eight equal values on this unit shrink to one, while unit 0 beside it keeps its eight.
    EXPECT_EQ(g->getTexBind(1), KY_BIND_OVERALL);
    ASSERT_EQ(g->getTexCoordinateArray(1).getSize(), 1u);
    EXPECT_EQ(g->getTexCoordinateArray(1).get(0), kyVec2(0.5f, 0.25f));
    // A unit bound none stays without coordinates.
    EXPECT_EQ(g->getTexBind(2), KY_BIND_NONE);
    EXPECT_EQ(g->getTexCoordinateArray(2).getSize(), 0u);
    // A fan starts at another corner than its polygon did, so positions move within the arrays.
    // This fails if the texture coordinates were not moved along with them.
    for (unsigned int i = 0; i < 8; ++i) {
        const kyVec3 p = g->getCoordinateArray().get(i);
        EXPECT_EQ(g->getTexCoordinateArray(0).get(i), kyVec2(p.x, p.y)) << i;
    }
}

// Weights have no binding to narrow, so their array has to stay as long as the coordinate array.
// The polygon has a collinear vertex at (1, 0), which goes at level 0, so the weights must shrink
// from 5 to 4 with it.
TEST(kyPolygonOptimizer, WeightsTravelOnePerVertex)
{
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}}, false);
    kyArray<kyWeight> weights(5);
    for (unsigned int i = 0; i < 5; ++i) {
        weights[i].getValues().setSize(1);
        // The index inside the weight is the number of its input vertex and serves as a tag that
        // can be read back after the pass.
        weights[i].getValues()[0] = kyWeightValue(static_cast<float>(i) / 10, i);
    }
    g->setWeightArray(weights);
    kyGeometryOptimizer::optimize(g.get(), 0);
    ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
    ASSERT_EQ(g->getCoordinateArray().getSize(), 4u);
    ASSERT_EQ(g->getWeightArray().getSize(), 4u);
    // Each kept vertex keeps its own weight (index i for input vertex i).
    const kyVec3 input[5] = {kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(2, 0, 0), kyVec3(2, 2, 0), kyVec3(0, 2, 0)};
    // The output order is not assumed. The five input positions are distinct, so a position names
    // its input vertex, and the index stored in the weight has to be that same number.
    for (unsigned int k = 0; k < 4; ++k) {
        unsigned int v = 0;
        while (!(input[v] == g->getCoordinateArray().get(k)))
            ++v;
        EXPECT_EQ(g->getWeightArray().get(k).getValues().get(0).getIndex(), v) << k;
    }
}

// --- Failure ------------------------------------------------------------------------------

TEST(kyPolygonOptimizer, UncuttablePolygonReportedWithAndWithoutName)
{
    // A square whose normal points against its winding: every corner looks
    // reflex, so no cut is ever tried and the cutter gives up.
    for (const bool named : {true, false}) {
        // An empty name must also drop the word "in" from the message, which is why both forms are
        // run.
        kyRefPointer<kyGeometry> g = new kyGeometry(kyString(named ? "square" : ""));
        kyRefPointer<kyPolygon> square = new kyPolygon;
        for (const kyVec3& p : {kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(1, 1, 0), kyVec3(0, 1, 0)}) {
            kyVertex* v = new kyVertex;
            v->m_position = p;
            square->getVertices().append(v);
        }
        // The order matters: calcNormal works out the normal from the winding, here (0, 0, 1), so
        // the reversed one has to be set after it or it would be overwritten.
        square->calcNormal(1);
        square->m_normal = kyVec3(0, 0, -1);
        kyPolygonOptimizer pass;
        kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL));
        // The cutter is called directly, as optimize would build its polygon from the arrays and
        // leave no chance to set a wrong normal. The geometry has no primitives here and lends its
        // name to the message.
        pass.tessellate(g.get(), 0, *square);
        const std::string expected = named ? "Unable to convert polygon to renderable primitive in square"
                                           : "Unable to convert polygon to renderable primitive";
        ASSERT_EQ(capture.size(), 1u) << capture.text();
        EXPECT_EQ(capture.lines()[0].text, expected);
        EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);
        // A polygon that cannot be cut leaves no partial fans behind in the list of pieces.
        EXPECT_EQ(pass.getPolygons().getSize(), 0u);
    }
}

// Large loops find the vertices a cut tests through a grid of plane
// positions; a position that is not a number has no cell, and such a loop
// is walked round instead: the pass completes.
TEST(kyPolygonOptimizer, PositionNotANumberCutWithoutTheGrid)
{
    Loop outline = kyPolygonTest::starOutline(40, 11);
    // Only the x of vertex 7 is spoilt; the rest of the outline stays usable. No area or corner is
    // compared afterwards, since a sum that includes this position would not be a number either.
    outline[7][0] = std::numeric_limits<float>::quiet_NaN();
    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({outline}, false);
    kyGeometryOptimizer::optimize(g.get(), 0);
    EXPECT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
}

// A loop stitched in memory holds its bridge vertices twice (the same
// objects), and the cutter changes the edge flags of vertices it keeps in
// the loop. Cutting it must give exactly the pieces, flags included, that
// the written-back loop (every entry a vertex of its own) gives.
TEST(kyPolygonOptimizer, StitchedLoopInMemoryCutsLikeItsWriteBack)
{
    // The number of outline vertices, used as the seed as well, so that each size also gets a
    // different shape. The sizes run from small loops to large ones.
    for (const unsigned int vertices : {9u, 23u, 64u, 200u}) {
        SCOPED_TRACE(vertices);
        const Loop outline = kyPolygonTest::starOutline(vertices, vertices);
        Loop hole;
        // Counts i from 7 down to 0, so the angle falls from 315 degrees to 0 and the hole runs
        // clockwise, with radius 0.1 around the origin.
        for (unsigned int i = 8; i-- > 0;) {
            const double b = 2 * 3.14159265358979323846 * i / 8;
            hole.push_back({static_cast<float>(0.1 * std::cos(b)), static_cast<float>(0.1 * std::sin(b))});
        }
        const kyGeoOptimizeLevel level = KY_GEO_OPTIMIZE_KEEP_EDGES;

        kyRefPointer<kyGeometry> written = kyPolygonTest::polygons({outline, hole}, true);
        // Stitching merges the hole into the outline inside the geometry and must come before
        // optimize, which would otherwise cut outline and hole as two separate polygons.
        kyGeometryOptimizer::stitchGeometry(written.get(), kyVec3(0, 0, 1), KY_STITCH_MERGE_HOLES, 0.01f);
        kyGeometryOptimizer::optimize(written.get(), level);
        ASSERT_EQ(written->getGeoPrimType(), KY_PRIM_TRI_FANS);

        // The same loops and flags as kyPolygonTest::polygons gives them.
        unsigned int k = 0;
        std::vector<kyRefPointer<kyPolygon>> loops;
        // The list holds pointers, not copies, because the winding below is chosen by comparing
        // the address of the loop with that of the outline.
        for (const Loop* loop : std::vector<const Loop*>{&outline, &hole}) {
            kyRefPointer<kyPolygon> polygon = new kyPolygon;
            for (const auto& v : *loop) {
                kyVertex* vertex = new kyVertex;
                vertex->m_position = kyVec3(v[0], v[1], 0);
                // The counter k runs on over both loops and does not start again at the hole. With
                // 9 outline vertices the hole begins at k = 9, so its first two vertices get flag
                // 1 and its third, k = 11, gets 2.
                vertex->m_edgeFlag = k++ % 3 == 2 ? 2 : 1;
                polygon->getVertices().append(vertex);
            }
            polygon->calcNormal(1);
            polygon->m_winding = loop == &outline ? 2 : 1;
            loops.push_back(polygon);
        }
        kyRefList<kyPolygon> holes;
        holes.append(loops[1].get());
        // Joins the hole to the outline as vertex objects, the counterpart of stitchGeometry
        // above. The loop has changed by then, so its normal is worked out again before the cut.
        loops[0]->subtractPolyList(holes);
        loops[0]->calcNormal(1);
        kyPolygonOptimizer pass;
        // The pieces collect in the pass. The geometry already holds the finished fans they are
        // compared with, so the comparison relies on tessellate leaving its arrays as they are.
        pass.tessellate(written.get(), level, *loops[0]);

        const kyArray<unsigned int>& lengths = written->getPrimLengthArray();
        const kyArray<kyVec3>& positions = written->getCoordinateArray();
        const kyArray<unsigned char>& flags = written->getEdgeArray();
        ASSERT_EQ(pass.getPolygons().getSize(), lengths.getSize());
        // at counts corners over all fans, because the geometry stores them one after another,
        // while fan counts the pieces and indexes the primitive lengths.
        unsigned int at = 0, fan = 0;
        for (auto* node = pass.getPolygons().getFirstNode(); node; node = node->m_next, ++fan) {
            ASSERT_EQ(node->m_item->getVertexCount(), lengths.get(fan)) << "fan " << fan;
            for (auto* corner = node->m_item->getVertices().getFirstNode(); corner; corner = corner->m_next, ++at) {
                const kyVertex& v = *corner->m_item;
                // Compared exactly, without a tolerance: both ways start from the same floats and
                // the cutter chooses among vertices, so a difference means another vertex was
                // taken.
                EXPECT_EQ(v.m_position.x, positions.get(at).x) << "fan " << fan << " corner " << at;
                EXPECT_EQ(v.m_position.y, positions.get(at).y) << "fan " << fan << " corner " << at;
                EXPECT_EQ(v.m_edgeFlag, flags.get(at)) << "fan " << fan << " corner " << at;
            }
        }
    }
}

// --- Corner lists against vertex objects ---------------------------------------------------

// optimize reads a polygon the cutter leaves whole straight from the
// geometry's arrays and sends the others through kyPolygon; tessellate on a
// polygon of vertex objects is the cutter itself. Random polygons of every
// kind (convex, convex with points on their edges or doubled, concave with
// one reflex corner, star-shaped and larger than the array path takes, flat
// lines, tilted out of z = 0) with every attribute per vertex or per
// primitive must come out as the cutter's pieces, corner for corner.
TEST(kyPolygonOptimizer, WholeFansRotatedInPlaceLikeCornerLists)
{
    // Geometries whose every primitive stays one whole fan are written back
    // by rotating their arrays in place; one trailing empty primitive (which
    // gives no piece) sends the same polygons through the corner lists. Both
    // must give the same arrays and bindings, whatever the bindings carry.
    std::mt19937 random(117);
    // Gives 0 to n - 1. Used as a condition, pick(3) holds in two cases out of three.
    const auto pick = [&](unsigned int n) { return static_cast<unsigned int>(random() % n); };
    // Only 0, 0.5 and 1 occur, so neighbouring values often agree by chance and even a varied
    // array can turn out equal within a polygon or throughout.
    const auto coarse = [&]() { return static_cast<float>(pick(3)) * 0.5f; };
    const kyGeoAttribBinding bindings[] = {KY_BIND_NONE, KY_BIND_OVERALL, KY_BIND_PER_PRIM, KY_BIND_PER_VERTEX};
    for (unsigned int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        // Convex polygons of 3 to 31 corners, wound either way, some tilted
        // out of the xy plane.
        const unsigned int count = 1 + pick(6);
        std::vector<unsigned int> lengths;
        std::vector<kyVec3> corners;
        for (unsigned int p = 0; p < count; ++p) {
            // Two polygons in three are triangles or quads; the others have 3 to 31 corners, so
            // that both short and long primitives are rotated.
            const unsigned int n = pick(3) ? 3 + pick(2) : 3 + pick(29);
            const bool reversed = pick(2) != 0;
            const float tilt = pick(2) ? 0.0f : 0.7f;
            for (unsigned int v = 0; v < n; ++v) {
                // Reversed polygons take the same angles downwards. With n = 4 the corners lie at
                // 360, 270, 180 and 90 degrees instead of 0, 90, 180 and 270.
                const float a = 6.2831853f * static_cast<float>(reversed ? n - v : v) / static_cast<float>(n);
                // The polygon number shifts x, so that equal shapes still differ in position. A
                // tilted polygon has z = 0.7 * y at each corner and therefore stays flat.
                corners.emplace_back(std::cos(a) + static_cast<float>(p), std::sin(a), tilt * std::sin(a));
            }
            lengths.push_back(n);
        }
        const unsigned int total = static_cast<unsigned int>(corners.size());
        const kyGeoAttribBinding colorBind = bindings[pick(4)], normalBind = bindings[pick(4)];
        const kyGeoAttribBinding texBind = bindings[pick(4)];
        const bool varied = pick(2) != 0, edgeFlags = pick(3) == 0, wideOverall = pick(4) == 0;
        const kyGeoOptimizeLevel levels[] = {0u, KY_GEO_OPTIMIZE_KEEP_BINDINGS, KY_GEO_OPTIMIZE_KEEP_EDGES};
        const kyGeoOptimizeLevel level = levels[pick(3)];
        // The one place that ties array length to binding. Only the per-primitive size depends on
        // the second argument, so the two geometries differ in length there and nowhere else.
        const auto sizeOf = [&](kyGeoAttribBinding b, unsigned int primitives) {
            if (b == KY_BIND_PER_VERTEX)
                return total;
            if (b == KY_BIND_PER_PRIM)
                return primitives;
            // An overall array longer than one value is made anew.
            return b == KY_BIND_OVERALL ? (wideOverall ? 3u : 1u) : 0u;
        };
        // The values of both geometries: the second's per-primitive arrays
        // have one more entry, for the empty primitive.
        std::vector<kyVec4> colors(sizeOf(colorBind, count + 1));
        std::vector<kyVec3> normals(sizeOf(normalBind, count + 1));
        std::vector<kyVec2> texture(sizeOf(texBind, count + 1));
        for (kyVec4& c : colors)
            c = varied ? kyVec4(coarse(), coarse(), 1, 1) : kyVec4(1, 0.5f, 0.25f, 1);
        for (kyVec3& n : normals)
            n = varied ? kyVec3(coarse(), 1, coarse()) : kyVec3(0, 0, 1);
        for (kyVec2& t : texture)
            t = varied ? kyVec2(coarse(), coarse()) : kyVec2(0.5f, 0.5f);
        // One flag per corner, 0 or 1, drawn even in rounds that use no edge flags.
        std::vector<unsigned char> edges(total);
        for (unsigned char& e : edges)
            e = static_cast<unsigned char>(pick(2));

        // Builds and optimises one geometry. It draws no random numbers, so both calls see the
        // same corners and values and differ only in the empty primitive at the end.
        const auto make = [&](bool trailing) {
            const unsigned int primitives = count + (trailing ? 1 : 0);
            kyRefPointer<kyGeometry> g = new kyGeometry(kyString("whole"));
            g->setGeoPrimType(KY_PRIM_POLYS);
            kyArray<kyVec3> coordinates(total);
            for (unsigned int i = 0; i < total; ++i)
                coordinates[i] = corners[i];
            kyArray<unsigned int> lengthArray(primitives);
            // The extra primitive has length 0, so it uses no corners and the coordinate array is
            // the same in both geometries.
            for (unsigned int p = 0; p < primitives; ++p)
                lengthArray[p] = p < count ? lengths[p] : 0;
            g->setCoordinateArray(coordinates);
            g->setPrimLengthArray(lengthArray);
            // Copies as many values as this geometry needs. With three polygons and a
            // per-primitive binding, four values were drawn: the plain geometry takes the first
            // three, and the one with the empty primitive takes all four.
            const auto fill = [&](auto& array, const auto& values, kyGeoAttribBinding b) {
                array.setSize(sizeOf(b, primitives));
                for (unsigned int i = 0; i < array.getSize(); ++i)
                    array[i] = values[i];
            };
            kyArray<kyVec4> colorArray;
            fill(colorArray, colors, colorBind);
            g->setColorArray(colorArray);
            g->setColorBind(colorBind);
            kyArray<kyVec3> normalArray;
            fill(normalArray, normals, normalBind);
            g->setNormalArray(normalArray);
            g->setNormalBind(normalBind);
            g->setTextureUnits(1);
            kyArray<kyVec2> texArray;
            fill(texArray, texture, texBind);
            g->setTexCoordinateArray(texArray, 0);
            g->setTexBind(texBind, 0);
            if (edgeFlags) {
                kyArray<unsigned char> edgeArray(total);
                for (unsigned int i = 0; i < total; ++i)
                    edgeArray[i] = edges[i];
                g->setEdgeArray(edgeArray);
            }
            kyGeometryOptimizer::optimize(g.get(), level);
            return g;
        };
        const kyRefPointer<kyGeometry> inPlace = make(false), listed = make(true);
        ASSERT_EQ(inPlace->getGeoPrimType(), KY_PRIM_TRI_FANS);
        ASSERT_EQ(listed->getGeoPrimType(), KY_PRIM_TRI_FANS);
        EXPECT_EQ(inPlace->getColorBind(), listed->getColorBind());
        EXPECT_EQ(inPlace->getNormalBind(), listed->getNormalBind());
        EXPECT_EQ(inPlace->getTexBind(0), listed->getTexBind(0));
        // Compares sizes first and then the bytes of each entry, which is stricter than comparing
        // floats: 0 and -0 count as different. It suits these arrays because their entries are
        // plain floats, integers or bytes.
        const auto same = [](const auto& a, const auto& b) {
            if (a.getSize() != b.getSize())
                return false;
            for (unsigned int i = 0; i < a.getSize(); ++i) {
                if (std::memcmp(&a.get(i), &b.get(i), sizeof(a.get(i))) != 0)
                    return false;
            }
            return true;
        };
        // The empty primitive gives no fan, so even the lengths have to agree, although the second
        // geometry went in with one primitive more.
        EXPECT_TRUE(same(inPlace->getPrimLengthArray(), listed->getPrimLengthArray()));
        EXPECT_TRUE(same(inPlace->getCoordinateArray(), listed->getCoordinateArray()));
        EXPECT_TRUE(same(inPlace->getColorArray(), listed->getColorArray()));
        EXPECT_TRUE(same(inPlace->getNormalArray(), listed->getNormalArray()));
        EXPECT_TRUE(same(inPlace->getTexCoordinateArray(0), listed->getTexCoordinateArray(0)));
        EXPECT_TRUE(same(inPlace->getEdgeArray(), listed->getEdgeArray()));
    }
}

// Compares the arrays written by optimize with the pieces that the cutter makes from vertex
// objects, for one mixed geometry at five levels. The input is drawn once, so a difference between
// levels comes from the level and not from other polygons.
TEST(kyPolygonOptimizer, CornerListsCutLikeVertexObjects)
{
    std::mt19937 random(98);
    const auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    const auto pick = [&](unsigned int n) { return static_cast<unsigned int>(random() % n); };
    // Coarse values, so that two corners either agree or differ by far more
    // than the binding tolerance.
    const auto coarse = [&]() { return static_cast<float>(pick(5)) * 0.25f; };
    std::vector<std::vector<kyVec3>> loops;
    // Six kinds take turns, which gives 40 polygons of each.
    for (unsigned int i = 0; i < 240; ++i) {
        std::vector<kyVec3> loop;
        const unsigned int kind = i % 6;
        if (kind == 0 || kind == 1) {
            // Convex: sorted angles on an ellipse; kind 1 doubles a corner
            // and puts an integer point on an edge.
            const unsigned int n = 3 + pick(kind ? 6 : 30);
            std::vector<float> angles;
            for (unsigned int v = 0; v < n; ++v)
                angles.push_back(uniform(0.0f, 6.2831853f));
            // Rising angles on an ellipse give a convex outline that winds counter-clockwise;
            // unsorted, the outline would cross itself.
            std::sort(angles.begin(), angles.end());
            for (float a : angles)
                loop.push_back(kyVec3(3 * std::cos(a), 2 * std::sin(a), 0));
            if (kind == 1 && pick(2)) {
                const kyVec3 doubled = loop[pick(n)];
                // The copy goes in at a place drawn independently, so it need not lie next to its
                // twin. The loop may then visit the same point twice from different sides.
                loop.insert(loop.begin() + pick(n), doubled);
            } else if (kind == 1) {
                loop = {kyVec3(0, 0, 0), kyVec3(2, 0, 0), kyVec3(4, 0, 0), kyVec3(4, 3, 0), kyVec3(0, 3, 0)};
                // The point (2, 0) lies in the middle of the lower edge. Rotating the list lets it
                // come first, last or between, since the fan's start corner depends on where the
                // list begins.
                std::rotate(loop.begin(), loop.begin() + pick(5), loop.end());
            }
        } else if (kind == 2) {
            // An L or a notched square: one or two reflex corners.
            loop = pick(2) ? std::vector<kyVec3>{kyVec3(0, 0, 0), kyVec3(2, 0, 0), kyVec3(2, 1, 0), kyVec3(1, 1, 0),
                                                 kyVec3(1, 2, 0), kyVec3(0, 2, 0)}
                           : std::vector<kyVec3>{kyVec3(0, 0, 0), kyVec3(3, 0, 0), kyVec3(3, 3, 0), kyVec3(2, 3, 0),
                                                 kyVec3(2, 1, 0), kyVec3(1, 1, 0), kyVec3(1, 3, 0), kyVec3(0, 3, 0)};
            std::rotate(loop.begin(), loop.begin() + pick(static_cast<unsigned int>(loop.size())), loop.end());
        } else if (kind == 3) {
            // 5 to 44 corners, with the loop number as seed, so that each star has a shape of its
            // own.
            for (const auto& v : kyPolygonTest::starOutline(5 + pick(40), i))
                loop.push_back(kyVec3(v[0], v[1], 0));
        } else if (kind == 4) {
            // Degenerate: on one line, or a short primitive.
            const unsigned int n = 1 + pick(5);
            // All points lie on the x axis at 0, 1 or 2 and may repeat, so there is no area to
            // cut.
            for (unsigned int v = 0; v < n; ++v)
                loop.push_back(kyVec3(static_cast<float>(pick(3)), 0, 0));
        } else {
            // A convex quad or triangle, wound either way, slightly out of plane.
            const unsigned int n = 3 + pick(2);
            for (unsigned int v = 0; v < n; ++v) {
                const float a = 6.2831853f * static_cast<float>(v) / static_cast<float>(n);
                // The small random z means that a quad is in general not quite flat, so its normal
                // cannot be taken from just any three corners.
                loop.push_back(kyVec3(std::cos(a), std::sin(a), uniform(-0.05f, 0.05f)));
            }
            if (pick(2))
                std::reverse(loop.begin(), loop.end());
        }
        // These i are odd, and so are their kinds: the tilt reaches the doubled or collinear, the
        // star-shaped and the slightly bent polygons, 20 of each.
        if (i % 4 == 3) {
            // Tilted: a rotation about x and z.
            const float a = uniform(0.1f, 1.4f), b = uniform(0.1f, 1.4f);
            for (kyVec3& p : loop) {
                const kyVec3 q(p.x, p.y * std::cos(a) - p.z * std::sin(a), p.y * std::sin(a) + p.z * std::cos(a));
                // The second rotation works on q, the result of the first. Both are rigid, so
                // shape and winding within the plane stay as they were.
                p = kyVec3(q.x * std::cos(b) - q.y * std::sin(b), q.x * std::sin(b) + q.y * std::cos(b), q.z);
            }
        }
        loops.push_back(loop);
    }
    unsigned int total = 0;
    for (const auto& loop : loops)
        total += static_cast<unsigned int>(loop.size());
    const unsigned int count = static_cast<unsigned int>(loops.size());
    kyArray<kyVec3> coordinates(total), normals(total);
    kyArray<kyVec4> colors(total);
    // Unit 1 has one value per polygon, unlike the other attributes, so that a per-primitive input
    // passes through the cutter too, where one polygon can become several fans.
    kyArray<kyVec2> unit0(total), unit1(count);
    kyArray<unsigned char> edges(total);
    kyArray<kyWeight> weights(total);
    kyArray<unsigned int> lengths(count);
    unsigned int k = 0;
    for (unsigned int p = 0; p < count; ++p) {
        lengths[p] = static_cast<unsigned int>(loops[p].size());
        unit1[p] = kyVec2(coarse(), coarse());
        for (const kyVec3& v : loops[p]) {
            coordinates[k] = v;
            normals[k] = kyVec3(coarse(), coarse(), 1);
            // Two corners in three are white, so some polygons come out in one colour and others
            // mixed.
            colors[k] = pick(3) ? kyVec4(1, 1, 1, 1) : kyVec4(coarse(), coarse(), coarse(), 1);
            unit0[k] = kyVec2(coarse(), coarse());
            edges[k] = static_cast<unsigned char>(pick(3));
            weights[k] = kyWeight(coarse());
            ++k;
        }
    }

    // Counted over all five levels, 5 * 240 = 1200 outcomes in total. They show that the random
    // polygons really reach each path, so the test cannot pass on easy cases alone.
    unsigned int wholeFromSecond = 0, wholeFromOther = 0, cut = 0, dropped = 0;
    // The 0u + gives every entry the same type, which a braced list in a range-based for needs.
    for (const kyGeoOptimizeLevel level :
         {0u, 0u + KY_GEO_OPTIMIZE_KEEP_BINDINGS, 0u + KY_GEO_OPTIMIZE_KEEP_EDGES,
          KY_GEO_OPTIMIZE_KEEP_EDGES | KY_GEO_OPTIMIZE_KEEP_BINDINGS, 0u + KY_GEO_OPTIMIZE_FLAT_NORMALS}) {
        SCOPED_TRACE(level);
        // Made anew for each level, because optimize turns the polygons into fans and the next
        // level has to start from polygons again.
        kyRefPointer<kyGeometry> g = new kyGeometry(kyString("corners"));
        g->setGeoPrimType(KY_PRIM_POLYS);
        g->setCoordinateArray(coordinates);
        g->setPrimLengthArray(lengths);
        g->setEdgeArray(edges);
        g->setWeightArray(weights);
        g->setNormalArray(normals);
        g->setNormalBind(KY_BIND_PER_VERTEX);
        g->setColorArray(colors);
        g->setColorBind(KY_BIND_PER_VERTEX);
        g->setTextureUnits(2);
        g->setTexCoordinateArray(unit0, 0);
        g->setTexBind(KY_BIND_PER_VERTEX, 0);
        g->setTexCoordinateArray(unit1, 1);
        g->setTexBind(KY_BIND_PER_PRIM, 1);

        // The cutter on vertex objects, primitive by primitive.
        kyPolygonOptimizer reference;
        unsigned int at = 0;
        for (unsigned int p = 0; p < count; ++p) {
            kyRefPointer<kyPolygon> polygon = new kyPolygon;
            for (unsigned int v = 0; v < lengths.get(p); ++v, ++at) {
                kyVertex* vertex = new kyVertex;
                vertex->m_position = coordinates.get(at);
                vertex->m_normal = normals.get(at);
                vertex->m_color = colors.get(at);
                vertex->m_texCoordinates.setSize(2);
                vertex->m_texCoordinates[0] = unit0.get(at);
                // A per-primitive value is copied to every corner of the polygon, since vertex
                // objects carry all attributes themselves. The fans cut from it then still hold
                // the right value.
                vertex->m_texCoordinates[1] = unit1.get(p);
                vertex->m_edgeFlag = edges.get(at);
                vertex->m_weight = weights.get(at);
                polygon->getVertices().append(vertex);
            }
            // By now at stands just past the polygon, so its second corner is found by going back.
            // A polygon of 4 corners starting at 10 leaves at = 14, and 14 - 4 + 1 = 11.
            const kyVec3 second = lengths.get(p) > 1 ? coordinates.get(at - lengths.get(p) + 1) : kyVec3();
            const unsigned int before = reference.getPolygons().getSize();
            // Primitives of one or two corners never reach the cutter and count as dropped, which
            // matches how optimize treats them.
            if (lengths.get(p) > 2) {
                polygon->calcNormal(1);
                reference.tessellate(g.get(), level, *polygon);
            }
            // The list of pieces grows over all polygons, so the pieces of this one are the
            // difference in size before and after the call.
            const unsigned int pieces = reference.getPolygons().getSize() - before;
            if (pieces == 0)
                ++dropped;
            else if (pieces > 1)
                ++cut;
            else if (reference.getPolygons().getLast()->getVertices().getFirst()->m_position == second)
                ++wholeFromSecond;
            else
                ++wholeFromOther;
        }

        kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
        kyGeometryOptimizer::optimize(g.get(), level);
        ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
        const kyArray<unsigned int>& out = g->getPrimLengthArray();
        ASSERT_EQ(out.getSize(), reference.getPolygons().getSize());
        // Reads the value that applies to a corner whichever binding the pass chose, so that the
        // test need not predict the binding: entry 0, the entry of the fan, or the entry of the
        // corner.
        const auto value = [](const auto& array, int binding, unsigned int fan, unsigned int corner) {
            return array.get(binding == KY_BIND_OVERALL ? 0 : (binding == KY_BIND_PER_PRIM ? fan : corner));
        };
        const auto near = [](float a, float b) { return std::fabs(a - b) <= 2.4e-6f; };
        unsigned int fan = 0;
        // Used above for input corners and started again here for output corners; the two counts
        // differ wherever vertices were removed, shared by several fans or dropped.
        at = 0;
        for (auto* node = reference.getPolygons().getFirstNode(); node; node = node->m_next, ++fan) {
            ASSERT_EQ(out.get(fan), node->m_item->getVertexCount()) << "fan " << fan;
            for (auto* corner = node->m_item->getVertices().getFirstNode(); corner; corner = corner->m_next, ++at) {
                const kyVertex& v = *corner->m_item;
                // With flat normals the normal of the piece replaces those of its corners; at the
                // other levels the input normals must survive.
                const kyVec3 normal = level & KY_GEO_OPTIMIZE_FLAT_NORMALS ? node->m_item->m_normal : v.m_normal;
                const kyVec3 n = value(g->getNormalArray(), g->getNormalBind(), fan, at);
                const kyVec4 c = value(g->getColorArray(), g->getColorBind(), fan, at);
                const kyVec2 t0 = value(g->getTexCoordinateArray(0), g->getTexBind(0), fan, at);
                const kyVec2 t1 = value(g->getTexCoordinateArray(1), g->getTexBind(1), fan, at);
                ASSERT_TRUE(g->getCoordinateArray().get(at) == v.m_position) << "fan " << fan << " corner " << at;
                EXPECT_EQ(g->getEdgeArray().get(at), v.m_edgeFlag) << "fan " << fan << " corner " << at;
                EXPECT_TRUE(g->getWeightArray().get(at) == v.m_weight) << "fan " << fan << " corner " << at;
                // Normals get a small tolerance, while colours, texture coordinates and weights
                // are compared directly. The coarse input values differ by at least 0.25, so a
                // wrong corner cannot slip through the tolerance.
                EXPECT_TRUE(near(n.x, normal.x) && near(n.y, normal.y) && near(n.z, normal.z)) << "fan " << fan;
                EXPECT_TRUE(c == v.m_color) << "fan " << fan << " corner " << at;
                EXPECT_TRUE(t0 == v.m_texCoordinates.get(0)) << "fan " << fan << " corner " << at;
                EXPECT_TRUE(t1 == v.m_texCoordinates.get(1)) << "fan " << fan << " corner " << at;
            }
        }
        // Catches corners written after the last fan, which the loop over the pieces would not
        // visit.
        EXPECT_EQ(at, g->getCoordinateArray().getSize());
    }
    // Every kind of outcome was met, each many times.
    EXPECT_GT(wholeFromSecond, 200u);
    EXPECT_GT(wholeFromOther, 20u);
    EXPECT_GT(cut, 100u);
    EXPECT_GT(dropped, 20u);
}

// --- Against GLU --------------------------------------------------------------------------

struct OutlineCase : kyTestSupport::NamedRow
{
    int kind; // 0 star-shaped, 1 comb
    // Number of corners asked of the outline generator; the rows go up to 1000.
    unsigned int vertices;
    unsigned int seed;
};

const OutlineCase kOutlineCases[] = {
    {{"Star10"}, 0, 10, 1},   {{"Star57"}, 0, 57, 2},   {{"Star300"}, 0, 300, 3}, {{"Star1000"}, 0, 1000, 4},
    {{"Comb12"}, 1, 12, 5},   {{"Comb60"}, 1, 60, 6},   {{"Comb300"}, 1, 300, 7}, {{"Comb1000"}, 1, 1000, 8},
};

class kyPolygonOptimizerAgainstGlu : public ::testing::TestWithParam<OutlineCase>
{
};

// Equal area alone would not prove a correct cut, since an overlap could make up for a gap.
// Together with no flipped triangle and none outside the outline it means that the fans cover the
// outline once.
TEST_P(kyPolygonOptimizerAgainstGlu, FansCoverTheOutlineOnceWithEveryEdgeAndFlag)
{
    const OutlineCase& c = GetParam();
    const Loop outline = c.kind == 0 ? kyPolygonTest::starOutline(c.vertices, c.seed)
                                     : kyPolygonTest::combOutline(c.vertices, c.seed);
    const double shoelace = kyPolygonTest::shoelace(outline);
    // Checks the generated outline before the pass is judged by it: the tessellator and the
    // shoelace formula have to agree on its area, with a tolerance relative to its size.
    const double glu = kyPolygonTest::gluArea({outline});
    EXPECT_NEAR(glu, shoelace, 1e-6 * shoelace);

    kyRefPointer<kyGeometry> g = kyPolygonTest::polygons({outline}, true);
    // Replaces the mixed flags from the helper by 1 throughout. An outline edge then has to come
    // out flagged and a cut edge unflagged, so the two can be told apart by the flag alone.
    for (unsigned int i = 0; i < g->getEdgeArray().getSize(); ++i)
        g->getEdgeArray(true)[i] = 1;
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyGeometryOptimizer::optimize(g.get(), KY_GEO_OPTIMIZE_KEEP_EDGES);
    EXPECT_EQ(capture.size(), 0u) << capture.text();
    ASSERT_EQ(g->getGeoPrimType(), KY_PRIM_TRI_FANS);
    // Needs the original outline as well as the fans, to decide which fan edges belong to the
    // outline and which were made by cutting.
    const kyPolygonTest::Coverage coverage = kyPolygonTest::coverage(*g, outline);
    EXPECT_NEAR(coverage.area, shoelace, 1e-5 * shoelace);
    EXPECT_EQ(coverage.flipped, 0u);
    EXPECT_EQ(coverage.outside, 0u);
    // The last three counts cover the edges: each outline edge has to appear in some fan, no cut
    // may be flagged, and no outline edge may have lost its flag.
    EXPECT_EQ(coverage.missingEdges, 0u);
    EXPECT_EQ(coverage.flaggedCuts, 0u);
    EXPECT_EQ(coverage.unflaggedEdges, 0u);
}

INSTANTIATE_TEST_SUITE_P(kyPolygonOptimizer, kyPolygonOptimizerAgainstGlu, ::testing::ValuesIn(kOutlineCases),
                         kyTestSupport::RowName());

} // namespace
