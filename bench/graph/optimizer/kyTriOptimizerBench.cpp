// Strip building and strip expansion on grids of 10^4 to 10^6 triangles:
// kyTriOptimizer against OpenSceneGraph's osgUtil::TriStripVisitor on the
// same non-indexed triangle list, with meshoptimizer's meshopt_stripify as a
// reference (over the indexed form); kyTristripOptimizer's expansion against
// meshopt_unstripify. The counters give triangles per second and strips per
// mesh; the "NoPools" rows run with the recycle pools switched off, the
// pooled rows after one untimed run that brings the pooled data to size.

#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"
#include "kyRecycledTriOptimData.h"
#include "kyTristripOptimizer.h"
#include "kyVertexList.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <osg/Geometry>
#include <osgUtil/TriStripVisitor>

#include <cmath>
#include <vector>

namespace {

/// A height field of about `triangles` triangles (side x side quads, two
/// triangles each), as corner positions and as an indexed form.
struct TriBenchMesh
{
    // Nine floats per triangle, with shared vertices repeated, in the same order as indices.
    std::vector<float> corners; // x, y, z per corner, 3 corners a triangle
    std::vector<unsigned int> indices;
    unsigned int vertexCount = 0;

    // Rounds the grid side up, so the mesh has at least the triangles asked for: 10000 gives a
    // side of 71, 10082 triangles and 5184 vertices. Rates and checks therefore use
    // triangleCount() and not the requested number.
    explicit TriBenchMesh(unsigned int triangles)
    {
        const unsigned int side = static_cast<unsigned int>(std::sqrt(triangles / 2.0)) + 1;
        vertexCount = (side + 1) * (side + 1);
        const auto index = [&](unsigned int i, unsigned int j) { return i * (side + 1) + j; };
        for (unsigned int i = 0; i < side; ++i) {
            for (unsigned int j = 0; j < side; ++j) {
                // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and wind the
                // same way, which lets neighbours join into strips.
                const unsigned int quad[6] = {index(i, j),         index(i + 1, j), index(i + 1, j + 1),
                                              index(i, j),         index(i + 1, j + 1), index(i, j + 1)};
                indices.insert(indices.end(), quad, quad + 6);
            }
        }
        for (unsigned int v : indices) {
            // Undoes the index formula: with a side of 71, vertex 73 is row 73 / 72 = 1 and column
            // 73 % 72 = 1. The height depends on these two alone, so repeated corners are exactly
            // equal.
            const float x = static_cast<float>(v / (side + 1)), y = static_cast<float>(v % (side + 1));
            corners.insert(corners.end(), {x, y, std::sin(x * 0.1f) * std::cos(y * 0.1f)});
        }
    }
    unsigned int triangleCount() const { return static_cast<unsigned int>(indices.size() / 3); }
};

const TriBenchMesh& triBenchMesh(unsigned int triangles)
{
    // Keeps one mesh per requested size for all benchmarks. The meshes are held by pointer, so
    // references returned earlier survive when the vector grows.
    static std::vector<std::pair<unsigned int, TriBenchMesh*>> meshes;
    for (auto& [count, mesh] : meshes) {
        if (count == triangles)
            return *mesh;
    }
    meshes.emplace_back(triangles, new TriBenchMesh(triangles));
    return *meshes.back().second;
}

// Builds the triangle list without indices, so shared vertices have to be found again by comparing
// coordinates.
kyRefPointer<kyGeometry> triBenchGeometry(const TriBenchMesh& mesh)
{
    kyRefPointer<kyGeometry> g = new kyGeometry;
    kyArray<kyVec3> coordinates(static_cast<unsigned int>(mesh.corners.size() / 3));
    for (unsigned int i = 0; i < coordinates.getSize(); ++i)
        coordinates[i] = kyVec3(mesh.corners[3 * i], mesh.corners[3 * i + 1], mesh.corners[3 * i + 2]);
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(coordinates);
    return g;
}

// Body of the pooled and the unpooled rows. The pool switches are static and outlast the call, so
// they are set before any geometry is optimized and turned on again at the end for the benchmarks
// that follow.
void triBenchStrip(benchmark::State& state, bool pools)
{
    const TriBenchMesh& mesh = triBenchMesh(static_cast<unsigned int>(state.range(0)));
    kyVertexList::setEnabled(pools);
    kyRecycledTriOptimData::setEnabled(pools);
    if (!pools) {
        // Pools filled by earlier benchmarks are emptied too, so the unpooled rows do not start
        // with leftover storage.
        kyVertexList::clearStorage();
        kyRecycledTriOptimData::clearStorage();
    }
    if (pools) {
        // The pooled run data reaches its steady size on the first mesh:
        // the timed runs are the ones after it.
        kyRefPointer<kyGeometry> first = triBenchGeometry(mesh);
        first->optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
    }
    unsigned int strips = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // optimize changes the geometry itself, so each iteration needs a new triangle list, built
        // with the timer stopped.
        kyRefPointer<kyGeometry> g = triBenchGeometry(mesh);
        state.ResumeTiming();
        g->optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
        // One length entry per strip, so the array size is the strip count.
        strips = g->getPrimLengthArray().getSize();
        if (g->getGeoPrimType() != KY_PRIM_TRI_STRIPS)
            state.SkipWithError("not stripped");
        state.PauseTiming();
        // Released before the timer starts again, which keeps the geometry's destruction out of
        // the result.
        g = nullptr;
        state.ResumeTiming();
    }
    kyVertexList::setEnabled(true);
    kyRecycledTriOptimData::setEnabled(true);
    state.counters["strips"] = strips;
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(mesh.triangleCount()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_kyTriOptimizer_Stripify(benchmark::State& state) { triBenchStrip(state, true); }
// "NoPools" is repeated in the last part of the name on purpose: with plain "Stripify" this run
// would have the same key as the pooled one and overwrite it in the ratio table.
void BM_kyTriOptimizerNoPools_StripifyNoPools(benchmark::State& state) { triBenchStrip(state, false); }

void BM_osgTriStripVisitor_Stripify(benchmark::State& state)
{
    const TriBenchMesh& mesh = triBenchMesh(static_cast<unsigned int>(state.range(0)));
    unsigned int primitives = 0;
    for (auto _ : state) {
        state.PauseTiming();
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        // Steps through the floats three at a time and adds one vertex per corner, which gives the
        // same unindexed list that our optimizer gets.
        for (std::size_t i = 0; i < mesh.corners.size(); i += 3)
            vertices->push_back(osg::Vec3(mesh.corners[i], mesh.corners[i + 1], mesh.corners[i + 2]));
        g->setVertexArray(vertices.get());
        g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<int>(vertices->size())));
        osgUtil::TriStripVisitor visitor;
        state.ResumeTiming();
        // Called on the geometry directly, so no scene traversal is part of the time.
        visitor.stripify(*g);
        primitives = g->getNumPrimitiveSets();
        state.PauseTiming();
        g = nullptr;
        state.ResumeTiming();
    }
    state.counters["primitive sets"] = primitives;
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(mesh.triangleCount()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Works on the ready index list and so skips the search for shared vertices. The "Reference" in
// its name keeps it from replacing the OpenSceneGraph run as the peer.
void BM_meshopt_StripifyReference(benchmark::State& state)
{
    const TriBenchMesh& mesh = triBenchMesh(static_cast<unsigned int>(state.range(0)));
    std::vector<unsigned int> strip(meshopt_stripifyBound(mesh.indices.size()));
    std::size_t size = 0;
    for (auto _ : state) {
        // The input is only read and the output buffer is reused, so nothing has to be rebuilt
        // between iterations. ~0u is the restart index put between strips; no vertex index may
        // equal it, and the returned size includes these separators.
        size = meshopt_stripify(strip.data(), mesh.indices.data(), mesh.indices.size(), mesh.vertexCount, ~0u);
        benchmark::DoNotOptimize(strip.data());
    }
    state.counters["strip indices"] = static_cast<double>(size);
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(mesh.triangleCount()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_kyTristripOptimizer_Unstripify(benchmark::State& state)
{
    const TriBenchMesh& mesh = triBenchMesh(static_cast<unsigned int>(state.range(0)));
    kyRefPointer<kyGeometry> stripped = triBenchGeometry(mesh);
    // The strips are made once, outside the loop; the loop times only their expansion.
    stripped->optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
    unsigned int corners = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The pass rewrites the geometry it is given, so each iteration works on a copy of the
        // stripped one.
        kyRefPointer<kyGeometry> g = new kyGeometry(*stripped);
        state.ResumeTiming();
        kyTristripOptimizer pass;
        pass.optimize(g.get(), KY_GEO_OPTIMIZE_TRIANGLES);
        corners = g->getCoordinateArray().getSize();
        state.PauseTiming();
        g = nullptr;
        state.ResumeTiming();
    }
    // The expanded list has three corners per triangle, 30246 for the 10082 triangles of the
    // smallest mesh. A mismatch marks the run as failed, and the ratio table then leaves it out.
    if (corners / 3 != mesh.triangleCount())
        state.SkipWithError("triangles lost");
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(mesh.triangleCount()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Peer of our expansion in the ratio table. It expands indices only, while ours rewrites the
// coordinates of a geometry.
void BM_meshopt_Unstripify(benchmark::State& state)
{
    const TriBenchMesh& mesh = triBenchMesh(static_cast<unsigned int>(state.range(0)));
    std::vector<unsigned int> strip(meshopt_stripifyBound(mesh.indices.size()));
    // Cuts the buffer from its worst-case size to the indices really written, since strip.size()
    // is what the expansion reads below.
    strip.resize(meshopt_stripify(strip.data(), mesh.indices.data(), mesh.indices.size(), mesh.vertexCount, ~0u));
    std::vector<unsigned int> list(meshopt_unstripifyBound(strip.size()));
    std::size_t size = 0;
    for (auto _ : state) {
        // The restart index must be the one used to build the strips; otherwise the separators
        // would be taken for vertices.
        size = meshopt_unstripify(list.data(), strip.data(), strip.size(), ~0u);
        benchmark::DoNotOptimize(list.data());
    }
    if (size / 3 != mesh.triangleCount())
        state.SkipWithError("triangles lost");
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(mesh.triangleCount()) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

// Gives the sizes 10000, 100000 and 1000000, which become meshes of 10082, 100352 and 1002528
// triangles.
BENCHMARK(BM_kyTriOptimizer_Stripify)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyTriOptimizerNoPools_StripifyNoPools)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osgTriStripVisitor_Stripify)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_meshopt_StripifyReference)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
// Needs the same range as the meshoptimizer row below, because the size is part of the name by
// which the two are paired.
BENCHMARK(BM_kyTristripOptimizer_Unstripify)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_meshopt_Unstripify)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
