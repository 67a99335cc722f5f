/*
 * Checks the data a geometry derives from its coordinates: normals per vertex, normals averaged
 * where positions meet, tangents stored as a vertex attribute list, and weights along an axis.
 * Expected values are worked out by hand on small shapes, often in tables whose rows each run
 * against a fresh geometry. Averaging works on normals that are already stored, so these are set
 * or generated first. When a skinned shape is present, its coordinates and normals are the ones
 * worked on.
 */
#include "kyGeometry.h"
#include "kyRefNormalDict.h"
#include "kyTriGeometry.h"
#include "kyVertexAttributeList.h"
#include "kyVertexGroupInfo.h"
#include "kyWeightGeomInfo.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using kyGeometryTestSupport::array;

/// (x, y, z) divided by its length, worked in double precision.
kyVec3 derivedUnit(double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    return kyVec3(static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length));
}

template <class T>
kyArray<T> derivedArray(const std::vector<T>& values)
{
    kyArray<T> out(static_cast<unsigned int>(values.size()));
    for (unsigned int i = 0; i < out.getSize(); ++i)
        out[i] = values[i];
    return out;
}

// The size check comes first because the loop indexes expected by the size of got. It returns from
// this helper only, so the calling test goes on after a mismatch.
void derivedExpectNear(const kyArray<kyVec3>& got, const std::vector<kyVec3>& expected)
{
    ASSERT_EQ(got.getSize(), expected.size());
    for (unsigned int i = 0; i < got.getSize(); ++i) {
        EXPECT_NEAR(got.get(i).x, expected[i].x, 1e-6f) << "vertex " << i;
        EXPECT_NEAR(got.get(i).y, expected[i].y, 1e-6f) << "vertex " << i;
        EXPECT_NEAR(got.get(i).z, expected[i].z, 1e-6f) << "vertex " << i;
    }
}

// --- generateNormals: hand-computed cases --------------------------------------------------

struct NormalCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters and
    // digits.
    const char* name;
    kyGeoPrimType type;
    std::vector<kyVec3> coordinates;
    // Left empty, no index array is set and the geometry is non-indexed; lengths works the same
    // way for strips and fans.
    std::vector<unsigned int> indices;
    std::vector<unsigned int> lengths;
    std::vector<kyVec3> expected;
};

const kyVec3 kO(0, 0, 0), kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1), kXY(1, 1, 0);
// The fan of centre O and rim X, Y, Z: its triangles face +z and +x.
const kyVec3 kFanSide = derivedUnit(1, 0, 1);
// The folded strip: its second triangle (X, (1,1,1), Y with the winding swapped)
// faces (-1, -1, 1).
const kyVec3 kFold = derivedUnit(-1, -1, 1);
// Vertices 1 and 2 of the folded strip belong to both triangles: (0, 0, 1) plus (-1, -1, 1) /
// sqrt(3) is about (-0.577, -0.577, 1.577), which normalises to about (-0.325, -0.325, 0.888).
const kyVec3 kFoldShared = derivedUnit(-1 / std::sqrt(3.0), -1 / std::sqrt(3.0), 1 + 1 / std::sqrt(3.0));
// The sum of the unit normals +z and +y. Weighting by area would lean it towards +y, along (0, 10,
// 1), since the second triangle is ten times larger.
const kyVec3 kEdge = derivedUnit(0, 1, 1);

