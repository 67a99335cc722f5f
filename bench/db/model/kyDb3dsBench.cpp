// Reading a 3D Studio file of about 10^6 triangles (16 objects of a 182 x
// 182 vertex grid, 65,522 triangles each, one material, smoothing group 1),
// written here chunk by chunk. Rows:
//   3dsSmooth: our default load (averaged normals over the smoothing groups,
//     optimized geometry) against Assimp with smooth normals and joined
//     vertices, and OpenSceneGraph's 3ds plugin;
//   3dsRaw: our load without smoothing and optimizing (flags 38 and 39)
//     against Assimp without post-processing, and OpenSceneGraph's plugin.
// Each run checks the triangle count it read.
#include "kyDbBenchPeak.h"

#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyRefPointer.h"

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <osg/Drawable>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgDB/ReadFile>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The face count of an object is stored in 16 bits, which bounds the grid: 2 * 181 * 181 = 65,522
// still fits under 65,535, while a side of 183 would give 66,248. The 182 * 182 = 33,124 vertices
// fit as well.
constexpr unsigned int k3dsGrid = 182;
constexpr unsigned int k3dsObjects = 16;
// Every row is checked against this exact number: 16 * 65,522 = 1,048,352.
constexpr unsigned long long k3dsTriangles =
    static_cast<unsigned long long>(k3dsObjects) * 2 * (k3dsGrid - 1) * (k3dsGrid - 1);

