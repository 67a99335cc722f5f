/*
 * Exercises the conversion of a geometry between one entry per vertex and a compact vertex set
 * with indices, and the vertex key whose hash and equality are tested beside it. Most tests fill
 * the arrays through the setters, call convertToIndexed or convertToNonIndexed, and compare sizes,
 * indices and the update ID with values worked out by hand. The order matters: arrays and bindings
 * come first, since a geometry that already has indices is left alone by a second
 * convertToIndexed. Refused conversions are checked through captured messages and untouched
 * arrays. The last test sets the indices against those meshoptimizer computes for the same random
 * vertices.
 */
#include "kyGeometry.h"
#include "kyIndexVertex.h"
#include "kyWeightGeomInfo.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using kyGeometryTestSupport::array;

// Copies the index array into a standard vector, so that one EXPECT_EQ compares length and
// contents together.
std::vector<unsigned int> indexingIndices(const kyGeometry& geometry)
{
    std::vector<unsigned int> out;
    for (unsigned int i = 0; i < geometry.getIndexArray().getSize(); ++i)
        out.push_back(geometry.getIndexArray().get(i));
    return out;
}

// The same copy for an array of another element type; T needs an operator== for the comparisons
// made on the result.
template <class T>
std::vector<T> indexingValues(const kyArray<T>& values)
{
    std::vector<T> out;
    for (unsigned int i = 0; i < values.getSize(); ++i)
        out.push_back(values.get(i));
    return out;
}

TEST(kyGeometryIndexing, RepeatedVerticesShareOneEntry)
{
    const kyVec3 a(1, 2, 3), b(4, 5, 6), c(7, 8, 9);
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // The vertices are numbered in order of first appearance: a becomes 0, b becomes 1, the second
    // a finds entry 0 again, and c becomes 2. That gives the indices 0, 1, 0, 2 over the three
    // coordinates a, b, c.
    geometry->setCoordinateArray(array({a, b, a, c}));
    geometry->setColorArray(array({kyVec4(1, 1, 1, 1)}));
    geometry->setColorBind(KY_BIND_OVERALL);
    geometry->setPrimLengthArray(array({4u}));
    geometry->setEdgeArray(array<unsigned char>({1, 0, 1, 0}));
    // Taken after the last setter, so the + 1 expected below counts the conversion alone.
    const unsigned int id = geometry->getUpdateID();
    geometry->convertToIndexed();
    EXPECT_EQ(indexingValues(geometry->getCoordinateArray()), (std::vector<kyVec3>{a, b, c}));
    EXPECT_EQ(indexingIndices(*geometry), (std::vector<unsigned int>{0, 1, 0, 2}));
    EXPECT_EQ(geometry->getUpdateID(), id + 1);
    // Overall colours, lengths and edges are not touched.
    EXPECT_EQ(geometry->getColorArray().getSize(), 1u);
    EXPECT_EQ(geometry->getPrimLengthArray().get(0), 4u);
    EXPECT_EQ(geometry->getEdgeArray().getSize(), 4u);

    // Indexed already: left alone.
    geometry->convertToIndexed();
    // The unchanged ID is the real evidence here; the size alone would also be 3 if the conversion
    // had run again with the same result.
    EXPECT_EQ(geometry->getUpdateID(), id + 1);
    EXPECT_EQ(geometry->getCoordinateArray().getSize(), 3u);

    // With no vertices the index array stays empty, so the geometry still counts as non-indexed
    // and the call back has nothing to undo.
    kyRefPointer<kyGeometry> empty = new kyGeometry();
    empty->convertToIndexed();
    EXPECT_EQ(empty->getCoordinateArray().getSize(), 0u);
    EXPECT_EQ(empty->getIndexArray().getSize(), 0u);
    empty->convertToNonIndexed(); // not indexed: nothing
    EXPECT_EQ(empty->getCoordinateArray().getSize(), 0u);
}

// One case of two vertices at the same position, where the normals and their binding decide
// whether they merge.
struct MergeRow : kyTestSupport::NamedRow
{
    kyGeoAttribBinding normalBinding;
    // Length of the normal array: 2 gives two different normals, while the other rows use a single
    // one.
    unsigned int normals;
    unsigned int expectedVertices;
};

const MergeRow kMergeCases[] = {
    {{"PerVertexNormalsKeepThemApart"}, KY_BIND_PER_VERTEX, 2, 2},
    {{"PerPrimNormalsMerge"}, KY_BIND_PER_PRIM, 1, 1},
    {{"OverallNormalsMerge"}, KY_BIND_OVERALL, 1, 1},
};

