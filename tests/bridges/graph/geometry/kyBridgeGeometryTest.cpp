/*
 * Checks the raw arrays that the bridge hands out for a geometry: vertices, triangle indices,
 * normals, colours and texture coordinates. Most pointers lead straight into the geometry's own
 * arrays, but indices that have to be generated, for strips or for triangles without an index
 * array, go into a buffer owned by the calling thread, which its next such call overwrites.
 * Helpers build a geometry from plain vectors and collect the outputs in one struct, and the tests
 * compare these with fixed tables, with meshoptimizer's result and across threads. The last test
 * writes seed inputs for a fuzzer, and only on request.
 */
#include "kyBridgeGeometry.h"
#include "kyBridgeNode.h"
#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyGeometry.h"
#include "kyMessageCapture.h"
#include "kyFileTestSupport.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::u16;
using kyBridgeTestSupport::utf8;

namespace {

typedef std::vector<unsigned int> Indices;

// Gives null for a handle that is not a geometry. The callers here pass handles they created as
// geometries.
kyGeometry* geometryOf(kyBridgeHandle handle)
{
    return dynamic_cast<kyGeometry*>(handle);
}

template <class T>
kyArray<T> arrayOf(const std::vector<T>& values)
{
    kyArray<T> array(static_cast<unsigned int>(values.size()));
    for (unsigned int i = 0; i < array.getSize(); ++i)
        array[i] = values[i];
    return array;
}

/// A geometry of type with vertexCount vertices (vertex i at (i, 2i, 3i)),
/// the index array and the primitive lengths.
kyBridgeHandle makeGeometry(kyGeoPrimType type, unsigned int vertexCount, const Indices& indices,
                            const Indices& lengths)
{
    // The new object is returned as a plain handle, so the caller has to put it into a Held to
    // keep and release it.
    kyBridgeHandle handle = Geometry_create(u16("g").c_str());
    kyGeometry* g = geometryOf(handle);
    std::vector<kyVec3> vertices;
    // Each component tells its vertex apart: vertex 5 is (5, 10, 15), so a wrong offset or stride
    // gives a wrong number.
    for (unsigned int i = 0; i < vertexCount; ++i)
        vertices.emplace_back(float(i), float(2 * i), float(3 * i));
    g->setCoordinateArray(arrayOf(vertices));
    g->setIndexArray(arrayOf(indices));
    g->setPrimLengthArray(arrayOf(lengths));
    g->setGeoPrimType(type);
    return handle;
}

// Every field starts at a value that tells "not written" from a real answer. 0xDEAD in indexCount,
// for one, shows that a call left the indices alone.
struct VertexData
{
    int result = -1;
    int vertexCount = -1;
    float* vertices = nullptr;
    unsigned int indexCount = 0xDEADu;
    unsigned int* indices = nullptr;
    // Copies the indices out of storage the struct does not own. For generated indices this must
    // happen before the same thread asks for another geometry's.
    Indices copy() const { return indices ? Indices(indices, indices + indexCount) : Indices(); }
};

VertexData vertexData(kyBridgeHandle geometry)
{
    VertexData d;
    d.result = Geometry_getVertexData(geometry, &d.vertexCount, &d.vertices, &d.indexCount, &d.indices);
    return d;
}

/// Each triangle turned so that its smallest vertex number comes first: the
/// same triangle with the same winding compares equal.
Indices canonical(const Indices& triangles)
{
    Indices out;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const unsigned int* v = &triangles[t];
        // Rotating keeps the winding, while sorting would lose it: {12, 10, 11} becomes {10, 11,
        // 12}, but {13, 12, 11} becomes {11, 13, 12}. The order of the triangles is kept, so two
        // lists must also agree on that.
        const std::size_t first = std::min_element(v, v + 3) - v;
        for (std::size_t k = 0; k < 3; ++k)
            out.push_back(v[(first + k) % 3]);
    }
    return out;
}

} // namespace

