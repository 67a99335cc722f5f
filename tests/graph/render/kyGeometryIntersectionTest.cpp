/*
 * Checks ray queries on geometry and the spatial tree that speeds them up. The geometry tests send
 * rays through an intersector and compare hits with and without the index, which a query builds
 * when asked, leaves on the geometry for later queries, and which goes when the coordinates are
 * opened for writing. Two tests cover the triangle arithmetic alone. The rest use the tree
 * directly: items go into cells of three by three by three children, and the plain, grouped and
 * line walks are compared by what they report and in which order.
 */
#include "kyGroup.h"
#include "kyIntersect.h"
#include "kyIntersector.h"
#include "kySpatialData.h"
#include "kyTransform.h"

#include "kyTestSupport.h"
#include "render/kyIntersectorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

namespace gts = kyIntersectorTestSupport;

/// All hit positions of a query along -z from (x, y, 10).
std::vector<kyVec3> geometryHits(kyNode* node, float x, float y, kyIntersectQuery extra = 0)
{
    kyIntersector intersector;
    gts::aim(intersector, kyVec3(x, y, 10), kyVec3(0, 0, -1));
    intersector.intersect(node, KY_INTERSECT_ALL | extra);
    kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
    std::vector<kyVec3> hits;
    for (unsigned int i = 0; i < answer.getSize(); ++i)
        hits.push_back(answer[i].m_position);
    return hits;
}

TEST(kyGeometryIntersection, OneTriangleGivesOneHitAndFirstHitOneOfTwo)
{
    EXPECT_EQ(geometryHits(gts::triangleAt(0).get(), 0, 0).size(), 1u);
    kyRefPointer<kyGeometry> two = gts::geometry(
        KY_PRIM_TRIS, {kyVec3(-2, -2, 0), kyVec3(2, -2, 0), kyVec3(0, 2, 0), kyVec3(-2, -2, 1), kyVec3(2, -2, 1),
                       kyVec3(0, 2, 1)});
    EXPECT_EQ(geometryHits(two.get(), 0, 0).size(), 2u);
    EXPECT_EQ(geometryHits(two.get(), 0, 0, KY_INTERSECT_FIRST_HIT).size(), 1u);
}

TEST(kyGeometryIntersection, FirstHitStopsAfterManyMisses)
{
    // 100 triangles off the ray (more than a block of misses), then two
    // stacked under it, listed lower first: the first hit is the first
    // listed, with and without an index array.
    std::vector<kyVec3> corners;
    for (int i = 0; i < 100; ++i)
        corners.insert(corners.end(), {kyVec3(10.0f + i, 0, 0), kyVec3(11.0f + i, 0, 0), kyVec3(10.0f + i, 1, 0)});
    // The ray comes down from z = 10 and meets z = 1 first, so an answer at z = -1 can only come
    // from the listed order, not from distance.
    for (float z : {-1.0f, 1.0f})
        corners.insert(corners.end(), {kyVec3(-2, -2, z), kyVec3(2, -2, z), kyVec3(0, 2, z)});
    std::vector<unsigned int> order(corners.size());
    for (unsigned int i = 0; i < order.size(); ++i)
        order[i] = i;
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "plain");
        kyRefPointer<kyGeometry> g = indexed ? gts::geometry(KY_PRIM_TRIS, corners, order)
                                             : gts::geometry(KY_PRIM_TRIS, corners);
        EXPECT_EQ(geometryHits(g.get(), 0, 0).size(), 2u);
        const std::vector<kyVec3> first = geometryHits(g.get(), 0, 0, KY_INTERSECT_FIRST_HIT);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0], kyVec3(0, 0, -1));
    }
}

