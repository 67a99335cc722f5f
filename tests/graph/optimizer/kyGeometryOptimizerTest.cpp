// The optimizer's entry points: what each level does to which geometry, the
// refusals and their messages, the winding query, and the recycle holders'
// pooling rules.

#include "kyCleanupReference.h"
#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyRecycledTriOptimData.h"
#include "kyVertexList.h"

#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Three triangles of one strip (accepted as a strip), optionally indexed.
kyRefPointer<kyGeometry> driverRow(bool indexed, int type = KY_PRIM_TRIS)
{
    // Nine corners are built from five distinct points. A label l becomes the point (l / 2, l %
    // 2), so label 3 gives (1, 1) and label 4 gives (2, 0). Neighbouring triangles run their
    // shared edge in opposite directions (1 to 2 in the first, 2 to 1 in the second), which is
    // what lets them join into one strip with a single winding.
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("row"));
    const unsigned int labels[9] = {0, 1, 2, 2, 1, 3, 2, 3, 4};
    kyArray<kyVec3> coordinates(9);
    for (unsigned int i = 0; i < 9; ++i)
        coordinates[i] = kyVec3(static_cast<float>(labels[i] / 2), static_cast<float>(labels[i] % 2), 0);
    g->setGeoPrimType(static_cast<kyGeoPrimType>(type));
    g->setCoordinateArray(coordinates);
    // Indexing comes last because it works on the coordinates already set; with indexed false the
    // index array stays empty and all nine corners remain written out.
    if (indexed)
        g->convertToIndexed();
    return g;
}

// Copies by value what the tests compare before and after a call, so later changes to the geometry
// cannot reach it. Only the type, coordinates, indices and primitive lengths are held. Colours,
// normals and bindings are not, and a test that cares about those has to check them itself.
struct DriverSnapshot
{
    int type;
    std::vector<float> coordinates;
    std::vector<unsigned int> indices;
    std::vector<unsigned int> lengths;

    explicit DriverSnapshot(const kyGeometry& g) : type(g.getGeoPrimType())
    {
        for (unsigned int i = 0; i < g.getCoordinateArray().getSize(); ++i) {
            const kyVec3 p = g.getCoordinateArray().get(i);
            coordinates.insert(coordinates.end(), {p.x, p.y, p.z});
        }
        for (unsigned int i = 0; i < g.getIndexArray().getSize(); ++i)
            indices.push_back(g.getIndexArray().get(i));
        for (unsigned int i = 0; i < g.getPrimLengthArray().getSize(); ++i)
            lengths.push_back(g.getPrimLengthArray().get(i));
    }
    bool operator==(const DriverSnapshot& o) const
    {
        // Floats are compared exactly: unchanged here means the same values in the same order, not
        // merely the same shape.
        return type == o.type && coordinates == o.coordinates && indices == o.indices && lengths == o.lengths;
    }
};

// One row of the dispatch table. The name becomes the suffix of the test's name, so it must be
// unique and hold only letters, digits and underscores. With unchanged set, the last two fields
// are never read and the table fills them with 0 and false.
struct DriverCase
{
    const char* name;
    bool indexed;
    int type;
    unsigned int level;
    bool unchanged;
    int expType;      ///< when changed
    bool expIndexed;  ///< when changed
};

const DriverCase kDriverCases[] = {
    {"indexed_untouched_without_indexed_or_triangles", true, KY_PRIM_TRIS, KY_GEO_OPTIMIZE_KEEP_EDGES, true, 0, false},
    {"indexed_untouched_with_combine", true, KY_PRIM_TRIS, KY_GEO_OPTIMIZE_COMBINE, true, 0, false},
    {"indexed_with_indexed_stripped_and_indexed_again", true, KY_PRIM_TRIS, KY_GEO_OPTIMIZE_INDEXED, false,
     KY_PRIM_TRI_STRIPS, true},
    {"indexed_with_triangles_non_indexed_list", true, KY_PRIM_TRIS, KY_GEO_OPTIMIZE_TRIANGLES, false, KY_PRIM_TRIS,
     false},
    {"non_indexed_with_indexed_ends_indexed", false, KY_PRIM_TRIS, KY_GEO_OPTIMIZE_INDEXED, false, KY_PRIM_TRI_STRIPS,
     true},
    {"quads_unchanged", false, KY_PRIM_QUADS, KY_GEO_OPTIMIZE_KEEP_EDGES, true, 0, false},
    {"quads_unchanged_with_triangles", false, KY_PRIM_QUADS, KY_GEO_OPTIMIZE_TRIANGLES, true, 0, false},
    {"strips_untouched_without_triangles", false, KY_PRIM_TRI_STRIPS, KY_GEO_OPTIMIZE_FAN_STRIPS, true, 0, false},
    {"strips_expanded_with_triangles", false, KY_PRIM_TRI_STRIPS, KY_GEO_OPTIMIZE_TRIANGLES, false, KY_PRIM_TRIS,
     false},
};