// In the flat strip of four, the first triangle writes +z to vertices 0, 1, 2 and the second then
// overwrites 1 and 2 and writes 3, so only vertex 0 keeps +z; the indexed strip sums at 1 and 2
// instead. Expected normals follow the stored coordinates, not the indices: the indexed fan walks
// O, X, Y, Z but is listed as Z, O, Y, X.
const NormalCase kNormalCases[] = {
    {"TriangleCounterClockwise", KY_PRIM_TRIS, {kO, kX, kY}, {}, {}, {kZ, kZ, kZ}},
    {"TriangleClockwise", KY_PRIM_TRIS, {kO, kY, kX}, {}, {}, {-kZ, -kZ, -kZ}},
    {"DegenerateTriangle", KY_PRIM_TRIS, {kX, kX, kX}, {}, {}, {kO, kO, kO}},
    // Two triangles on the edge O-X, the second ten times larger: the shared
    // corners get the plain mean of the two unit face normals.
    {"IndexedSharedEdgeUnweighted", KY_PRIM_TRIS, {kO, kX, kY, kyVec3(0, 0, 10)}, {0, 1, 2, 0, 3, 1}, {},
     {kEdge, kEdge, kZ, kY}},
    {"IndexedPlanarStripOfFour", KY_PRIM_TRI_STRIPS, {kO, kX, kY, kXY}, {0, 1, 2, 3}, {4}, {kZ, kZ, kZ, kZ}},
    {"PlanarStripOfFour", KY_PRIM_TRI_STRIPS, {kO, kX, kY, kXY}, {}, {4}, {kZ, kZ, kZ, kZ}},
    {"FoldedStripSwapsOddWinding", KY_PRIM_TRI_STRIPS, {kO, kX, kY, kyVec3(1, 1, 1)}, {0, 1, 2, 3}, {4},
     {kZ, kFoldShared, kFoldShared, kFold}},
    // Non-indexed strips are shaded flat; a strip of 2 repeats the latest
    // normal written, zero before any.
    {"StripOfTwoAfterAStrip", KY_PRIM_TRI_STRIPS, {kO, kY, kX, kO, kO}, {}, {3, 2}, {-kZ, -kZ, -kZ, -kZ, -kZ}},
    {"StripOfTwoFirst", KY_PRIM_TRI_STRIPS, {kO, kO, kO, kX, kY}, {}, {2, 3}, {kO, kO, kZ, kZ, kZ}},
    {"FlatStripVertexTakesItsTriangle", KY_PRIM_TRI_STRIPS, {kO, kX, kY, kyVec3(1, 1, 1)}, {}, {4},
     {kZ, kFold, kFold, kFold}},
    // Rim ends get their triangle, inner rim vertices and the centre the
    // normalised sum; a fan of 2 gets zero.
    {"FanRimCentreAndFanOfTwo", KY_PRIM_TRI_FANS, {kO, kX, kY, kZ, kX, kY}, {}, {4, 2},
     {kFanSide, kZ, kFanSide, kX, kO, kO}},
    // The same fan stored out of order and reached through its indices.
    {"IndexedFanThroughIndices", KY_PRIM_TRI_FANS, {kZ, kO, kY, kX}, {1, 3, 2, 0}, {4}, {kX, kFanSide, kFanSide, kZ}},
    // Lengths running past the arrays end the walk; what was walked stands.
    {"StripPastTheArrayEndsTheWalk", KY_PRIM_TRI_STRIPS, {kO, kX, kY, kO}, {0, 1, 2, 3}, {3, 5}, {kZ, kZ, kZ, kO}},
    {"IndexOutsideIsSkipped", KY_PRIM_TRIS, {kO, kX, kY}, {0, 1, 2, 0, 1, 9}, {}, {kZ, kZ, kZ}},
};

class kyGeometryNormals : public ::testing::TestWithParam<NormalCase>
{
};