class kyGeometryIndexingMerge : public ::testing::TestWithParam<MergeRow>
{
};

TEST_P(kyGeometryIndexingMerge, OnlyPerVertexAttributesTellVerticesApart)
{
    const MergeRow& row = GetParam();
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(array({kyVec3(1, 1, 1), kyVec3(1, 1, 1)}));
    // The positions are identical, so the normals are the one thing that can keep the vertices
    // apart, and they do so if bound per vertex.
    geometry->setNormalArray(row.normals == 2 ? array({kyVec3(0, 0, 1), kyVec3(0, 1, 0)}) : array({kyVec3(0, 0, 1)}));
    geometry->setNormalBind(row.normalBinding);
    geometry->convertToIndexed();
    EXPECT_EQ(geometry->getCoordinateArray().getSize(), row.expectedVertices);
    // A per vertex array is compacted together with the coordinates. The single normal of the
    // other bindings keeps its one entry.
    EXPECT_EQ(geometry->getNormalArray().getSize(), row.normals == 2 ? row.expectedVertices : 1u);
    // There is one index for each original vertex, whether or not the two were merged.
    EXPECT_EQ(geometry->getIndexArray().getSize(), 2u);
}

INSTANTIATE_TEST_SUITE_P(kyGeometry, kyGeometryIndexingMerge, ::testing::ValuesIn(kMergeCases),
                         kyTestSupport::RowName());

// Vertices that the key's operator== would accept as equal can still stay separate, because their
// bit patterns differ. Code that relies on the tolerance to weld nearly equal vertices would not
// get that from convertToIndexed.
TEST(kyGeometryIndexing, BitPatternsDecideBeforeTheTolerance)
{
    struct Pair
    {
        float a, b;
        unsigned int vertices;
    };
    // The sum 1.0f + 1e-6f lies eight float steps above 1, and -0.0f differs from 0.0f in the sign
    // bit alone. Both pairs therefore stay at two vertices.
    const Pair pairs[] = {
        {1.0f, 1.0f + 1e-6f, 2},    // within the tolerance, other bits: apart
        {0.0f, -0.0f, 2},            // equal values, other bits: apart
        {2.5f, 2.5f, 1},             // the same bits: one
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.b);
        kyRefPointer<kyGeometry> geometry = new kyGeometry();
        geometry->setCoordinateArray(array({kyVec3(pair.a, 0, 0), kyVec3(pair.b, 0, 0)}));
        geometry->convertToIndexed();
        EXPECT_EQ(geometry->getCoordinateArray().getSize(), pair.vertices);
    }
    // Texture coordinates and colours per vertex take part; other units do not.
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // Three coincident positions, so the split has to come from the other attributes.
    geometry->setCoordinateArray(array({kyVec3(), kyVec3(), kyVec3()}));
    geometry->setTextureUnits(2);
    // Unit 0 sets vertex 1 apart and leaves 0 and 2 alike. The colours below set vertex 2 apart
    // from 0 and 1. Together they make three distinct vertices.
    geometry->setTexCoordinateArray(array({kyVec2(0, 0), kyVec2(0, 1), kyVec2(0, 0)}), 0);
    geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
    // Unit 1 holds one overall entry for three vertices; it neither splits vertices nor counts as
    // an array that is too short.
    geometry->setTexCoordinateArray(array({kyVec2(5, 5)}), 1);
    geometry->setTexBind(KY_BIND_OVERALL, 1);
    geometry->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(1, 0, 0, 1), kyVec4(0, 0, 1, 1)}));
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    geometry->convertToIndexed();
    EXPECT_EQ(indexingIndices(*geometry), (std::vector<unsigned int>{0, 1, 2}));
    // Going back first is needed, because convertToIndexed leaves an indexed geometry alone.
    // Without the colours, vertices 0 and 2 match again and the indices become 0, 1, 0.
    geometry->convertToNonIndexed();
    geometry->setColorBind(KY_BIND_NONE);
    geometry->convertToIndexed();
    EXPECT_EQ(indexingIndices(*geometry), (std::vector<unsigned int>{0, 1, 0}));
    EXPECT_EQ(geometry->getTexCoordinateArray(0).getSize(), 2u);
    EXPECT_EQ(geometry->getTexCoordinateArray(1).getSize(), 1u);
}

