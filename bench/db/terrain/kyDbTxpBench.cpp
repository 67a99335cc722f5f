// Opening a TerraPage archive of 6 levels (1 x 1 up to 32 x 32 tiles, 1365
// tiles, version 2.1 with a tile table of every level), written by the
// tests' archive writer. Row TxpOpen: our load (header, tables and the
// paging tree of 1365 region nodes, released again) against OpenSceneGraph's
// txp plugin opening the same archive (its TXPNode, released again). Each
// run checks the tile count (ours) or the archive's extent (OSG's bound).
#include "kyDbBenchPeak.h"

#include "kyDbFlags.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyRefPointer.h"
#include "kyRoi.h"

#include <benchmark/benchmark.h>
#include <osg/Node>
#include <osgDB/ReadFile>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr unsigned int kTxpTiles = 1 + 4 + 16 + 64 + 256 + 1024;

const std::string& benchTxpPath()
{
    static const std::string path = [] {
        const std::string folder = kyDbBenchFolder() + "/txp6";
        const std::string command = "/usr/bin/python3 '" KY_TXP_WRITER "' --grid '" + folder + "' 6 2.1";
        if (std::system(command.c_str()) != 0)
            return std::string();
        return folder + "/archive.txp";
    }();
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

} // namespace

BENCHMARK(BM_kyDb_TxpOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_TxpOpen)->Unit(benchmark::kMillisecond);