TEST_P(kyGeometryNormals, GeneratesTheHandComputedNormals)
{
    const NormalCase& c = GetParam();
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(derivedArray(c.coordinates));
    if (!c.indices.empty())
        geometry->setIndexArray(derivedArray(c.indices));
    if (!c.lengths.empty())
        geometry->setPrimLengthArray(derivedArray(c.lengths));
    geometry->setGeoPrimType(c.type);
    const unsigned int id = geometry->getUpdateID();
    geometry->generateNormals();
    EXPECT_EQ(geometry->getNormalBind(), KY_BIND_PER_VERTEX);
    EXPECT_NE(geometry->getUpdateID(), id);
    derivedExpectNear(geometry->getNormalArray(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, kyGeometryNormals, ::testing::ValuesIn(kNormalCases),
                         [](const ::testing::TestParamInfo<NormalCase>& info) { return info.param.name; });

// Quads get no computed normals. The stored ones disagree with the quad's true +z, so any
// calculation would show, while the binding still moves from overall to per vertex.
TEST(kyGeometryNormalsOther, QuadsAreOnlyResizedAndRebound)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(array({kO, kX, kXY, kY}));
    geometry->setNormalArray(array({kX, kY, kZ, kX}));
    geometry->setNormalBind(KY_BIND_OVERALL);
    geometry->setGeoPrimType(KY_PRIM_QUADS);
    geometry->generateNormals();
    EXPECT_EQ(geometry->getNormalBind(), KY_BIND_PER_VERTEX);
    derivedExpectNear(geometry->getNormalArray(), {kX, kY, kZ, kX});

    // A smaller array is sized to the coordinates.
    geometry->setNormalArray(array({kX}));
    geometry->generateNormals();
    EXPECT_EQ(geometry->getNormalArray().getSize(), 4u);
}

// --- averageNormals --------------------------------------------------------------------------

/// Four vertices: two at the origin with normals x and y, two apart.
kyRefPointer<kyGeometry> averagingGeometry()
{
    // Four is the smallest count that averaging works on; the test below shows three being left
    // alone. The last two vertices share a normal but not a position, so they must come out
    // unchanged.
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(array({kO, kO, kX, kY}));
    geometry->setNormalArray(array({kX, kY, kZ, kZ}));
    geometry->setNormalBind(KY_BIND_PER_VERTEX);
    return geometry;
}

const kyVec3 kXYMean = derivedUnit(1, 1, 0);

TEST(kyGeometryAveraging, LeavesAloneWhatItMustNot)
{
    // Three vertices.
    kyRefPointer<kyGeometry> three = new kyGeometry();
    three->setCoordinateArray(array({kO, kO, kX}));
    three->setNormalArray(array({kX, kY, kZ}));
    three->setNormalBind(KY_BIND_PER_VERTEX);
    three->averageNormals(nullptr, 0);
    derivedExpectNear(three->getNormalArray(), {kX, kY, kZ});

    // Indexed with the flag clear; with it set the shared position averages.
    kyRefPointer<kyGeometry> indexed = averagingGeometry();
    indexed->setIndexArray(array({0u, 1u, 2u, 3u}));
    indexed->averageNormals(nullptr, 0);
    derivedExpectNear(indexed->getNormalArray(), {kX, kY, kZ, kZ});
    indexed->averageNormals(nullptr, 1);
    derivedExpectNear(indexed->getNormalArray(), {kXYMean, kXYMean, kZ, kZ});

    // Normals not bound per vertex.
    kyRefPointer<kyGeometry> overall = averagingGeometry();
    overall->setNormalBind(KY_BIND_OVERALL);
    overall->averageNormals(nullptr, 0);
    derivedExpectNear(overall->getNormalArray(), {kX, kY, kZ, kZ});
}

// Vertices 0 and 1 share a position, so they average only if their groups allow it. Groups 1 and 2
// keep them apart and 3 and 3 join them, but 0 and 0 do not: group 0 takes no part in averaging.
TEST(kyGeometryAveraging, GroupsDecideWhoShares)
{
    struct Row
    {
        std::vector<int> groups;
        std::vector<kyVec3> expected;
    };
    const Row rows[] = {
        {{1, 2, 1, 1}, {kX, kY, kZ, kZ}},
        {{3, 3, 3, 3}, {kXYMean, kXYMean, kZ, kZ}},
        {{0, 0, 1, 1}, {kX, kY, kZ, kZ}},
    };
    for (const Row& row : rows) {
        kyRefPointer<kyGeometry> geometry = averagingGeometry();
        kyVertexGroupInfo groups(4);
        for (unsigned int i = 0; i < 4; ++i)
            groups[i] = row.groups[i];
        geometry->averageNormals(&groups, 0);
        derivedExpectNear(geometry->getNormalArray(), row.expected);
    }
    // Without groups every vertex is in one group.
    kyRefPointer<kyGeometry> geometry = averagingGeometry();
    const unsigned int id = geometry->getUpdateID();
    geometry->averageNormals(nullptr, 0);
    derivedExpectNear(geometry->getNormalArray(), {kXYMean, kXYMean, kZ, kZ});
    EXPECT_NE(geometry->getUpdateID(), id);
    // The plain mean of x and y would have length 0.707, so this shows that the result is
    // normalised again.
    EXPECT_FLOAT_EQ(geometry->getNormalArray().get(0).length(), 1.0f);

    // There must be one group per vertex: with three groups for four vertices the lookup ends in a
    // fatal error.
    kyVertexGroupInfo shortGroups(3);
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->averageNormals(&shortGroups, 0); }),
              "Template-kyArray get() index out of bounds");
}

