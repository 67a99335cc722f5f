// Saving and loading one indexed mesh of 10^6 vertices (a 1000 x 1000 grid
// with normals, two triangles per cell) as a kyl document against
// OpenSceneGraph's XML scene form (.osgx through osgDB) of the same
// osg::Geometry, and, as the floor of any reader of our document, pugixml
// parsing it with fast_float reading the same numbers. Each benchmark
// reports vertices/s and MB/s of the file written or read.
#include "kyDbBenchPeak.h"

#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>
#include <osg/Geometry>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <pugixml.hpp>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The grid has 1000 * 1000 = 1,000,000 vertices but only 999 * 999 = 998,001 cells, as the last
// row and column start none. Six indices a cell make 5,988,006, which the arrays are sized by and
// the loads check.
constexpr unsigned int kGeoBenchSide = 1000;
constexpr unsigned int kGeoBenchVertices = kGeoBenchSide * kGeoBenchSide;
constexpr unsigned int kGeoBenchIndices = (kGeoBenchSide - 1) * (kGeoBenchSide - 1) * 6;

/// The grid position and normal of vertex v.
void geoBenchVertex(unsigned int v, float* position, float* normal)
{
    // The column gives x and the row gives y. Vertex 1002 is column 2 of row 1: x = 0.5, y = 0.25,
    // and z = (7014 % 13) * 0.125 = 7 * 0.125 = 0.875. Heights stay between 0 and 1.5.
    const float x = static_cast<float>(v % kGeoBenchSide) * 0.25f;
    const float y = static_cast<float>(v / kGeoBenchSide) * 0.25f;
    position[0] = x;
    position[1] = y;
    position[2] = static_cast<float>((v * 7u) % 13u) * 0.125f;
    normal[0] = 0;
    // Odd vertices get a tilted normal and even ones point straight up; both have length 1, since
    // 0.36 + 0.64 = 1.
    normal[1] = (v % 2u) ? 0.6f : 0.0f;
    normal[2] = (v % 2u) ? 0.8f : 1.0f;
}

/// Calls emit(index) for the six indices of each cell.
template <class Emit>
void geoBenchIndices(Emit emit)
{
    // Testing row + 1 and column + 1 keeps c and d inside the grid: the last cell has a = 998,998
    // and d = 999,999, the last vertex.
    for (unsigned int row = 0; row + 1 < kGeoBenchSide; ++row)
        for (unsigned int column = 0; column + 1 < kGeoBenchSide; ++column) {
            const unsigned int a = row * kGeoBenchSide + column;
            const unsigned int b = a + 1;
            const unsigned int c = a + kGeoBenchSide;
            const unsigned int d = c + 1;
            // Two triangles share the diagonal from a to d, both counter-clockwise seen from +z,
            // the side the normals face. The first cell emits 0, 1, 1001, 0, 1001, 1000.
            for (unsigned int index : {a, b, d, a, d, c})
                emit(index);
        }
}

kyGeometry* geoBenchOurMesh()
{
    kyArray<kyVec3> coordinates(kGeoBenchVertices);
    kyArray<kyVec3> normals(kGeoBenchVertices);
    // geoBenchVertex writes three floats from each address it gets, so this needs x, y and z to
    // lie next to each other in the vector type.
    for (unsigned int v = 0; v < kGeoBenchVertices; ++v)
        geoBenchVertex(v, &coordinates[v].x, &normals[v].x);
    kyArray<unsigned int> indices(kGeoBenchIndices);
    // The lambda captures n by reference, so the position advances across calls. Nothing checks it
    // against the array size: kGeoBenchIndices must equal the number of indices geoBenchIndices
    // emits.
    unsigned int n = 0;
    geoBenchIndices([&](unsigned int index) { indices[n++] = index; });
    kyGeometry* geometry = new kyGeometry(kyString("grid"));
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(coordinates);
    geometry->setNormalArray(normals);
    geometry->setNormalBind(KY_BIND_PER_VERTEX);
    geometry->setIndexArray(indices);
    return geometry;
}