TEST(kyGeometryIndexing, WeightsMustMatchExactly)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(array({kyVec3(), kyVec3(), kyVec3(), kyVec3()}));
    // Vertex 2 repeats the weight of vertex 0. Vertex 1 has a second pair, and vertex 3 lies
    // slightly above 0.5, which is enough for an entry of its own: 0, 1, 0, 2.
    geometry->setWeightArray(array({kyWeight(0.5f), kyWeight(0.5f, 0.5f), kyWeight(0.5f), kyWeight(0.5000001f)}));
    // Asked for before the conversion, so that the null from findWeightInfo at the end shows the
    // info was dropped along with the old weights.
    geometry->getWeightInfo();
    geometry->convertToIndexed();
    EXPECT_EQ(indexingIndices(*geometry), (std::vector<unsigned int>{0, 1, 0, 2}));
    // An assertion that stops the test, since entries 1 and 2 are read next.
    ASSERT_EQ(geometry->getWeightArray().getSize(), 3u);
    EXPECT_EQ(geometry->getWeightArray().get(1), kyWeight(0.5f, 0.5f));
    EXPECT_EQ(geometry->getWeightArray().get(2), kyWeight(0.5000001f));
    EXPECT_EQ(geometry->findWeightInfo(), nullptr);
}

TEST(kyGeometryIndexing, RoundTripRestoresTheArrays)
{
    // The fixed seed makes the draws repeatable with a given standard library. The ten vertices
    // expected below need each number from 0 to 9 to be drawn at least once, which 300 draws make
    // all but certain.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 9);
    const unsigned int count = 300;
    kyArray<kyVec3> coordinates(count), normals(count);
    kyArray<kyVec4> colors(count);
    kyArray<kyVec2> texture(count);
    kyArray<kyWeight> weights(count);
    for (unsigned int i = 0; i < count; ++i) {
        const int k = pick(random); // ten distinct vertices, repeated
        // Each attribute depends on k alone, so an equal k gives equal bits. Even k = 0, whose z
        // becomes -0.0f, repeats the same pattern each time.
        coordinates[i] = kyVec3(static_cast<float>(k), 1.5f * k, -2.0f * k);
        // Just two different normals occur, but the positions already tell the ten values of k
        // apart.
        normals[i] = kyVec3(0, 0, k % 2 ? 1.0f : -1.0f);
        colors[i] = kyVec4(0.1f * k, 0, 0, 1);
        texture[i] = kyVec2(0.25f * k, 0);
        weights[i] = kyWeight(0.1f * k);
    }
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(coordinates);
    geometry->setNormalArray(normals);
    geometry->setNormalBind(KY_BIND_PER_VERTEX);
    geometry->setColorArray(colors);
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    geometry->setTexCoordinateArray(texture, 0);
    geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
    geometry->setWeightArray(weights);
    geometry->convertToIndexed();
    EXPECT_EQ(geometry->getCoordinateArray().getSize(), 10u);
    EXPECT_EQ(geometry->getIndexArray().getSize(), count);
    geometry->convertToNonIndexed();
    EXPECT_EQ(geometry->getIndexArray().getSize(), 0u);
    // Each vertex i is fetched through its index again, so the repeats that were merged must
    // reappear at their old places and not merely as the same set of values.
    EXPECT_EQ(indexingValues(geometry->getCoordinateArray()), indexingValues(coordinates));
    EXPECT_EQ(indexingValues(geometry->getNormalArray()), indexingValues(normals));
    EXPECT_EQ(indexingValues(geometry->getColorArray()), indexingValues(colors));
    EXPECT_EQ(indexingValues(geometry->getTexCoordinateArray(0)), indexingValues(texture));
    EXPECT_EQ(indexingValues(geometry->getWeightArray()), indexingValues(weights));
}