// Moves a float by whole units in the last place by adding to its bit pattern. A positive count is
// a step up for positive finite values only; negative ones would move away from zero. From 1.0 a
// step up is about 1.2e-7 and a step down half that.
float derivedStep(float value, int ulps)
{
    unsigned int bits;
    std::memcpy(&bits, &value, 4);
    bits = static_cast<unsigned int>(static_cast<int>(bits) + ulps);
    std::memcpy(&value, &bits, 4);
    return value;
}

TEST(kyGeometryAveraging, ChainsWithinTheToleranceAreNotMergedTransitively)
{
    // Three positions whose bit patterns sum alike (x up 14 ulps where y goes
    // down 7), each about 1.7e-6 from the next: the first and the third are
    // beyond the tolerance of each other.
    const kyVec3 p0(1.0f, 1.0f, 0.0f);
    const kyVec3 p1(derivedStep(1.0f, 14), derivedStep(1.0f, -7), 0.0f);
    const kyVec3 p2(derivedStep(1.0f, 28), derivedStep(1.0f, -14), 0.0f);
    // These guard the premise: if the tolerance of the vector comparison changes, the test stops
    // here instead of checking a chain that no longer exists.
    ASSERT_TRUE(p0 == p1);
    ASSERT_TRUE(p1 == p2);
    ASSERT_FALSE(p0 == p2);
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // The vertex at the origin brings the count to four, below which averaging does nothing.
    geometry->setCoordinateArray(array({p0, p1, p2, kO}));
    geometry->setNormalArray(array({kX, kY, kZ, kZ}));
    geometry->setNormalBind(KY_BIND_PER_VERTEX);
    geometry->averageNormals(nullptr, 0);
    // The first entry takes its neighbour but not the neighbour's neighbour;
    // the third then collects the second (handled or not) and itself, so the
    // first keeps the mean of the first pair.
    const kyVec3 later = derivedUnit(kXYMean.x, kXYMean.y, 1);
    derivedExpectNear(geometry->getNormalArray(), {kXYMean, later, later, kZ});
}

TEST(kyGeometryAveraging, PositionsOfOneHashMeetOnlyWithinTheTolerance)
{
    // Pairs of vertices whose positions hash alike: two far-apart positions
    // (x up 2000 ulps where y goes down 1000), a signed zero against a plain
    // one (equal within the tolerance, other bits) and a NaN (equal to
    // nothing, itself included).
    const kyVec3 near(1.0f, 1.0f, 0.0f);
    const kyVec3 far(derivedStep(1.0f, 2000), derivedStep(1.0f, -1000), 0.0f);
    ASSERT_FALSE(near == far);
    const kyVec3 zero(5.0f, 0.0f, 0.0f), negativeZero(5.0f, -0.0f, 0.0f);
    const kyVec3 nan(std::nanf(""), 7.0f, 7.0f);
    const kyVec3 zxMean = derivedUnit(1, 0, 1);
    struct Row
    {
        std::vector<int> groups;
        std::vector<kyVec3> expected;
    };
    // The normals stand in pairs: near, far, the two zeros, NaN. Without groups the first three
    // pairs average and the NaN pair stays. The second row splits the near pair by groups 1 and 2;
    // the third takes the far pair out with group 0 and splits the zeros with 3 and 4.
    const Row rows[] = {
        {{}, {kXYMean, kXYMean, zxMean, zxMean, kXYMean, kXYMean, kZ, kX}},
        {{1, 2, 1, 1, 3, 3, 1, 1}, {kX, kY, zxMean, zxMean, kXYMean, kXYMean, kZ, kX}},
        {{1, 1, 0, 0, 3, 4, 1, 1}, {kXYMean, kXYMean, kZ, kX, kX, kY, kZ, kX}},
    };
    for (const Row& row : rows) {
        kyRefPointer<kyGeometry> geometry = new kyGeometry();
        geometry->setCoordinateArray(array({near, near, far, far, zero, negativeZero, nan, nan}));
        geometry->setNormalArray(array({kX, kY, kZ, kX, kX, kY, kZ, kX}));
        geometry->setNormalBind(KY_BIND_PER_VERTEX);
        kyVertexGroupInfo groups(8);
        for (unsigned int i = 0; i < row.groups.size(); ++i)
            groups[i] = row.groups[i];
        geometry->averageNormals(row.groups.empty() ? nullptr : &groups, 0);
        derivedExpectNear(geometry->getNormalArray(), row.expected);
    }
}

