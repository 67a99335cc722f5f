// Reading an OBJ file of about 10^6 quads (a 1000 x 1000 grid of faces, one
// material) written by the tests' generator. Rows: our load (also with
// progress on), Assimp's importer without post-processing, OpenSceneGraph's
// obj plugin and tinyobjloader (no triangulation), and the finish step alone
// (BM_kyDb_objFinishOnly: the polygon pass and normal generation our reader
// runs on the file's geometry, work that Assimp without post-processing
// leaves undone). Each run checks the face
// or triangle count it read. kyDbObjPeakWork measures the peak memory of our
// load and Assimp's in fresh processes (kyDbBenchMain.cpp).
#include "kyDbBenchPeak.h"
#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyGroup.h"
#include "kyProgress.h"
#include "kyRefPointer.h"
#include "model/kyDbModelBenchPeers.h"

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kObjBenchFaces = 1000000;

const std::string& benchObjPath()
{
    static const std::string path = [] {
        const std::string folder = kyDbBenchFolder();
        // The peak-memory processes share the folder of the run that started them.
        if (std::filesystem::exists(folder + "/big.obj"))
            return folder + "/big.obj";
        const std::string command =
            "python3 '" KY_OBJ_GENERATOR "' '" + folder + "' 1 " + std::to_string(kObjBenchFaces);
        if (std::system(command.c_str()) != 0)
            return std::string();
        return folder + "/big.obj";
    }();
    return path;
}

/// Triangles drawn by our geometry, whatever form the optimizer chose.
void benchObjCount(kyNode* node, unsigned long long& triangles)
{
    if (node->isOfType(kyGeometry::getClassType())) {
        const kyGeometry* geometry = static_cast<kyGeometry*>(node);
        const unsigned int corners = geometry->getIndexArray().getSize() ? geometry->getIndexArray().getSize()
                                                                        : geometry->getCoordinateArray().getSize();
        const int type = geometry->getGeoPrimType();
        if (type == KY_PRIM_TRIS) {
            triangles += corners / 3;
        } else if (type == KY_PRIM_QUADS) {
            triangles += corners / 2;
        } else {
            const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
            for (unsigned int i = 0; i < lengths.getSize(); ++i)
                triangles += lengths.get(i) > 2 ? lengths.get(i) - 2 : 0;
        }
        return;
    }
    if (node->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            benchObjCount(group->getNode(i), triangles);
    }
}

void benchObjLoad(benchmark::State& state, unsigned long long flags)
{
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
    const std::string& path = benchObjPath();
    for (auto _ : state) {
        kyRefPointer<kyNode> root(kyDbManager::loadDB(kyString(path.c_str()), kyString(), flags, 0, kyString()));
        unsigned long long triangles = 0;
        if (root.get())
            benchObjCount(root.get(), triangles);
        if (triangles == 0)
            state.SkipWithError("nothing read");
    }
}

void BM_kyDb_objLoad(benchmark::State& state)
{
    benchObjLoad(state, KY_DB_FLAG_NO_PROGRESS);
}

/// Takes the progress reports of the benchmark's thread and drops them.
class BenchObjProgressSink : public kyProgressInterface
{
public:
    void onProgress(unsigned char, const char*) override {}
};

/// Our load with progress on, as applications load by default: the reader
/// asks the file's length after every statement.
void BM_kyDb_objLoadProgress(benchmark::State& state)
{
    BenchObjProgressSink sink;
    sink.activateProgressInterface();
    benchObjLoad(state, 0);
    sink.deactivateProgressInterface();
}

/// Polygons as the reader hands them over: one white colour overall.
kyRefPointer<kyGeometry> benchObjPolygons(const kyArray<kyVec3>& coordinates, const kyArray<unsigned int>& lengths)
{
    kyRefPointer<kyGeometry> made = new kyGeometry(kyString());
    kyArray<kyVec4>& colours = made->getColorArray(true);
    colours.setSize(1);
    colours[0] = kyVec4(1.0f, 1.0f, 1.0f, 1.0f);
    made->setColorBind(KY_BIND_OVERALL);
    made->setGeoPrimType(KY_PRIM_POLYS);
    made->setCoordinateArray(coordinates);
    made->setPrimLengthArray(lengths);
    return made;
}

