// Indexing a mesh whose vertices repeat (half of them copies of earlier
// ones): kyGeometry::convertToIndexed on coordinates, per-vertex normals and
// texture coordinates, against meshoptimizer's meshopt_generateVertexRemap
// with meshopt_remapVertexBuffer on the same vertices interleaved. Both end
// with the index of every vertex and the distinct vertices in the order of
// their first occurrence. Ours compares positions, normals and texture
// coordinates within a tolerance (after equal bit sums); the peer compares
// bytes.
#include "kyGeometry.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <random>
#include <vector>

namespace {

// Builds one random mesh per vertex count, keeps it in a static cache, and times two ways of
// merging its equal vertices. The same values are held twice, as separate streams for kyGeometry
// and as eight-float records for meshoptimizer, so both sides get identical input. Each benchmark
// stores the number of vertices left after merging in a counter and reports an error when that
// number is zero or nothing was merged.
struct IndexingBenchMesh
{
    std::vector<float> positions, normals, uvs, interleaved;
    unsigned int count = 0;
};

/// count vertices, every other one (on average) a copy of an earlier vertex.
const IndexingBenchMesh& indexingBenchMesh(unsigned int count)
{
    // Both benchmarks ask for the same counts, so the second one reuses the mesh of the first. A
    // returned reference points into this vector and holds only until a call with a new count
    // makes it grow.
    static std::vector<IndexingBenchMesh> meshes;
    for (const IndexingBenchMesh& mesh : meshes)
        if (mesh.count == count)
            return mesh;
    IndexingBenchMesh mesh;
    mesh.count = count;
    // Seeding with the count gives the same vertex sequence for a given size on each run of the
    // same build.
    std::mt19937 random(count);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (unsigned int i = 0; i < count; ++i) {
        const bool repeat = i > 0 && random() % 2;
        // The modulo keeps j below i, so a copy reads a vertex that is already stored. For i = 0
        // the test above is false without drawing a number, which also avoids a modulo by zero.
        const unsigned int j = repeat ? static_cast<unsigned int>(random() % i) : i;
        for (int k = 0; k < 3; ++k) {
            // The conditional yields a float by value, so push_back does not hold a reference into
            // the vector it may be reallocating.
            mesh.positions.push_back(repeat ? mesh.positions[3 * j + k] : value(random));
            mesh.normals.push_back(repeat ? mesh.normals[3 * j + k] : value(random));
        }
        for (int k = 0; k < 2; ++k)
            mesh.uvs.push_back(repeat ? mesh.uvs[2 * j + k] : value(random));
    }
    for (unsigned int i = 0; i < count; ++i) {
        // The end is formed by adding 3 to the pointer, since indexing element 3 * i + 3 would run
        // past the vector for the last vertex.
        mesh.interleaved.insert(mesh.interleaved.end(), &mesh.positions[3 * i], &mesh.positions[3 * i] + 3);
        mesh.interleaved.insert(mesh.interleaved.end(), &mesh.normals[3 * i], &mesh.normals[3 * i] + 3);
        mesh.interleaved.insert(mesh.interleaved.end(), &mesh.uvs[2 * i], &mesh.uvs[2 * i] + 2);
    }
    meshes.push_back(std::move(mesh));
    return meshes.back();
}

template <class V>
kyArray<V> indexingBenchArray(const std::vector<float>& values, unsigned int components)
{
    // The element count is floats divided by components, so 300000 position floats give 100000
    // vectors.
    kyArray<V> array(static_cast<unsigned int>(values.size() / components));
    for (unsigned int i = 0; i < array.getSize(); ++i)
        array[i] = V(&values[components * i]);
    return array;
}

void BM_kyGeometry_ConvertToIndexed(benchmark::State& state)
{
    const IndexingBenchMesh& mesh = indexingBenchMesh(static_cast<unsigned int>(state.range(0)));
    const kyArray<kyVec3> positions = indexingBenchArray<kyVec3>(mesh.positions, 3);
    const kyArray<kyVec3> normals = indexingBenchArray<kyVec3>(mesh.normals, 3);
    const kyArray<kyVec2> uvs = indexingBenchArray<kyVec2>(mesh.uvs, 2);
    unsigned int distinct = 0;
    for (auto _ : state) {
        // The conversion changes the geometry in place, so each iteration needs a fresh unindexed
        // one. Building it, and releasing it further down, stay outside the measured time.
        state.PauseTiming();
        kyRefPointer<kyGeometry> geometry = new kyGeometry();
        geometry->setCoordinateArray(positions);
        geometry->setNormalArray(normals);
        geometry->setNormalBind(KY_BIND_PER_VERTEX);
        geometry->setTexCoordinateArray(uvs, 0);
        geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
        state.ResumeTiming();
        geometry->convertToIndexed();
        distinct = geometry->getCoordinateArray().getSize();
        benchmark::DoNotOptimize(geometry->getIndexArray().get(0));
        state.PauseTiming();
        geometry = nullptr;
        state.ResumeTiming();
    }
    state.counters["distinct"] = distinct;
    if (distinct == 0 || distinct >= mesh.count)
        state.SkipWithError("no vertices merged");
}
BENCHMARK(BM_kyGeometry_ConvertToIndexed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_meshopt_ConvertToIndexed(benchmark::State& state)
{
    const IndexingBenchMesh& mesh = indexingBenchMesh(static_cast<unsigned int>(state.range(0)));
    // Three position, three normal and two texture floats make a record of 32 bytes, in the order
    // the mesh interleaved them.
    const std::size_t stride = 8 * sizeof(float);
    std::vector<unsigned int> remap(mesh.count);
    // Sized for the case where no vertex merges; only the first distinct records are filled.
    std::vector<float> vertices(mesh.interleaved.size());
    std::size_t distinct = 0;
    for (auto _ : state) {
        // A null index pointer means unindexed input, so the index count equals the vertex count
        // and the remap table itself serves as the index buffer.
        distinct = meshopt_generateVertexRemap(remap.data(), nullptr, mesh.count, mesh.interleaved.data(), mesh.count,
                                               stride);
        meshopt_remapVertexBuffer(vertices.data(), mesh.interleaved.data(), mesh.count, stride, remap.data());
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(remap.data());
    }
    state.counters["distinct"] = static_cast<double>(distinct);
    if (distinct == 0 || distinct >= mesh.count)
        state.SkipWithError("no vertices merged");
}
BENCHMARK(BM_meshopt_ConvertToIndexed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