TEST(kyGeometryIntersection, PointsAreHitWithinATenth)
{
    // Around the ray at x = 0 the first point is 0.09 away and counts, the second 0.11 away and
    // doesn't. The hit is the point itself, not the nearest place on the ray.
    kyRefPointer<kyGeometry> points = gts::geometry(KY_PRIM_POINTS, {kyVec3(0.09f, 0, 0), kyVec3(0.11f, 0, -1)});
    kyIntersector intersector;
    gts::aim(intersector, kyVec3(0, 0, 10), kyVec3(0, 0, -1));
    ASSERT_TRUE(intersector.intersect(points.get(), KY_INTERSECT_ALL | KY_INTERSECT_TRIANGLE));
    kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
    ASSERT_EQ(answer.getSize(), 1u);
    EXPECT_EQ(answer[0].m_position, kyVec3(0.09f, 0, 0));
    EXPECT_EQ(answer[0].m_corner[1], kyVec3(0.09f, 0, 0));
}

struct kyGeometryPrimitiveRow : kyTestSupport::NamedRow
{
    kyGeoPrimType type;
    std::vector<kyVec3> corners;
    std::vector<unsigned int> indices;
    std::vector<unsigned int> lengths;
    // Triangles put into the index; 0 also stands for no index at all.
    unsigned int trianglesIndexed;
    unsigned int hits;
};

// A unit square in z = 0 split as each primitive type splits it; the ray at
// (0.2, 0.6) hits it once. The built index counts the triangles tested.
const kyVec3 kSq[] = {kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0), kyVec3(1, 1, 0)};
// A bad index and a repeated corner are treated differently. {0, 0, 3} is passed over and the two
// triangles after it are indexed, but {0, 1, 9} with four corners ends the walk, so only {0, 3, 2}
// before it counts and {0, 1, 3} after it doesn't. A strip that claims 9 corners where 4 exist
// gives no triangles. Lines and polygons are not split, so they give neither items nor hits.
const kyGeometryPrimitiveRow kGeometryPrimitiveCases[] = {
    {{"Triangles"}, KY_PRIM_TRIS, {kSq[0], kSq[1], kSq[3], kSq[0], kSq[3], kSq[2]}, {}, {}, 2, 1},
    {{"Quads"}, KY_PRIM_QUADS, {kSq[0], kSq[1], kSq[3], kSq[2]}, {}, {}, 2, 1},
    {{"Strip"}, KY_PRIM_TRI_STRIPS, {kSq[0], kSq[1], kSq[2], kSq[3]}, {}, {4}, 2, 1},
    {{"Fan"}, KY_PRIM_TRI_FANS, {kSq[0], kSq[1], kSq[3], kSq[2]}, {}, {4}, 2, 1},
    {{"QuadStrip"}, KY_PRIM_QUAD_STRIPS, {kSq[0], kSq[2], kSq[1], kSq[3]}, {}, {4}, 2, 1},
    {{"IndexedWithDegenerate"},
     KY_PRIM_TRIS,
     {kSq[0], kSq[1], kSq[2], kSq[3], kyVec3(0, 0, 0), kyVec3(0.3f, 0.6f, 0), kyVec3(0, 1, 0), kyVec3(1, 0, 0)},
     {5, 5, 7, 0, 1, 3, 0, 3, 2},
     {},
     2,
     1},
    {{"IndexPastTheArray"}, KY_PRIM_TRIS, {kSq[0], kSq[1], kSq[2], kSq[3]}, {0, 3, 2, 0, 1, 9, 0, 1, 3}, {}, 1, 1},
    {{"IndexedRepeatedCorner"}, KY_PRIM_TRIS, {kSq[0], kSq[1], kSq[2], kSq[3]}, {0, 0, 3, 0, 1, 3, 0, 3, 2}, {}, 2, 1},
    {{"StripPastTheArray"}, KY_PRIM_TRI_STRIPS, {kSq[0], kSq[1], kSq[2], kSq[3]}, {}, {9}, 0, 0},
    {{"Lines"}, KY_PRIM_LINES, {kSq[0], kSq[3], kSq[1], kSq[2]}, {}, {}, 0, 0},
    {{"Polygon"}, KY_PRIM_POLYS, {kSq[0], kSq[1], kSq[3], kSq[2]}, {}, {4}, 0, 0},
};