// Fills its arrays from the same two generators as geoBenchOurMesh, so both meshes have equal
// vertices, normals and index order. The geometry takes its own references to the arrays, which
// therefore outlive the local ref_ptrs; the geometry itself is returned without an owner.
osg::Geometry* geoBenchOsgMesh()
{
    osg::ref_ptr<osg::Vec3Array> coordinates = new osg::Vec3Array(kGeoBenchVertices);
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(kGeoBenchVertices);
    for (unsigned int v = 0; v < kGeoBenchVertices; ++v)
        geoBenchVertex(v, &(*coordinates)[v].x(), &(*normals)[v].x());
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    triangles->reserve(kGeoBenchIndices);
    geoBenchIndices([&](unsigned int index) { triangles->push_back(index); });
    osg::Geometry* geometry = new osg::Geometry;
    geometry->setName("grid");
    geometry->setVertexArray(coordinates.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(triangles.get());
    return geometry;
}

std::string geoBenchOurFile()
{
    return kyDbBenchFolder() + "/grid.kyl";
}

std::string geoBenchOsgFile()
{
    return kyDbBenchFolder() + "/grid.osgx";
}

void geoBenchStartUp()
{
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
}

bool geoBenchSaveOurs(kyGeometry* mesh)
{
    geoBenchStartUp();
    return kyDbManager::saveDB(mesh, kyString(geoBenchOurFile().c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0,
                               kyString());
}

bool geoBenchLoadOurs()
{
    // Needed here as well as in the save: the folder can be given from outside, so the file may
    // already exist and no save may have run in this process.
    geoBenchStartUp();
    kyRefPointer<kyNode> node(kyDbManager::loadDB(kyString(geoBenchOurFile().c_str()), kyString(),
                                                  KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_NO_DB_INFO, 0, kyString()));
    // A null node makes the dynamic_cast null too, so a failed load and a root of another type
    // both return false. The node is released on return, so the benchmark's time includes freeing
    // the mesh.
    auto* geometry = dynamic_cast<kyGeometry*>(node.get());
    return geometry && geometry->getCoordinateArray().getSize() == kGeoBenchVertices &&
           geometry->getIndexArray().getSize() == kGeoBenchIndices;
}

bool geoBenchLoadOsg()
{
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(geoBenchOsgFile());
    osg::Geometry* geometry = node.valid() ? node->asGeometry() : nullptr;
    return geometry && geometry->getVertexArray() && geometry->getVertexArray()->getNumElements() == kGeoBenchVertices;
}

kyGeometry* geoBenchOurShared()
{
    static kyRefPointer<kyGeometry> mesh = geoBenchOurMesh();
    return mesh.get();
}

osg::Geometry* geoBenchOsgShared()
{
    static osg::ref_ptr<osg::Geometry> mesh = geoBenchOsgMesh();
    return mesh.get();
}

void geoBenchRate(benchmark::State& state, const std::string& file)
{
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    state.counters["MB/s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1.0e6, benchmark::Counter::kIsRate);
    // The two formats differ in file size, so MB/s depends on how wordy each one is; vertices/s
    // compares them on equal work. Three iterations in 6 s give 500,000 vertices/s.
    state.counters["vertices/s"] = benchmark::Counter(
        static_cast<double>(kGeoBenchVertices) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file MB"] = bytes / 1.0e6;
}

void BM_kyDb_KylGeometrySave(benchmark::State& state)
{
    kyGeometry* mesh = geoBenchOurShared();
    for (auto _ : state)
        if (!geoBenchSaveOurs(mesh))
            state.SkipWithError("not saved");
    geoBenchRate(state, geoBenchOurFile());
}

void BM_osg_KylGeometrySave(benchmark::State& state)
{
    osg::Geometry* mesh = geoBenchOsgShared();
    for (auto _ : state)
        if (!osgDB::writeNodeFile(*mesh, geoBenchOsgFile()))
            state.SkipWithError("not saved");
    geoBenchRate(state, geoBenchOsgFile());
}

void BM_kyDb_KylGeometryLoad(benchmark::State& state)
{
    if (!std::filesystem::exists(geoBenchOurFile()))
        geoBenchSaveOurs(geoBenchOurShared());
    for (auto _ : state)
        if (!geoBenchLoadOurs())
            state.SkipWithError("not loaded");
    geoBenchRate(state, geoBenchOurFile());
}

void BM_osg_KylGeometryLoad(benchmark::State& state)
{
    if (!std::filesystem::exists(geoBenchOsgFile()))
        osgDB::writeNodeFile(*geoBenchOsgShared(), geoBenchOsgFile());
    for (auto _ : state)
        if (!geoBenchLoadOsg())
            state.SkipWithError("not loaded");
    geoBenchRate(state, geoBenchOsgFile());
}

/// The numbers of an element's text read with fast_float (braces and
/// commas skipped); the count read.
unsigned int geoBenchNumbers(const char* text, float* out, unsigned int capacity)
{
    unsigned int count = 0;
    const char* p = text;
    const char* end = text + std::char_traits<char>::length(text);
    while (p < end && count < capacity) {
        // from_chars does not skip leading white space, so separators are stepped over here.
        // "{0.25, 0}" yields 0.25 and 0, a count of 2.
        if (*p == '{' || *p == '}' || *p == ',' || *p == ' ' || *p == '\n') {
            ++p;
            continue;
        }
        const fast_float::from_chars_result result = fast_float::from_chars(p, end, out[count]);
        // Any other character, or a number out of range, ends the reading early; the caller
        // notices because the count falls short.
        if (result.ec != std::errc())
            break;
        ++count;
        p = result.ptr;
    }
    return count;
}

// The floor: our document parsed by pugixml, its numbers by fast_float.
void BM_pugixml_KylGeometryLoad(benchmark::State& state)
{
    if (!std::filesystem::exists(geoBenchOurFile()))
        geoBenchSaveOurs(geoBenchOurShared());
    std::vector<float> coordinates(kGeoBenchVertices * 3);
    std::vector<float> normals(kGeoBenchVertices * 3);
    // Indices are read as floats as well. The largest, 999,999, is below 2^24, so each is held
    // exactly.
    std::vector<float> indices(kGeoBenchIndices);
    for (auto _ : state) {
        pugi::xml_document document;
        if (!document.load_file(geoBenchOurFile().c_str())) {
            // A ranged for over the state keeps going after SkipWithError, so the break is what
            // leaves the loop.
            state.SkipWithError("not parsed");
            break;
        }
        const pugi::xml_node geometry = document.first_child();
        // pugixml returns an empty text for a missing child, which adds 0 to the sum. A full
        // document gives 3,000,000 + 3,000,000 + 5,988,006 = 11,988,006 numbers.
        const unsigned int read =
            geoBenchNumbers(geometry.child("coordinate").child_value(), coordinates.data(), coordinates.size()) +
            geoBenchNumbers(geometry.child("normal").child_value(), normals.data(), normals.size()) +
            geoBenchNumbers(geometry.child("index").child_value(), indices.data(), indices.size());
        if (read != kGeoBenchVertices * 6 + kGeoBenchIndices)
            state.SkipWithError("numbers missing");
    }
    geoBenchRate(state, geoBenchOurFile());
}

// Iterations(3) fixes the count, so Google Benchmark does not search for one by running these long
// operations again and again.
BENCHMARK(BM_kyDb_KylGeometrySave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_osg_KylGeometrySave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_kyDb_KylGeometryLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_osg_KylGeometryLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_pugixml_KylGeometryLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// Any operation other than "KylGeometrySave" is treated as a load, and any who other than "kyDb"
// as OpenSceneGraph. The result tells whether the save or load worked.
bool kyDbKylGeometryPeakWork(const std::string& who, const std::string& operation, const std::function<void()>& ready)
{
    const bool save = operation == "KylGeometrySave";
    if (who == "kyDb") {
        // A save needs its mesh in memory before ready is called, so that the mesh counts towards
        // the resident size taken there and not towards the rise that follows.
        kyRefPointer<kyGeometry> mesh = save ? geoBenchOurMesh() : nullptr;
        if (!save && !std::filesystem::exists(geoBenchOurFile()))
            geoBenchSaveOurs(geoBenchOurMesh());
        ready();
        return save ? geoBenchSaveOurs(mesh.get()) : geoBenchLoadOurs();
    }
    osg::ref_ptr<osg::Geometry> mesh = save ? geoBenchOsgMesh() : nullptr;
    if (!save && !std::filesystem::exists(geoBenchOsgFile()))
        osgDB::writeNodeFile(*geoBenchOsgMesh(), geoBenchOsgFile());
    // Everything from here on is measured, so new preparation belongs above this call, in this
    // branch and in the one for "kyDb".
    ready();
    return save ? osgDB::writeNodeFile(*mesh, geoBenchOsgFile()) : geoBenchLoadOsg();
}
