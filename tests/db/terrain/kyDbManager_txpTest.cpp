#include "kyDbProgressCapture.h"
#include "kyFileTestSupport.h"
#include "roi/kyRoiTestSupport.h"

#include "kyAttribute_CartPos.h"
#include "kyAttribute_DBSize.h"
#include "kyBodyGuard.h"
#include "kyChunkPool.h"
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManagerSuite.h"
#include "kyDbManager_txp.h"
#include "kyDynamicLoader.h"
#include "kyDynamicType.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyTestSupport.h"
#include "kyNodeDbInfo.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kySerializeAdapterMemory.h"
#include "kyState.h"
#include "kyTxpArchive.h"

#include <gtest/gtest.h>
#include <osg/Node>
#include <osgDB/ReadFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned long long kTxpBare = KY_DB_FLAG_NO_PROGRESS;

/// The archives of txpArchives.py (written by the build), each in a folder of
/// its own, and the txp manager.
class kyDbManager_txpTest : public kyDbManagerSuite<kyDbManager_txp, false>
{
protected:
    static std::string file(const std::string& name) { return std::string(KY_TXP_ARCHIVES) + "/" + name + "/archive.txp"; }
    static std::string folder(const std::string& name) { return std::string(KY_TXP_ARCHIVES) + "/" + name + "/"; }
    static kyRefPointer<kyNode> load(const std::string& name, unsigned long long flags = kTxpBare)
    {
        return kyRefPointer<kyNode>(
            kyDbManager::loadDB(kyString(file(name).c_str()), kyString(), flags, 0, kyString()));
    }
    static kyRoi* roi(const kyRefPointer<kyNode>& node)
    {
        return node && node->isOfType(kyRoi::getClassType()) ? static_cast<kyRoi*>(node.get()) : nullptr;
    }
    /// The archive of a loaded root (registered under the root's name).
    static kyRefPointer<kyTxpInfo> archiveOf(const kyRefPointer<kyNode>& root)
    {
        return root ? kyTxpRegistry::findArchive(root->getName()) : kyRefPointer<kyTxpInfo>();
    }

};


/// Every region node of a tree (active children and waiting ones), held by the tree.
std::vector<kyRoiNode*> txpRegions(kyRoi* root)
{
    std::vector<kyRoiNode*> regions;
    for (const kyRefPointer<kyRoiNode>& region : root->getInactiveRoiNodes())
        regions.push_back(region.get());
    for (unsigned int i = 0; i < root->getNumberOfNodes(); ++i)
        if (root->getNode(i)->isOfType(kyRoiNode::getClassType()))
            regions.push_back(static_cast<kyRoiNode*>(root->getNode(i)));
    return regions;
}

std::string txpText(const kyDynamicType& value)
{
    return value.getString().getString();
}

// --- Archive header -----------------------------------------------------------------------

TEST_F(kyDbManager_txpTest, HeaderValuesAndVersions)
{
    struct Case {
        const char* name;
        double version;
        size_t levels;
        bool root;
    };
    const Case cases[] = {
        {"v20", 2.0, 3, true},
        {"v21", 2.1, 3, true},
        {"v32", 3.2, 1, true},        // minor 12 adds 1.2
        {"subtoken", 2.0, 2, true},   // levels without records: no tiles
        {"shortheader", 2.0, 2, true}, // the handler's unread rest is skipped
        {"pushpop", 2.0, 2, true},     // 2 bytes per push or pop
        {"ranges", 2.0, 1, true},      // a range table ending at its second entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyMessageCapture messages(KY_MESSAGE_WARNING);
        kyRefPointer<kyNode> root = load(c.name);
        ASSERT_EQ(root.get() != nullptr, c.root);
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        ASSERT_TRUE(archive);
        EXPECT_NEAR(archive->version, c.version, 1e-12);
        EXPECT_EQ(archive->levels.size(), c.levels);
        EXPECT_EQ(archive->numberOfLevels, c.levels);
        EXPECT_EQ(messages.size(), 0u) << messages.text();
    }
}

TEST_F(kyDbManager_txpTest, SubTokenOtherThan201LeavesLevelsEmptyAndReservesNoIds)
{
    const unsigned int before = kyNode::getMaxUsedNodeID();
    kyRefPointer<kyNode> root = load("subtoken");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    for (const kyTxpLodInfo& level : archive->levels) {
        EXPECT_EQ(level.tilesX, 0);
        EXPECT_EQ(level.range, 0.0);
    }
    EXPECT_EQ(kyNode::getMaxUsedNodeID(), before);
    EXPECT_EQ(txpRegions(roi(root)).size(), 0u);
}

TEST_F(kyDbManager_txpTest, NodeIdBaseAndPreAllocation)
{
    const unsigned int before = kyNode::getMaxUsedNodeID();
    kyRefPointer<kyNode> root = load("nodeids");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    EXPECT_GE(archive->nodeIdBase, before + 1);
    EXPECT_GE(kyNode::getMaxUsedNodeID(), archive->nodeIdBase + 5000);
}

TEST_F(kyDbManager_txpTest, SecondLoadAnswersTheSameRootWithoutReading)
{
    kyRefPointer<kyNode> first = load("v20");
    ASSERT_TRUE(first);
    kyRefPointer<kyNode> second = load("v20");
    EXPECT_EQ(first.get(), second.get());
    // An adapter of the same directory holding garbage is not even read.
    unsigned char junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    kyRefPointer<kySerializeAdapterMemory> memory(new kySerializeAdapterMemory(junk, sizeof(junk)));
    memory->setURLBase(kyString());
    memory->setDefaultPath(first->getName());
    kyNode* third = s_manager->loadDB(memory.get());
    EXPECT_EQ(third, first.get());
    EXPECT_EQ(memory->length(), sizeof(junk));
}

TEST_F(kyDbManager_txpTest, FailedReadsLeaveNoEntryBehind)
{
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"bigendian", "Wrong file type for .txp reading '"},
        {"nolevels", "Faulty DB or unknown format in '"},
        {"negative", "Faulty DB or unknown format in '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int attempt = 0; attempt < 2; ++attempt) {
            kyMessageCapture messages(KY_MESSAGE_WARNING);
            EXPECT_FALSE(load(c.name));
            // Read again the second time: the failed archive was forgotten.
            EXPECT_EQ(messages.linesWith(c.message).size(), 1u) << messages.text();
        }
        EXPECT_FALSE(kyTxpRegistry::findArchive(kyString(folder(c.name).c_str())));
    }
}

TEST_F(kyDbManager_txpTest, ProgressUnlessBit3)
{
    {
        kyDbProgressCapture progress;
        kyRefPointer<kyNode> root = load("v32", 0);
        ASSERT_TRUE(root);
        ASSERT_FALSE(progress.reports.empty());
        EXPECT_EQ(progress.reports.back(), std::make_pair(100, std::string("Loading TerraPage DB 'archive.txp'")));
    }
    kyDbProgressCapture progress;
    kyRefPointer<kyNode> root = load("v32", KY_DB_FLAG_NO_PROGRESS);
    ASSERT_TRUE(root);
    EXPECT_TRUE(progress.reports.empty());
}

// --- Token stream -------------------------------------------------------------------------