class kyGeometryPrimitive : public ::testing::TestWithParam<kyGeometryPrimitiveRow>
{
};

TEST_P(kyGeometryPrimitive, SplitsIntoTrianglesAndIndexesThem)
{
    const kyGeometryPrimitiveRow& row = GetParam();
    kyRefPointer<kyGeometry> g = gts::geometry(row.type, row.corners, row.indices, row.lengths);
    // This one query both answers the ray from the triangles themselves and builds the index, so
    // its hits are the reference for the query below that goes through the index.
    const std::vector<kyVec3> first = geometryHits(g.get(), 0.2f, 0.6f, KY_INTERSECT_BUILD_INDEX);
    EXPECT_EQ(first.size(), row.hits);
    const kySpatialData<kyGeometry::kySpatialIndex>* index = g->getSpatialIndex();
    EXPECT_EQ(index ? index->getItemCount() : 0u, row.trianglesIndexed);
    // Through the index: the same.
    EXPECT_EQ(geometryHits(g.get(), 0.2f, 0.6f), first);
    for (const kyVec3& hit : first)
        EXPECT_EQ(hit, kyVec3(0.2f, 0.6f, 0));
}

INSTANTIATE_TEST_SUITE_P(kyGeometryIntersection, kyGeometryPrimitive, ::testing::ValuesIn(kGeometryPrimitiveCases),
                         kyTestSupport::RowName());

/// A grid of n x n unit squares in z = 0 as triangles.
kyRefPointer<kyGeometry> geometryGrid(unsigned int n)
{
    std::vector<kyVec3> corners;
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int j = 0; j < n; ++j) {
            const kyVec3 a(float(i), float(j), 0), b(float(i + 1), float(j), 0), c(float(i + 1), float(j + 1), 0),
                d(float(i), float(j + 1), 0);
            corners.insert(corners.end(), {a, b, c, a, c, d});
        }
    return gts::geometry(KY_PRIM_TRIS, corners);
}

TEST(kyGeometryIntersection, TheIndexAnswersAsBruteForceAndGoesWithNewCoordinates)
{
    kyRefPointer<kyGeometry> g = geometryGrid(12);
    std::vector<std::vector<kyVec3>> brute;
    // No index exists yet, so these nine rays, placed aslant across the grid, are answered from
    // the triangles themselves.
    for (float x = 0.25f; x < 12; x += 1.37f)
        brute.push_back(geometryHits(g.get(), x, 11.9f - x * 0.8f));
    geometryHits(g.get(), 0.5f, 0.5f, KY_INTERSECT_BUILD_INDEX);
    ASSERT_NE(g->getSpatialIndex(), nullptr);
    EXPECT_EQ(g->getSpatialIndex()->getItemCount(), 12u * 12u * 2u);
    unsigned int k = 0;
    for (float x = 0.25f; x < 12; x += 1.37f)
        EXPECT_EQ(geometryHits(g.get(), x, 11.9f - x * 0.8f), brute[k++]) << x;
    // An oblique ray through the index.
    kyIntersector oblique;
    gts::aim(oblique, kyVec3(-3, -2, 5), kyVec3(1, 1, -1));
    ASSERT_TRUE(oblique.intersect(g.get(), KY_INTERSECT_NEAREST));
    EXPECT_NEAR(oblique.getResult()[0].m_position.x, 2.0f, 1e-5);

    // Asking for the array with true is enough to drop the index, though nothing is written: an
    // index kept past a write through this reference would answer for the old corners.
    kyArray<kyVec3>& coordinates = g->getCoordinateArray(true);
    (void)coordinates;
    EXPECT_EQ(g->getSpatialIndex(), nullptr);
}