/// The geometry the reader finishes for the benchmark file, as the
/// generator writes it: every quad's four corners in turn.
const kyGeometry& benchObjRawGeometry()
{
    static const kyRefPointer<kyGeometry> geometry = [] {
        const unsigned int side = static_cast<unsigned int>(std::sqrt(static_cast<double>(kObjBenchFaces)));
        std::vector<kyVec3> vertices;
        vertices.reserve((side + 1) * (side + 1));
        for (unsigned int y = 0; y <= side; ++y) {
            for (unsigned int x = 0; x <= side; ++x) {
                char text[32];
                std::snprintf(text, sizeof text, "%.3f", std::sin(x * 0.1) * std::cos(y * 0.1));
                vertices.emplace_back(static_cast<float>(x), static_cast<float>(y), std::strtof(text, nullptr));
            }
        }
        kyArray<kyVec3> coordinates(4 * side * side);
        kyArray<unsigned int> lengths(side * side);
        unsigned int k = 0;
        for (unsigned int y = 0; y < side; ++y) {
            for (unsigned int x = 0; x < side; ++x) {
                const unsigned int a = y * (side + 1) + x;
                for (const unsigned int v : {a, a + 1, a + side + 2, a + side + 1})
                    coordinates[k++] = vertices[v];
                lengths[y * side + x] = 4;
            }
        }
        return benchObjPolygons(coordinates, lengths);
    }();
    return *geometry;
}

/// The finish step alone, on a fresh copy of the file's geometry each run
/// (the copy and its release are not timed): the polygon pass at the OBJ
/// reader's level and the normals it generates.
void BM_kyDb_objFinishOnly(benchmark::State& state)
{
    const kyGeometry& raw = benchObjRawGeometry();
    for (auto _ : state) {
        state.PauseTiming();
        kyRefPointer<kyGeometry> geometry = benchObjPolygons(raw.getCoordinateArray(), raw.getPrimLengthArray());
        state.ResumeTiming();
        geometry->optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
        if (geometry->getNormalBind() == KY_BIND_NONE)
            geometry->generateNormals();
        state.PauseTiming();
        if (geometry->getGeoPrimType() != KY_PRIM_TRI_FANS ||
            geometry->getNormalArray().getSize() != raw.getCoordinateArray().getSize())
            state.SkipWithError("not finished");
        geometry = nullptr;
        state.ResumeTiming();
    }
}

void BM_assimp_objLoad(benchmark::State& state)
{
    const std::string& path = benchObjPath();
    for (auto _ : state) {
        if (kyDbBenchAssimpFaces(path) == 0)
            state.SkipWithError("nothing read");
    }
}

void BM_osg_objLoad(benchmark::State& state)
{
    const std::string& path = benchObjPath();
    for (auto _ : state) {
        if (kyDbBenchOsgPrimitiveSets(path) == 0)
            state.SkipWithError("nothing read");
    }
}

void BM_tinyobj_objLoad(benchmark::State& state)
{
    const std::string& path = benchObjPath();
    for (auto _ : state) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, false);
        std::size_t faces = 0;
        for (const tinyobj::shape_t& shape : shapes)
            faces += shape.mesh.num_face_vertices.size();
        if (faces == 0)
            state.SkipWithError("nothing read");
    }
}

} // namespace

bool kyDbObjPeakWork(const std::string& who, const std::string& operation, const std::function<void()>& ready)
{
    (void)operation;
    const std::string& path = benchObjPath();
    if (path.empty())
        return false;
    if (who == "kyDb") {
        kyInitializeDbManagers();
        ready();
        kyRefPointer<kyNode> root(
            kyDbManager::loadDB(kyString(path.c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        return root.valid();
    }
    ready();
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    const bool loaded = scene && scene->mNumMeshes;
    aiReleaseImport(scene);
    return loaded;
}

BENCHMARK(BM_kyDb_objLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_kyDb_objLoadProgress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_kyDb_objFinishOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_assimp_objLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_osg_objLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_tinyobj_objLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