TEST(kyGeometryIndexing, GeometryOutsideTheLimitsIsRefused)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("short"));
    geometry->setCoordinateArray(array({kyVec3(), kyVec3(), kyVec3()}));
    // Two colours bound per vertex for three coordinates: vertex 2 would have no colour to put in
    // its key.
    geometry->setColorArray(array({kyVec4(), kyVec4()}));
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    const unsigned int id = geometry->getUpdateID();
    geometry->convertToIndexed();
    EXPECT_EQ(geometry->getIndexArray().getSize(), 0u);
    // The refusal has to come before the first edit, so neither the indices nor the update ID
    // move.
    EXPECT_EQ(geometry->getUpdateID(), id);
    // The whole captured text is compared, so a second message would fail the test as well.
    EXPECT_EQ(capture.text(),
              "Geometry short has per vertex arrays shorter than its coordinates, not converted to indexed");

    struct Limit
    {
        const char* name;
        // Breaks one precondition of a geometry that could otherwise be converted. The lambdas
        // capture nothing, which is what lets them convert to a plain function pointer.
        void (*spoil)(kyGeometry&);
    };
    // The common base has three coordinates and the indices 0, 1, 2, 1. Index 3 is the first value
    // past the end. Per vertex arrays are measured against the three coordinates, not against the
    // four indices.
    const Limit limits[] = {
        {"IndexPastCoordinates", [](kyGeometry& g) { g.getIndexArray(true)[1] = 3; }},
        {"ShortNormals",
         [](kyGeometry& g) {
             g.setNormalArray(array({kyVec3()}));
             g.setNormalBind(KY_BIND_PER_VERTEX);
         }},
        {"ShortWeights", [](kyGeometry& g) { g.setWeightArray(array({kyWeight(1.0f)})); }},
        {"UnitWithoutArray", [](kyGeometry& g) { g.setTexBindArray(array({KY_BIND_NONE, KY_BIND_PER_VERTEX})); }},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.name);
        kyRefPointer<kyGeometry> indexed = new kyGeometry(kyString("ix"));
        indexed->setCoordinateArray(array({kyVec3(), kyVec3(1, 0, 0), kyVec3(2, 0, 0)}));
        indexed->setIndexArray(array({0u, 1u, 2u, 1u}));
        limit.spoil(*indexed);
        // Cleared after the spoiling, so the text checked below comes from the conversion and not
        // from a setter.
        capture.clear();
        indexed->convertToNonIndexed();
        // A conversion that went through would have left no indices and four coordinates; 4 and 3
        // show that nothing was changed.
        EXPECT_EQ(indexed->getIndexArray().getSize(), 4u);
        EXPECT_EQ(indexed->getCoordinateArray().getSize(), 3u);
        EXPECT_EQ(capture.text(), "Geometry ix has indices or per vertex arrays outside its coordinates, not "
                                  "converted to non-indexed");
    }
}

TEST(kyGeometryIndexing, IndexVertexHashesBitsAndComparesWithTolerance)
{
    kyRefPointer<kyIndexVertex> key = new kyIndexVertex();
    EXPECT_EQ(key->m_texFlags.getSize(), 1u);
    EXPECT_EQ(key->m_texFlags.get(0), 0);
    key->m_position = kyVec3(1, 2, 3);
    // These are the bit patterns of 1.0f, 2.0f and 3.0f. The hash adds them with the factors 1, 2
    // and 4 in unsigned arithmetic that wraps: 4 * three becomes 0x01000000, and the sum is
    // 0xC0800000.
    const unsigned int one = 0x3F800000u, two = 0x40000000u, three = 0x40400000u;
    EXPECT_EQ(key->hash(), one + 2 * two + 4 * three);
    key->m_hasNormal = 1;
    key->m_normal = kyVec3(0, 0, 1);
    key->m_hasColor = 1;
    key->m_color = kyVec4(0, 0, 0, 1);
    key->m_texFlags[0] = 1;
    key->m_texCoords.setSize(1);
    key->m_texCoords[0] = kyVec2(0, 2);
    // Each enabled attribute starts again at factor 1. Normal z adds 4 * one, colour alpha adds 8
    // * one, and the second texture coordinate adds 2 * two.
    EXPECT_EQ(key->hash(), one + 2 * two + 4 * three + 4 * one + 8 * one + 2 * two);

    kyIndexVertex near(*key);
    // Position x and the second texture coordinate each move by eight float steps. They stay
    // within the tolerance, yet the hash grows by 8 + 2 * 8 = 24, so equal keys need not have
    // equal hashes.
    near.m_position.x += 1e-6f;
    near.m_texCoords[0].y += 2e-6f;
    EXPECT_TRUE(*key == near);
    EXPECT_NE(key->hash(), near.hash());
    // The total offset is now about 1.2e-5, which is beyond the tolerance.
    near.m_texCoords[0].y += 1e-5f;
    EXPECT_FALSE(*key == near);

    // The stored key's flags decide: a key without colour ignores colours.
    kyIndexVertex plain;
    plain.m_position = kyVec3(1, 2, 3);
    kyIndexVertex coloured(plain);
    coloured.m_hasColor = 1;
    coloured.m_color = kyVec4(1, 0, 0, 1);
    // The comparison is not symmetric, so the order of the operands matters to a caller: the flags
    // of the left key select what is compared.
    EXPECT_TRUE(plain == coloured);
    EXPECT_FALSE(coloured == plain);
    // Weights: the same pairs, exactly.
    plain.m_hasWeights = 1;
    plain.m_weights = kyWeight(0.5f).getValues();
    kyIndexVertex weighted(plain);
    EXPECT_TRUE(plain == weighted);
    // The copy's weights must be separate from those of plain. If this write reached both keys,
    // they would still match.
    weighted.m_weights[0].m_weight = 0.5000001f;
    EXPECT_FALSE(plain == weighted);
}