TEST(kyGeometryIntersection, NearestThroughTheIndexKeepsTheFirstOfEqualHits)
{
    // Two grid layers in one geometry under a scaling, moving transform;
    // rays through the corners of the squares meet several triangles at the
    // same place, some start between the layers.
    std::vector<kyVec3> corners;
    for (float z : {0.0f, -0.5f})
        for (unsigned int i = 0; i < 10; ++i)
            for (unsigned int j = 0; j < 10; ++j) {
                const kyVec3 a(float(i), float(j), z), b(float(i + 1), float(j), z),
                    c(float(i + 1), float(j + 1), z), d(float(i), float(j + 1), z);
                corners.insert(corners.end(), {a, b, c, a, c, d});
            }
    kyRefPointer<kyTransform> t(new kyTransform);
    t->setTranslation(1000, -500, 20);
    t->setScale(3);
    t->addNode(gts::geometry(KY_PRIM_TRIS, corners).get());
    kyRefPointer<kyGroup> root(new kyGroup);
    root->addNode(t.get());
    const kyVec3 directions[] = {kyVec3(0, 0, -1), kyVec3(0.3f, 0.2f, -1), kyVec3(-1, 0.5f, -0.2f)};
    unsigned int hit = 0;
    for (int i = 1; i < 10; i += 2)
        for (int j = 1; j < 10; j += 3)
            for (float z : {10.0f, -0.25f})
                for (const kyVec3& d : directions) {
                    // The start is given in world space by the transform's own numbers: i = 1
                    // becomes 1003, z = 10 becomes 50, and z = -0.25 becomes 19.25, between the
                    // layers at 20 and 18.5.
                    const kyVec3 start(1000 + 3.0f * i, -500 + 3.0f * j, 20 + 3 * z);
                    SCOPED_TRACE(testing::Message() << i << " " << j << " " << z << " " << d.x);
                    hit += gts::expectNearestOfAllHits(root.get(), start, d) ? 1 : 0;
                }
    // Of the 90 rays, the 15 that take the flattest direction from above drift 50 squares sideways
    // before reaching the grid's height and miss. The bound makes sure that enough rays hit for
    // the comparison to mean something.
    EXPECT_GT(hit, 60u);
}

TEST(kyGeometryIntersection, AnIndexCutShortIsDropped)
{
    kyRefPointer<kyGeometry> g = geometryGrid(4);
    // The ray hits the very first square, so the query stops before it has been through the 32
    // triangles; an index kept from that would miss the rest.
    geometryHits(g.get(), 0.2f, 0.2f, KY_INTERSECT_BUILD_INDEX | KY_INTERSECT_FIRST_HIT);
    EXPECT_EQ(g->getSpatialIndex(), nullptr);
    // A later query still finds a triangle the cut walk never reached.
    EXPECT_EQ(geometryHits(g.get(), 3.5f, 3.2f).size(), 1u);
}

