// Loading the tiles of a tiled map database: the GDAL-cut terrain of the
// tests' generator (tests/db/terrain/sbaTiles.py, 9 tiles of 64 x 64 cells,
// 8,192 triangles each). Rows, each loading every tile once per iteration:
//   kyDb_SbaTile: the tile's "sba:" URL through the static load (children
//     probed, description read and searched, 3ds model read under the base
//     matrix, pruned, placed and optimized, child loaders made);
//   assimp_SbaTile: the same 3ds entries taken out of the archives with
//     minizip into memory and read by Assimp's importer (no post-processing).
// Each run checks what it read; the "tiles" counter makes the rate per tile.
#include "kyDbBenchPeak.h"

#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyRefPointer.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <unzip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Has a Python script generate a small tiled terrain, then times two ways of getting its tiles
// into memory. sbaBenchTiles runs the script and reads back the list of tiles, and both benchmarks
// go through that list, giving up with an error when it is empty. One builds a URL per tile for
// the database manager, and the other opens the tile's archive itself and passes the unpacked
// model to Assimp. Both report their result through the same kind of counter.
constexpr unsigned int kSbaBenchSteps = 64;
constexpr unsigned int kSbaBenchTriangles = 2 * kSbaBenchSteps * kSbaBenchSteps;

// Three numbers from one line of terrain.txt. They go into the tile's URL and, in the other
// benchmark, into the path of its archive.
struct SbaBenchTile
{
    unsigned int L, X, Y;
};

/// The generated databases (made once per run) and the terrain's tiles.
const std::vector<SbaBenchTile>& sbaBenchTiles()
{
    // Filled by the first successful call and reused afterwards. An empty list stands for failure,
    // so a later call tries the generator again.
    static std::vector<SbaBenchTile> tiles;
    if (!tiles.empty())
        return tiles;
    const std::string folder = kyDbBenchFolder() + "/sba";
    std::filesystem::create_directories(folder);
    // KY_SBA_GENERATOR must be a string literal, because it is joined to its neighbours at compile
    // time. The quotes keep a folder name with spaces in one argument.
    const std::string command = "/usr/bin/python3 " KY_SBA_GENERATOR " '" + folder + "' " +
                                std::to_string(kSbaBenchSteps) + " > /dev/null";
    if (std::system(command.c_str()) != 0)
        return tiles;
    std::ifstream in(folder + "/terrain.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SbaBenchTile tile{};
        // Lines that do not begin with three numbers are passed over, and a missing file simply
        // yields no tiles.
        if (fields >> tile.L >> tile.X >> tile.Y)
            tiles.push_back(tile);
    }
    return tiles;
}

std::string sbaBenchFolder()
{
    return kyDbBenchFolder() + "/sba/terrain";
}

// Divides corners by three whatever the primitive type, so the sum is exact for separate triangles
// only. The caller just tests it for zero.
void sbaBenchTriangles(kyNode* node, unsigned long long& triangles)
{
    if (node->isOfType(kyGeometry::getClassType())) {
        const kyGeometry* geometry = static_cast<const kyGeometry*>(node);
        const unsigned int corners = geometry->getIndexArray().getSize() ? geometry->getIndexArray().getSize()
                                                                        : geometry->getCoordinateArray().getSize();
        triangles += corners / 3;
        return;
    }
    if (node->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            sbaBenchTriangles(group->getNode(i), triangles);
    }
}

void BM_kyDb_SbaTile(benchmark::State& state)
{
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
    const std::vector<SbaBenchTile>& tiles = sbaBenchTiles();
    if (tiles.empty()) {
        state.SkipWithError("no tiles");
        return;
    }
    // The URLs are put together ahead of the loop so that string work is not timed.
    std::vector<std::string> urls;
    for (const SbaBenchTile& t : tiles)
        urls.push_back("sba:" + sbaBenchFolder() + "?format=sba&center=3000,0,-1000&tile=" + std::to_string(t.L) +
                       "," + std::to_string(t.X) + "," + std::to_string(t.Y));
    for (auto _ : state) {
        for (const std::string& url : urls) {
            // The ref pointer releases the tile before the next one is loaded, so the time
            // includes destroying it.
            kyRefPointer<kyNode> tile(
                kyDbManager::loadDB(kyString(url.c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
            if (!tile.get()) {
                state.SkipWithError("tile not loaded");
                return;
            }
            unsigned long long triangles = 0;
            sbaBenchTriangles(tile.get(), triangles);
            // The optimizer may join the grid's triangles into strips.
            if (triangles == 0) {
                state.SkipWithError("tile without triangles");
                return;
            }
        }
    }
    // The rate is inverted into seconds per tile: 9 tiles over 10 iterations in 1.8 seconds are 50
    // tiles per second, shown as 0.02.
    state.counters["tiles"] = benchmark::Counter(static_cast<double>(tiles.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_assimp_SbaTile(benchmark::State& state)
{
    const std::vector<SbaBenchTile>& tiles = sbaBenchTiles();
    if (tiles.empty()) {
        state.SkipWithError("no tiles");
        return;
    }
    // Kept across tiles and iterations, so it stops allocating once it has held the largest model.
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        for (const SbaBenchTile& t : tiles) {
            const std::string stem =
                "map_" + std::to_string(t.L) + "_" + std::to_string(t.X) + "_" + std::to_string(t.Y);
            const std::string archive =
                sbaBenchFolder() + "/" + std::to_string(t.L) + "/" + std::to_string(t.X) + "/" + stem + ".zip";
            unzFile zip = unzOpen64(archive.c_str());
            unz_file_info64 info{};
            // Each step needs the one before it, and the chain stops at the first failure. A null
            // archive handle therefore never reaches the later calls.
            bool read = zip && unzLocateFile(zip, (stem + ".3ds").c_str(), 1) == UNZ_OK &&
                        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
                        unzOpenCurrentFile(zip) == UNZ_OK;
            if (read) {
                // Sized for the whole entry so that one read can take it. The read returns the
                // byte count or a negative error, and the comparison rejects both a short read and
                // an error.
                buffer.resize(info.uncompressed_size);
                read = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned int>(buffer.size())) ==
                       static_cast<int>(buffer.size());
                unzCloseCurrentFile(zip);
            }
            // Closes the archive even when the entry was not found or not read completely.
            if (zip)
                unzClose(zip);
            // The data has no file name to judge the format by, so "3ds" is passed as a hint. The
            // 0 asks for no post-processing.
            const aiScene* scene =
                read ? aiImportFileFromMemory(reinterpret_cast<const char*>(buffer.data()),
                                              static_cast<unsigned int>(buffer.size()), 0, "3ds")
                     : nullptr;
            unsigned long long triangles = 0;
            // A failed read or import leaves the scene null and the count at zero, which the
            // comparison below reports.
            for (unsigned int m = 0; scene && m < scene->mNumMeshes; ++m)
                triangles += scene->mMeshes[m]->mNumFaces;
            // Comes after the counting, because the meshes belong to the scene and go with it.
            aiReleaseImport(scene);
            // An exact comparison works here because the mesh is counted as imported: 2 * 64 * 64
            // = 8192 triangles.
            if (triangles != kSbaBenchTriangles) {
                state.SkipWithError("wrong triangle count");
                return;
            }
        }
    }
    state.counters["tiles"] = benchmark::Counter(static_cast<double>(tiles.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_kyDb_SbaTile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_assimp_SbaTile)->Unit(benchmark::kMillisecond)->UseRealTime();