/// A random mesh whose vertices repeat: every other vertex copies an earlier one.
struct IndexingMesh
{
    // Flat arrays with three, three and two floats per vertex, so vertex j starts at 3 * j, 3 * j
    // and 2 * j.
    std::vector<float> positions, normals, uvs;
};

IndexingMesh indexingRandomMesh(unsigned int count, unsigned int seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    IndexingMesh mesh;
    for (unsigned int i = 0; i < count; ++i) {
        // A coin flip makes about half of the vertices copies. Vertex 0 is excluded because it has
        // no earlier one to copy.
        if (i > 0 && random() % 2) {
            const unsigned int j = random() % i;
            for (int k = 0; k < 3; ++k) {
                mesh.positions.push_back(mesh.positions[3 * j + k]);
                mesh.normals.push_back(mesh.normals[3 * j + k]);
            }
            mesh.uvs.push_back(mesh.uvs[2 * j]);
            mesh.uvs.push_back(mesh.uvs[2 * j + 1]);
            continue;
        }
        // Some new vertices share the position of an earlier one but not its normal.
        const bool samePosition = i > 0 && random() % 4 == 0;
        // The modulo needs i > 0; for the first vertex j stays 0 and is not used.
        const unsigned int j = i > 0 ? static_cast<unsigned int>(random() % i) : 0;
        for (int k = 0; k < 3; ++k) {
            mesh.positions.push_back(samePosition ? mesh.positions[3 * j + k] : value(random));
            mesh.normals.push_back(value(random));
        }
        mesh.uvs.push_back(value(random));
        mesh.uvs.push_back(value(random));
    }
    return mesh;
}

TEST(kyGeometryIndexing, IndicesEqualMeshoptimizerRemapOnRandomMeshes)
{
    for (unsigned int seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const unsigned int count = 2000 * seed;
        const IndexingMesh mesh = indexingRandomMesh(count, seed);
        kyArray<kyVec3> positions(count), normals(count);
        kyArray<kyVec2> uvs(count);
        // Eight floats per vertex without padding: position at 0, normal at 3, texture coordinate
        // at 6. Padding bytes would take part in meshoptimizer's byte comparison.
        std::vector<float> interleaved;
        for (unsigned int i = 0; i < count; ++i) {
            positions[i] = kyVec3(&mesh.positions[3 * i]);
            normals[i] = kyVec3(&mesh.normals[3 * i]);
            uvs[i] = kyVec2(&mesh.uvs[2 * i]);
            interleaved.insert(interleaved.end(), mesh.positions.begin() + 3 * i, mesh.positions.begin() + 3 * i + 3);
            interleaved.insert(interleaved.end(), mesh.normals.begin() + 3 * i, mesh.normals.begin() + 3 * i + 3);
            interleaved.insert(interleaved.end(), mesh.uvs.begin() + 2 * i, mesh.uvs.begin() + 2 * i + 2);
        }
        std::vector<unsigned int> remap(count);
        // Without an index buffer, the remap table has one entry per input vertex, numbered by
        // first appearance. This makes it directly comparable with the index array of the
        // geometry.
        const std::size_t unique =
            meshopt_generateVertexRemap(remap.data(), nullptr, count, interleaved.data(), count, 8 * sizeof(float));

        kyRefPointer<kyGeometry> geometry = new kyGeometry();
        geometry->setCoordinateArray(positions);
        geometry->setNormalArray(normals);
        geometry->setNormalBind(KY_BIND_PER_VERTEX);
        geometry->setTexCoordinateArray(uvs, 0);
        geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
        geometry->convertToIndexed();
        EXPECT_EQ(indexingIndices(*geometry), remap);
        ASSERT_EQ(geometry->getCoordinateArray().getSize(), unique);
        std::vector<float> compact(unique * 8);
        meshopt_remapVertexBuffer(compact.data(), interleaved.data(), count, 8 * sizeof(float), remap.data());
        // Samples every 97th unique vertex, which keeps the number of comparisons low while still
        // reaching across the whole compacted buffer.
        for (unsigned int j = 0; j < unique; j += 97) {
            EXPECT_EQ(geometry->getCoordinateArray().get(j), kyVec3(&compact[8 * j]));
            EXPECT_EQ(geometry->getNormalArray().get(j), kyVec3(&compact[8 * j + 3]));
            EXPECT_EQ(geometry->getTexCoordinateArray(0).get(j), kyVec2(&compact[8 * j + 6]));
        }
    }
}

} // namespace