TEST(kyGeometryIntersection, NormalsFollowTheirBinding)
{
    // Two indexed triangles, per-primitive normals: the second triangle's.
    kyRefPointer<kyGeometry> g = gts::geometry(KY_PRIM_TRIS, {kSq[0], kSq[1], kSq[2], kSq[3]}, {0, 1, 2, 1, 3, 2});
    kyArray<kyVec3> normals(2);
    normals[0] = kyVec3(1, 0, 0);
    // At (0.9, 0.9) the ray is past the diagonal x + y = 1, in the second triangle; its normal of
    // length 3 has to come back with length 1.
    normals[1] = kyVec3(0, 3, 0);
    g->setNormalArray(normals);
    g->setNormalBind(KY_BIND_PER_PRIM);
    static_cast<gts::RayGeometry*>(g.get())->skipValidation();
    kyIntersector intersector;
    gts::aim(intersector, kyVec3(0.9f, 0.9f, 5), kyVec3(0, 0, -1));
    ASSERT_TRUE(intersector.intersect(g.get(), KY_INTERSECT_NEAREST | KY_INTERSECT_NORMAL));
    EXPECT_EQ(intersector.getResult()[0].m_normal, kyVec3(0, 1, 0));

    // Per vertex: weighted by the hit's place in the triangle.
    kyArray<kyVec3> perVertex(4);
    // The hit at (0.25, 0.25) weighs corner 0 by 0.5 and corners 1 and 2 by 0.25 each, which gives
    // (0.5, 0.5, 0) and, scaled to length 1, (s, s, 0).
    perVertex[0] = kyVec3(1, 0, 0);
    perVertex[1] = kyVec3(0, 1, 0);
    perVertex[2] = kyVec3(0, 1, 0);
    perVertex[3] = kyVec3(0, 1, 0);
    g->setNormalArray(perVertex);
    g->setNormalBind(KY_BIND_PER_VERTEX);
    static_cast<gts::RayGeometry*>(g.get())->skipValidation();
    gts::aim(intersector, kyVec3(0.25f, 0.25f, 5), kyVec3(0, 0, -1));
    ASSERT_TRUE(intersector.intersect(g.get(), KY_INTERSECT_NEAREST | KY_INTERSECT_NORMAL));
    const float s = 1.0f / std::sqrt(2.0f);
    EXPECT_EQ(intersector.getResult()[0].m_normal, kyVec3(s, s, 0));
}

TEST(kyIntersect, HitsBothFacesCornersIncluded)
{
    const kyVec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    kyVec3 hit(7, 7, 7);
    EXPECT_EQ(kyIntersect(kyVec3(0, 0, -1), kyVec3(0, 0, 1), a, b, c, hit), 1);
    EXPECT_EQ(hit, kyVec3(0, 0, 0));
    // With b and c swapped the face is turned round, and the ray still hits it, again exactly on
    // corner a.
    EXPECT_EQ(kyIntersect(kyVec3(0, 0, -1), kyVec3(0, 0, 1), a, c, b, hit), 1);
    hit = kyVec3(7, 7, 7);
    // Three misses, which must leave hit as it was: the triangle lies behind the start, the ray
    // runs parallel to its plane, and (0.6, 0.6) is beyond the edge x + y = 1.
    EXPECT_EQ(kyIntersect(kyVec3(0, 0, -1), kyVec3(0, 0, -1), a, b, c, hit), 0);
    EXPECT_EQ(kyIntersect(kyVec3(0, 0, 1), kyVec3(1, 0, 0), a, b, c, hit), 0);
    EXPECT_EQ(kyIntersect(kyVec3(0.6f, 0.6f, -1), kyVec3(0, 0, 1), a, b, c, hit), 0);
    EXPECT_EQ(hit, kyVec3(7, 7, 7));
}

TEST(kyIntersect, UVMapGivesThePlaceInTheTriangle)
{
    const kyVec3 a(0, 0, 0), b(2, 0, 0), c(0, 3, 0);
    float u = 0, v = 0;
    kyUVMap(a, b, c, b, u, v);
    EXPECT_FLOAT_EQ(u, 1);
    EXPECT_FLOAT_EQ(v, 0);
    kyUVMap(a, b, c, c, u, v);
    EXPECT_FLOAT_EQ(u, 0);
    EXPECT_FLOAT_EQ(v, 1);
    // A place above the plane is measured as if dropped onto it: x gives (2/3) / 2 and y gives 1 /
    // 3, and z = 5 has no effect.
    kyUVMap(a, b, c, kyVec3(2.0f / 3, 1, 5), u, v);
    EXPECT_FLOAT_EQ(u, 1.0f / 3);
    EXPECT_FLOAT_EQ(v, 1.0f / 3);
}

typedef kySpatialData<int> kySpatialInts;