TEST_F(kyDbManager_txpTest, UnknownTokenIsReportedOnceAndSkipped)
{
    kyMessageCapture messages(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyNode> root = load("unknown");
    ASSERT_TRUE(root);
    const std::vector<kyMessageCapture::Line> lines = messages.lines();
    ASSERT_EQ(lines.size(), 1u) << messages.text();
    EXPECT_EQ(lines[0].text, "Unimplemented nodetype 4800 was read in 'archive.txp'");
    EXPECT_EQ(static_cast<unsigned int>(lines[0].level), 0x4800u);
    EXPECT_EQ(archiveOf(root)->levels.size(), 1u);
}

TEST_F(kyDbManager_txpTest, FaultyCountsEndTheirTokenOnly)
{
    // Each case warns once; the header (read before or instead) still counts.
    struct Case {
        const char* name;
        size_t levels;
    };
    const Case cases[] = {
        {"overrun", 1},        // a handler ran past its token: the stream ends there
        {"hugematerials", 1},  // 1000 x 1000 materials in a few bytes
        {"hugetextures", 1},   // 2^28 texture entries
        {"hugename", 1},       // a counted string longer than its token
        {"hugetiles", 1},      // a 60000 x 60000 tile grid
        {"tablelevels", 1},    // a tile table of more levels than the header's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyMessageCapture messages(KY_MESSAGE_WARNING);
        kyRefPointer<kyNode> root = load(c.name);
        ASSERT_TRUE(root);
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        EXPECT_EQ(archive->levels.size(), c.levels);
        EXPECT_EQ(messages.linesWith("Faulty DB or unknown format in 'archive.txp'").size(), 1u)
            << messages.text();
        EXPECT_TRUE(archive->materials.empty());
        EXPECT_LE(archive->textures.size(), 1u); // the long name's table has its entry made
        EXPECT_LE(archive->levels[0].tileOffsets.sizeX(), 1);
    }
}

TEST_F(kyDbManager_txpTest, MaterialTableInsideAnEntryEndsTheOuterTable)
{
    // The inner table replaces the outer one, which stops with a warning
    // instead of storing an entry the inner table ended.
    for (const char* name : {"nestedmaterials", "nestedshort"}) {
        SCOPED_TRACE(name);
        kyMessageCapture messages(KY_MESSAGE_WARNING);
        kyRefPointer<kyNode> root = load(name);
        ASSERT_TRUE(root);
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        ASSERT_TRUE(archive);
        EXPECT_EQ(messages.linesWith("Faulty DB or unknown format in 'archive.txp'").size(), 1u) << messages.text();
        ASSERT_EQ(archive->materials.size(), 1u);
        EXPECT_TRUE(archive->materials[0]);
    }
}

// --- Archive tables -----------------------------------------------------------------------

TEST_F(kyDbManager_txpTest, EqualMaterialsShareOneLightingMaterial)
{
    kyRefPointer<kyNode> root = load("materials");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->materialTableCount, 2);
    EXPECT_EQ(archive->materialsPerTable, 3);
    ASSERT_EQ(archive->materials.size(), 6u);
    EXPECT_EQ(archive->stateCache.size(), 6u);
    for (const kyRefPointer<kyTxpMaterial>& m : archive->materials) {
        ASSERT_TRUE(m);
        EXPECT_EQ(m->material.get(), archive->materials[0]->material.get());
        EXPECT_FLOAT_EQ(m->material->getDiffuse().getRed(), 0.5f);
        EXPECT_EQ(m->textureIndex, -1);
    }
}

TEST_F(kyDbManager_txpTest, MaterialParts)
{
    kyRefPointer<kyNode> root = load("materialparts");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->materials.size(), 2u);
    const kyTxpMaterial& m = *archive->materials[0];
    EXPECT_FLOAT_EQ(m.baseColour[0], 0.25f);
    EXPECT_FLOAT_EQ(m.baseColour[1], 0.5f);
    EXPECT_FLOAT_EQ(m.baseColour[2], 0.75f);
    EXPECT_FLOAT_EQ(m.baseColour[3], 1.0f);
    EXPECT_EQ(m.cullMode, 2);             // 6 & 3
    EXPECT_TRUE(m.wrapS);                 // 5
    EXPECT_FALSE(m.wrapT);                // 0
    EXPECT_EQ(m.minFilter, 3);            // 0x0B & 7
    EXPECT_EQ(m.magFilter, 2);
    EXPECT_EQ(m.textureIndex, 7);         // the first of three 407 entries
    EXPECT_EQ(m.envMode, 2);
    const kyTxpMaterial& other = *archive->materials[1];
    EXPECT_NE(other.material.get(), m.material.get());
    EXPECT_EQ(other.envMode, 3);
    EXPECT_EQ(other.minFilter, 1);
    EXPECT_FALSE(other.wrapS);
    EXPECT_EQ(other.cullMode, 0);
}

TEST_F(kyDbManager_txpTest, ShortMaterialTableCopiesItsBases)
{
    kyRefPointer<kyNode> root = load("shortmaterials");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->materials.size(), 2u);
    ASSERT_TRUE(archive->materials[0] && archive->materials[1]);
    EXPECT_EQ(archive->materials[0]->textureIndex, 4);
    EXPECT_EQ(archive->materials[1]->textureIndex, -1); // no textures listed
    EXPECT_TRUE(archive->materials[1]->wrapS && archive->materials[1]->wrapT);
    EXPECT_EQ(archive->materials[0]->material.get(), archive->materials[1]->material.get());
    EXPECT_FLOAT_EQ(archive->materials[0]->material->getDiffuse().getGreen(), 0.3f);
}

TEST_F(kyDbManager_txpTest, TextureTables)
{
    {
        kyRefPointer<kyNode> root = load("textures600");
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        ASSERT_EQ(archive->textures.size(), 2u);
        EXPECT_STREQ(archive->textures[0]->name.getString(), "a.rgb");
        EXPECT_STREQ(archive->textures[1]->name.getString(), "b.rgb");
    }
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> root = load("textures601");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_EQ(archive->textures.size(), 3u);
    const kyTxpTexture& t = *archive->textures[0];
    EXPECT_STREQ(t.name.getString(), "plain.rgb");
    EXPECT_EQ(t.storage, 1);
    EXPECT_EQ(t.imageType, 2);
    EXPECT_EQ(t.width, 128u);
    EXPECT_EQ(t.height, 32u);
    EXPECT_EQ(t.fileNumber, 3u);
    EXPECT_EQ(t.fileOffset, 77u);
    EXPECT_EQ(t.mipmap, 1);                 // low byte of 0x101
    EXPECT_STREQ(archive->textures[1]->name.getString(), "extra.rgb"); // name + 30 + 5 bytes
    // The third entry is no 650 record: the table ends with its texture made and empty.
    ASSERT_TRUE(archive->textures[2]);
    EXPECT_TRUE(archive->textures[2]->name.isEmpty());
    EXPECT_EQ(messages.size(), 0u) << messages.text();
}

TEST_F(kyDbManager_txpTest, ModelTables)
{
    {
        kyRefPointer<kyNode> root = load("models0");
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        ASSERT_EQ(archive->models.size(), 3u);
        for (const kyRefPointer<kyNode>& model : archive->models)
            EXPECT_FALSE(model);
    }
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> root = load("models", kTxpBare | KY_DB_FLAG_NO_DB_INFO);
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_EQ(archive->models.size(), 5u);
    const std::string directory = folder("models");
    struct Slot {
        const char* url;
    };
    const Slot slots[] = {{"tree.flt"}, {nullptr}, {nullptr}, {"house.flt"}, {nullptr}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        if (!slots[i].url) {
            EXPECT_FALSE(archive->models[i]);
            continue;
        }
        ASSERT_TRUE(archive->models[i]);
        ASSERT_TRUE(archive->models[i]->isOfType(kyDynamicLoader::getClassType()));
        kyDynamicLoader* loader = static_cast<kyDynamicLoader*>(archive->models[i].get());
        EXPECT_EQ(std::string(loader->getNodeURL().getString()), directory + slots[i].url);
        EXPECT_EQ(loader->getLoadFlags(),
                  kTxpBare | KY_DB_FLAG_NO_DB_INFO | KY_ADAPTER_FLAG_NO_RAW_ADDRESS);
        EXPECT_EQ(loader->getOptimizerFlags(), 0x150u);
        EXPECT_TRUE(loader->getUseOptimizer());
        EXPECT_EQ(loader->getLoadPriority(), 1.0);
        EXPECT_TRUE(loader->getClearForceLocalInclude());
        EXPECT_TRUE(loader->getName().isEmpty());
    }
    // The two names that climb out of the folder are refused.
    EXPECT_EQ(messages.linesWith("lies outside the TerraPage folder").size(), 2u) << messages.text();
}

TEST_F(kyDbManager_txpTest, TileTables)
{
    {
        kyRefPointer<kyNode> root = load("tilemode1");
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        EXPECT_FALSE(archive->hasTileOffsets);
        EXPECT_EQ(archive->tileTableLevelCount, 0u);
        EXPECT_EQ(txpRegions(roi(root)).size(), 0u); // version 2.1 without a table: no tiles yet
    }
    kyRefPointer<kyNode> root = load("absent");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive->hasTileOffsets);
    EXPECT_EQ(archive->tileTableLevelCount, 1u);
    const kyTxpLodInfo& level = archive->levels[0];
    EXPECT_TRUE(level.tileOffsets.get(1, 0).isAbsent());
    EXPECT_TRUE(level.tileOffsets.get(0, 1).isAbsent());
    EXPECT_EQ(level.tileOffsets.get(1, 1).offset, 100u);
    EXPECT_FLOAT_EQ(level.lowestElevation, 1.0f); // over every tile's pair, not the last one's
    EXPECT_FLOAT_EQ(level.highestElevation, 40.0f);
    EXPECT_EQ(txpRegions(roi(root)).size(), 2u);
    EXPECT_FALSE(archive->regionNodes[0].get(1, 0));
    EXPECT_FALSE(archive->regionNodes[0].get(0, 1));
    EXPECT_EQ(archive->tileKeys.size(), 2u);
    const std::string dir = folder("absent");
    EXPECT_TRUE(kyTxpRegistry::findTile(kyString(("cache:0,-1," + dir + "tileFile_0.tpf").c_str())));
    EXPECT_TRUE(kyTxpRegistry::findTile(kyString(("cache:100,-1," + dir + "tileFile_0.tpf").c_str())));
}