TEST(kyGeometryAveraging, PooledDictionaryIsReusedAndSharedByThreads)
{
    {
        // The inner scope gives the dictionary back to the pool before the count is read. It must
        // come out empty, since entries left by an earlier call would mix into the next one.
        kyRefNormalDict holder;
        kyRefNormalDictionary& dict = holder.getData();
        EXPECT_TRUE(dict.isEmpty());
        EXPECT_GE(dict.getHashSize(), 1000u);
        EXPECT_TRUE(dict.getAutoGrow());
        EXPECT_TRUE(dict.getRecycleEntries());
    }
    const unsigned int pooled = kyRefNormalDict::getStorageCount();
    EXPECT_GE(pooled, 1u);
    for (int i = 0; i < 3; ++i) {
        kyRefPointer<kyGeometry> geometry = averagingGeometry();
        geometry->averageNormals(nullptr, 0);
    }
    // Calls one after another take the same dictionary and give it back.
    EXPECT_EQ(kyRefNormalDict::getStorageCount(), pooled);

    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the vector is read only
    // after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 50; ++round) {
                kyRefPointer<kyGeometry> geometry = averagingGeometry();
                geometry->averageNormals(nullptr, 0);
                const kyVec3 n = geometry->getNormalArray().get(1);
                if (std::fabs(n.x - kXYMean.x) > 1e-6f || std::fabs(n.y - kXYMean.y) > 1e-6f)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    // A thread has at most one averaging call running, so four threads can add at most four
    // dictionaries to those already pooled.
    EXPECT_LE(kyRefNormalDict::getStorageCount(), pooled + 4);
}

TEST(kyGeometryAveraging, TriGeometryCalculatesFaceNormalsThenAverages)
{
    kyRefPointer<kyTriGeometry> geometry = new kyTriGeometry();
    geometry->setSize(2);
    geometry->setTri(0, kO, kX, kY);
    // This triangle uses X and O in swapped order and faces +y. Both positions occur in each
    // triangle, so those four corners average +z and +y to kEdge, while the two tips keep their
    // face normals.
    geometry->setTri(1, kX, kO, kyVec3(0, 0, 10));
    // Break the stored normals: calculateNormals makes them anew.
    geometry->getNormalArray(true)[0] = kO;
    // If the zeroed entry survived, the corners at O would average to +y alone instead of kEdge.
    geometry->calculateNormals();
    EXPECT_EQ(geometry->getNormalBind(), KY_BIND_PER_VERTEX);
    derivedExpectNear(geometry->getNormalArray(), {kEdge, kEdge, kZ, kEdge, kEdge, kY});

    geometry->setSize(3);
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->calculateNormals(); }),
              "Template-kyArray get() index out of bounds");
}

// --- generateTangents ------------------------------------------------------------------------

/// A quad of two triangles in the z = 0 plane, 2 wide, with s running along
/// +y and t along +x.
kyRefPointer<kyGeometry> tangentQuad()
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    const kyVec3 a(0, 0, 0), b(2, 0, 0), c(2, 2, 0), d(0, 2, 0);
    geometry->setCoordinateArray(array({a, b, c, a, c, d}));
    // With s = y / 2 and t = x / 2 the corners a, b, c, d get (0, 0), (0, 1), (1, 1), (1, 0). The
    // first edge runs along +x, so a tangent merely taken from that edge would not pass.
    const auto st = [](const kyVec3& p) { return kyVec2(p.y / 2, p.x / 2); };
    geometry->setTexCoordinateArray(array({st(a), st(b), st(c), st(a), st(c), st(d)}), 0);
    geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    return geometry;
}