TEST(kySpatialData, GrowsAroundTheOldRoot)
{
    const double origin[3] = {0, 0, 0};
    const double child[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    kySpatialInts data(origin, child, 3, 0);
    const double p[3] = {0.5, 0.5, 0.5};
    const double e[3] = {0.01, 0.01, 0.01};
    data.insert(1, p, e);
    const kySpatialInts::_item* first = data.getRoot();
    const double far[3] = {5, 5, 5};
    const double small[3] = {0.1, 0.1, 0.1};
    // Each step puts the old root in the middle of one three times as wide, so the origin goes 0,
    // -1, -4, -13. After two steps the root ends at 5, just short of the item's edge at 5.1, hence
    // the third.
    data.insert(2, far, small);
    // 1 -> 3 -> 9 -> 27: the maximum corner passes 5.1 at 14.
    EXPECT_DOUBLE_EQ(data.getOrigin()[0], -13.0);
    EXPECT_DOUBLE_EQ(data.getChildSize()[0], 9.0);
    const kySpatialInts::_item* root = data.getRoot();
    // Slot 13 is the middle one, 9 + 3 + 1. It is the root's only child, as the far item straddles
    // the plane at 5 and stays in the root. The walk down must end at the very cell that was the
    // root before.
    for (int step = 0; step < 3; ++step) {
        ASSERT_NE(root->child(13), nullptr);
        EXPECT_EQ(root->m_firstSlot, 13u);
        root = root->child(13);
    }
    EXPECT_EQ(root, first);
    EXPECT_EQ(data.getItemCount(), 2u);
}

TEST(kySpatialData, KeepsStraddlingItemsUpAndReportsTouchingBoxes)
{
    const double origin[3] = {0, 0, 0};
    const double child[3] = {1, 1, 1};
    kySpatialInts data(origin, child, 3, 0);
    // With half extent 0.1 it spans x from 0.9 to 1.1, across the plane between two children, so
    // no child can hold it.
    const double across[3] = {1.0, 0.5, 0.5};
    const double e[3] = {0.1, 0.1, 0.1};
    kySpatialInts::Item* straddling = data.insert(1, across, e);
    EXPECT_EQ(straddling->m_cell, data.getRoot());
    const double inside[3] = {2.5, 2.5, 2.5};
    kySpatialInts::Item* small = data.insert(2, inside, e);
    EXPECT_NE(small->m_cell, data.getRoot());

    std::vector<int> seen;
    // The item's box ends at 2.6 where this one starts, and touching counts as overlap.
    const double lo[3] = {2.6, 2.6, 2.6};
    const double hi[3] = {3, 3, 3};
    data.query(lo, hi, [&](const kySpatialInts::Item& item) {
        seen.push_back(item.m_payload);
        return true;
    });
    EXPECT_EQ(seen, std::vector<int>{2});

    // Removed: the cells stay, the walk finds nothing.
    data.remove(small);
    seen.clear();
    data.query(lo, hi, [&](const kySpatialInts::Item& item) {
        seen.push_back(item.m_payload);
        return true;
    });
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(data.getRoot()->firstChild(), nullptr);
    EXPECT_EQ(data.getItemCount(), 1u);
    // A position that is not a number belongs to no cell, so insert refuses it and returns null.
    const double nan[3] = {0, 0, std::nan("")};
    EXPECT_EQ(data.insert(3, nan, e), nullptr);
}

TEST(kySpatialData, WalksChildrenInSlotOrder)
{
    const double origin[3] = {0, 0, 0};
    const double child[3] = {1, 1, 1};
    kySpatialInts data(origin, child, 3, 0);
    const double e[3] = {0.1, 0.1, 0.1};
    // A slot number is 9 * x + 3 * y + z in whole cells, so these go into 26, 0, 9 and 1, which
    // isn't the order they are inserted in.
    const double places[][3] = {{2.5, 2.5, 2.5}, {0.5, 0.5, 0.5}, {1.5, 0.5, 0.5}, {0.5, 0.5, 1.5}};
    for (int i = 0; i < 4; ++i)
        data.insert(i, places[i], e);
    std::vector<int> order;
    const double lo[3] = {0, 0, 0};
    const double hi[3] = {3, 3, 3};
    data.query(lo, hi, [&](const kySpatialInts::Item& item) {
        order.push_back(item.m_payload);
        return true;
    });
    // Slots 0, 1 (z), 9 (x) and 26.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));
}

/// The payloads a grouped walk visits, boxes and items tested against [lo, hi].
std::vector<int> spatialGroupedVisit(const kySpatialInts& data, const double lo[3], const double hi[3])
{
    std::vector<int> seen;
    // Both ends count, as in query. The test serves for the tree's boxes and again for each item's
    // own box, so the result does not depend on how items are gathered into boxes.
    auto overlap = [&](const double* min, const double* max) {
        for (int i = 0; i < 3; ++i)
            if (max[i] < lo[i] || min[i] > hi[i])
                return false;
        return true;
    };
    data.walk(overlap, overlap,
              [&](const kySpatialInts::Item& item) {
                  double a[3];
                  double b[3];
                  for (int i = 0; i < 3; ++i) {
                      a[i] = item.m_position[i] - item.m_halfExtent[i];
                      b[i] = item.m_position[i] + item.m_halfExtent[i];
                  }
                  return overlap(a, b);
              },
              [&](const kySpatialInts::Item& item) {
                  seen.push_back(item.m_payload);
                  return true;
              });
    return seen;
}

TEST(kySpatialData, GroupedWalkKeepsTheOrderAndFollowsChanges)
{
    const double origin[3] = {0, 0, 0};
    const double child[3] = {1, 1, 1};
    kySpatialInts data(origin, child, 3, 0);
    // Items straddling the root's inner planes, in a scattered order, and
    // some that descend.
    const double e[3] = {0.05, 0.05, 0.05};
    std::vector<kySpatialInts::Item*> items;
    for (int i = 0; i < 200; ++i) {
        // 37 and 200 share no factor, so the 200 items take 200 different values of t, from 0.1 up
        // to 2.886, in scattered order. Item 1 gets t = 0.618 and lands at (1, 0.618, 0.5), across
        // the plane x = 1.
        const double t = 0.1 + ((i * 37) % 200) / 200.0 * 2.8;
        const double p[3] = {i % 3 ? 1.0 : t, i % 3 ? t : 2.0, 0.1 + (i % 7) * 0.4};
        items.push_back(data.insert(i, p, e));
    }
    const double boxes[][2][3] = {{{0, 0, 0}, {3, 3, 3}}, {{0.9, 0.2, 0}, {1.1, 0.6, 3}}, {{0, 1.9, 1}, {3, 2.1, 1.4}}};
    std::vector<std::vector<int>> plain;
    for (const auto& box : boxes)
        plain.push_back(spatialGroupedVisit(data, box[0], box[1]));
    data.groupItems();
    ASSERT_TRUE(data.isGrouped());
    for (size_t k = 0; k < plain.size(); ++k) {
        EXPECT_EQ(spatialGroupedVisit(data, boxes[k][0], boxes[k][1]), plain[k]) << k;
        std::vector<int> query;
        data.query(boxes[k][0], boxes[k][1], [&](const kySpatialInts::Item& item) {
            query.push_back(item.m_payload);
            return true;
        });
        EXPECT_EQ(query, plain[k]) << k;
    }
    EXPECT_EQ(plain[0].size(), 200u);

    // A removal and an insertion drop the grouping and are seen.
    data.remove(items[3]);
    // It straddles x = 1 inside the second box, so it is kept in the root with the other items
    // there and comes last.
    const double p[3] = {1.0, 0.4, 1.0};
    data.insert(500, p, e);
    EXPECT_FALSE(data.isGrouped());
    std::vector<int> seen = spatialGroupedVisit(data, boxes[1][0], boxes[1][1]);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 0);
    EXPECT_EQ(seen.back(), 500);

    // Items of child cells keep slot order through the grouped form; a
    // child added later is walked too.
    kySpatialInts cells(origin, child, 3, 0);
    const double places[][3] = {{2.5, 2.5, 2.5}, {0.5, 0.5, 0.5}, {1.5, 0.5, 0.5}, {0.5, 0.5, 1.5}};
    for (int i = 0; i < 4; ++i)
        cells.insert(i, places[i], e);
    cells.groupItems();
    const double all[2][3] = {{0, 0, 0}, {3, 3, 3}};
    EXPECT_EQ(spatialGroupedVisit(cells, all[0], all[1]), (std::vector<int>{1, 3, 2, 0}));
    // Slot 6, between payload 3 in slot 1 and payload 2 in slot 9, and so it is expected third.
    const double late[3] = {0.5, 2.5, 0.5};
    cells.insert(9, late, e);
    EXPECT_EQ(spatialGroupedVisit(cells, all[0], all[1]), (std::vector<int>{1, 3, 9, 2, 0}));
}