class kyGeometryOptimizerDispatch : public ::testing::TestWithParam<DriverCase>
{
};

// Optimizes the geometry a row describes and compares it either with its own snapshot or with the
// expected type and the presence of indices. No row may produce a debug or internal message,
// whether or not the geometry changes.
TEST_P(kyGeometryOptimizerDispatch, DoesWhatTheLevelAsks)
{
    const DriverCase& c = GetParam();
    kyRefPointer<kyGeometry> g = driverRow(c.indexed, c.type);
    if (c.type == KY_PRIM_QUADS) {
        // Nine corners do not divide into quads; cutting the array to eight leaves two whole ones.
        g->getCoordinateArray(true).setSize(8);
    } else if (c.type == KY_PRIM_TRI_STRIPS) {
        // A strip needs its primitive length: one strip of length 9 covers all the corners
        // driverRow wrote.
        kyArray<unsigned int> lengths(1);
        lengths[0] = 9;
        g->setPrimLengthArray(lengths);
    }
    // Taken after the quad and strip adjustments, so a difference can only come from optimize().
    const DriverSnapshot before(*g);
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyGeometryOptimizer::optimize(g.get(), c.level);
    EXPECT_EQ(capture.size(), 0u) << capture.text();
    if (c.unchanged) {
        EXPECT_TRUE(DriverSnapshot(*g) == before);
        return;
    }
    EXPECT_EQ(g->getGeoPrimType(), c.expType);
    // Only whether indices exist is checked, not how many, so the strip layout may vary without
    // failing this test.
    EXPECT_EQ(g->getIndexArray().getSize() != 0, c.expIndexed);
}