// The local pointer is released on return; the reference stays valid only while the geometry holds
// the list. It throws because the ASSERT macros cannot return from a function with a result, and
// gtest reports the exception as a failure.
const kyArray<kyVec3>& derivedTangents(kyGeometry& geometry, unsigned int listIndex)
{
    kyRefPointer<kyVertexAttributeList> list = geometry.getVertexAttributeList(listIndex);
    auto* typed = dynamic_cast<kyVertexAttributeListTemplate<kyVec3>*>(list.get());
    if (!typed)
        throw std::runtime_error("no tangent list");
    return typed->getValues();
}

TEST(kyGeometryTangents, TexturedQuadPointsAlongIncreasingS)
{
    kyRefPointer<kyGeometry> geometry = tangentQuad();
    // The arguments are the texture unit and the index of the attribute list to fill. From b to c
    // t stays 1 and s rises by 1 over the step (0, 2, 0), so the unit tangent is +y.
    EXPECT_EQ(geometry->generateTangents(0, 10), 1);
    kyRefPointer<kyVertexAttributeList> list = geometry->getVertexAttributeList(10);
    ASSERT_TRUE(list.valid());
    EXPECT_EQ(list->getBind(), KY_BIND_PER_VERTEX);
    EXPECT_FALSE(list->getNormalized());
    derivedExpectNear(derivedTangents(*geometry, 10), std::vector<kyVec3>(6, kY));
}

TEST(kyGeometryTangents, RefusalsSayWhyAndAddNothing)
{
    struct Row
    {
        const char* text;
        std::function<void(kyGeometry&)> spoil;
    };
    // The first row breaks the binding, the second leaves three texture coordinates for six
    // vertices, and the third shortens both arrays to two, so that they match and only the minimum
    // of three can refuse.
    const Row rows[] = {
        {"Generate Tangents must have valid texture coordinates",
         [](kyGeometry& g) { g.setTexBind(KY_BIND_PER_PRIM, 0); }},
        {"Generate Tangents must have texture coordinates that matches the coordinates",
         [](kyGeometry& g) { g.setTexCoordinateArray(array({kyVec2(0, 0), kyVec2(1, 0), kyVec2(0, 1)}), 0); }},
        {"Generate Tangents must have at least 3 texture coordinates",
         [](kyGeometry& g) {
             g.setCoordinateArray(array({kO, kX}));
             g.setTexCoordinateArray(array({kyVec2(0, 0), kyVec2(1, 0)}), 0);
         }},
    };
    for (const Row& row : rows) {
        kyRefPointer<kyGeometry> geometry = tangentQuad();
        row.spoil(*geometry);
        // Started after the spoiler, so that only messages from generateTangents are caught.
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        EXPECT_EQ(geometry->generateTangents(0, 10), 0);
        ASSERT_EQ(capture.lines().size(), 1u) << row.text;
        EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_DEBUG);
        EXPECT_EQ(capture.lines()[0].text, row.text);
        EXPECT_FALSE(geometry->hasActiveVertexAttributeList());
    }
    kyRefPointer<kyGeometry> geometry = tangentQuad();
    // Only unit 0 has been set up, so asking for unit 1 is a fatal bounds error, not a refusal
    // with a message.
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->generateTangents(1, 10); }),
              "Template-kyArray [] index out of bounds");
}

TEST(kyGeometryTangents, OtherGeometryGetsZeroTangents)
{
    // Indexed geometry is not refused: the call answers 1 and adds a list, but one of zeros sized
    // to the six vertices.
    kyRefPointer<kyGeometry> indexed = tangentQuad();
    indexed->setIndexArray(array({0u, 1u, 2u, 3u, 4u, 5u}));
    EXPECT_EQ(indexed->generateTangents(0, 10), 1);
    derivedExpectNear(derivedTangents(*indexed, 10), std::vector<kyVec3>(6, kO));

    // Four corners: only the whole first triangle is read.
    kyRefPointer<kyGeometry> partial = tangentQuad();
    partial->setCoordinateArray(array({kO, kyVec3(2, 0, 0), kyVec3(2, 2, 0), kO}));
    // Four entries keep the counts equal. The first three repeat the layout of the quad's first
    // triangle and give +y; the fourth belongs to no whole triangle, so (9, 9) has no effect and
    // its tangent is zero.
    partial->setTexCoordinateArray(array({kyVec2(0, 0), kyVec2(0, 1), kyVec2(1, 1), kyVec2(9, 9)}), 0);
    EXPECT_EQ(partial->generateTangents(0, 3), 1);
    derivedExpectNear(derivedTangents(*partial, 3), {kY, kY, kY, kO});
}