TEST(kySpatialData, WalksAlongALineNearestFirstUpToTheLimit)
{
    // Items on the x axis at 0 .. 49 and beside it at y = 5; the line runs
    // along x from -10.
    const double origin[3] = {0, 0, 0};
    const double child[3] = {1, 1, 1};
    kySpatialInts data(origin, child, 3, 0);
    const double e[3] = {0.1, 0.1, 0.1};
    for (int i = 0; i < 50; ++i) {
        // 17 and 50 share no factor, so each x from 0 to 49 is used once, in scattered order; the
        // payload equals x.
        const double on[3] = {double((i * 17) % 50), 0, 0};
        const double beside[3] = {double(i), 5, 0};
        data.insert((i * 17) % 50, on, e);
        data.insert(100 + i, beside, e);
    }
    // One far past the float range, still on the line.
    const double far[3] = {1e300, 0, 0};
    data.insert(999, far, e);
    const double o[3] = {-10, 0, 0};
    const double d[3] = {1, 0, 0};
    // The visitor's answer is the distance past which the walk needs no more items; here it is the
    // same at every visit.
    auto along = [&](double limit) {
        std::vector<int> seen;
        std::vector<unsigned int> ranks;
        data.walkAlong(o, d, [&](const kySpatialInts::Item& item, unsigned int rank) {
            seen.push_back(item.m_payload);
            ranks.push_back(rank);
            return limit;
        });
        return std::make_pair(seen, ranks);
    };
    // Not grouped: every item in walk order.
    auto all = along(INFINITY);
    // 50 on the line, 50 beside it and the far one: without grouping nothing is left out, not even
    // items the line misses. Ranks count from 0, so the last is 100.
    EXPECT_EQ(all.first.size(), 101u);
    EXPECT_EQ(all.second.back(), 100u);

    data.groupItems();
    all = along(INFINITY);
    std::vector<int> sorted = all.first;
    std::sort(sorted.begin(), sorted.end());
    // Filled with 999 so that the last entry stands for the far item once the first 50 are set.
    // The items at y = 5 are gone: grouped, the walk skips what the line misses.
    std::vector<int> expected(51, 999);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(sorted, expected);
    // The ranks are the places in the plain walk.
    std::vector<int> plain;
    // Accepts everything, so plain[r] is the item of rank r, and a caller can tell from the rank
    // which of two items the plain walk meets first.
    data.walk([](const double*, const double*) { return true; }, [](const kySpatialInts::Item&) { return true; },
              [&](const kySpatialInts::Item& item) {
                  plain.push_back(item.m_payload);
                  return true;
              });
    for (size_t k = 0; k < all.first.size(); ++k)
        EXPECT_EQ(plain[all.second[k]], all.first[k]);
    // Once a visit answers a limit just past the nearest item's entry, only
    // that item may still come: the walk starts at the nearest leaf.
    const std::vector<int> near = along(10.5).first;
    EXPECT_EQ(std::count(near.begin(), near.end(), 0), 1);
    EXPECT_LE(near.size(), 2u);
    for (int payload : near)
        EXPECT_LT(payload, 4);
}

} // namespace