// A level's table longer than one run of the reader's: every tile's address
// lands in its grid slot, the elevations span all the level's pairs, and the
// next level reads on from the right place.
TEST_F(kyDbManager_txpTest, LongTileTablesFillEveryTile)
{
    kyRefPointer<kyNode> root = load("bigtable");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->tileTableLevelCount, 2u);
    const kyTxpLodInfo& big = archive->levels[0];
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            EXPECT_EQ(big.tileOffsets.get(x, y).file, static_cast<unsigned int>(x % 3)) << x << " " << y;
            EXPECT_EQ(big.tileOffsets.get(x, y).offset, static_cast<unsigned int>((y * 24 + x) * 100)) << x << " " << y;
        }
    EXPECT_FLOAT_EQ(big.lowestElevation, -5.0f);
    EXPECT_FLOAT_EQ(big.highestElevation, 900.0f);
    const kyTxpLodInfo& after = archive->levels[1];
    EXPECT_EQ(after.tileOffsets.get(1, 0).file, 7u);
    EXPECT_EQ(after.tileOffsets.get(1, 0).offset, 4300u);
    EXPECT_FLOAT_EQ(after.lowestElevation, -1.0f);
    EXPECT_FLOAT_EQ(after.highestElevation, 3.0f);
    EXPECT_EQ(txpRegions(roi(root)).size(), 24u * 20u + 2u);
    const std::string dir = folder("bigtable");
    kyRefPointer<kyTptInfo> last = kyTxpRegistry::findTile(kyString(("cache:47900,-1," + dir + "tileFile_2.tpf").c_str()));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->x, 23u);
    EXPECT_EQ(last->y, 19u);
}

TEST_F(kyDbManager_txpTest, GridsWithoutRowsOrColumnsHaveNoTiles)
{
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> root = load("degenerate");
    ASSERT_TRUE(root);
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    EXPECT_EQ(archive->tileTableLevelCount, 2u);
    EXPECT_EQ(txpRegions(roi(root)).size(), 0u);
    for (const auto& grid : archive->dependencyManagers)
        EXPECT_EQ(grid.sizeX() * 1LL * grid.sizeY(), 0);
    EXPECT_EQ(messages.size(), 0u) << messages.text();
}

// --- Paging tree --------------------------------------------------------------------------

TEST_F(kyDbManager_txpTest, Version20TreeHasEveryTile)
{
    kyRefPointer<kyNode> root = load("v20");
    kyRoi* tree = roi(root);
    ASSERT_TRUE(tree);
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    const std::vector<kyRoiNode*> regions = txpRegions(tree);
    EXPECT_EQ(regions.size(), 21u);
    unsigned int managers = 0;
    for (const auto& grid : archive->dependencyManagers)
        for (int y = 0; y < grid.sizeY(); ++y)
            for (int x = 0; x < grid.sizeX(); ++x)
                managers += grid.get(x, y) ? 1 : 0;
    EXPECT_EQ(managers, 5u);
    unsigned int subscriptions = 0;
    unsigned int withManager = 0;
    for (kyRoiNode* region : regions) {
        subscriptions += region->getLoader()->getSubscribers().getSize();
        withManager += region->getDependacyManager() ? 1 : 0;
        // Each tile's loader reports to the region node of its parent tile.
        if (region->getLoader()->getSubscribers().getSize() == 1) {
            const std::string name = region->getName().getString();
            int x = 0, y = 0, l = 0;
            ASSERT_EQ(std::sscanf(name.c_str(), "%d_%d_%d", &x, &y, &l), 3);
            EXPECT_EQ(region->getLoader()->getSubscribers().getFirst(),
                      static_cast<kyDynamicLoaderInfoInterface*>(archive->regionNodes[l - 1].get(x / 2, y / 2).get()));
        }
    }
    EXPECT_EQ(subscriptions, 20u);
    EXPECT_EQ(withManager, 5u);
    EXPECT_EQ(kyTxpRegistry::findTile(kyString((folder("v20") + "tile_3_2_2.tpt").c_str()))->regionNode,
              archive->regionNodes[2].get(3, 2).get());
    EXPECT_EQ(archive->tileKeys.size(), 21u);
}

/// The loaders a region node is subscribed to, in order.
static std::vector<kyDynamicLoader*> txpSubscribed(kyRoiNode* node)
{
    std::vector<kyDynamicLoader*> loaders;
    for (const kyListNode<kyDynamicLoader>* link = node->getSubscribedLoaders().getFirstNode(); link;
         link = link->m_next)
        loaders.push_back(link->m_item);
    return loaders;
}

TEST_F(kyDbManager_txpTest, ChildLoadersAreSubscribedRowByRow)
{
    // Each parent lists its children's loaders row by row, x fastest, over
    // full grids, an odd width and absent tiles alike.
    for (const char* name : {"v20", "oddchildren"}) {
        SCOPED_TRACE(name);
        kyRefPointer<kyNode> root = load(name);
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        ASSERT_TRUE(archive);
        unsigned int subscribed = 0;
        for (size_t L = 0; L + 1 < archive->regionNodes.size(); ++L) {
            const auto& parents = archive->regionNodes[L];
            const auto& children = archive->regionNodes[L + 1];
            for (int y = 0; y < parents.sizeY(); ++y)
                for (int x = 0; x < parents.sizeX(); ++x) {
                    kyRoiNode* parent = parents.get(x, y).get();
                    ASSERT_TRUE(parent);
                    std::vector<kyDynamicLoader*> expected;
                    for (int cy = 2 * y; cy < 2 * y + 2; ++cy)
                        for (int cx = 2 * x; cx < 2 * x + 2; ++cx)
                            if (kyRoiNode* child = children.get(cx, cy).get())
                                expected.push_back(child->getLoader());
                    EXPECT_EQ(txpSubscribed(parent), expected) << x << ", " << y << " of level " << L;
                    subscribed += static_cast<unsigned int>(expected.size());
                }
        }
        EXPECT_EQ(subscribed, std::string(name) == "v20" ? 20u : 4u + 3u);
    }
}

TEST_F(kyDbManager_txpTest, RegionsKeptByTheUserOutliveTheTree)
{
    // The tree's region nodes, loaders, records, names and subscriptions
    // share chunks; what the user keeps stays whole when the tree goes, and
    // the chunks go back once nothing in them is alive.
    const std::size_t before = kyChunkPool::liveChunks();
    kyRefPointer<kyNode> root = load("v20");
    ASSERT_TRUE(roi(root));
    EXPECT_GT(kyChunkPool::liveChunks(), before);
    kyRefPointer<kyRoiNode> region;
    kyRefPointer<kyDynamicLoader> loader;
    kyRefPointer<kyTptInfo> record;
    {
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        region = archive->regionNodes[1].get(1, 0);
        ASSERT_TRUE(region);
        loader = region->getLoader();
        record = kyTxpRegistry::findTile(loader->getNodeURL());
        ASSERT_TRUE(record);
        EXPECT_EQ(loader->getSubscribers().getSize(), 1u);
        EXPECT_EQ(txpSubscribed(region.get()).size(), 4u);
    }
    const std::string url = folder("v20") + "tile_1_0_1.tpt";
    root = nullptr;
    EXPECT_FALSE(kyTxpRegistry::findTile(kyString(url.c_str())));
    // Its parent went with the tree and left the loader's subscribers; its
    // own children went and left its subscriptions.
    EXPECT_EQ(region->getName(), kyString("1_0_1"));
    EXPECT_EQ(region->getLoader(), loader.get());
    EXPECT_EQ(std::string(loader->getNodeURL().getString()), url);
    EXPECT_EQ(loader->getSubscribers().getSize(), 0u);
    // The loader's URL, whose text lies in the tree's pool, changes as any:
    // in place at the same length, to a buffer at another.
    const kyString& keptURL = loader->getNodeURL();
    const std::string sameLength = folder("v20") + "tile_1_0_2.tpt";
    loader->setNodeURL(kyString(sameLength.c_str()));
    EXPECT_EQ(std::string(keptURL.getString()), sameLength);
    loader->setNodeURL(kyString((url + ".old").c_str()));
    EXPECT_EQ(std::string(keptURL.getString()), url + ".old");
    loader->setNodeURL(kyString(url.c_str()));
    EXPECT_TRUE(txpSubscribed(region.get()).empty());
    EXPECT_EQ(std::string(record->getURLText()), url);
    EXPECT_EQ(record->regionNode, region.get());
    EXPECT_GT(kyChunkPool::liveChunks(), before);
    // Released on another thread.
    std::thread([&] {
        region = nullptr;
        loader = nullptr;
        record = nullptr;
    }).join();
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
}

