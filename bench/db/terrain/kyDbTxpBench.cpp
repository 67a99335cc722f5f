// Opening a TerraPage archive of 6 levels (1 x 1 up to 32 x 32 tiles, 1365
// tiles, version 2.1 with a tile table of every level), written by the
// tests' archive writer. Row TxpOpen: our load (header, tables and the
// paging tree of 1365 region nodes, released again) against OpenSceneGraph's
// txp plugin opening the same archive (its TXPNode, released again). Each
// run checks the tile count (ours) or the archive's extent (OSG's bound).
// Row TxpOpenFloor (ours only): what the paging tree's region nodes cost
// alone: a kyRoi given the 1365 tiles' region nodes with their loaders,
// URLs and names as the archive's open makes them (from a chunk pool, as
// the open does), then released; no file is read and no registry,
// dependency manager or subscription is made. Row TxpOpenObjects (ours
// only): the objects the paging tree cannot do without, one region node and
// its loader for each tile, made from a chunk pool and released.
//
// Rows TxpTiles*: the 84 tiles of the tests' paging terrain (three levels,
// 2 x 2 to 8 x 8 tiles in shared tile files, child references at version
// 2.1) read through our tpt manager and through OSG's txp plugin, whose
// tiles are found by the file names its paging nodes carry (one cull and one
// update after the archive is read; the 24 files hold the 84 tiles). The
// archive stays open on both sides. TxpTiles reads them one at a time in
// the benchmark's thread; TxpTilesThreadsN from N reader threads taking the
// next tile (ours) or file (OSG's) from a shared counter.
#include "kyDbBenchPeak.h"
#include "kyTxpOsgTiles.h"

#include "kyBodyGuard.h"
#include "kyChunkPool.h"
#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kyTxpArchive.h"

#include <benchmark/benchmark.h>
#include <osg/Node>
#include <osgDB/ReadFile>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kTxpTiles = 1 + 4 + 16 + 64 + 256 + 1024;

/// Writes an archive with the tests' archive writer into folder name of the
/// benchmark folder (mode "--grid" or "--paging", then its arguments after
/// the folder); answers the archive file's path, or empty when it failed.
std::string benchTxpWrite(const std::string& name, const std::string& mode, const std::string& arguments)
{
    const std::string folder = kyDbBenchFolder() + "/" + name;
    const std::string command = "/usr/bin/python3 '" KY_TXP_WRITER "' " + mode + " '" + folder + "' " + arguments;
    if (std::system(command.c_str()) != 0)
        return std::string();
    return folder + "/archive.txp";
}

const std::string& benchTxpPath()
{
    static const std::string path = benchTxpWrite("txp6", "--grid", "6 2.1");
    return path;
}