// --- generateWeights -------------------------------------------------------------------------

struct WeightCase
{
    const char* name;
    // Kept as an int and cast in the test, which lets a row pass 7, a value that matches no
    // profile and gives zeros.
    int method;
    float exponent;
    float factor;
    // At x = -1, 0, 0.5 and 1.
    std::vector<float> expected;
};

// The range -1 to 1 is centred on 0 with half-width 1, so x is the signed distance from the
// centre. With exponent e, rising is (1 + sign(x) |x|^e) / 2, falling its mirror, centre 1 - |x|^e
// and ends |x|^e. At x = 0.5 with e = 2 these give 0.625, 0.375, 0.75 and 0.25. The factor
// multiplies the result: 2 turns 0.75 into 1.5.
const WeightCase kWeightCases[] = {
    {"FallingLinear", 0, 1, 1, {1, 0.5f, 0.25f, 0}},     {"FallingSquare", 0, 2, 1, {1, 0.5f, 0.375f, 0}},
    {"RisingLinear", 1, 1, 1, {0, 0.5f, 0.75f, 1}},      {"RisingSquare", 1, 2, 1, {0, 0.5f, 0.625f, 1}},
    {"CenterLinear", 2, 1, 1, {0, 1, 0.5f, 0}},          {"CenterSquare", 2, 2, 1, {0, 1, 0.75f, 0}},
    {"EndsLinear", 3, 1, 1, {1, 0, 0.5f, 1}},            {"EndsSquare", 3, 2, 1, {1, 0, 0.25f, 1}},
    {"Constant", 4, 1, 1, {1, 1, 1, 1}},                 {"OtherIsZero", 7, 1, 1, {0, 0, 0, 0}},
    {"FactorScales", 1, 1, 2, {0, 1, 1.5f, 2}},
};

class kyGeometryWeights : public ::testing::TestWithParam<WeightCase>
{
};

