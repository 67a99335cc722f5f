// Smooth normals of a mesh whose triangles own their corners (a wavy grid,
// each quad two triangles of six corners, most positions shared by six
// corners): kyGeometry::generateNormals then averageNormals, against
// assimp's smooth-normal step (aiProcess_GenSmoothNormals) on the same
// corners, imported once from an OBJ text. Both compute the unit face
// normals and give every corner the normalised sum over its position.
#include "kyGeometry.h"
#include "kyRefPointer.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// The side of the grid of quads giving about count corners.
unsigned int normalsBenchSide(unsigned int count)
{
    return static_cast<unsigned int>(std::sqrt(count / 6.0));
}

float normalsBenchHeight(unsigned int i, unsigned int j)
{
    return static_cast<float>(std::sin(0.37 * i) * std::cos(0.23 * j));
}

/// The corners of the grid, triangle after triangle.
const kyArray<kyVec3>& normalsBenchCorners(unsigned int count)
{
    static std::map<unsigned int, kyArray<kyVec3>> meshes;
    auto found = meshes.find(count);
    if (found != meshes.end())
        return found->second;
    const unsigned int n = normalsBenchSide(count);
    kyArray<kyVec3> corners(6 * n * n);
    unsigned int at = 0;
    const auto point = [](unsigned int i, unsigned int j) {
        return kyVec3(static_cast<float>(i), static_cast<float>(j), normalsBenchHeight(i, j));
    };
    for (unsigned int j = 0; j < n; ++j)
        for (unsigned int i = 0; i < n; ++i) {
            const kyVec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            for (const kyVec3& p : {a, b, c, a, c, d})
                corners[at++] = p;
        }
    return meshes.emplace(count, std::move(corners)).first->second;
}

/// The same grid imported by assimp (one vertex per corner, no normals).
Assimp::Importer& normalsBenchImporter(unsigned int count)
{
    static std::map<unsigned int, std::unique_ptr<Assimp::Importer>> importers;
    auto found = importers.find(count);
    if (found != importers.end())
        return *found->second;
    const unsigned int n = normalsBenchSide(count);
    std::ostringstream obj;
    obj.precision(9);
    for (unsigned int j = 0; j <= n; ++j)
        for (unsigned int i = 0; i <= n; ++i)
            obj << "v " << i << " " << j << " " << normalsBenchHeight(i, j) << "\n";
    for (unsigned int j = 0; j < n; ++j)
        for (unsigned int i = 0; i < n; ++i) {
            const unsigned int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            obj << "f " << a << " " << b << " " << c << "\nf " << a << " " << c << " " << d << "\n";
        }
    auto importer = std::make_unique<Assimp::Importer>();
    const std::string text = obj.str();
    importer->ReadFileFromMemory(text.data(), text.size(), 0, "obj");
    return *importers.emplace(count, std::move(importer)).first->second;
}

void BM_kyGeometry_SmoothNormals(benchmark::State& state)
{
    const kyArray<kyVec3>& corners = normalsBenchCorners(static_cast<unsigned int>(state.range(0)));
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(corners);
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    for (auto _ : state) {
        geometry->generateNormals();
        geometry->averageNormals(nullptr, 0);
        benchmark::DoNotOptimize(geometry->getNormalArray().get(0));
    }
    state.counters["vertices"] = corners.getSize();
    // Inner corners are smooth: the normal at a grid point is shared by all six.
    const unsigned int n = normalsBenchSide(static_cast<unsigned int>(state.range(0)));
    const unsigned int inner = 6 * (n * (n / 2) + n / 2);
    if (!(geometry->getNormalArray().get(inner) == geometry->getNormalArray().get(inner - 6 * n + 5)))
        state.SkipWithError("normals not averaged");
}
BENCHMARK(BM_kyGeometry_SmoothNormals)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_assimp_SmoothNormals(benchmark::State& state)
{
    Assimp::Importer& importer = normalsBenchImporter(static_cast<unsigned int>(state.range(0)));
    const aiScene* scene = importer.GetScene();
    if (!scene || scene->mNumMeshes != 1) {
        state.SkipWithError("assimp did not import the grid");
        return;
    }
    aiMesh* mesh = scene->mMeshes[0];
    for (auto _ : state) {
        state.PauseTiming();
        delete[] mesh->mNormals;
        mesh->mNormals = nullptr;
        state.ResumeTiming();
        scene = importer.ApplyPostProcessing(aiProcess_GenSmoothNormals);
        benchmark::DoNotOptimize(mesh->mNormals);
    }
    state.counters["vertices"] = mesh->mNumVertices;
    if (!mesh->mNormals)
        state.SkipWithError("no normals");
}
BENCHMARK(BM_assimp_SmoothNormals)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