void bench3dsPut(std::vector<unsigned char>& out, const void* data, std::size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Appends the value's bytes in the host's order, which matches the little-endian format on a
// little-endian machine. The argument's type alone sets the width of the field, so callers cast to
// the 16 or 32 bits the format expects.
template <class T>
void bench3dsValue(std::vector<unsigned char>& out, T value)
{
    bench3dsPut(out, &value, sizeof(T));
}

/// A chunk of id around body.
std::vector<unsigned char> bench3dsChunk(unsigned short id, const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> out;
    bench3dsValue(out, id);
    // The length counts the header too, 2 bytes of id and 4 of length: the 5-byte material name
    // makes a chunk of length 11. As it is taken from body, nested chunks must be complete before
    // they are wrapped.
    bench3dsValue(out, static_cast<std::uint32_t>(6 + body.size()));
    bench3dsPut(out, body.data(), body.size());
    return out;
}

void bench3dsAppend(std::vector<unsigned char>& out, const std::vector<unsigned char>& more)
{
    bench3dsPut(out, more.data(), more.size());
}

// Builds one named mesh from the inside out: points and faces first, then the mesh around them,
// then the object with its name in front.
std::vector<unsigned char> bench3dsObject(unsigned int index)
{
    const unsigned int n = k3dsGrid;
    std::vector<unsigned char> points;
    bench3dsValue(points, static_cast<unsigned short>(n * n));
    for (unsigned int j = 0; j < n; ++j)
        for (unsigned int i = 0; i < n; ++i) {
            // A grid is 181 units wide, so a step of 200 leaves a gap of 19 between objects:
            // object 0 ends at x = 181 and object 1 starts at 200.
            bench3dsValue(points, static_cast<float>(i) + 200.0f * static_cast<float>(index));
            bench3dsValue(points, static_cast<float>(j));
            // Heights run from 0 to 1.0 and differ between neighbours along both axes, so the
            // surface is not flat and its normals vary.
            bench3dsValue(points, static_cast<float>((i * 7 + j * 3) % 11) * 0.1f);
        }
    const unsigned int faces = 2 * (n - 1) * (n - 1);
    std::vector<unsigned char> faceRecords;
    bench3dsValue(faceRecords, static_cast<unsigned short>(faces));
    for (unsigned int j = 0; j + 1 < n; ++j)
        for (unsigned int i = 0; i + 1 < n; ++i) {
            // The corners of one cell, numbered row by row: for i = j = 0 they are a = 0, b = 1, c
            // = 182 and d = 183.
            const unsigned short a = static_cast<unsigned short>(j * n + i), b = static_cast<unsigned short>(a + 1),
                                 c = static_cast<unsigned short>(a + n), d = static_cast<unsigned short>(c + 1);
            // Two records of four 16-bit values, three corners and a closing word. Both triangles
            // turn the same way (0, 1, 183 and 0, 183, 182), so their normals point to the same
            // side.
            for (unsigned short v : {a, b, d, static_cast<unsigned short>(7), a, d, c, static_cast<unsigned short>(7)})
                bench3dsValue(faceRecords, v);
        }
    std::vector<unsigned char> group;
    // The size of 5 takes in the terminating zero. The name has to equal the one in the material
    // chunk of bench3dsFile, as it is the link between faces and material.
    bench3dsPut(group, "grey", 5);
    bench3dsValue(group, static_cast<unsigned short>(faces));
    for (unsigned int f = 0; f < faces; ++f)
        bench3dsValue(group, static_cast<unsigned short>(f));
    // One 32-bit mask per face in face order, with no count in front, so there must be exactly as
    // many entries as face records.
    std::vector<unsigned char> smoothing;
    for (unsigned int f = 0; f < faces; ++f)
        bench3dsValue(smoothing, static_cast<std::uint32_t>(1));
    // Both lists are subchunks of the face chunk and follow its records, so they have to be
    // appended before faceRecords is wrapped below, or its length would not cover them.
    bench3dsAppend(faceRecords, bench3dsChunk(0x4130, group));
    bench3dsAppend(faceRecords, bench3dsChunk(0x4150, smoothing));

    std::vector<unsigned char> mesh = bench3dsChunk(0x4110, points);
    bench3dsAppend(mesh, bench3dsChunk(0x4120, faceRecords));
    std::vector<unsigned char> object;
    const std::string name = "grid" + std::to_string(index);
    bench3dsPut(object, name.c_str(), name.size() + 1);
    bench3dsAppend(object, bench3dsChunk(0x4100, mesh));
    return bench3dsChunk(0x4000, object);
}

// Assembles the whole file in memory: the version chunk, then the editor chunk with the material
// ahead of the objects that refer to it by name.
std::vector<unsigned char> bench3dsFile()
{
    std::vector<unsigned char> material;
    bench3dsAppend(material, bench3dsChunk(0xA000, std::vector<unsigned char>{'g', 'r', 'e', 'y', 0}));
    std::vector<unsigned char> colour;
    for (float c : {0.6f, 0.6f, 0.6f})
        bench3dsValue(colour, c);
    bench3dsAppend(material, bench3dsChunk(0xA020, bench3dsChunk(0x0010, colour)));
    std::vector<unsigned char> editor = bench3dsChunk(0xAFFF, material);
    for (unsigned int i = 0; i < k3dsObjects; ++i)
        bench3dsAppend(editor, bench3dsObject(i));
    std::vector<unsigned char> version;
    bench3dsValue(version, static_cast<std::uint32_t>(3));
    std::vector<unsigned char> body = bench3dsChunk(0x0002, version);
    bench3dsAppend(body, bench3dsChunk(0x3D3D, editor));
    return bench3dsChunk(0x4D4D, body);
}

// Writes the file on the first call and returns the same path afterwards. Callers ask for it
// before their timed loop, so generating the file is not measured.
const std::string& bench3dsPath()
{
    static const std::string path = [] {
        const std::string file = kyDbBenchFolder() + "/grid.3ds";
        const std::vector<unsigned char> bytes = bench3dsFile();
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before a reader opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return file;
    }();
    return path;
}

/// Triangles of a geometry with three distinct corners: lists (all of
/// them), strips and fans, indexed or not.
unsigned long long bench3dsTriangles(const kyGeometry* geometry)
{
    // With an index array each index is a corner; without one the coordinates themselves are the
    // corners in order.
    const unsigned int corners = geometry->getIndexArray().getSize() ? geometry->getIndexArray().getSize()
                                                                    : geometry->getCoordinateArray().getSize();
    const int type = geometry->getGeoPrimType();
    if (type == KY_PRIM_TRIS)
        return corners / 3;
    // Relies on the enumeration placing the strip and fan types next to each other. Any other type
    // adds nothing, so the caller's check would fail on it.
    if (type < KY_PRIM_TRI_STRIPS || type > KY_PRIM_FLAT_TRI_FANS)
        return 0;
    // Strips joined into one carry degenerate triangles: only those with
    // three distinct corners count.
    const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
    const kyArray<unsigned int>& indices = geometry->getIndexArray();
    const kyArray<kyVec3>& points = geometry->getCoordinateArray();
    // Corners are compared by position, so two different indices to equal points also make a
    // triangle degenerate.
    const auto corner = [&](unsigned int k) { return points.get(indices.getSize() ? indices.get(k) : k); };
    unsigned long long triangles = 0;
    unsigned int start = 0;
    // start must grow by the length of primitive i before i advances, otherwise the next primitive
    // would begin at the wrong corner. Primitives of fewer than three corners yield nothing.
    for (unsigned int i = 0; i < lengths.getSize(); start += lengths.get(i), ++i)
        for (unsigned int k = 2; k < lengths.get(i); ++k) {
            // A fan keeps its first corner, a strip slides along: with start 0 and k = 4 a fan
            // tests corners 0, 3, 4 and a strip 2, 3, 4. Winding is ignored because only the count
            // matters.
            const unsigned int c = type >= KY_PRIM_TRI_FANS ? start : start + k - 2;
            if (!(corner(c) == corner(start + k - 1)) && !(corner(c) == corner(start + k)) &&
                !(corner(start + k - 1) == corner(start + k)))
                ++triangles;
        }
    return triangles;
}

// Walks the graph depth first and adds to triangles, which the caller sets to zero. The node must
// not be null. A geometry reached through several parents is counted once for each path.
void bench3dsCount(kyNode* node, unsigned long long& triangles)
{
    if (node->isOfType(kyGeometry::getClassType())) {
        triangles += bench3dsTriangles(static_cast<kyGeometry*>(node));
        return;
    }
    if (node->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            bench3dsCount(group->getNode(i), triangles);
    }
}

void bench3dsOurs(benchmark::State& state, unsigned long long flags)
{
    // The static initializer runs the manager setup once, before the first load and outside the
    // timed loop.
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
    const std::string& path = bench3dsPath();
    for (auto _ : state) {
        // The reference is dropped at the end of each iteration, so the measured time covers
        // loading, counting and releasing the graph.
        kyRefPointer<kyNode> root(kyDbManager::loadDB(kyString(path.c_str()), kyString(), flags, 0, kyString()));
        unsigned long long triangles = 0;
        if (root.get())
            bench3dsCount(root.get(), triangles);
        // A failed load leaves the count at 0 and is reported here too.
        if (triangles != k3dsTriangles)
            state.SkipWithError("wrong triangle count");
    }
}

void bench3dsAssimp(benchmark::State& state, unsigned int steps)
{
    const std::string& path = bench3dsPath();
    for (auto _ : state) {
        const aiScene* scene = aiImportFile(path.c_str(), steps);
        unsigned long long triangles = 0;
        // The scene is null when the import fails; the loop is then skipped and the count stays 0.
        // Releasing a null scene is allowed.
        for (unsigned int m = 0; scene && m < scene->mNumMeshes; ++m)
            triangles += scene->mMeshes[m]->mNumFaces;
        aiReleaseImport(scene);
        if (triangles != k3dsTriangles)
            state.SkipWithError("wrong triangle count");
    }
}

/// Counts OpenSceneGraph's triangles (its plugin keeps them as triangle lists).
class Bench3dsOsgCounter : public osg::NodeVisitor
{
public:
    // The visitor's default mode does not descend, so without this argument accept would stop at
    // the root and count nothing.
    Bench3dsOsgCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Drawable& drawable) override
    {
        if (osg::Geometry* geometry = drawable.asGeometry())
            for (unsigned int i = 0; i < geometry->getNumPrimitiveSets(); ++i)
                triangles += geometry->getPrimitiveSet(i)->getNumIndices() / 3;
    }
    unsigned long long triangles = 0;
};

