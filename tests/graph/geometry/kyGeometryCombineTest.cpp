/*
 * Checks two kinds of merging. A host geometry collects others with combineGeometry, which answers
 * 1 or 0, and combineFinalGeometry then appends what was collected and lets go of it;
 * combineInternalGeometry instead joins the triangle strips of one geometry into a single strip.
 * The builders number their vertices in the x of both coordinates and colours, so comparing lists
 * of x shows the order, the repeats and whether the two arrays stayed in step.
 */
#include "kyGeometry.h"
#include "kyVertexAttributeList.h"

#include "geometry/kyGeometryTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kyGeometryTestSupport::array;

/// n non-indexed triangles whose coordinates carry their vertex number
/// (x = first + i) and per-vertex colours carrying it too.
kyRefPointer<kyGeometry> combineTris(unsigned int n, float first)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    kyArray<kyVec3> coordinates(3 * n);
    kyArray<kyVec4> colors(3 * n);
    for (unsigned int i = 0; i < 3 * n; ++i) {
        coordinates[i] = kyVec3(first + i, 0, 0);
        colors[i] = kyVec4(first + i, 1, 1, 1);
    }
    geometry->setCoordinateArray(coordinates);
    geometry->setColorArray(colors);
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    return geometry;
}

std::vector<float> combineXs(const kyGeometry& geometry)
{
    std::vector<float> out;
    for (unsigned int i = 0; i < geometry.getCoordinateArray().getSize(); ++i)
        out.push_back(geometry.getCoordinateArray().get(i).x);
    return out;
}

std::vector<float> combineColorXs(const kyGeometry& geometry)
{
    std::vector<float> out;
    for (unsigned int i = 0; i < geometry.getColorArray().getSize(); ++i)
        out.push_back(geometry.getColorArray().get(i).x);
    return out;
}

template <class T>
std::vector<T> combineValues(const kyArray<T>& values)
{
    std::vector<T> out;
    for (unsigned int i = 0; i < values.getSize(); ++i)
        out.push_back(values.get(i));
    return out;
}