INSTANTIATE_TEST_SUITE_P(Table, kyGeometryOptimizerDispatch, ::testing::ValuesIn(kDriverCases),
                         [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

// For the first two calls, returning at all is the check; the winding query must also answer with
// no bits set.
TEST(kyGeometryOptimizer, NullGeometryIsIgnored)
{
    kyGeometryOptimizer::optimize(nullptr, KY_GEO_OPTIMIZE_TRIANGLES);
    kyGeometryOptimizer::stitchGeometry(nullptr, kyVec3(0, 0, 1), KY_STITCH_MERGE_HOLES, 0.1f);
    EXPECT_EQ(kyGeometryOptimizer::polygonWinding(nullptr, kyVec3(0, 0, 1)), 0u);
}

TEST(kyGeometryOptimizer, OverallColourWithoutColourWarnsOnceAndChangesNothing)
{
    kyRefPointer<kyGeometry> g = driverRow(true);
    // The binding promises one colour for the whole geometry while the colour array is left empty,
    // a mismatch optimize() has to notice before it touches anything.
    g->setColorBind(KY_BIND_OVERALL);
    const DriverSnapshot before(*g);
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyGeometryOptimizer::optimize(g.get(), KY_GEO_OPTIMIZE_INDEXED | KY_GEO_OPTIMIZE_TRIANGLES);
    // The captured text is compared whole, so a further message or a changed word fails the test
    // as much as a missing warning.
    EXPECT_EQ(capture.text(), "Faulty geometry color bind on geomtry row");
    EXPECT_TRUE(DriverSnapshot(*g) == before);
}

TEST(kyGeometryOptimizer, ArraysShorterThanTheirBindingsWarnOnceAndChangeNothing)
{
    kyRefPointer<kyGeometry> g = driverRow(false);
    // Per-vertex binding needs nine normals for the nine corners; four are supplied.
    g->getNormalArray(true).setSize(4);
    g->setNormalBind(KY_BIND_PER_VERTEX);
    const DriverSnapshot before(*g);
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyGeometryOptimizer::optimize(g.get(), KY_GEO_OPTIMIZE_TRIANGLES);
    EXPECT_EQ(capture.text(), "Geometry row has wrong normal per vertex binding");
    EXPECT_TRUE(DriverSnapshot(*g) == before);
    // DriverSnapshot holds no normals, so their count is checked separately.
    EXPECT_EQ(g->getNormalArray().getSize(), 4u);
}

TEST(kyGeometryOptimizer, WindingAgainstAlongMixedAndNone)
{
    struct Row
    {
        const char* name;
        std::vector<kyVec3> corners;
        kyPolygonWinding expected;
    };
    // Seen against +z, a, b, c turn counter-clockwise and a, c, b clockwise. The points a, b and d
    // all lie on the x axis, so that triangle has no normal and sets neither bit.
    const kyVec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(2, 0, 0);
    const Row rows[] = {
        {"none", {}, 0},
        {"degenerate", {a, b, d}, 0},
        {"along", {a, b, c}, KY_POLYGON_WINDING_ALONG},
        {"against", {a, c, b}, KY_POLYGON_WINDING_AGAINST},
        {"mixed", {a, b, c, a, c, b}, KY_POLYGON_WINDING_ALONG | KY_POLYGON_WINDING_AGAINST},
    };
    for (const Row& row : rows) {
        kyRefPointer<kyGeometry> g = new kyGeometry;
        g->setGeoPrimType(KY_PRIM_TRIS);
        kyArray<kyVec3> coordinates(static_cast<unsigned int>(row.corners.size()));
        for (unsigned int i = 0; i < coordinates.getSize(); ++i)
            coordinates[i] = row.corners[i];
        g->setCoordinateArray(coordinates);
        // Indexed on purpose: the query needs plain corners and leaves the list without indices,
        // which the last check of the loop confirms even for the empty row.
        g->convertToIndexed();
        EXPECT_EQ(g->polygonWinding(kyVec3(0, 0, 1)), row.expected) << row.name;
        EXPECT_EQ(g->getIndexArray().getSize(), 0u) << row.name << ": a triangle list stays non-indexed";
    }
}

// Lines have no facing, so the query returns 0 and, unlike with a triangle list, the indices
// survive. Stitching must leave them alone as well.
TEST(kyGeometryOptimizer, WindingOfLinesIsNoneAndKeepsThemIndexed)
{
    kyRefPointer<kyGeometry> g = driverRow(true, KY_PRIM_LINES);
    const DriverSnapshot before(*g);
    EXPECT_EQ(g->polygonWinding(kyVec3(0, 0, 1)), 0u);
    EXPECT_TRUE(DriverSnapshot(*g) == before);

    g->stitchGeometry(kyVec3(0, 0, 1), KY_STITCH_MERGE_HOLES, 0.01f);
    EXPECT_TRUE(DriverSnapshot(*g) == before);
}

// --- Recycle holders ----------------------------------------------------------------------

TEST(kyRecycleDataGeometryOptimizer, PoolIsLastInFirstOut)
{
    // The pool is static and outlives a test, so it is emptied first to make the counts below
    // exact.
    kyVertexList::clearStorage();
    const kyVertexRefList* first = nullptr;
    const kyVertexRefList* second = nullptr;
    {
        kyVertexList a;
        kyVertexList b;
        // Only the addresses are kept, to recognise the items later. Dereferencing b is enough for
        // its item to be pooled although nothing is appended to it: the count below is two.
        first = &*a;
        second = &*b;
        a->append(new kyVertex);
    }
    // a went back last (locals go in reverse order): it is handed out first.
    ASSERT_EQ(kyVertexList::getStorageCount(), 2u);
    {
        kyVertexList taken;
        EXPECT_EQ(&*taken, first) << "the item given back last is taken first";
        EXPECT_TRUE(taken->isEmpty()) << "every holder finds its list empty";
        EXPECT_TRUE(taken->getNodeRecycling());
        // Constructed while taken still holds the first item, so it has to receive the other one.
        kyVertexList next;
        EXPECT_EQ(&*next, second);
    }
    kyVertexList::clearStorage();
}

// A new item that is never accessed is not worth keeping, so the count stays at 0; one access
// through the holder is enough to have it pooled.
TEST(kyRecycleDataGeometryOptimizer, FreshUntouchedItemIsNotPooled)
{
    kyRecycledTriOptimData::clearStorage();
    { kyRecycledTriOptimData untouched; }
    EXPECT_EQ(kyRecycledTriOptimData::getStorageCount(), 0u);
    {
        kyRecycledTriOptimData used;
        EXPECT_EQ(used->m_corners.getHashSize(), 100u);
        EXPECT_TRUE(used->m_corners.getAutoGrow());
    }
    EXPECT_EQ(kyRecycledTriOptimData::getStorageCount(), 1u);
    {
        // A pooled item taken and not touched goes back all the same.
        kyRecycledTriOptimData pooled;
    }
    EXPECT_EQ(kyRecycledTriOptimData::getStorageCount(), 1u);
    kyRecycledTriOptimData::clearStorage();
}

TEST(kyRecycleDataGeometryOptimizer, CleanupReleasesItemsAndStopsPooling)
{
    {
        kyVertexList used;
        used->append(new kyVertex);
    }
    // At least one, not exactly one, because this test does not empty the pool beforehand.
    ASSERT_GE(kyVertexList::getStorageCount(), 1u);
    kyCleanupReference::cleanUpReferences(KY_GEOMETRY_OPTIMIZER_CLEANUP_LEVEL);
    EXPECT_EQ(kyVertexList::getStorageCount(), 0u);
    EXPECT_FALSE(kyVertexList::isEnabled());
    {
        kyVertexList after;
        after->append(new kyVertex);
    }
    EXPECT_EQ(kyVertexList::getStorageCount(), 0u) << "after the clean-up holders release their items";
    // The switch is static like the pool. Without turning it on again, later tests in the same
    // process that count pooled items would find none.
    kyVertexList::setEnabled(true);
    kyRecycledTriOptimData::setEnabled(true);
}

} // namespace