TEST_F(kyDbManager_txpTest, Version21TreeStartsWithTheTileTable)
{
    kyRefPointer<kyNode> root = load("v21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    const std::vector<kyRoiNode*> regions = txpRegions(roi(root));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(std::string(regions[0]->getLoader()->getNodeURL().getString()),
              "cache:0,-1," + folder("v21") + "tileFile_0.tpf");
    EXPECT_EQ(archive->dependencyManagers.size(), 2u);
    EXPECT_EQ(regions[0]->getDependacyManager(), archive->dependencyManagers[0].get(0, 0).get());
    EXPECT_FALSE(archive->regionNodes[1].get(0, 0));
}

TEST_F(kyDbManager_txpTest, DistancesUrlsAndDatabaseInfo)
{
    kyRefPointer<kyNode> root = load("distances");
    kyRoi* tree = roi(root);
    ASSERT_TRUE(tree);
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    kyRoiNode* top = archive->regionNodes[0].get(0, 0).get();
    ASSERT_TRUE(top);
    const double diagonal = std::sqrt(4000.0 * 4000.0 + 3200.0 * 3200.0);
    EXPECT_DOUBLE_EQ(top->getLoadDistance(), 320.0 + 5000.0 + diagonal);
    EXPECT_DOUBLE_EQ(top->getPurgeDistance(), 480.0 + 5000.0 + diagonal);
    EXPECT_EQ(top->getPosition(), kyVec3_<double>(2100.0, 0.0, -1800.0));
    EXPECT_STREQ(top->getName().getString(), "0_0_0");
    kyDynamicLoader* loader = top->getLoader();
    EXPECT_EQ(std::string(loader->getNodeURL().getString()), folder("distances") + "tile_0_0_0.tpt");
    EXPECT_EQ(loader->getLoadFlags(), kTxpBare | KY_DB_FLAG_NO_PROGRESS);
    EXPECT_EQ(loader->getLoadPriority(), 0.0);
    EXPECT_EQ(archive->regionNodes[2].get(3, 1)->getLoader()->getLoadPriority(), 2.0);
    EXPECT_DOUBLE_EQ(tree->getMinimumCheckDistanceSquared(), 160.0 * 160.0);
    EXPECT_EQ(tree->getPurgeDelayTime(), 5.0);
    const kyRefPointer<kyTptInfo> tile =
        kyTxpRegistry::findTile(kyString((folder("distances") + "tile_1_0_1.tpt").c_str()));
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->centreX, 100.0 + 1.5 * 2000.0);
    EXPECT_EQ(tile->centreY, 200.0 + 0.5 * 1600.0);
    EXPECT_EQ(tile->level, 1u);

    EXPECT_EQ(kyGetNodeDbInfo(root.get(), "DbI-LR").getNumber(), 5000.0);
    EXPECT_EQ(txpText(kyGetNodeDbInfo(root.get(), "DbI-Projection")), "utm");
    EXPECT_EQ(txpText(kyGetNodeDbInfo(root.get(), "DbI-Ellipsoid")), "WGS84");
    EXPECT_EQ(txpText(kyGetNodeDbInfo(root.get(), "DbI-Type")), "txp");
    kyAttribute_CartPos origin;
    ASSERT_TRUE(kyAttribute_CartPos::fromDynamic(kyGetNodeDbInfo(root.get(), "DbI-Database Origin"), origin));
    EXPECT_EQ(origin.x, 12.5); // "12,5"
    EXPECT_EQ(origin.y, 0.0);  // "abc" does not parse
    EXPECT_EQ(origin.z, -3.0);
    kyAttribute_DBSize size;
    ASSERT_TRUE(kyAttribute_DBSize::fromDynamic(kyGetNodeDbInfo(root.get(), "DbI-SZ"), size));
    EXPECT_EQ(size.minX, 100.0);
    EXPECT_EQ(size.minZ, -3400.0);
    EXPECT_EQ(size.maxX, 4100.0);
    EXPECT_EQ(size.maxZ, -200.0);
    kyAttribute_CartPos corner;
    ASSERT_TRUE(kyAttribute_CartPos::fromDynamic(kyGetNodeDbInfo(root.get(), "DbI-Database NEpos"), corner));
    EXPECT_EQ(corner.x, 4100.0);
    EXPECT_EQ(corner.y, 3400.0);
    ASSERT_TRUE(root->getState());
    EXPECT_EQ(root->getState()->getMode(KY_STATE_TEXENV), KY_STATE_ON);
}

TEST_F(kyDbManager_txpTest, ExtentAgreesWithOpenSceneGraph)
{
    // OSG's txp plugin bounds an archive by its extent and elevations (Z up);
    // "DbI-SZ" is the same box in the Y-up frame.
    for (const char* name : {"v20", "v21", "distances", "v20four", "absent"}) {
        SCOPED_TRACE(name);
        osg::ref_ptr<osg::Node> osgRoot = osgDB::readNodeFile(file(name));
        ASSERT_TRUE(osgRoot.valid());
        const osg::BoundingSphere& sphere = osgRoot->getBound();
        kyRefPointer<kyNode> root = load(name);
        ASSERT_TRUE(root);
        kyAttribute_DBSize size;
        ASSERT_TRUE(kyAttribute_DBSize::fromDynamic(kyGetNodeDbInfo(root.get(), "DbI-SZ"), size));
        EXPECT_NEAR(sphere.center().x(), (size.minX + size.maxX) / 2, 1e-3);
        EXPECT_NEAR(sphere.center().y(), -(size.minZ + size.maxZ) / 2, 1e-3);
        EXPECT_NEAR(sphere.center().z(), (size.minY + size.maxY) / 2, 1e-3);
        const double dx = size.maxX - size.minX, dy = size.maxY - size.minY, dz = size.maxZ - size.minZ;
        EXPECT_NEAR(sphere.radius(), std::sqrt(dx * dx + dy * dy + dz * dz) / 2, 1e-2);
    }
}

TEST_F(kyDbManager_txpTest, FlagsTurnNamesAndTypeOff)
{
    kyRefPointer<kyNode> root = load("distances", kTxpBare | (1ull << 33) | KY_DB_FLAG_NO_DB_INFO);
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    EXPECT_TRUE(archive->regionNodes[0].get(0, 0)->getName().isEmpty());
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Type"));
    EXPECT_TRUE(kyHasNodeDbInfo(root.get(), "DbI-SZ"));
}

TEST_F(kyDbManager_txpTest, NoSideFileNoSideValues)
{
    kyRefPointer<kyNode> root = load("v20");
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Database Origin"));
    EXPECT_FALSE(kyHasNodeDbInfo(root.get(), "DbI-Projection"));
}

// --- Dependency managers and cleaner ------------------------------------------------------

TEST_F(kyDbManager_txpTest, DependencyMasks)
{
    kyRefPointer<kyTxpDepManager> alone(new kyTxpDepManager());
    alone->setDependancy(1);
    EXPECT_EQ(alone->getDependancyMask(), 16u);
    kyRefPointer<kyTxpDepManager> centre(new kyTxpDepManager());
    kyRefPointer<kyTxpDepManager> east(new kyTxpDepManager());
    centre->neighbourX1 = east.get();
    east->setDependancy(1);
    east->propagate(32, 0xFFFFFF00u, true); // a second pass: count 2
    EXPECT_EQ(east->getCount(), 2);
    EXPECT_EQ(centre->getDependancyMask(), 2u);
    alone->setDependancy(0);
    EXPECT_EQ(alone->getDependancyMask(), 0u);
}