// Follows one merge through its two steps. From combineGeometry on the host holds a reference of
// its own to the collected geometry, so the count is 2 with the local pointer; the final step
// drops it back to 1.
TEST(kyGeometryCombine, AppendsCollectedArraysInOrder)
{
    kyRefPointer<kyGeometry> host = combineTris(1, 0);
    kyRefPointer<kyGeometry> other = combineTris(2, 10);
    EXPECT_EQ(host->combineGeometry(other.get(), 0), 1);
    ASSERT_NE(host->findCombineList(), nullptr);
    EXPECT_EQ(other->getRef(), 2u);
    // Cleared after collecting, and the update number is read after that too, so the checks below
    // can only be met by what combineFinalGeometry does.
    host->setDirtyNodeData(false);
    const unsigned int id = host->getUpdateID();
    host->combineFinalGeometry(0);
    const std::vector<float> expected = {0, 1, 2, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(combineXs(*host), expected);
    EXPECT_EQ(combineColorXs(*host), expected);
    EXPECT_EQ(host->findCombineList(), nullptr);
    EXPECT_EQ(other->getRef(), 1u);
    EXPECT_TRUE(host->hasDirtyNodeData());
    // The host's buffers, lists and spatial index learn of the new arrays.
    EXPECT_NE(host->getUpdateID(), id);
    // The collected geometry is left as it was.
    EXPECT_EQ(other->getCoordinateArray().getSize(), 6u);
}

// The host has four coordinates but uses only three. The shift must be the coordinate count, 4,
// giving 4, 5, 6; a shift by the number of indices would be 3 and start the second triangle at the
// unused vertex (5, 5, 5).
TEST(kyGeometryCombine, ShiftsIndicesPastTheCoordinatesBefore)
{
    kyRefPointer<kyGeometry> host = new kyGeometry();
    host->setCoordinateArray(array({kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0), kyVec3(5, 5, 5)}));
    host->setIndexArray(array({0u, 1u, 2u}));
    host->setGeoPrimType(KY_PRIM_TRIS);
    kyRefPointer<kyGeometry> other = new kyGeometry();
    other->setCoordinateArray(array({kyVec3(0, 0, 1), kyVec3(1, 0, 1), kyVec3(0, 1, 1)}));
    other->setIndexArray(array({0u, 1u, 2u}));
    other->setGeoPrimType(KY_PRIM_TRIS);
    ASSERT_EQ(host->combineGeometry(other.get(), 1), 1);
    host->combineFinalGeometry(1);
    EXPECT_EQ(combineValues(host->getIndexArray()), (std::vector<unsigned int>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(host->getCoordinateArray().getSize(), 7u);
}

// Each row changes one property of the second geometry while the host stays as built, so the
// refusal can be put down to that property. The arrays set in the rows have six entries because
// combineTris(2, 10) has six vertices. A refusal must also leave no collection list behind on the
// host.
TEST(kyGeometryCombine, RefusesWhatCannotBeDrawnAsOne)
{
    struct Row
    {
        const char* name;
        std::function<void(kyGeometry&)> spoil;
    };
    const Row rows[] = {
        {"line width", [](kyGeometry& g) { g.setLineWidth(2.0f); }},
        {"point size", [](kyGeometry& g) { g.setPointSize(3.0f); }},
        {"attribute list",
         [](kyGeometry& g) {
             kyRefPointer<kyVertexAttributeListTemplate<float>> list = new kyVertexAttributeListTemplate<float>();
             g.addVertexAttributeList(list.get());
         }},
        {"weights", [](kyGeometry& g) { g.generateWeights(1.0f, 0, KY_WEIGHT_METHOD_CONSTANT, 1, 1.0f); }},
        {"edge flags", [](kyGeometry& g) { g.setEdgeArray(array<unsigned char>({1, 1, 1, 1, 1, 1})); }},
        {"primitive type", [](kyGeometry& g) { g.setGeoPrimType(KY_PRIM_POINTS); }},
        {"colour binding", [](kyGeometry& g) { g.setColorBind(KY_BIND_NONE); }},
        {"indexed", [](kyGeometry& g) { g.setIndexArray(array({0u, 1u, 2u, 3u, 4u, 5u})); }},
        {"texture binding",
         [](kyGeometry& g) {
             g.setTexCoordinateArray(kyArray<kyVec2>(6), 0);
             g.setTexBind(KY_BIND_PER_VERTEX, 0);
         }},
        {"texture units", [](kyGeometry& g) { g.setTextureUnits(2); }},
    };
    for (const Row& row : rows) {
        kyRefPointer<kyGeometry> host = combineTris(1, 0);
        kyRefPointer<kyGeometry> other = combineTris(2, 10);
        row.spoil(*other);
        EXPECT_EQ(host->combineGeometry(other.get(), 0), 0) << row.name;
        EXPECT_EQ(host->findCombineList(), nullptr) << row.name;
    }
}

/// n triangles with one overall normal.
kyRefPointer<kyGeometry> combineOverall(unsigned int n, const kyVec3& normal)
{
    kyRefPointer<kyGeometry> geometry = combineTris(n, 0);
    geometry->setColorBind(KY_BIND_NONE);
    geometry->setNormalArray(array({normal}));
    geometry->setNormalBind(KY_BIND_OVERALL);
    return geometry;
}

TEST(kyGeometryCombine, OverallNormalsStayOnlyAboveTwentyPrimitives)
{
    // Above 20: equal within the tolerance keeps one overall normal ...
    kyRefPointer<kyGeometry> host = combineOverall(21, kyVec3(0, 0, 1));
    // Slightly longer than the host's normal, so the two match only through the tolerance of the
    // comparison, not bit for bit.
    kyRefPointer<kyGeometry> other = combineOverall(21, kyVec3(0, 0, 1.000002f));
    ASSERT_EQ(host->combineGeometry(other.get(), 0), 1);
    host->combineFinalGeometry(0);
    EXPECT_EQ(host->getNormalBind(), KY_BIND_OVERALL);
    EXPECT_EQ(host->getNormalArray().getSize(), 1u);
    EXPECT_EQ(host->getCoordinateArray().getSize(), 126u);

    // ... and different ones are refused, the bindings untouched.
    kyRefPointer<kyGeometry> apart = combineOverall(21, kyVec3(0, 1, 0));
    EXPECT_EQ(host->combineGeometry(apart.get(), 0), 0);
    EXPECT_EQ(apart->getNormalBind(), KY_BIND_OVERALL);

    // At 20 the overall normals become per primitive first, so different
    // ones merge.
    kyRefPointer<kyGeometry> small = combineOverall(20, kyVec3(0, 0, 1));
    kyRefPointer<kyGeometry> smallOther = combineOverall(2, kyVec3(0, 1, 0));
    ASSERT_EQ(small->combineGeometry(smallOther.get(), 0), 1);
    // The host is already rebound, with its single normal repeated 20 times, when combineGeometry
    // returns and before the final step runs.
    EXPECT_EQ(small->getNormalBind(), KY_BIND_PER_PRIM);
    EXPECT_EQ(small->getNormalArray().getSize(), 20u);
    small->combineFinalGeometry(0);
    ASSERT_EQ(small->getNormalArray().getSize(), 22u);
    // Entry 19 belongs to the host's last triangle and entry 20 to the first appended one, so the
    // seam lies between them.
    EXPECT_EQ(small->getNormalArray().get(19), kyVec3(0, 0, 1));
    EXPECT_EQ(small->getNormalArray().get(20), kyVec3(0, 1, 0));
}

// Both values of the argument are tried; the unchanged update number shows that the geometry was
// not even marked as changed.
TEST(kyGeometryCombine, FinalStepWithoutCollectionChangesNothing)
{
    kyRefPointer<kyGeometry> host = combineTris(2, 0);
    const unsigned int id = host->getUpdateID();
    host->combineFinalGeometry(0);
    host->combineFinalGeometry(1);
    EXPECT_EQ(host->getUpdateID(), id);
    EXPECT_EQ(host->getCoordinateArray().getSize(), 6u);
}

/// Strips of the given lengths whose coordinates and colours number the
/// vertices: strip s, vertex i is 10 s + i.
kyRefPointer<kyGeometry> combineStrips(const std::vector<unsigned int>& lengths)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    std::vector<float> numbers;
    // The numbers stay unique only while a strip has at most ten vertices: with eleven, the last
    // of strip 0 would be 10, like the first of strip 1. Lengths {4, 3} give 0, 1, 2, 3, 10, 11,
    // 12.
    for (unsigned int s = 0; s < lengths.size(); ++s)
        for (unsigned int i = 0; i < lengths[s]; ++i)
            numbers.push_back(10.0f * s + i);
    kyArray<kyVec3> coordinates(static_cast<unsigned int>(numbers.size()));
    kyArray<kyVec4> colors(coordinates.getSize());
    for (unsigned int i = 0; i < numbers.size(); ++i) {
        coordinates[i] = kyVec3(numbers[i], 0, 0);
        colors[i] = kyVec4(numbers[i], 0, 0, 1);
    }
    kyArray<unsigned int> primLengths(static_cast<unsigned int>(lengths.size()));
    for (unsigned int s = 0; s < lengths.size(); ++s)
        primLengths[s] = lengths[s];
    geometry->setCoordinateArray(coordinates);
    geometry->setColorArray(colors);
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    geometry->setPrimLengthArray(primLengths);
    geometry->setGeoPrimType(KY_PRIM_TRI_STRIPS);
    return geometry;
}

// Strips are bridged by repeating the last vertex of one and the first of the next, which adds
// only triangles without area. Winding alternates along a strip, so the next one must start at an
// even position. After 4 vertices the repeats 3, 10 put its start at position 6; after 3 vertices
// the repeats 2, 10 would put it at 5, so 10 is repeated once more.
TEST(kyGeometryCombine, JoinsStripsKeepingEveryWinding)
{
    struct Row
    {
        std::vector<unsigned int> lengths;
        std::vector<float> joined;
    };
    const Row rows[] = {
        {{4, 3}, {0, 1, 2, 3, 3, 10, 10, 11, 12}},
        {{3, 3}, {0, 1, 2, 2, 10, 10, 10, 11, 12}},
        {{3, 3, 4}, {0, 1, 2, 2, 10, 10, 10, 11, 12, 12, 20, 20, 20, 21, 22, 23}},
    };
    for (const Row& row : rows) {
        kyRefPointer<kyGeometry> geometry = combineStrips(row.lengths);
        geometry->combineInternalGeometry();
        EXPECT_EQ(combineXs(*geometry), row.joined);
        EXPECT_EQ(combineColorXs(*geometry), row.joined);
        EXPECT_EQ(combineValues(geometry->getPrimLengthArray()),
                  std::vector<unsigned int>{static_cast<unsigned int>(row.joined.size())});
    }

    // Indexed: only the index array is joined.
    kyRefPointer<kyGeometry> indexed = combineStrips({4, 3});
    // The indices run backwards and so differ from their positions: strips 6, 5, 4, 3 and 2, 1, 0
    // are joined by the repeats 3 and 2.
    indexed->setIndexArray(array({6u, 5u, 4u, 3u, 2u, 1u, 0u}));
    indexed->combineInternalGeometry();
    EXPECT_EQ(combineValues(indexed->getIndexArray()), (std::vector<unsigned int>{6, 5, 4, 3, 3, 2, 2, 1, 0}));
    EXPECT_EQ(indexed->getCoordinateArray().getSize(), 7u);
    EXPECT_EQ(combineValues(indexed->getPrimLengthArray()), std::vector<unsigned int>{9});
}

TEST(kyGeometryCombine, JoiningLeavesAloneWhatItCannotJoin)
{
    // The first spoiler leaves a single strip, so there is nothing to join. Colours per primitive
    // hold one value per strip, and one joined strip could not keep both.
    const std::function<void(kyGeometry&)> spoilers[] = {
        [](kyGeometry& g) { g.setPrimLengthArray(array({7u})); },
        [](kyGeometry& g) {
            g.setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1)}));
            g.setColorBind(KY_BIND_PER_PRIM);
        },
        [](kyGeometry& g) { g.setGeoPrimType(KY_PRIM_TRI_FANS); },
        // Strips running past the colours, or an empty strip.
        [](kyGeometry& g) { g.setColorArray(array({kyVec4(1, 0, 0, 1)})); },
        [](kyGeometry& g) { g.setPrimLengthArray(array({4u, 0u, 3u})); },
    };
    for (const auto& spoil : spoilers) {
        kyRefPointer<kyGeometry> geometry = combineStrips({4, 3});
        spoil(*geometry);
        // Taken after the spoiler, since some spoilers replace the length array themselves.
        const std::vector<float> before = combineXs(*geometry);
        const unsigned int lengths = geometry->getPrimLengthArray().getSize();
        geometry->combineInternalGeometry();
        EXPECT_EQ(combineXs(*geometry), before);
        EXPECT_EQ(geometry->getPrimLengthArray().getSize(), lengths);
    }
}

} // namespace