TEST_P(kyGeometryWeights, ProfileAlongTheAxis)
{
    const WeightCase& c = GetParam();
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // y and z are the same everywhere, so reading a wrong axis would find no range and produce no
    // weights.
    geometry->setCoordinateArray(array({kyVec3(-1, 5, 5), kyVec3(0, 5, 5), kyVec3(0.5f, 5, 5), kyVec3(1, 5, 5)}));
    geometry->generateWeights(c.exponent, 0, static_cast<kyWeightMethod>(c.method), 1, c.factor);
    ASSERT_EQ(geometry->getWeightArray().getSize(), 4u);
    EXPECT_NE(geometry->findWeightInfo(), nullptr);
    for (unsigned int i = 0; i < 4; ++i) {
        const kyWeight& w = geometry->getWeightArray().get(i);
        ASSERT_EQ(w.getSize(), 1u);
        EXPECT_EQ(w.getValues().get(0).getIndex(), 1u);
        EXPECT_FLOAT_EQ(w.getValues().get(0).getWeight(), c.expected[i]) << "vertex " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, kyGeometryWeights, ::testing::ValuesIn(kWeightCases),
                         [](const ::testing::TestParamInfo<WeightCase>& info) { return info.param.name; });

TEST(kyGeometryWeightsOther, SlotsAxesAndNoRange)
{
    // Two indices build two slots; axis 3 is taken as z.
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(array({kyVec3(7, 7, -1), kyVec3(7, 7, 1)}));
    // The slot is the index minus one: index 1 fills slot 0 and index 2 slot 1. Vertex 0 lies at
    // the low end, so falling gives it 1 and rising 0.
    geometry->generateWeights(1.0f, 3, KY_WEIGHT_METHOD_FALLING, 1, 1.0f);
    geometry->generateWeights(1.0f, 3, KY_WEIGHT_METHOD_RISING, 2, 1.0f);
    const kyWeight& first = geometry->getWeightArray().get(0);
    ASSERT_EQ(first.getSize(), 2u);
    EXPECT_EQ(first.getValues().get(0), kyWeightValue(1.0f, 1));
    EXPECT_EQ(first.getValues().get(1), kyWeightValue(0.0f, 2));
    EXPECT_EQ(geometry->getWeightArray().get(1).getValues().get(1), kyWeightValue(1.0f, 2));

    // Slot 3 of a weight holding 2: the missing slot is index 1, weight 0.
    geometry->generateWeights(1.0f, 2, KY_WEIGHT_METHOD_CONSTANT, 4, 0.5f);
    const kyWeight& grown = geometry->getWeightArray().get(0);
    ASSERT_EQ(grown.getSize(), 4u);
    EXPECT_EQ(grown.getValues().get(2), kyWeightValue(0.0f, 1));
    EXPECT_EQ(grown.getValues().get(3), kyWeightValue(0.5f, 4));

    // Index 0 would mean a slot before the first, which ends in a fatal bounds error.
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->generateWeights(1.0f, 2, KY_WEIGHT_METHOD_CONSTANT, 0, 1.0f); }),
              "Template-kyArray [] index out of bounds");

    // Equal along the axis: nothing happens.
    kyRefPointer<kyGeometry> flat = new kyGeometry();
    flat->setCoordinateArray(array({kyVec3(1, 0, 0), kyVec3(1, 5, 0)}));
    const unsigned int id = flat->getUpdateID();
    flat->generateWeights(1.0f, 0, KY_WEIGHT_METHOD_CONSTANT, 1, 1.0f);
    EXPECT_EQ(flat->getWeightArray().getSize(), 0u);
    EXPECT_EQ(flat->findWeightInfo(), nullptr);
    EXPECT_EQ(flat->getUpdateID(), id);
}

// --- The skinned shape ---------------------------------------------------------------------

TEST(kyGeometrySkinnedShape, NormalsComeFromAndGoToTheSkinnedCopies)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // These four points lie in the x-y plane and would give +z, while both skinned triangles give
    // -y, as X cross Z does. The shapes also differ in size, 4 against 6, so it shows which arrays
    // were read and written.
    geometry->setCoordinateArray(array({kO, kX, kY, kO}));
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    kyWeightGeomInfo* info = geometry->getWeightInfo();
    // The skinned shape: two triangles in the x-z plane meeting at the origin.
    info->m_skinnedCoordinates = array({kO, kX, kZ, kO, kZ, kyVec3(-1, 0, 0)});
    geometry->generateNormals();
    EXPECT_EQ(geometry->getNormalArray().getSize(), 4u);
    EXPECT_EQ(geometry->getNormalBind(), KY_BIND_PER_VERTEX);
    derivedExpectNear(info->m_skinnedNormals, std::vector<kyVec3>(6, -kY));

    // Vertices 0 and 3 share the origin and average x and y; 2 and 4 share (0, 0, 1) and both have
    // +z already; 1 and 5 stand alone.
    info->m_skinnedNormals = array({kX, kY, kZ, kY, kZ, kX});
    geometry->averageNormals(nullptr, 0);
    const kyVec3 origin = derivedUnit(1, 1, 0), zTip = derivedUnit(0, 0, 1);
    derivedExpectNear(info->m_skinnedNormals, {origin, kY, zTip, origin, zTip, kX});
    // The geometry's own normals are not averaged.
    EXPECT_EQ(geometry->getNormalArray().getSize(), 4u);

    kyRefPointer<kyGeometry> textured = tangentQuad();
    // Six texture coordinates fit the geometry's own vertices but not the three skinned ones, and
    // the call refuses.
    textured->getWeightInfo()->m_skinnedCoordinates = array({kO, kX, kY});
    EXPECT_EQ(textured->generateTangents(0, 10), 0);
}

} // namespace