void bench3dsOsg(benchmark::State& state)
{
    const std::string& path = bench3dsPath();
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
        // A new counter for each load, since the visitor keeps adding to its total.
        Bench3dsOsgCounter counter;
        if (node)
            node->accept(counter);
        if (counter.triangles != k3dsTriangles)
            state.SkipWithError("wrong triangle count");
    }
}

void BM_kyDb_3dsSmooth(benchmark::State& state)
{
    bench3dsOurs(state, KY_DB_FLAG_NO_PROGRESS);
}
void BM_assimp_3dsSmooth(benchmark::State& state)
{
    bench3dsAssimp(state, aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices);
}
void BM_osg_3dsSmooth(benchmark::State& state)
{
    // No options are passed to the plugin, so this row and BM_osg_3dsRaw time the same load.
    bench3dsOsg(state);
}
void BM_kyDb_3dsRaw(benchmark::State& state)
{
    // The shifts need a 64-bit operand, as bits 38 and 39 lie beyond a 32-bit integer.
    bench3dsOurs(state, KY_DB_FLAG_NO_PROGRESS | (1ull << 38) | (1ull << 39));
}
void BM_assimp_3dsRaw(benchmark::State& state)
{
    bench3dsAssimp(state, 0);
}
void BM_osg_3dsRaw(benchmark::State& state)
{
    bench3dsOsg(state);
}

} // namespace

// Real time makes the rows comparable when a reader waits for the disk or works on several
// threads, which the CPU time of the main thread would miss.
BENCHMARK(BM_kyDb_3dsSmooth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_assimp_3dsSmooth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_3dsSmooth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_kyDb_3dsRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_assimp_3dsRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_osg_3dsRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