TEST_F(kyDbManager_txpTest, MarkingReachesEdgesAndUndoes)
{
    kyRefPointer<kyNode> root = load("v20four");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_EQ(archive->dependencyManagers.size(), 3u);
    auto manager = [&](unsigned int level, int x, int y) {
        return static_cast<kyTxpDepManager*>(archive->dependencyManagers[level].get(x, y).get());
    };
    auto marked = [&]() {
        std::vector<std::string> names;
        for (unsigned int L = 0; L < 3; ++L)
            for (int y = 0; y < archive->dependencyManagers[L].sizeY(); ++y)
                for (int x = 0; x < archive->dependencyManagers[L].sizeX(); ++x)
                    if (int count = manager(L, x, y)->getCount())
                        names.push_back(std::to_string(L) + ":" + std::to_string(x) + "," + std::to_string(y) +
                                        "=" + std::to_string(count));
        return names;
    };
    struct Case {
        unsigned int level;
        int x, y;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The corner tile: its children, the finer tiles across its x+1 and y+1 edges.
        {1, 0, 0, {"1:0,0=1", "2:0,0=1", "2:1,0=1", "2:2,0=1", "2:0,1=1", "2:1,1=1", "2:2,1=1", "2:0,2=1",
                   "2:1,2=1"}},
        // The east tile of level 1: its west edge and its north edge.
        {1, 1, 0, {"1:1,0=1", "2:1,0=1", "2:2,0=1", "2:3,0=1", "2:1,1=1", "2:2,1=1", "2:3,1=1", "2:2,2=1",
                   "2:3,2=1"}},
        // The top tile: itself and its four children only.
        {0, 0, 0, {"0:0,0=1", "1:0,0=1", "1:1,0=1", "1:0,1=1", "1:1,1=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + ":" + std::to_string(c.x) + "," + std::to_string(c.y));
        manager(c.level, c.x, c.y)->setDependancy(1);
        EXPECT_EQ(marked(), c.expected);
        EXPECT_EQ(manager(c.level, c.x, c.y)->getDependancyMask() & 16u, 16u);
        manager(c.level, c.x, c.y)->setDependancy(0);
        EXPECT_TRUE(marked().empty());
    }
    // A neighbour's mark shows in the mask: 2:2,0 is east of 2:1,0.
    manager(2, 2, 0)->setDependancy(1);
    EXPECT_EQ(manager(2, 1, 0)->getDependancyMask(), 2u);
    EXPECT_EQ(manager(2, 2, 1)->getDependancyMask(), 4u);
    manager(2, 2, 0)->setDependancy(0);
}

TEST_F(kyDbManager_txpTest, CleanerForgetsOnlyItsOwnArchive)
{
    const std::string outer = folder("nest");
    const std::string inner = folder("nest/inner");
    // The inner archive's tile URLs contain the outer directory's text.
    kyRefPointer<kyNode> innerRoot = load("nest/inner");
    kyRefPointer<kyNode> outerRoot = load("nest");
    ASSERT_TRUE(innerRoot && outerRoot);
    const kyString outerTile(("cache:0,-1," + outer + "tileFile_0.tpf").c_str());
    const kyString innerTile(("cache:0,-1," + inner + "tileFile_0.tpf").c_str());
    EXPECT_TRUE(kyTxpRegistry::findTile(outerTile));
    EXPECT_TRUE(kyTxpRegistry::findTile(innerTile));
    kyNode* before = outerRoot.get();
    outerRoot = nullptr;
    EXPECT_FALSE(kyTxpRegistry::findArchive(kyString(outer.c_str())));
    EXPECT_FALSE(kyTxpRegistry::findTile(outerTile));
    EXPECT_TRUE(kyTxpRegistry::findArchive(kyString(inner.c_str())));
    EXPECT_TRUE(kyTxpRegistry::findTile(innerTile));
    EXPECT_TRUE(kyTxpRegistry::findTile(kyString(("cache:300,-1," + inner + "tileFile_1.tpf").c_str())));
    // The directory loads again.
    outerRoot = load("nest");
    ASSERT_TRUE(outerRoot);
    EXPECT_TRUE(kyTxpRegistry::findTile(outerTile));
    (void)before;
    innerRoot = nullptr;
    EXPECT_FALSE(kyTxpRegistry::findTile(innerTile));
    EXPECT_TRUE(kyTxpRegistry::findTile(outerTile));
}

TEST_F(kyDbManager_txpTest, ForgettingAnArchivesTilesRemovesTheEntriesOfItsRecords)
{
    kyRefPointer<kyTxpInfo> a(new kyTxpInfo());
    kyRefPointer<kyTxpInfo> b(new kyTxpInfo());
    const kyString shared("registry-test:/shared.tpt");
    const kyString onlyA("registry-test:/a.tpt");
    const kyString onlyB("registry-test:/b.tpt");
    kyRefPointer<kyTptInfo> recordA(new kyTptInfo());
    kyRefPointer<kyTptInfo> sharedA(new kyTptInfo());
    kyRefPointer<kyTptInfo> recordB(new kyTptInfo());
    kyRefPointer<kyTptInfo> sharedB(new kyTptInfo());
    {
        kyBodyGuard guard(kyTxpRegistry::tileLock());
        kyTxpRegistry::registerTile(a.get(), onlyA, recordA.get());
        kyTxpRegistry::registerTile(a.get(), shared, sharedA.get());
        kyTxpRegistry::registerTile(b.get(), onlyB, recordB.get());
        // B's record replaces A's under the shared URL, which only A lists.
        kyTxpRegistry::registerTile(b.get(), shared, sharedB.get());
    }
    EXPECT_EQ(a->tileKeys.size(), 2u);
    EXPECT_EQ(b->tileKeys.size(), 1u);
    {
        kyBodyGuard guard(kyTxpRegistry::tileLock());
        kyTxpRegistry::forgetTiles(a.get());
    }
    EXPECT_TRUE(a->tileKeys.empty());
    EXPECT_FALSE(kyTxpRegistry::findTile(onlyA));
    EXPECT_EQ(kyTxpRegistry::findTile(shared).get(), sharedB.get());
    EXPECT_EQ(kyTxpRegistry::findTile(onlyB).get(), recordB.get());
    {
        kyBodyGuard guard(kyTxpRegistry::tileLock());
        kyTxpRegistry::forgetTiles(b.get());
    }
    EXPECT_FALSE(kyTxpRegistry::findTile(shared));
    EXPECT_FALSE(kyTxpRegistry::findTile(onlyB));
}

// Every tile of a tree is in the registry under its loader's URL, its record
// naming its region node: URLs of tile files ("v21", a constant tail after
// the offset) and of tile names ("v20", the level's tail), whose hashes the
// build works out from the tail's words and the text before them.
TEST_F(kyDbManager_txpTest, EveryTileIsFoundUnderItsLoadersURL)
{
    for (const char* name : {"v20", "v21"}) {
        SCOPED_TRACE(name);
        kyRefPointer<kyNode> root = load(name);
        ASSERT_TRUE(roi(root));
        const std::vector<kyRoiNode*> regions = txpRegions(roi(root));
        ASSERT_FALSE(regions.empty());
        for (kyRoiNode* region : regions) {
            const kyString url = region->getLoader()->getNodeURL();
            kyRefPointer<kyTptInfo> record = kyTxpRegistry::findTile(url);
            ASSERT_TRUE(record) << url.getString();
            EXPECT_EQ(record->regionNode, region) << url.getString();
            // Only the registry and this test hold the record.
            EXPECT_EQ(record->getRef(), 2u);
        }
        EXPECT_EQ(archiveOf(root)->tileKeys.size(), regions.size());
    }
}

// A record a tile reader still holds when its tree goes outlives the
// registry's release of the others: the registry lets go of it alone, and it
// keeps its URL (in its own block) and placement until the reader drops it.
TEST_F(kyDbManager_txpTest, AHeldRecordOutlivesItsTreesRelease)
{
    kyRefPointer<kyNode> root = load("v20");
    ASSERT_TRUE(roi(root));
    const std::vector<kyRoiNode*> regions = txpRegions(roi(root));
    ASSERT_GE(regions.size(), 2u);
    const kyRoiNode* region = regions.back();
    const kyString url = region->getLoader()->getNodeURL();
    kyRefPointer<kyTptInfo> held = kyTxpRegistry::findTile(url);
    ASSERT_TRUE(held);
    const unsigned int x = held->x;
    const unsigned int y = held->y;
    const unsigned int level = held->level;
    root = nullptr;
    EXPECT_FALSE(kyTxpRegistry::findTile(url));
    EXPECT_EQ(held->getRef(), 1u);
    EXPECT_EQ(std::string(held->getURLText(), held->getURLLength()), std::string(url.getString()));
    EXPECT_EQ(held->x, x);
    EXPECT_EQ(held->y, y);
    EXPECT_EQ(held->level, level);
    held = nullptr;
    // The directory loads again with every tile under its URL.
    root = load("v20");
    ASSERT_TRUE(roi(root));
    EXPECT_TRUE(kyTxpRegistry::findTile(url));
}

// The registry's URL hash worked out in two parts, a tail's whole words first
// and then the text before them, is the hash of the whole text, for every
// split of texts of each length remainder; and URLs that differ in one digit
// or only in length hash apart.
TEST(kyTxpTileTableTest, UrlHashOfATailAndTheTextBeforeItIsTheWholeTextsHash)
{
    const std::string base = "cache:1234567,-1,/a/rather/long/archive/folder/tileFile_12.tpf";
    for (size_t length = 0; length <= base.size(); ++length) {
        const std::string text = base.substr(base.size() - length);
        const unsigned short n = static_cast<unsigned short>(length);
        const std::uint64_t whole = kyTxpUrlHash::of(text.data(), n);
        for (size_t tail = 0; tail <= length; ++tail) {
            const size_t words = tail / 8;
            const std::uint64_t afterTail = kyTxpUrlHash::words(kyTxpUrlHash::START, text.data() + length, words);
            const char* rest = text.data() + length - 8 * words;
            EXPECT_EQ(kyTxpUrlHash::finish(kyTxpUrlHash::words(afterTail, rest, (length - 8 * words) / 8),
                                           text.data(), n),
                      whole)
                << length << " bytes, tail " << tail;
        }
    }
    std::set<std::uint64_t> hashes;
    std::set<std::uint64_t> slots;
    for (int i = 0; i < 2048; ++i) {
        const std::string url = "cache:" + std::to_string(100 * i) + ",-1,/d/tileFile_3.tpf";
        const std::uint64_t hash = kyTxpUrlHash::of(url.data(), static_cast<unsigned short>(url.size()));
        hashes.insert(hash);
        slots.insert(hash & 4095);
    }
    EXPECT_EQ(hashes.size(), 2048u);
    // About 4096 * (1 - e^-0.5) = 1612 of 4096 slots for well-spread hashes.
    EXPECT_GT(slots.size(), 1500u);
    const char zeros[16] = {};
    for (unsigned short a = 0; a < 16; ++a)
        for (unsigned short b = 0; b < a; ++b)
            EXPECT_NE(kyTxpUrlHash::of(zeros, a), kyTxpUrlHash::of(zeros, b)) << a << " and " << b << " zero bytes";
}

// The tile table against a std::map of the same entries: entries made by
// both kinds of record (URL in the record's block, URL copied), growth from
// an empty table, removal of every third entry (probe runs closing up behind
// it, over the end of the slots too), a replacement and a record entered
// under a second URL, which moves it. Every URL is found exactly where the
// map says, and each record's references come back to the test's own.
TEST(kyTxpTileTableTest, EntriesStayFoundThroughGrowthRemovalAndReplacement)
{
    kyTxpTileTable table;
    std::map<std::string, kyRefPointer<kyTptInfo>> expected;
    std::vector<kyRefPointer<kyTptInfo>> records;
    for (int i = 0; i < 700; ++i) {
        const std::string url = "cache:" + std::to_string(100 * i) + ",-1,/registry/tileFile_" + std::to_string(i % 6) + ".tpf";
        kyRefPointer<kyTptInfo> record(i % 2 ? kyTptInfo::create(url.data(), static_cast<unsigned short>(url.size()))
                                             : new kyTptInfo());
        if (i % 2)
            EXPECT_TRUE(table.enterNew(record->getURLText(), record->getURLLength(), record.get()));
        else
            EXPECT_TRUE(table.enterNew(kyString(url.c_str()), record.get()));
        EXPECT_EQ(std::string(record->getURLText(), record->getURLLength()), url);
        expected[url] = record;
        records.push_back(record);
    }
    // A URL already there is not entered again.
    kyRefPointer<kyTptInfo> spare(new kyTptInfo());
    EXPECT_FALSE(table.enterNew(kyString(expected.begin()->first.c_str()), spare.get()));
    EXPECT_EQ(table.getSize(), 700u);

    int n = 0;
    for (auto it = expected.begin(); it != expected.end();) {
        if (n++ % 3 == 0) {
            EXPECT_TRUE(table.remove(kyString(it->first.c_str()), it->second.get()));
            EXPECT_FALSE(table.remove(kyString(it->first.c_str())));
            it = expected.erase(it);
        } else {
            ++it;
        }
    }
    // Replacing, then moving the replaced-in record to a URL of its own.
    const std::string replaced = expected.begin()->first;
    table.replace(kyString(replaced.c_str()), spare.get());
    expected[replaced] = spare;
    EXPECT_TRUE(table.enterNew(kyString("registry:/moved.tpt"), spare.get()));
    expected.erase(replaced);
    expected["registry:/moved.tpt"] = spare;
    EXPECT_EQ(table.find(kyString(replaced.c_str())), nullptr);
    // A URL that is taken leaves an entered record where it is; replacing
    // there moves it.
    const std::string taken = std::next(expected.begin())->first;
    EXPECT_FALSE(table.enterNew(kyString(taken.c_str()), spare.get()));
    EXPECT_EQ(table.find(kyString("registry:/moved.tpt")), spare.get());
    table.replace(kyString(taken.c_str()), spare.get());
    EXPECT_EQ(table.find(kyString("registry:/moved.tpt")), nullptr);
    expected.erase("registry:/moved.tpt");
    expected[taken] = spare;

    EXPECT_EQ(table.getSize(), expected.size());
    for (const auto& [url, record] : expected)
        EXPECT_EQ(table.find(kyString(url.c_str())), record.get()) << url;
    unsigned int visited = 0;
    table.forEach([&](const kyTptInfo* record) {
        ++visited;
        EXPECT_EQ(expected.at(std::string(record->getURLText(), record->getURLLength())).get(), record);
    });
    EXPECT_EQ(visited, expected.size());

    EXPECT_EQ(table.removeIf([](const kyTptInfo* record) { return record->getURLLength() % 2 == 0; }),
              static_cast<unsigned int>(std::count_if(expected.begin(), expected.end(),
                                                      [](const auto& e) { return e.first.size() % 2 == 0; })));
    for (const auto& [url, record] : expected)
        EXPECT_EQ(table.find(kyString(url.c_str())), url.size() % 2 == 0 ? nullptr : record.get()) << url;
    table.clear();
    expected.clear();
    EXPECT_EQ(table.getSize(), 0u);
    EXPECT_EQ(table.find(kyString(replaced.c_str())), nullptr);
    for (const kyRefPointer<kyTptInfo>& record : records)
        EXPECT_EQ(record->getRef(), 1u);
    EXPECT_EQ(spare->getRef(), 1u);

    // The cleared table (its slots kept) takes entries again: every other
    // record comes back, the rest stay gone.
    for (size_t i = 0; i < records.size(); i += 2) {
        const kyString url(records[i]->getURLText(), records[i]->getURLLength());
        EXPECT_TRUE(table.enterNew(url, records[i].get()));
    }
    EXPECT_EQ(table.getSize(), records.size() / 2);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(table.find(kyString(records[i]->getURLText(), records[i]->getURLLength())),
                  i % 2 == 0 ? records[i].get() : nullptr)
            << i;
    table.clear();
    for (const kyRefPointer<kyTptInfo>& record : records)
        EXPECT_EQ(record->getRef(), 1u);
}

// Removing one archive's entries in one pass: the table holds three
// archives' records interleaved in its probe runs (most held by the table
// alone, some also by the test, some read once so that they hold memory).
// The other archives' entries stay found, the removed ones are gone, the
// records the test holds outlive their entries with their placement, and a
// table emptied this way takes entries again.
TEST(kyTxpTileTableTest, RemovingAnArchivesRecordsKeepsTheOthersFound)
{
    kyRefPointer<kyTxpInfo> archives[3] = {new kyTxpInfo(), new kyTxpInfo(), new kyTxpInfo()};
    kyTxpTileTable table;
    std::map<std::string, std::pair<int, const kyTptInfo*>> expected;
    std::vector<kyRefPointer<kyTptInfo>> held;
    for (int i = 0; i < 1500; ++i) {
        const std::string url = "cache:" + std::to_string(37 * i) + ",-1,/made/tileFile_" + std::to_string(i % 5) + ".tpf";
        const int owner = i % 7 == 0 ? 2 : i % 3 == 0 ? 1 : 0;
        kyTptInfo* record = kyTptInfo::create(
            url.data(), static_cast<unsigned short>(url.size()),
            kyTptInfo::Placement{static_cast<unsigned int>(i), 2u, 3u, 4.0, 5.0, 6.0, 7.0, nullptr,
                                 archives[owner].get()});
        if (i % 11 == 0)
            held.push_back(record);
        if (i % 13 == 0) {
            // Read once: its read's lists emptied but holding memory.
            record->stateCache.assign(4, kyRefPointer<kyState>());
            record->stateCache.clear();
        }
        ASSERT_TRUE(table.enterNew(record->getURLText(), record->getURLLength(), record));
        expected[url] = {owner, record};
    }
    auto check = [&](const std::vector<int>& removed) {
        unsigned int left = 0;
        for (const auto& [url, entry] : expected) {
            const bool gone = std::find(removed.begin(), removed.end(), entry.first) != removed.end();
            EXPECT_EQ(table.find(kyString(url.c_str())), gone ? nullptr : entry.second) << url;
            left += gone ? 0u : 1u;
        }
        EXPECT_EQ(table.getSize(), left);
    };
    auto made = [&](int owner) {
        return static_cast<unsigned int>(
            std::count_if(expected.begin(), expected.end(), [&](const auto& e) { return e.second.first == owner; }));
    };
    EXPECT_EQ(table.removeMadeBy(archives[1].get()), made(1));
    check({1});
    EXPECT_EQ(table.removeMadeBy(archives[1].get()), 0u);
    EXPECT_EQ(table.removeMadeBy(archives[0].get()), made(0));
    check({0, 1});
    EXPECT_EQ(table.removeMadeBy(archives[2].get()), made(2));
    check({0, 1, 2});
    for (const kyRefPointer<kyTptInfo>& record : held) {
        EXPECT_EQ(record->getRef(), 1u);
        EXPECT_EQ(record->y, 2u);
        EXPECT_EQ(record->tileSizeY, 7.0);
        EXPECT_EQ(std::string(record->getURLText(), record->getURLLength()).rfind("cache:", 0), 0u);
    }
    // The emptied table takes the held records again.
    for (const kyRefPointer<kyTptInfo>& record : held)
        EXPECT_TRUE(table.enterNew(record->getURLText(), record->getURLLength(), record.get()));
    EXPECT_EQ(table.getSize(), held.size());
    for (const kyRefPointer<kyTptInfo>& record : held)
        EXPECT_EQ(table.find(kyString(record->getURLText(), record->getURLLength())), record.get());
    table.clear();
}

TEST_F(kyDbManager_txpTest, ArchivesFromSeveralThreads)
{
    const char* names[] = {"v20", "v21", "distances", "absent"};
    std::vector<std::thread> threads;
    for (const char* name : names)
        threads.emplace_back([name]() {
            for (int round = 0; round < 20; ++round) {
                kyRefPointer<kyNode> root = load(name);
                ASSERT_TRUE(root);
                ASSERT_TRUE(kyTxpRegistry::findArchive(root->getName()));
                for (const char* other : {"v20", "distances"})
                    kyTxpRegistry::findTile(kyString((folder(other) + "tile_0_0_0.tpt").c_str()));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const char* name : names)
        EXPECT_FALSE(kyTxpRegistry::findArchive(kyString(folder(name).c_str())));
}

TEST_F(kyDbManager_txpTest, SubscriptionsOfABuiltTreeHoldUnderUseFromSeveralThreads)
{
    // A tree's child subscriptions are made before the tree is published;
    // once threads share it (loading the same archive again, subscribing to
    // its loaders and leaving them), every loader still reports to its
    // parent tile's region node first. The tree is held meanwhile and goes
    // on another thread.
    struct Subscriber : kyDynamicLoaderInfoInterface {
        void onDynamicLoadState(kyDynamicLoadingState, kyDynamicLoader*, kyNode*) override {}
    };
    kyRefPointer<kyNode> held;
    std::thread([&held] { held = load("v20"); }).join();
    ASSERT_TRUE(roi(held));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, &held]() {
            Subscriber mine;
            for (int round = 0; round < 20; ++round) {
                kyRefPointer<kyNode> root = load("v20");
                kyRefPointer<kyTxpInfo> archive = archiveOf(root);
                if (!archive || root.get() != held.get()) {
                    ++wrong;
                    return;
                }
                // Each child tile's loader and its parent's region node (the
                // held tree keeps them).
                std::vector<std::pair<kyDynamicLoader*, kyRoiNode*>> pairs;
                {
                    kyBodyGuard guard(kyTxpRegistry::tileLock());
                    for (size_t L = 1; L < archive->regionNodes.size(); ++L) {
                        const auto& grid = archive->regionNodes[L];
                        for (int y = 0; y < grid.sizeY(); ++y)
                            for (int x = 0; x < grid.sizeX(); ++x)
                                if (kyRoiNode* child = grid.get(x, y).get())
                                    pairs.emplace_back(child->getLoader(),
                                                       archive->regionNodes[L - 1].get(x / 2, y / 2).get());
                    }
                }
                for (const auto& [loader, parent] : pairs) {
                    loader->addSubscriber(&mine);
                    loader->lockSubscriptions();
                    const kyList<kyDynamicLoaderInfoInterface>& subscribers = loader->getSubscribers();
                    if (subscribers.getFirst() != static_cast<kyDynamicLoaderInfoInterface*>(parent) ||
                        !subscribers.contains(&mine))
                        ++wrong;
                    loader->unLockSubscriptions();
                }
                for (const auto& pair : pairs)
                    pair.first->removeSubscriber(&mine);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    std::thread([&held] { held = nullptr; }).join();
    EXPECT_FALSE(kyTxpRegistry::findArchive(kyString(folder("v20").c_str())));
}

// A tree's release ends the child subscriptions of the nodes nothing else
// reaches without the loaders' mutexes, and leaves the others to the nodes'
// and loaders' own release: whatever outlives the tree, a held loader or
// node, a subscriber from outside or a loader from outside that a tree node
// follows, is subscribed to nothing of the tree and lists none of it.
TEST_F(kyDbManager_txpTest, ReleasingATreeEndsItsSubscriptionsWithWhatOutlivesIt)
{
    struct Subscriber : kyDynamicLoaderInfoInterface {
        void onDynamicLoadState(kyDynamicLoadingState, kyDynamicLoader*, kyNode*) override {}
    };
    enum Kept { NOTHING, CHILD_LOADER, CHILD_NODE, OUTSIDE_SUBSCRIBER, OUTSIDE_LOADER };
    for (Kept kept : {NOTHING, CHILD_LOADER, CHILD_NODE, OUTSIDE_SUBSCRIBER, OUTSIDE_LOADER}) {
        SCOPED_TRACE(static_cast<int>(kept));
        Subscriber outsideSubscriber;
        kyRefPointer<kyDynamicLoader> outsideLoader(new kyDynamicLoader());
        kyRefPointer<kyDynamicLoader> childLoader;
        kyRefPointer<kyRoiNode> childNode;
        kyRefPointer<kyNode> root = load("v20");
        ASSERT_TRUE(roi(root));
        {
            kyRefPointer<kyTxpInfo> archive = archiveOf(root);
            ASSERT_TRUE(archive);
            ASSERT_EQ(archive->regionNodes.size(), 3u);
            // Tile (1, 0) of level 1, its parent the top tile, its children on level 2.
            kyRoiNode* node = archive->regionNodes[1].get(1, 0).get();
            ASSERT_TRUE(node && node->getLoader());
            ASSERT_EQ(node->getSubscribedLoaders().getSize(), 4u);
            if (kept == CHILD_LOADER)
                childLoader = node->getLoader();
            if (kept == CHILD_NODE)
                childNode = node;
            if (kept == OUTSIDE_SUBSCRIBER)
                node->getLoader()->addSubscriber(&outsideSubscriber);
            if (kept == OUTSIDE_LOADER)
                outsideLoader->addSubscriber(node);
        }
        root = nullptr;
        EXPECT_FALSE(kyTxpRegistry::findArchive(kyString(folder("v20").c_str())));
        EXPECT_TRUE(outsideSubscriber.getSubscribedLoaders().isEmpty());
        EXPECT_TRUE(outsideLoader->getSubscribers().isEmpty());
        if (childLoader)
            EXPECT_TRUE(childLoader->getSubscribers().isEmpty());
        if (childNode) {
            EXPECT_TRUE(childNode->getSubscribedLoaders().isEmpty());
            EXPECT_TRUE(childNode->getLoader()->getSubscribers().isEmpty());
        }
    }
}

TEST_F(kyDbManager_txpTest, RegionsAddedToABuiltTreeWhileOthersReadItsIndex)
{
    // The tree's regions enter its index without the ROI's mutex while it is
    // built; once it is answered, regions added under the edit hold enter it
    // under the mutex while another thread reads the index.
    kyRefPointer<kyNode> root = load("v20");
    kyRoi* tree = roi(root);
    ASSERT_TRUE(tree);
    std::atomic<bool> adding{true};
    std::atomic<int> wrong{0};
    std::thread reader([&]() {
        while (adding) {
            const unsigned int inactive = tree->getNumberOfInactiveRoiNodes();
            if (inactive < 21 || inactive > 21 + 50 || !tree->getClosestRoiNode(kyVec3_<double>(0.0, 0.0, 0.0)))
                ++wrong;
        }
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < 2; ++t)
        adders.emplace_back([tree, t]() {
            for (int i = 0; i < 25; ++i) {
                kyNodeLock::waitLockEdit();
                tree->addRoiNode(kyVec3_<double>(100.0 * t, 0.0, -10.0 * i), 50.0, 60.0, kyString(), 0);
                kyNodeLock::unLock();
            }
        });
    for (std::thread& thread : adders)
        thread.join();
    adding = false;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(txpRegions(tree).size(), 21u + 50u);
}

// --- Paging with loader threads ----------------------------------------------------------

/// A tile's stand-in content: notes the force-LOD mask its region node
/// published while it was traversed.
class TxpMaskProbe : public kyGroup
{
public:
    explicit TxpMaskProbe(const kyString& name) : kyGroup(name) {}
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override
    {
        mask.store(static_cast<int>(context->getForceLodMask()));
        kyGroup::preTraverseAction(action, context);
    }
    std::atomic<int> mask{-1};
};

/// The tile format while tiles have no reader of their own here: notes each
/// requested tile (name, folder, flags) and answers a mask probe. Loads of
/// the tile named "held" wait until release().
class TxpTileRecorder : public kyDbManager
{
public:
    kyNode* loadDB(kySerializeAdapter* adapter) override
    {
        const std::string name = adapter->getName().getString();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_requests[name] = {std::string(adapter->getDefaultPath().getString()), adapter->getAdapterFlags()};
            m_wake.wait(lock, [&] { return name != held || m_released; });
        }
        TxpMaskProbe* probe = new TxpMaskProbe(kyString(name.c_str()));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_probes[name] = probe;
        return probe;
    }
    kyString getExtensions() const override { return kyString("tpt"); }
    unsigned int getVersion(const kyString&) const override { return 1; }

    void release()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }
    std::map<std::string, std::pair<std::string, unsigned long long>> requests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    /// The mask the probe of tile name saw last (-1 before a traversal, -2 without a probe).
    int mask(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_probes.find(name);
        return found == m_probes.end() ? -2 : found->second->mask.load();
    }

    std::string held;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::map<std::string, std::pair<std::string, unsigned long long>> m_requests;
    /// Held by the loaders they were attached to.
    std::map<std::string, TxpMaskProbe*> m_probes;
};

TEST_F(kyDbManager_txpTest, LoaderThreadsPageTilesAndRegionsPublishMasks)
{
    kyRefPointer<TxpTileRecorder> tiles(new TxpTileRecorder());
    tiles->held = "tile_0_0_2.tpt";
    kyDbManager::registerManager(tiles.get());
    struct Unregister {
        TxpTileRecorder* manager;
        ~Unregister()
        {
            manager->release();
            kyDbManager::unregisterManager(manager);
        }
    } unregister{tiles.get()};
    kyRoiTest::LoaderThreads threads;

    // The archive in a folder of its own, beside empty tile files (the
    // registry opens a tile before the tile format reads it).
    kyTempDirectory work;
    const std::string directory = work.path() + "/";
    std::filesystem::copy_file(file("v20"), directory + "archive.txp");
    for (int l = 0; l < 3; ++l)
        for (int x = 0; x < (1 << l); ++x)
            for (int y = 0; y < (1 << l); ++y)
                std::ofstream(directory + "tile_" + std::to_string(x) + "_" + std::to_string(y) + "_" +
                              std::to_string(l) + ".tpt");
    const unsigned long long flags = kTxpBare | (1ull << 20);
    kyRefPointer<kyNode> root(kyDbManager::loadDB(kyString((directory + "archive.txp").c_str()), kyString(), flags, 0,
                                                  kyString()));
    kyRoi* tree = roi(root);
    ASSERT_TRUE(tree);
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    const std::vector<kyRoiNode*> regions = txpRegions(tree);
    // The held tile has a loader thread of its own; every other tile the other.
    for (kyRoiNode* region : regions)
        ASSERT_TRUE(region->getLoader()->useSpecificManager(region->getName() == "0_0_2" ? 1 : 0));

    // The eye over the centre of the finest tile (0, 0): Y up, the database's y is -z.
    const kyVec3_<double> eye(500.0, 0.0, -500.0);
    std::set<std::string> expected;
    for (kyRoiNode* region : regions) {
        const kyVec3_<double>& at = region->getPosition();
        const double dx = at.x - eye.x, dz = at.z - eye.z;
        if (std::sqrt(dx * dx + dz * dz) < region->getLoadDistance()) {
            int x = 0, y = 0, l = 0;
            std::sscanf(region->getName().getString(), "%d_%d_%d", &x, &y, &l);
            expected.insert("tile_" + std::to_string(x) + "_" + std::to_string(y) + "_" + std::to_string(l) + ".tpt");
        }
    }
    ASSERT_EQ(expected.size(), 1u + 4u + 11u);

    kyRefPointer<kyContext> context(new kyContext);
    kyRoiTest::Walk walk;
    auto traverse = [&](double time) {
        kyRoiTest::place(context.get(), eye, time);
        kyNodeLock::waitLockRender();
        walk.traverse(tree, context.get());
        kyNodeLock::unLock();
    };
    traverse(1.0);
    // Every tile in range is requested with its URL and the archive's flags plus bit 3.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return tiles->requests().size() == expected.size(); }));
    for (const auto& [name, request] : tiles->requests()) {
        EXPECT_TRUE(expected.count(name)) << name;
        EXPECT_EQ(request.first, directory);
        EXPECT_EQ(request.second & flags, flags) << name;
    }
    // Everything but the held tile arrives.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        for (const std::string& name : expected)
            if (name != tiles->held && tiles->mask(name) == -2)
                return false;
        return true;
    }));
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        for (kyRoiNode* region : regions)
            if (region->getName() != "0_0_2" && region->getLoader()->isInLoadProgress())
                return false;
        return true;
    }));
    traverse(2.0);
    // While a child of tile 1:(0,0) loads, that tile counts: 16 on itself,
    // its east neighbour sees x-1 (1), its north neighbour y-1 (4).
    EXPECT_EQ(tiles->mask("tile_0_0_1.tpt"), 16);
    EXPECT_EQ(tiles->mask("tile_1_0_1.tpt"), 1);
    EXPECT_EQ(tiles->mask("tile_0_1_1.tpt"), 4);
    EXPECT_EQ(tiles->mask("tile_1_1_1.tpt"), 0);
    EXPECT_EQ(tiles->mask("tile_0_0_0.tpt"), 0);

    tiles->release();
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        kyNodeLock::waitLockRender();
        const bool loaded = archive->regionNodes[2].get(0, 0)->getLoader()->isLoaded();
        kyNodeLock::unLock();
        return loaded;
    }));
    traverse(3.0);
    EXPECT_EQ(tiles->mask("tile_0_0_1.tpt"), 0);
    EXPECT_EQ(tiles->mask("tile_1_0_1.tpt"), 0);
    EXPECT_EQ(tiles->mask("tile_0_0_2.tpt"), 0);
    for (const auto& grid : archive->dependencyManagers)
        for (int y = 0; y < grid.sizeY(); ++y)
            for (int x = 0; x < grid.sizeX(); ++x)
                EXPECT_EQ(static_cast<kyTxpDepManager*>(grid.get(x, y).get())->getCount(), 0);
    root = nullptr;
}

/// The test archives as seeds of kyDbTxpFuzz.
TEST_F(kyDbManager_txpTest, FuzzSeeds)
{
    const std::string seeds = kyTestSupport::fuzzSeedFolder();
    if (seeds.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::map<std::string, std::vector<unsigned char>> files;
    for (const char* name : {"v20", "v21", "distances", "materialparts", "shortmaterials", "textures601", "models",
                             "absent", "unknown", "ranges", "pushpop", "v20four"}) {
        std::ifstream in(file(name), std::ios::binary);
        files[std::string("txp-") + name] =
            std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    kyTestSupport::writeFuzzSeeds(seeds, files);
}

} // namespace