void BM_kyDb_TxpOpen(benchmark::State& state)
{
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
    const std::string& path = benchTxpPath();
    for (auto _ : state) {
        kyRefPointer<kyNode> root(
            kyDbManager::loadDB(kyString(path.c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        kyRoi* roi = root && root->isOfType(kyRoi::getClassType()) ? static_cast<kyRoi*>(root.get()) : nullptr;
        if (!roi || roi->getNumberOfInactiveRoiNodes() + roi->getNumberOfNodes() != kTxpTiles)
            state.SkipWithError("wrong tile count");
    }
}

void BM_kyDb_TxpOpenFloor(benchmark::State& state)
{
    // The URLs and names of the archive's tiles: 6 levels of 2^L x 2^L tiles
    // of 4000 / 2^L in tileFile_L.tpf, one 100-byte slot each.
    struct Tile {
        kyVec3_<double> position;
        double load;
        double purge;
        kyString url;
        kyString name;
        double level;
    };
    std::vector<Tile> tiles;
    const std::string& path = benchTxpPath();
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    for (int level = 0; level < 6; ++level) {
        const int count = 1 << level;
        const double size = 4000.0 / count;
        for (int x = 0; x < count; ++x)
            for (int y = 0; y < count; ++y) {
                const std::string url = "cache:" + std::to_string(100 * (y * count + x)) + ",-1," + directory +
                                        "tileFile_" + std::to_string(level) + ".tpf";
                const std::string name = std::to_string(x) + "_" + std::to_string(y) + "_" + std::to_string(level);
                tiles.push_back({kyVec3_<double>((x + 0.5) * size, 0.0, -(y + 0.5) * size), 5000.0 + size,
                                 6000.0 + size, kyString(url.c_str()), kyString(name.c_str()),
                                 static_cast<double>(level)});
            }
    }
    for (auto _ : state) {
        kyRefPointer<kyRoi> root(new kyRoi(kyString(directory.c_str())));
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (const Tile& tile : tiles) {
            kyRoiNode* node = root->addRoiNode(tile.position, tile.load, tile.purge, tile.url, 0,
                                               KY_DB_FLAG_NO_PROGRESS, 0.0f, 0.0f, 0.0f, 0.0f, tile.level);
            node->setName(tile.name);
        }
        if (root->getNumberOfInactiveRoiNodes() + root->getNumberOfNodes() != kTxpTiles)
            state.SkipWithError("wrong tile count");
    }
}

void BM_kyDb_TxpOpenObjects(benchmark::State& state)
{
    // The least any open of the archive makes: one region node and its
    // loader for each of the 1365 tiles (the loader the node's child), then
    // released; no URL, name, index, registry, manager or subscription.
    static const bool started = (kyInitializeDbManagers(), true);
    (void)started;
    std::vector<kyRefPointer<kyRoiNode>> nodes(kTxpTiles);
    for (auto _ : state) {
        const double now = 0.0;
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (kyRefPointer<kyRoiNode>& node : nodes) {
            node = new kyRoiNode(kyString(), now);
            kyDynamicLoader* loader = new kyDynamicLoader();
            node->addNode(loader, -1);
            node->setLoader(loader);
        }
        for (kyRefPointer<kyRoiNode>& node : nodes)
            node = nullptr;
    }
}

void BM_osg_TxpOpen(benchmark::State& state)
{
    const std::string& path = benchTxpPath();
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
        // The extent is 4000 x 4000 around (2000, 2000).
        if (!node || std::fabs(node->getBound().center().x() - 2000.0f) > 1e-3f)
            state.SkipWithError("archive not opened");
    }
}

// --- Tiles -----------------------------------------------------------------------------------

constexpr unsigned int kTxpPagingTiles = 4 + 16 + 64;

const std::string& benchTxpPagingPath()
{
    static const std::string path = benchTxpWrite("txppaging", "--paging", "");
    return path;
}

/// Our archive, open for the whole run, and the URLs of all its tiles: those
/// of level 0 from the tile table, the finer ones placed by the child
/// references of the tiles read before them.
struct BenchTxpOurTiles {
    kyRefPointer<kyNode> root;
    std::vector<kyString> urls;

    BenchTxpOurTiles()
    {
        kyInitializeDbManagers();
        root = kyRefPointer<kyNode>(kyDbManager::loadDB(kyString(benchTxpPagingPath().c_str()), kyString(),
                                                        KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        kyRefPointer<kyTxpInfo> archive = root ? kyTxpRegistry::findArchive(root->getName()) : nullptr;
        if (!archive)
            return;
        const std::string directory = archive->directory.getString();
        for (size_t level = 0; level < archive->levels.size(); ++level) {
            std::vector<kyString> found;
            {
                kyBodyGuard guard(archive->cacheLock);
                const kyTxpGrid<kyTxpTileOffset>& grid = archive->levels[level].tileOffsets;
                for (int y = 0; y < grid.sizeY(); ++y)
                    for (int x = 0; x < grid.sizeX(); ++x) {
                        const kyTxpTileOffset where = grid.get(x, y);
                        if (!where.isAbsent())
                            found.push_back(kyString(("cache:" + std::to_string(where.offset) + ",-1," + directory +
                                                      "tileFile_" + std::to_string(where.file) + ".tpf")
                                                         .c_str()));
                    }
            }
            for (const kyString& url : found)
                kyRefPointer<kyNode>(kyDbManager::loadDB(url, kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
            urls.insert(urls.end(), found.begin(), found.end());
        }
    }
};

const BenchTxpOurTiles& benchTxpOurTiles()
{
    static const BenchTxpOurTiles tiles;
    return tiles;
}

/// OSG's archive, open for the whole run, and the files of all its tiles.
struct BenchTxpOsgTiles {
    kyTxpOsgArchive archive{benchTxpPagingPath()};
    std::vector<std::string> files = archive.allFiles();
};

const BenchTxpOsgTiles& benchTxpOsgTiles()
{
    static const BenchTxpOsgTiles tiles;
    return tiles;
}

/// Calls read(i) for i below count: in this thread when threads is 0, else
/// from that many threads taking the next i from a shared counter. False
/// when a read failed.
template <class Read>
bool benchTxpReadAll(size_t count, unsigned int threads, const Read& read)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
            if (!read(i))
                failed = true;
    };
    if (threads == 0) {
        work();
        return !failed;
    }
    std::vector<std::thread> pool;
    for (unsigned int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread& thread : pool)
        thread.join();
    return !failed;
}

void benchTxpTilesOurs(benchmark::State& state, unsigned int threads)
{
    const BenchTxpOurTiles& tiles = benchTxpOurTiles();
    if (tiles.urls.size() != kTxpPagingTiles) {
        state.SkipWithError("wrong tile count");
        return;
    }
    for (auto _ : state) {
        const bool read = benchTxpReadAll(tiles.urls.size(), threads, [&](size_t i) {
            kyRefPointer<kyNode> tile(
                kyDbManager::loadDB(tiles.urls[i], kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
            return tile.get() != nullptr;
        });
        if (!read)
            state.SkipWithError("tile not read");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTxpPagingTiles);
}

void benchTxpTilesOsg(benchmark::State& state, unsigned int threads)
{
    const BenchTxpOsgTiles& tiles = benchTxpOsgTiles();
    if (tiles.files.size() != 4 + 4 + 16) {
        state.SkipWithError("wrong file count");
        return;
    }
    for (auto _ : state) {
        const bool read = benchTxpReadAll(tiles.files.size(), threads, [&](size_t i) {
            return osgDB::readRefNodeFile(tiles.files[i]).valid();
        });
        if (!read)
            state.SkipWithError("tile not read");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTxpPagingTiles);
}

const bool benchTxpTilesRegistered = [] {
    for (unsigned int threads : {0u, 1u, 4u, 8u}) {
        const std::string row = threads ? "TxpTilesThreads" + std::to_string(threads) : std::string("TxpTiles");
        benchmark::RegisterBenchmark(("BM_kyDb_" + row).c_str(), benchTxpTilesOurs, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_osg_" + row).c_str(), benchTxpTilesOsg, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK(BM_kyDb_TxpOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_TxpOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyDb_TxpOpenFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyDb_TxpOpenObjects)->Unit(benchmark::kMillisecond);