TEST(kyGraphBridgeGeometry, VertexDataCases)
{
    const unsigned int all = 0xFFFFFFFFu;
    struct Case
    {
        const char* what;
        kyGeoPrimType type;
        unsigned int vertexCount;
        Indices indices;
        Indices lengths;
        int result;
        Indices expected;
    };
    // In a strip, triangle i has the corners (i+2, i, i+1) when i is even and (i+2, i+1, i) when
    // it is odd, which keeps the winding the same. So 10, 11, 12, 13 gives (12, 10, 11) and (13,
    // 12, 11). The count restarts with each strip, but dropped triangles still count: 0, 1, 0, 2
    // loses its first triangle and the second comes out in odd order as (2, 0, 1). Strips under
    // three indices yield nothing, yet still use up their indices: lengths 2, 1, 0, 3 make the
    // last strip start at index 3.
    const Case cases[] = {
        {"six triangle vertices without indices", KY_PRIM_TRIS, 6, {}, {}, 1, {0, 1, 2, 3, 4, 5}},
        {"no vertices, no indices", KY_PRIM_TRIS, 0, {}, {}, 0, {}},
        {"one strip", KY_PRIM_TRI_STRIPS, 14, {10, 11, 12, 13}, {4}, 1, {12, 10, 11, 13, 12, 11}},
        {"strips of 3 and 4", KY_PRIM_TRI_STRIPS, 7, {0, 1, 2, 3, 4, 5, 6}, {3, 4}, 1, {2, 0, 1, 5, 3, 4, 6, 5, 4}},
        {"a repeated index drops one triangle", KY_PRIM_TRI_STRIPS, 3, {0, 1, 0, 2}, {4}, 1, {2, 0, 1}},
        {"every triangle degenerate", KY_PRIM_TRI_STRIPS, 2, {0, 0, 1}, {3}, 1, {}},
        {"strips shorter than 3 are skipped", KY_PRIM_TRI_STRIPS, 6, {0, 1, 2, 3, 4, 5}, {2, 1, 0, 3}, 1, {5, 3, 4}},
        {"only short strips", KY_PRIM_TRI_STRIPS, 6, {0, 1, 2}, {1, 2}, 0, {}},
        {"lengths past the index array stop at its end", KY_PRIM_TRI_STRIPS, 6, {0, 1, 2, 3, 4, 5}, {3, 5, 4}, 1,
         {2, 0, 1, 5, 3, 4}},
        {"a length of 2^32 - 1", KY_PRIM_TRI_STRIPS, 4, {0, 1, 2, 3}, {all}, 1, {2, 0, 1, 3, 2, 1}},
        {"a strip without indices numbers its vertices", KY_PRIM_TRI_STRIPS, 5, {}, {5}, 1, {2, 0, 1, 3, 2, 1, 4, 2, 3}},
        {"no strips", KY_PRIM_TRI_STRIPS, 5, {0, 1, 2}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Held g(makeGeometry(c.type, c.vertexCount, c.indices, c.lengths));
        const VertexData d = vertexData(g);
        // The result tells two empty outcomes apart: 1 when a strip was long enough but all its
        // triangles were degenerate, 0 when there was no usable strip or vertex at all.
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.vertexCount, int(c.vertexCount));
        // Checked for the refused cases too: for triangles and strips the count is written as 0,
        // not left at its marker.
        EXPECT_EQ(d.indexCount, c.expected.size());
        EXPECT_EQ(d.copy(), c.expected);
        if (c.vertexCount) {
            ASSERT_NE(d.vertices, nullptr);
            EXPECT_EQ(d.vertices, &geometryOf(g)->getCoordinateArray().get(0)[0]);
            // The z of the last vertex: with six vertices this is element 17 with the value 15. It
            // shows that the array is tightly packed, three floats to a vertex.
            EXPECT_EQ(d.vertices[3 * (c.vertexCount - 1) + 2], float(3 * (c.vertexCount - 1)));
        } else {
            EXPECT_EQ(d.vertices, nullptr);
        }
    }
}

TEST(kyGraphBridgeGeometry, IndexArrayIsTheGeometrysOwn)
{
    Held g(makeGeometry(KY_PRIM_TRIS, 4, {0, 1, 2, 2, 1, 3}, {}));
    const VertexData d = vertexData(g);
    EXPECT_EQ(d.result, 1);
    ASSERT_EQ(d.indexCount, 6u);
    EXPECT_EQ(d.indices, &geometryOf(g)->getIndexArray().get(0));
    // With an index array present, triangles are handed out without a copy, so a write through the
    // pointer changes the geometry.
    d.indices[5] = 0;
    EXPECT_EQ(geometryOf(g)->getIndexArray().get(5), 0u);

    // Other primitive types hand out the vertices and leave the indices alone.
    Held points(makeGeometry(KY_PRIM_POINTS, 3, {0, 1, 2}, {}));
    const VertexData p = vertexData(points);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.vertexCount, 3);
    EXPECT_EQ(p.indexCount, 0xDEADu);
    EXPECT_EQ(p.indices, nullptr);
}

TEST(kyGraphBridgeGeometry, IndexBufferIsPerThread)
{
    Held six(makeGeometry(KY_PRIM_TRIS, 6, {}, {}));
    Held three(makeGeometry(KY_PRIM_TRIS, 3, {}, {}));
    const VertexData first = vertexData(six);
    const VertexData second = vertexData(three);
    // One thread: the second call writes over the first result.
    EXPECT_EQ(first.indices, second.indices);
    EXPECT_EQ(second.copy(), (Indices{0, 1, 2}));

    // Two threads, both alive until the results are read: each keeps its own.
    VertexData a;
    VertexData b;
    // The first two latches tell the main thread that a result is complete, which also makes it
    // safe to read. The third keeps both workers alive: a finished thread's buffer could be freed
    // and its address used again for the other, making the comparison meaningless.
    std::latch aDone(1), bDone(1), done(1);
    std::thread ta([&] {
        a = vertexData(six);
        aDone.count_down();
        done.wait();
    });
    aDone.wait();
    std::thread tb([&] {
        b = vertexData(three);
        bDone.count_down();
        done.wait();
    });
    bDone.wait();
    // The checks before the last count_down must not be fatal: returning early would leave both
    // workers waiting and destroy threads that are not joined.
    EXPECT_NE(a.indices, b.indices);
    EXPECT_EQ(a.copy(), (Indices{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(b.copy(), (Indices{0, 1, 2}));
    done.count_down();
    ta.join();
    tb.join();
}

TEST(kyGraphBridgeGeometry, SmallerResultReusesTheThreadsStorage)
{
    Held big(makeGeometry(KY_PRIM_TRIS, 250, {}, {}));
    Held small(makeGeometry(KY_PRIM_TRIS, 3, {}, {}));
    // A new thread starts without a buffer from earlier tests, so the first call has to make room
    // for all 250 indices.
    std::thread worker([&] {
        const VertexData first = vertexData(big);
        // Inside the lambda a fatal failure leaves only the lambda, and the join below still runs.
        ASSERT_EQ(first.indexCount, 250u);
        EXPECT_EQ(first.indices[249], 249u);
        const VertexData second = vertexData(small);
        // The buffer never shrinks: the smaller result is written in place.
        EXPECT_EQ(second.indices, first.indices);
        EXPECT_EQ(second.copy(), (Indices{0, 1, 2}));
    });
    worker.join();
}

TEST(kyGraphBridgeGeometry, StripsMatchMeshoptimizer)
{
    // A fixed seed gives the same 200 rounds in each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(122);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const unsigned int vertexCount = 2 + random() % 12;
        const unsigned int strips = 1 + random() % 6;
        Indices indices;
        Indices lengths;
        Indices joined;
        for (unsigned int s = 0; s < strips; ++s) {
            // Lengths run from 3 to 12, so every strip is long enough and the result is 1 even
            // when all its triangles are degenerate.
            const unsigned int length = 3 + random() % 10;
            lengths.push_back(length);
            // meshoptimizer takes all strips in one list with a restart index between them, where
            // the geometry keeps separate lengths. Strips 0 1 2 and 3 4 5 are joined as 0 1 2 ~0 3
            // 4 5.
            if (s)
                joined.push_back(~0u);
            for (unsigned int k = 0; k < length; ++k) {
                // Few vertices, so repeated numbers (degenerate triangles) are common.
                indices.push_back(random() % vertexCount);
                joined.push_back(indices.back());
            }
        }
        // The bound is the largest size the output can need. The call returns the number of
        // indices it really wrote, and the vector is then cut to that.
        Indices peer(meshopt_unstripifyBound(joined.size()));
        peer.resize(meshopt_unstripify(peer.data(), joined.data(), joined.size(), ~0u));

        Held g(makeGeometry(KY_PRIM_TRI_STRIPS, vertexCount, indices, lengths));
        const VertexData d = vertexData(g);
        EXPECT_EQ(d.result, 1);
        // Both sides may start a triangle at a different corner, so they are compared in canonical
        // form.
        EXPECT_EQ(canonical(d.copy()), canonical(peer));
    }
}

TEST(kyGraphBridgeGeometry, NormalColourAndTextureCoordinateArrays)
{
    Held g(makeGeometry(KY_PRIM_TRIS, 3, {}, {}));
    kyGeometry* geometry = geometryOf(g);
    // Two normals and one colour for three vertices: the counts checked below must be the sizes of
    // the arrays, not the vertex count.
    geometry->setNormalArray(arrayOf(std::vector<kyVec3>{{0, 0, 1}, {0, 1, 0}}));
    geometry->setColorArray(arrayOf(std::vector<kyVec4>{{0.25f, 0.5f, 0.75f, 1}}));
    // Set 0 stays empty and set 1 is filled, so a call that ignores the unit cannot pass.
    kyArray<kyArray<kyVec2>> sets(2);
    sets[1] = arrayOf(std::vector<kyVec2>{{0, 0}, {1, 0}, {1, 1}});
    geometry->setTexCoordinateArrays(sets);

    int count = -1;
    float* data = nullptr;
    EXPECT_EQ(Geometry_getNormalData(g, &count, &data), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(data, &geometry->getNormalArray().get(0)[0]);
    EXPECT_EQ(std::vector<float>(data, data + 6), (std::vector<float>{0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(Geometry_getColorData(g, &count, &data), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::vector<float>(data, data + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    // The colour pointer, too, leads into the geometry, so a write through it is seen there.
    data[3] = 0.5f;
    EXPECT_EQ(geometry->getColorArray().get(0)[3], 0.5f);

    const int units = Geometry_getTextureUnits(g);
    EXPECT_EQ(units, int(geometry->getTextureUnits()));
    ASSERT_GE(units, 2);
    EXPECT_EQ(Geometry_getTexCoordData(g, &count, &data, 1), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<float>(data, data + 6), (std::vector<float>{0, 0, 1, 0, 1, 1}));
    // An empty set, a negative unit, the first unit past the end and one far past it must all be
    // refused in the same way.
    for (int unit : {0, -1, units, 1000}) {
        SCOPED_TRACE(unit);
        count = -1;
        // Any address that is not null will do. It makes sure that the null seen afterwards was
        // written by the call.
        data = reinterpret_cast<float*>(&count);
        EXPECT_EQ(Geometry_getTexCoordData(g, &count, &data, unit), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(data, nullptr);
    }

    Held empty(Geometry_create(nullptr));
    EXPECT_EQ(utf8(Node_getName(empty)), "");
    count = -1;
    EXPECT_EQ(Geometry_getNormalData(empty, &count, &data), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(Geometry_getColorData(empty, &count, &data), 0);
    EXPECT_EQ(count, 0);
}

TEST(kyGraphBridgeGeometry, ForeignHandlesAreRefused)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Held node(Node_create(nullptr));
    // An invalid handle leaves the outputs as they were, so 7 must survive, whereas a valid
    // geometry without data sets the count to 0.
    int count = 7;
    float* data = nullptr;
    unsigned int indexCount = 7;
    unsigned int* indices = nullptr;
    EXPECT_EQ(Geometry_getVertexData(node, &count, &data, &indexCount, &indices), 0);
    EXPECT_EQ(Geometry_getVertexData(nullptr, &count, &data, &indexCount, &indices), 0);
    EXPECT_EQ(Geometry_getNormalData(node, &count, &data), 0);
    EXPECT_EQ(Geometry_getTextureUnits(nullptr), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(indexCount, 7u);
    EXPECT_EQ(capture.linesWith("Geometry_getVertexData: invalid geometry handle").size(), 2u);
    EXPECT_EQ(capture.linesWith("Geometry_getNormalData: invalid geometry handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Geometry_getTextureUnits: invalid geometry handle").size(), 1u);
}

/// With KY_FUZZ_SEED_DIR set, leaves inputs of kyGraphBridgeStripsFuzz: the
/// flag byte (1 strips, 2 an index array), the vertex count, the strip
/// count, each length in two bytes (0xFFFF for 2^32 - 1), the indices.
TEST(kyGraphBridgeGeometry, FuzzSeeds)
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    struct Seed
    {
        const char* name;
        unsigned char flags;
        unsigned char vertexCount;
        std::vector<unsigned int> lengths;
        std::vector<unsigned char> indices;
    };
    const Seed seeds[] = {
        {"strips-two", 3, 7, {3, 4}, {0, 1, 2, 3, 4, 5, 6}},
        {"strips-degenerate-and-short", 3, 6, {2, 1, 5}, {0, 1, 1, 2, 3, 4, 5, 0}},
        {"strips-past-the-end", 3, 6, {3, 0xFFFF}, {0, 1, 2, 3, 4, 5}},
        {"strips-without-indices", 1, 9, {5, 4}, {}},
        {"triangles-indexed", 2, 4, {}, {0, 1, 2, 2, 1, 3}},
        {"triangles-two-vertices", 0, 2, {}, {}},
    };
    for (const Seed& seed : seeds) {
        // "strips-two" becomes 3, 7, 2, then 3 0 4 0 for the lengths, then the seven indices: 14
        // bytes in all.
        std::vector<unsigned char> bytes = {seed.flags, seed.vertexCount,
                                            static_cast<unsigned char>(seed.lengths.size())};
        for (unsigned int length : seed.lengths) {
            // Low byte first, so a length of 5 is written as 05 00.
            bytes.push_back(static_cast<unsigned char>(length));
            bytes.push_back(static_cast<unsigned char>(length >> 8));
        }
        bytes.insert(bytes.end(), seed.indices.begin(), seed.indices.end());
        kyWriteWholeFile(std::string(folder) + "/" + seed.name, bytes);
    }
}
