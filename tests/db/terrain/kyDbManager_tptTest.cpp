#include "kyFileTestSupport.h"
#include "kyTestSupport.h"
#include "roi/kyRoiTestSupport.h"

#include "kyAttach.h"
#include "kyAttribute_DBSize.h"
#include "kyBodyGuard.h"
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDbManager_tpt.h"
#include "kyDbManager_txp.h"
#include "kyDbManager_txp_reader.h"
#include "kyDynamicLoader.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeCustom.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyLod.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyNodeDbInfo.h"
#include "kyRGBA.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTransform.h"
#include "kyTxpArchive.h"
#include "kyTxpOsgTiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr unsigned long long kTptBare = KY_DB_FLAG_NO_PROGRESS;

/// The tile archives of txpArchives.py and the txp and tpt managers.
class kyDbManager_tptTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_archives = new kyDbManager_txp();
        s_archives->ref();
        kyDbManager::registerManager(s_archives);
        s_tiles = new kyDbManager_tpt();
        s_tiles->ref();
        kyDbManager::registerManager(s_tiles);
    }
    static void TearDownTestSuite()
    {
        kyDbManager::unregisterManager(s_tiles);
        s_tiles->unref();
        kyDbManager::unregisterManager(s_archives);
        s_archives->unref();
    }

    static std::string folder(const std::string& name) { return std::string(KY_TXP_ARCHIVES) + "/" + name + "/"; }
    static kyRefPointer<kyNode> loadArchive(const std::string& name)
    {
        return kyRefPointer<kyNode>(kyDbManager::loadDB(kyString((folder(name) + "archive.txp").c_str()), kyString(),
                                                        kTptBare, 0, kyString()));
    }
    static kyRefPointer<kyTxpInfo> archiveOf(const kyRefPointer<kyNode>& root)
    {
        return root ? kyTxpRegistry::findArchive(root->getName()) : kyRefPointer<kyTxpInfo>();
    }
    /// The URL of tile (x, y) of level 0, as the paging tree names it.
    static std::string tileUrl(const kyTxpInfo* archive, int x, int y)
    {
        const std::string directory = archive->directory.getString();
        char text[64];
        if (!archive->hasTileOffsets) {
            std::snprintf(text, sizeof(text), "tile_%d_%d_0.tpt", x, y);
            return directory + text;
        }
        const kyTxpTileOffset entry = archive->levels[0].tileOffsets.get(x, y);
        std::snprintf(text, sizeof(text), "cache:%u,-1,", entry.offset);
        return std::string(text) + directory + "tileFile_" + std::to_string(entry.file) + ".tpf";
    }
    static kyRefPointer<kyGroup> loadTile(const std::string& url, unsigned long long flags = kTptBare)
    {
        kyNode* node = kyDbManager::loadDB(kyString(url.c_str()), kyString(), flags, 0, kyString());
        EXPECT_TRUE(!node || node->isOfType(kyGroup::getClassType()));
        return kyRefPointer<kyGroup>(static_cast<kyGroup*>(node));
    }

    static kyDbManager* s_archives;
    static kyDbManager* s_tiles;
};

kyDbManager* kyDbManager_tptTest::s_archives = nullptr;
kyDbManager* kyDbManager_tptTest::s_tiles = nullptr;

template <class T>
T* tptAs(kyNode* node)
{
    return node && node->isOfType(T::getClassType()) ? static_cast<T*>(node) : nullptr;
}

/// Every geometry below node, depth first.
void tptGeometries(kyNode* node, std::vector<kyGeometry*>& out)
{
    if (kyGeometry* geometry = tptAs<kyGeometry>(node))
        out.push_back(geometry);
    if (kyGroup* group = tptAs<kyGroup>(node))
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            tptGeometries(group->getNode(i), out);
}

std::vector<kyGeometry*> tptGeometries(kyNode* node)
{
    std::vector<kyGeometry*> out;
    tptGeometries(node, out);
    return out;
}

/// A reader that keeps the local materials of the tile's list when it is read.
class TptProbeReader : public kyDbManager_txp_reader
{
public:
    using kyDbManager_txp_reader::kyDbManager_txp_reader;
    std::vector<kyRefPointer<kyTxpLocalMaterial>> localMaterials;

protected:
    bool readTileToken(unsigned int token, unsigned int length) override
    {
        const bool known = kyDbManager_txp_reader::readTileToken(token, length);
        if (token == 1005 && m_tile)
            localMaterials = m_tile->localMaterials;
        return known;
    }
};

// --- Tile manager and tile loading --------------------------------------------------------

TEST_F(kyDbManager_tptTest, ManagerNamesAndVersion)
{
    kyDbManager_tpt manager;
    EXPECT_EQ(manager.getExtensions(), kyString("tpt:tpf"));
    EXPECT_EQ(manager.getVersion(kyString("tpf")), 200u);
}

TEST_F(kyDbManager_tptTest, CacheUrlFindsItsArchiveAndTheGroupDescribesTheTile)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    const std::string url = tileUrl(archive.get(), 0, 0);
    ASSERT_EQ(url.rfind("cache:", 0), 0u) << url;
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    kyRefPointer<kyGroup> tile = loadTile(url);
    ASSERT_TRUE(tile);
    EXPECT_EQ(messages.size(), 0u) << messages.text();
    EXPECT_EQ(tile->getName(), kyString("0_0_0"));
    kyAttribute_DBSize sizeValue;
    ASSERT_TRUE(kyAttribute_DBSize::fromDynamic(kyGetNodeDbInfo(tile.get(), "DbI-SZ"), sizeValue));
    const kyAttribute_DBSize* box = &sizeValue;
    // Tile (0, 0) of 4000 x 4000: centre (2000, 2000).
    EXPECT_DOUBLE_EQ(box->minX, 0.0);
    EXPECT_DOUBLE_EQ(box->maxX, 4000.0);
    EXPECT_DOUBLE_EQ(box->minZ, -4000.0);
    EXPECT_DOUBLE_EQ(box->maxZ, 0.0);
    // The tile's state cache and local materials are emptied after the read.
    kyRefPointer<kyTptInfo> record = kyTxpRegistry::findTile(kyString(url.c_str()));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->stateCache.empty());
    EXPECT_TRUE(record->localMaterials.empty());

    // Without names (adapter flag bit 33) the group has none.
    kyRefPointer<kyGroup> unnamed = loadTile(url, kTptBare | (1ull << 33));
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(unnamed->getName().isEmpty());
}

TEST_F(kyDbManager_tptTest, TileOfADestroyedArchiveIsReported)
{
    kyRefPointer<kyNode> root = loadArchive("tiles22");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    const std::string url = tileUrl(archive.get(), 1, 1);
    archive = nullptr;
    root = nullptr;
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    EXPECT_FALSE(loadTile(url));
    EXPECT_EQ(messages.linesWith("No 'txp archive' is active for directory '").size(), 1u) << messages.text();
}

TEST_F(kyDbManager_tptTest, RootGoingAwayIsNeitherHandedOutNorExtended)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> old = archiveOf(root);
    ASSERT_TRUE(old);
    const kyString directory = old->directory;
    // Tile (1, 0) refers to child tiles.
    const std::string url = tileUrl(old.get(), 1, 0);
    kyRefPointer<kyNode> again;
    kyRefPointer<kyTxpInfo> fresh;
    std::thread release;
    {
        // While this thread holds the archive lock, the root's last reference
        // goes on another thread, whose cleaner then waits for the lock.
        kyBodyGuard hold(kyTxpRegistry::archiveLock());
        release = std::thread([&] { root = nullptr; });
        const bool forgotten = kyTestSupport::eventually([&] {
            kyBodyGuard tileGuard(kyTxpRegistry::tileLock());
            return old->root == nullptr;
        });
        EXPECT_TRUE(forgotten);
        if (forgotten) {
            // A tile read meanwhile adds no region node to the going root.
            kyRefPointer<kyGroup> tile = loadTile(url);
            EXPECT_TRUE(tile);
            {
                kyBodyGuard cacheGuard(old->cacheLock);
                EXPECT_FALSE(old->regionNodes[1].get(2, 0));
            }
            // A second load of the folder reads it again instead of handing
            // out the going root.
            again = loadArchive("tiles21");
            fresh = archiveOf(again);
            EXPECT_TRUE(again && fresh && fresh != old);
        }
    }
    release.join();
    ASSERT_TRUE(fresh);
    // The old root's cleaner has run and left the new archive and its tiles.
    EXPECT_EQ(kyTxpRegistry::findArchive(directory), fresh);
    kyRefPointer<kyTptInfo> tile = kyTxpRegistry::findTile(kyString(url.c_str()));
    ASSERT_TRUE(tile);
    {
        kyBodyGuard cacheGuard(fresh->cacheLock);
        EXPECT_EQ(tile->regionNode, fresh->regionNodes[0].get(1, 0).get());
    }
    EXPECT_TRUE(loadTile(url));
    EXPECT_TRUE(fresh->regionNodes[1].get(2, 0));
    again = nullptr;
    EXPECT_FALSE(kyTxpRegistry::findArchive(directory));
    EXPECT_FALSE(kyTxpRegistry::findTile(kyString(url.c_str())));
}

TEST_F(kyDbManager_tptTest, UnregisteredTileIsNullWithoutMessage)
{
    kyRefPointer<kyNode> root = loadArchive("tiles20");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    // Tile (1, 1) exists; under another name it is no tile of the archive.
    const std::string other = folder("tiles20") + "copy_1_1_0.tpt";
    {
        std::ifstream in(tileUrl(archive.get(), 1, 1), std::ios::binary);
        std::ofstream out(other, std::ios::binary);
        out << in.rdbuf();
    }
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    EXPECT_FALSE(loadTile(other));
    EXPECT_EQ(messages.linesWith("txp").size(), 0u) << messages.text();
    std::remove(other.c_str());
}

TEST_F(kyDbManager_tptTest, LocalMaterialEntries)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    struct Case {
        int x, y;
        std::vector<int> levels; // texture locations of each entry; -1: no entry made
    };
    const Case cases[] = {
        {3, 0, {1, 3}},     // entries of 40 bytes and of 60 bytes (K = 2)
        {2, 1, {1, 0, -1}}, // an entry of another token ends the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
            kyString(tileUrl(archive.get(), c.x, c.y).c_str()), KY_SERIALIZE_INPUT, kTptBare, kyString()));
        ASSERT_TRUE(adapter);
        TptProbeReader reader(adapter.get(), archive.get());
        kyRefPointer<kyNode> tile(reader.readTile());
        ASSERT_TRUE(tile);
        ASSERT_EQ(reader.localMaterials.size(), c.levels.size());
        for (size_t i = 0; i < c.levels.size(); ++i) {
            const kyTxpLocalMaterial* local = reader.localMaterials[i].get();
            ASSERT_EQ(local != nullptr, c.levels[i] >= 0);
            if (!local)
                continue;
            EXPECT_EQ(local->textureFileNumbers.size(), static_cast<size_t>(c.levels[i]));
            EXPECT_EQ(local->textureOffsets.size(), static_cast<size_t>(c.levels[i]));
        }
    }
    // The 60-byte entry's extra levels in order.
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        kyString(tileUrl(archive.get(), 3, 0).c_str()), KY_SERIALIZE_INPUT, kTptBare, kyString()));
    TptProbeReader reader(adapter.get(), archive.get());
    kyRefPointer<kyNode> tile(reader.readTile());
    ASSERT_EQ(reader.localMaterials.size(), 2u);
    const kyTxpLocalMaterial* sixty = reader.localMaterials[1].get();
    EXPECT_EQ(sixty->materialTable, 0);
    EXPECT_EQ(sixty->material, 6);
    EXPECT_EQ(sixty->textureFileNumbers, (std::vector<unsigned int>{0, 1, 3}));
    EXPECT_EQ(sixty->textureOffsets, (std::vector<unsigned int>{0, 2, 4}));
}

TEST_F(kyDbManager_tptTest, FaultyCountsEndTheirTokenOnly)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    kyRefPointer<kyGroup> tile = loadTile(tileUrl(archive.get(), 3, 1));
    ASSERT_TRUE(tile);
    EXPECT_EQ(messages.linesWith("Faulty DB or unknown format in").size(), 2u) << messages.text();
    // The geometry of the faulty vertex count is still made (without vertices);
    // the group after the faulty local material list is read.
    unsigned int groups = 0;
    for (unsigned int i = 0; i < tile->getNumberOfNodes(); ++i)
        if (tptAs<kyGroup>(tile->getNode(i)) && !tptAs<kyGeometry>(tile->getNode(i)))
            ++groups;
    EXPECT_EQ(groups, 1u);
}

TEST_F(kyDbManager_tptTest, HoistingMovesSharedStatesUpButNotUnderAttach)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    kyRefPointer<kyGroup> tile = loadTile(tileUrl(archive.get(), 0, 1));
    ASSERT_TRUE(tile);
    ASSERT_EQ(tile->getNumberOfNodes(), 3u);
    kyGroup* same = tptAs<kyGroup>(tile->getNode(0));
    kyGroup* different = tptAs<kyGroup>(tile->getNode(1));
    kyAttach* attach = tptAs<kyAttach>(tile->getNode(2));
    ASSERT_TRUE(same && different && attach);
    // Two children of one state: the state is on the group, none on the children.
    ASSERT_EQ(same->getNumberOfNodes(), 2u);
    EXPECT_NE(same->getState(), nullptr);
    EXPECT_EQ(same->getNode(0)->getState(), nullptr);
    EXPECT_EQ(same->getNode(1)->getState(), nullptr);
    // Two states: nothing moves.
    EXPECT_EQ(different->getState(), nullptr);
    EXPECT_NE(different->getNode(0)->getState(), nullptr);
    EXPECT_NE(different->getNode(1)->getState(), nullptr);
    // An attach keeps its children's states.
    EXPECT_EQ(attach->getState(), nullptr);
    ASSERT_EQ(attach->getNumberOfNodes(), 2u);
    EXPECT_NE(attach->getNode(0)->getState(), nullptr);
    EXPECT_EQ(attach->getNode(0)->getState(), attach->getNode(1)->getState());
    // The tile root: children of different states (and none) keep theirs.
    EXPECT_EQ(tile->getState(), nullptr);
}

// --- Tile scene nodes ---------------------------------------------------------------------

TEST_F(kyDbManager_tptTest, GroupsAttachAndModelReferences)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    kyRefPointer<kyGroup> tile = loadTile(tileUrl(archive.get(), 0, 0));
    ASSERT_TRUE(tile);
    // outer group, the attach (on the tile root although inside two pushes),
    // two transforms; the reference to an empty model slot adds nothing.
    ASSERT_EQ(tile->getNumberOfNodes(), 4u);
    kyGroup* outer = tptAs<kyGroup>(tile->getNode(0));
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->getName(), kyString("outer"));
    unsigned int id = 0;
    ASSERT_TRUE(outer->getNodeID(id));
    EXPECT_EQ(id, archive->nodeIdBase + 1);
    ASSERT_EQ(outer->getNumberOfNodes(), 1u);
    kyGroup* inner = tptAs<kyGroup>(outer->getNode(0));
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->getNodeID(id));
    EXPECT_EQ(id, archive->nodeIdBase + 2);
    ASSERT_EQ(inner->getNumberOfNodes(), 1u);
    EXPECT_TRUE(tptAs<kyGeometry>(inner->getNode(0)));

    kyAttach* attach = tptAs<kyAttach>(tile->getNode(1));
    ASSERT_TRUE(attach);
    ASSERT_TRUE(attach->getNodeID(id));
    EXPECT_EQ(id, archive->nodeIdBase + 3);
    EXPECT_EQ(attach->getAttachID(), archive->nodeIdBase + 2);

    kyTransform* first = tptAs<kyTransform>(tile->getNode(2));
    kyTransform* second = tptAs<kyTransform>(tile->getNode(3));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->getNumberOfNodes(), 1u);
    ASSERT_EQ(second->getNumberOfNodes(), 1u);
    EXPECT_EQ(first->getNode(0), second->getNode(0));
    EXPECT_EQ(first->getNode(0), archive->models[0].get());
    EXPECT_TRUE(tptAs<kyDynamicLoader>(first->getNode(0)));
    // Rows 1..16 into the Y-up frame.
    const float expected[16] = {1, 3, -2, 4, 9, 11, -10, 12, -5, -7, 6, -8, 13, 15, -14, 16};
    const kyMatrix4& matrix = second->getTransform();
    for (unsigned int i = 0; i < 16; ++i)
        EXPECT_EQ(matrix[i], expected[i]) << i;
}

TEST_F(kyDbManager_tptTest, EdgeMasksOfLevelsOfDetail)
{
    struct Mask {
        unsigned int id;
        unsigned int disable;
        unsigned int enable;
    };
    struct Case {
        const char* archive;
        std::vector<Mask> masks;
    };
    const Case cases[] = {
        {"tiles21",
         {{10, 2, 0}, {11, 0, 2}, {12, 1, 0}, {13, 8, 0}, {14, 4, 0}, {15, 0, 0}, {16, 0, 16}, {17, 2, 0}}},
        {"tiles20", {{10, 2, 0}, {15, 16, 0}, {16, 0, 16}}},
        {"tiles22", {{10, 2, 0}, {15, 0, 0}, {16, 0, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        kyRefPointer<kyNode> root = loadArchive(c.archive);
        kyRefPointer<kyTxpInfo> archive = archiveOf(root);
        ASSERT_TRUE(archive);
        kyRefPointer<kyGroup> tile = loadTile(tileUrl(archive.get(), 1, 1));
        ASSERT_TRUE(tile);
        ASSERT_EQ(tile->getNumberOfNodes(), 8u);
        for (const Mask& m : c.masks) {
            SCOPED_TRACE(m.id);
            kyLod* lod = tptAs<kyLod>(tile->getNode(m.id - 10));
            ASSERT_TRUE(lod);
            EXPECT_EQ(lod->useForceDisableMask(0), m.disable);
            EXPECT_EQ(lod->useForceEnableMask(0), m.enable);
            EXPECT_EQ(lod->useLevels(), 0);
        }
        kyLod* lod = tptAs<kyLod>(tile->getNode(1));
        unsigned char enabled = 0;
        float nearDistance = 0, farDistance = 0, nearFade = 0, farFade = 0;
        lod->getLOD(0, &enabled, &nearDistance, &farDistance, &nearFade, &farFade);
        EXPECT_EQ(nearDistance, 500.0f);
        EXPECT_EQ(farDistance, 1000.0f);
        // Centre (a, b, c) as (a, c, -b).
        EXPECT_EQ(lod->getCenter()[0], 10000.0f);
        EXPECT_EQ(lod->getCenter()[2], -6000.0f);
    }
}

TEST_F(kyDbManager_tptTest, FinestLevelTilesGetNoMasks)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    // Tile (1, 1)'s URL entered once more as a tile of the finest level.
    const std::string url = tileUrl(archive.get(), 1, 1);
    kyRefPointer<kyTptInfo> record = kyTxpRegistry::findTile(kyString(url.c_str()));
    ASSERT_TRUE(record);
    const unsigned int level = record->level;
    record->level = static_cast<unsigned int>(archive->levels.size() - 1);
    kyRefPointer<kyGroup> tile = loadTile(url);
    record->level = level;
    ASSERT_TRUE(tile);
    for (unsigned int i = 0; i < tile->getNumberOfNodes(); ++i) {
        kyLod* lod = tptAs<kyLod>(tile->getNode(i));
        ASSERT_TRUE(lod);
        EXPECT_EQ(lod->useForceDisableMask(0), 0u);
        EXPECT_EQ(lod->useForceEnableMask(0), 0u);
    }
}

TEST_F(kyDbManager_tptTest, ChildTileReferencesExtendThePagingTree)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    kyRoi* roi = tptAs<kyRoi>(root.get());
    ASSERT_TRUE(roi);
    const std::string url = tileUrl(archive.get(), 1, 0);
    kyRefPointer<kyTptInfo> parent = kyTxpRegistry::findTile(kyString(url.c_str()));
    ASSERT_TRUE(parent);
    kyRefPointer<kyGroup> tile = loadTile(url);
    ASSERT_TRUE(tile);

    // The LOD's reference: one node for (level 1, 2, 0) although referred to twice.
    kyLod* lod = tptAs<kyLod>(tile->getNode(0));
    ASSERT_TRUE(lod);
    EXPECT_EQ(lod->useForceDisableMask(0), 16u);
    const std::string directory = archive->directory.getString();
    kyRoiNode* node = archive->regionNodes[1].get(2, 0).get();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getName(), kyString("2_0_1"));
    kyRefPointer<kyTptInfo> child = kyTxpRegistry::findTile(kyString(("cache:0,-1," + directory + "tileFile_1.tpf").c_str()));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->regionNode, node);
    EXPECT_EQ(child->level, 1u);
    EXPECT_DOUBLE_EQ(child->centreX, 2.5 * 2000.0);
    EXPECT_DOUBLE_EQ(child->centreY, 0.5 * 2000.0);
    kyDynamicLoader* loader = tptAs<kyDynamicLoader>(node->getFirstNode());
    ASSERT_TRUE(loader);
    unsigned int lodId = 0;
    ASSERT_TRUE(lod->getNodeID(lodId));
    EXPECT_EQ(loader->getAttachID(), lodId);
    // The grid and the level's elevations take the reference's values.
    EXPECT_EQ(archive->levels[1].tileOffsets.get(2, 0).file, 1u);
    EXPECT_EQ(archive->levels[1].tileOffsets.get(3, 0).offset, 64u);

    // After a model reference (a transform without an ID): the grid changes, no node.
    EXPECT_FALSE(archive->regionNodes[1].get(3, 0));
    // After a group with an ID: a node of level 2, the finest (no dependency manager).
    EXPECT_TRUE(archive->regionNodes[2].get(4, 0));
    EXPECT_FLOAT_EQ(archive->levels[2].lowestElevation, -7.0f);
    EXPECT_FLOAT_EQ(archive->levels[2].highestElevation, 70.0f);

    // Reading the tile again adds no second node.
    const size_t before = archive->tileKeys.size();
    kyRefPointer<kyGroup> again = loadTile(url);
    ASSERT_TRUE(again);
    EXPECT_EQ(archive->tileKeys.size(), before);
}

// --- Geometry, states and textures --------------------------------------------------------

TEST_F(kyDbManager_tptTest, FansAreReversedAndBindingsFollowCounts)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    kyRefPointer<kyGroup> tile = loadTile(tileUrl(archive.get(), 2, 0));
    ASSERT_TRUE(tile);
    const std::vector<kyGeometry*> geometries = tptGeometries(tile.get());
    ASSERT_EQ(geometries.size(), 5u);
    auto order = [](const kyArray<kyVec3>& values) {
        std::vector<int> out;
        for (unsigned int i = 0; i < values.getSize(); ++i)
            out.push_back(static_cast<int>(values.get(i)[0]));
        return out;
    };
    // A fan of 6 and one of 5: all but the first vertex reversed (normals per vertex too).
    EXPECT_EQ(order(geometries[0]->getCoordinateArray()), (std::vector<int>{0, 5, 4, 3, 2, 1}));
    EXPECT_EQ(order(geometries[1]->getCoordinateArray()), (std::vector<int>{0, 4, 3, 2, 1}));
    EXPECT_EQ(order(geometries[1]->getNormalArray()), (std::vector<int>{0, 4, 3, 2, 1}));
    EXPECT_EQ(geometries[0]->getGeoPrimType(), KY_PRIM_TRI_FANS);
    // Two fans of 2 and 3 in one geometry.
    EXPECT_EQ(order(geometries[2]->getCoordinateArray()), (std::vector<int>{0, 1, 2, 4, 3}));
    // Normals: as many as the vertices per vertex; as many as the primitives
    // per primitive (1 of 1 too); 1 of 2 overall; another count no binding.
    EXPECT_EQ(geometries[0]->getNormalBind(), KY_BIND_PER_PRIM);
    EXPECT_EQ(geometries[1]->getNormalBind(), KY_BIND_PER_VERTEX);
    EXPECT_EQ(geometries[2]->getNormalBind(), KY_BIND_OVERALL);
    EXPECT_EQ(geometries[3]->getNormalBind(), KY_BIND_NONE);
    EXPECT_EQ(geometries[3]->getNormalArray().getSize(), 4u);
    // Colours by the same rule; doubles read as floats in the Y-up frame.
    EXPECT_EQ(geometries[0]->getColorBind(), KY_BIND_PER_VERTEX);
    EXPECT_EQ(geometries[1]->getColorBind(), KY_BIND_NONE);
    EXPECT_EQ(geometries[3]->getGeoPrimType(), KY_PRIM_TRIS);
    EXPECT_EQ(order(geometries[3]->getCoordinateArray()), (std::vector<int>{0, 1, 2}));
    // Texture coordinate sets: one unit per set.
    EXPECT_EQ(geometries[1]->getTextureUnits(), 1u);
    EXPECT_EQ(geometries[1]->getTexBind(0), KY_BIND_PER_VERTEX);
    EXPECT_EQ(geometries[4]->getTextureUnits(), 2u);
    EXPECT_EQ(geometries[4]->getGeoPrimType(), KY_PRIM_POLYS);
    // Z-up (10, 10, 0) is (10, 0, -10).
    const kyVec3& corner = geometries[4]->getCoordinateArray().get(2);
    EXPECT_EQ(corner[0], 10.0f);
    EXPECT_EQ(corner[1], 0.0f);
    EXPECT_EQ(corner[2], -10.0f);
    // Geometries without material have no state.
    EXPECT_EQ(geometries[0]->getState(), nullptr);
}

TEST_F(kyDbManager_tptTest, StatesAreSharedPerMaterialAndTexturesMadeOnce)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    const std::string url = tileUrl(archive.get(), 3, 0);
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    kyRefPointer<kyGroup> tile = loadTile(url);
    ASSERT_TRUE(tile);
    const std::vector<kyGeometry*> g = tptGeometries(tile.get());
    ASSERT_EQ(g.size(), 9u);
    // Material 7 twice: one state, with the DXT1 texture of texture 0.
    kyState* seven = g[0]->getState();
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(g[1]->getState(), seven);
    EXPECT_EQ(seven->getMode(KY_STATE_MATERIAL), KY_STATE_ON);
    EXPECT_EQ(seven->getMode(KY_STATE_TEXTURE), KY_STATE_ON);
    kyTexture* texture = seven->getTexture(0);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->getImage(), nullptr);
    EXPECT_EQ(texture->getImage()->getImageType(), KY_IMAGE_TYPE_RGB_DXT1);
    EXPECT_EQ(archive->materials[7]->texture.get(), texture);
    // Environment mode 2 is modulate.
    ASSERT_NE(seven->getTexEnv(0), nullptr);
    EXPECT_EQ(seven->getTexEnv(0)->getMode(), 0x2100u);
    // No material index: no state. Material 1: front faces culled.
    EXPECT_EQ(g[2]->getState(), nullptr);
    kyState* culled = g[3]->getState();
    ASSERT_NE(culled, nullptr);
    EXPECT_EQ(culled->getMode(KY_STATE_POLYGON_MODE), KY_STATE_ON);
    EXPECT_EQ(culled->getFrontPolygonMode(), 3u);
    EXPECT_EQ(culled->getBackPolygonMode(), 0u);
    // -1 names local material 0 (material 5, texture 2 of storage 3: its L texture).
    kyState* local = g[4]->getState();
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local->getTexture(0), nullptr);
    EXPECT_EQ(local->getTexture(0)->getImage()->getImageType(), KY_IMAGE_TYPE_LUMINANCE_8);
    EXPECT_NE(local, archive->stateCache[5].get());
    // Several units: a copy of material 3's state with units 1 and 2.
    kyState* units = g[5]->getState();
    ASSERT_NE(units, nullptr);
    EXPECT_NE(units, archive->stateCache[3].get());
    EXPECT_EQ(units->getTexture(0), archive->stateCache[3]->getTexture(0));
    ASSERT_NE(units->getTexture(1), nullptr);
    ASSERT_NE(units->getTexture(2), nullptr);
    ASSERT_NE(units->getTexEnv(1), nullptr);
    EXPECT_EQ(units->getTexEnv(1)->getMode(), 0xBE2u);
    EXPECT_EQ(units->getTexEnv(2)->getMode(), 0x2100u);
    // Filters: minification 1 and magnification 0, wrap t only.
    EXPECT_EQ(units->getTexture(2)->getMinFilter(), 0x2601u);
    EXPECT_EQ(units->getTexture(2)->getMagFilter(), 0x2600u);
    EXPECT_EQ(units->getTexture(2)->getWrapT(), 0x2901u);
    // Minification 3 without adapter flag bit 12: linear, no mip-maps.
    kyTexture* three = g[6]->getState()->getTexture(0);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->getMinFilter(), 0x2601u);
    EXPECT_FALSE(three->useMipMaps());
    EXPECT_EQ(three->getWrapS(), 0x2901u);
    // A local material the tile does not have: no state. A texture name that
    // climbs out of the folder: a state without texture.
    EXPECT_EQ(g[7]->getState(), nullptr);
    ASSERT_NE(g[8]->getState(), nullptr);
    EXPECT_EQ(g[8]->getState()->getTexture(0), nullptr);

    // The next read: material 7's state (and its one image) again.
    kyImage* image = texture->getImage();
    kyRefPointer<kyGroup> next = loadTile(url);
    ASSERT_TRUE(next);
    const std::vector<kyGeometry*> h = tptGeometries(next.get());
    ASSERT_EQ(h.size(), 9u);
    EXPECT_EQ(h[0]->getState(), seven);
    EXPECT_EQ(h[0]->getState()->getTexture(0)->getImage(), image);
    // The local material's state is made again for each read.
    EXPECT_NE(h[4]->getState(), local);
}

TEST_F(kyDbManager_tptTest, AdapterFlagsChooseMipMapsLuminanceAndBuffers)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    // A fresh archive state cache, so that the flags of this read make the states.
    archive->stateCache.assign(archive->stateCache.size(), kyRefPointer<kyState>());
    for (kyRefPointer<kyTxpMaterial>& material : archive->materials)
        if (material)
            material->texture = nullptr;
    const unsigned long long flags = kTptBare | 0x1000 | 0x200000 | 0x100000 | 0x80000;
    kyRefPointer<kyGroup> tile = loadTile(tileUrl(archive.get(), 3, 0), flags);
    ASSERT_TRUE(tile);
    const std::vector<kyGeometry*> g = tptGeometries(tile.get());
    ASSERT_EQ(g.size(), 9u);
    kyTexture* three = g[6]->getState()->getTexture(0);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->getMinFilter(), 0x2703u);
    EXPECT_TRUE(three->useMipMaps());
    EXPECT_TRUE(g[0]->useDisplayList());
    EXPECT_TRUE(g[0]->isBind());
    // Bit 21: the DXT1 texture became 8-bit luminance, the RGBA texture of
    // partial alpha luminance and alpha.
    EXPECT_EQ(three->getImage()->getImageType(), KY_IMAGE_TYPE_LUMINANCE_8);
    kyRefPointer<kyGroup> other = loadTile(tileUrl(archive.get(), 2, 1), flags);
    ASSERT_TRUE(other);
    const std::vector<kyGeometry*> h = tptGeometries(other.get());
    ASSERT_EQ(h.size(), 2u);
    kyState* partial = h[0]->getState();
    ASSERT_TRUE(partial && partial->getTexture(0) && partial->getTexture(0)->getImage());
    EXPECT_EQ(partial->getTexture(0)->getImage()->getImageType(), KY_IMAGE_TYPE_LUMINANCE_ALPHA_8);
    EXPECT_EQ(partial->getTexture(0)->getImage()->getPixel(1, 0).getAlphaByte(), 128);
}

TEST_F(kyDbManager_tptTest, ConcurrentReadsShareOneStatePerMaterial)
{
    kyRefPointer<kyNode> root = loadArchive("tiles21");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    const std::string shared = tileUrl(archive.get(), 3, 0);
    const std::string other = tileUrl(archive.get(), 0, 1);
    // Threads read the same tile and another of the same materials at once.
    std::vector<std::vector<kyRefPointer<kyGroup>>> results(4);
    for (auto& list : results)
        list.reserve(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // Kept by their pointers (room reserved): a copied pointer would clone the tile.
            for (int i = 0; i < 4; ++i)
                results[t].emplace_back(loadTile(i % 2 ? other : shared).get());
        });
    for (std::thread& thread : threads)
        thread.join();
    kyState* seven = archive->stateCache[7].get();
    ASSERT_NE(seven, nullptr);
    for (const auto& list : results)
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_TRUE(list[i]);
            const std::vector<kyGeometry*> geometries = tptGeometries(list[i].get());
            ASSERT_EQ(geometries.size(), i % 2 ? 6u : 9u);
            if (i % 2 == 0) {
                EXPECT_EQ(geometries[0]->getState(), seven);
                // Each read made its own local material state.
                ASSERT_NE(geometries[4]->getState(), nullptr);
                EXPECT_NE(geometries[4]->getState()->getTexture(0), nullptr);
            }
        }
}

// --- Texture files ------------------------------------------------------------------------

class kyDbManager_tptTextureTest : public kyDbManager_tptTest
{
protected:
    void SetUp() override
    {
        m_root = loadArchive("textures");
        m_archive = archiveOf(m_root);
        ASSERT_TRUE(m_archive);
    }
    kyRefPointer<kyImage> load(const char* name)
    {
        for (const kyRefPointer<kyTxpTexture>& texture : m_archive->textures)
            if (texture && texture->name == kyString(name))
                return kyRefPointer<kyImage>(kyTxpLoadTextureFile(m_archive->directory, texture.get(),
                                                                  texture->fileNumber, texture->fileOffset));
        ADD_FAILURE() << "no texture " << name;
        return kyRefPointer<kyImage>();
    }
    static std::vector<unsigned char> readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    kyRefPointer<kyNode> m_root;
    kyRefPointer<kyTxpInfo> m_archive;
};

TEST_F(kyDbManager_tptTextureTest, CompressedLevelsAgreeWithImageMagick)
{
    const struct {
        const char* name;
        kyImageType type;
    } cases[] = {{"dxt1", KY_IMAGE_TYPE_RGB_DXT1}, {"dxt3", KY_IMAGE_TYPE_RGBA_DXT3}, {"dxt5", KY_IMAGE_TYPE_RGBA_DXT5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kyRefPointer<kyImage> image = load(c.name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->getImageType(), c.type);
        EXPECT_EQ(image->getWidth(), 16u);
        // Levels 16, 8, 4, 2, 1: four below the base.
        ASSERT_EQ(image->getNumberOfSubImages(), 4u);
        EXPECT_EQ(image->getSubImage(3)->getWidth(), 1u);
        EXPECT_EQ(image->getSubImage(3)->getImageType(), c.type);
        // The DXT3 blocks carry the DXT5 picture.
        const std::string picture = std::string(c.name) == "dxt1" ? "dxt1" : "dxt5";
        const std::vector<unsigned char> reference = readFile(folder("textures") + picture + ".rgba");
        ASSERT_EQ(reference.size(), 16u * 16u * 4u);
        int worst = 0;
        for (unsigned int y = 0; y < 16; ++y)
            for (unsigned int x = 0; x < 16; ++x) {
                const kyRGBA pixel = image->getPixel(x, y);
                const unsigned char ours[4] = {pixel.getRedByte(), pixel.getGreenByte(), pixel.getBlueByte(),
                                               pixel.getAlphaByte()};
                for (int k = 0; k < 4; ++k)
                    worst = std::max(worst, std::abs(int(ours[k]) - int(reference[(y * 16 + x) * 4 + k])));
            }
        EXPECT_LE(worst, 1);
    }
}

TEST_F(kyDbManager_tptTextureTest, PlainRowsAndDxt1Alpha)
{
    kyRefPointer<kyImage> rgb = load("rgb");
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(rgb->getArray().getSize(), 3u * 16u);
    const kyRGBA last = rgb->getPixel(4, 2);
    EXPECT_EQ(last.getRedByte(), 160);
    EXPECT_EQ(last.getGreenByte(), 120);
    EXPECT_EQ(last.getBlueByte(), 200);
    kyRefPointer<kyImage> rgba = load("rgba");
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->getPixel(1, 0).getAlphaByte(), 128);
    kyRefPointer<kyImage> l = load("l");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->getImageType(), KY_IMAGE_TYPE_LUMINANCE_8);
    EXPECT_EQ(l->getPixel(2, 1).getRedByte(), 250);
    kyRefPointer<kyImage> la = load("la");
    ASSERT_TRUE(la);
    EXPECT_EQ(la->getImageType(), KY_IMAGE_TYPE_LUMINANCE_ALPHA_8);
    EXPECT_EQ(la->getPixel(1, 0).getAlphaByte(), 30);

    kyRefPointer<kyImage> opaque = load("dxt1opaque");
    ASSERT_TRUE(opaque);
    EXPECT_NE(opaque->getFormat(), KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
    kyRefPointer<kyImage> alpha = load("dxt1alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->getFormat(), KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
    EXPECT_EQ(alpha->getComponents(), 4);
}

TEST_F(kyDbManager_tptTextureTest, SizesBeyondTheFileMakeNoImage)
{
    EXPECT_FALSE(load("short"));
    EXPECT_FALSE(load("type5"));
    EXPECT_FALSE(load("huge"));
    // Missing levels end the chain after the base.
    kyRefPointer<kyImage> levels = load("shortlevels");
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->getNumberOfSubImages(), 0u);
}

// --- Paging ---------------------------------------------------------------------------------

/// Quads of a tile's geometries.
unsigned int tptQuads(kyNode* node)
{
    unsigned int quads = 0;
    for (kyGeometry* geometry : tptGeometries(node))
        quads += geometry->getPrimLengthArray().getSize();
    return quads;
}

/// Counts of one of our tiles, its box taken back into the archive's Z-up frame.
kyTxpTileCounts tptCounts(kyNode* tile)
{
    kyTxpTileCounts counts;
    for (kyGeometry* geometry : tptGeometries(tile)) {
        ++counts.geometries;
        const kyArray<kyVec3>& coordinates = geometry->getCoordinateArray();
        counts.vertices += coordinates.getSize();
        counts.primitives += geometry->getPrimLengthArray().getSize();
        for (unsigned int i = 0; i < coordinates.getSize(); ++i) {
            const kyVec3& v = coordinates.get(i);
            counts.addVertex(v[0], -v[2], v[1]);
        }
    }
    return counts;
}

TEST_F(kyDbManager_tptTest, LoaderThreadsPageTilesAcrossTheTerrain)
{
    // OSG's txp plugin reads every tile of the terrain, for the comparison below.
    std::map<std::tuple<int, int, int>, kyTxpTileCounts> osgTiles;
    {
        kyTxpOsgArchive peer(folder("paging") + "archive.txp");
        for (const kyTxpOsgTile& tile : peer.readAllTiles())
            osgTiles[{tile.level, tile.x, tile.y}] = kyTxpOsgArchive::count(tile.content.get());
    }
    ASSERT_EQ(osgTiles.size(), 4u + 16u + 64u);

    kyRoiTest::LoaderThreads threads;
    // Loads that earlier tests queued while no loader thread ran (the model
    // references of the tiles they read) run now; their warnings are theirs.
    ASSERT_TRUE(kyTestSupport::eventually([] { return !kyDynamicLoader::isWorking(); }));
    kyRefPointer<kyNode> root = loadArchive("paging");
    kyRoi* tree = tptAs<kyRoi>(root.get());
    ASSERT_TRUE(tree);
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    kyRefPointer<kyContext> context(new kyContext);
    kyRoiTest::Walk walk;
    kyMessageCapture messages(KY_MESSAGE_WARNING);

    // Region nodes of every level with their state, read under the archive's
    // lock (tile reads add nodes) and then the node lock.
    auto loaded = [&](unsigned int level) {
        std::map<std::pair<int, int>, bool> states;
        kyBodyGuard guard(archive->cacheLock);
        kyNodeLock::waitLockRender();
        const kyTxpGrid<kyRefPointer<kyRoiNode>>& grid = archive->regionNodes[level];
        for (int y = 0; y < grid.sizeY(); ++y)
            for (int x = 0; x < grid.sizeX(); ++x)
                if (kyRoiNode* node = grid.get(x, y).get())
                    states[{x, y}] = node->getLoader() && node->getLoader()->isLoaded();
        kyNodeLock::unLock();
        return states;
    };
    auto busy = [&]() {
        kyBodyGuard guard(archive->cacheLock);
        kyNodeLock::waitLockRender();
        bool any = false;
        for (const auto& grid : archive->regionNodes)
            for (int y = 0; y < grid.sizeY(); ++y)
                for (int x = 0; x < grid.sizeX(); ++x)
                    if (kyRoiNode* node = grid.get(x, y).get())
                        if (kyDynamicLoader* loader = node->getLoader())
                            any = any || loader->isPending() || loader->isInLoadProgress();
        kyNodeLock::unLock();
        return any;
    };
    // Frames at the eye until no tile loads any more (child references add
    // region nodes that the next frame asks for).
    double time = 1.0;
    auto settle = [&](const kyVec3_<double>& eye) {
        for (int frame = 0; frame < 8; ++frame) {
            kyRoiTest::place(context.get(), eye, time);
            kyNodeLock::waitLockRender();
            walk.traverse(tree, context.get());
            kyNodeLock::unLock();
            time += 0.5;
            ASSERT_TRUE(kyTestSupport::eventually([&] { return !busy(); }));
        }
    };

    // The eye over the middle of finest tile (1, 1): database (1500, 1500).
    settle(kyVec3_<double>(1500.0, 0.0, -1500.0));
    const auto level0 = loaded(0);
    ASSERT_EQ(level0.size(), 4u);
    for (const auto& [at, isLoaded] : level0)
        EXPECT_TRUE(isLoaded) << at.first << "," << at.second;
    // The child references of the loaded tiles made every level-1 node, and
    // those of the level-1 tiles near the eye the level-2 nodes.
    EXPECT_EQ(loaded(1).size(), 16u);
    auto level2 = loaded(2);
    const std::pair<int, int> start(1, 1), corner(7, 7);
    ASSERT_TRUE(level2.count(start));
    EXPECT_TRUE(level2[start]);
    EXPECT_FALSE(level2.count(corner) && level2[corner]);

    // Each tile arrived with its terrain: (level + 2)^2 quads in two
    // geometries that share the archive's two states; a child tile's loader
    // holds it in an attach naming the carrier group of its parent tile.
    {
        kyBodyGuard archiveGuard(archive->cacheLock);
        kyNodeLock::waitLockRender();
        auto content = [&](unsigned int level, int x, int y) -> kyGroup* {
            kyRoiNode* node = archive->regionNodes[level].get(x, y).get();
            kyDynamicLoader* loader = node ? node->getLoader() : nullptr;
            kyNode* first = loader ? loader->getFirstNode() : nullptr;
            if (kyAttach* attach = tptAs<kyAttach>(first))
                first = attach->getFirstNode();
            return tptAs<kyGroup>(first);
        };
        kyGroup* tile0 = content(0, 0, 0);
        kyGroup* tile1 = content(1, 0, 0);
        kyGroup* tile2 = content(2, 1, 1);
        EXPECT_TRUE(tile0 && tile1 && tile2);
        if (tile0 && tile1 && tile2) {
            EXPECT_EQ(tile0->getName(), kyString("0_0_0"));
            EXPECT_EQ(tile2->getName(), kyString("1_1_2"));
            EXPECT_EQ(tptQuads(tile0), 4u);
            EXPECT_EQ(tptQuads(tile1), 9u);
            EXPECT_EQ(tptQuads(tile2), 16u);
            // The same tiles as OSG's txp plugin reads them.
            for (const auto& [level, x, y, ours] : {std::tuple(0, 0, 0, tile0), std::tuple(1, 0, 0, tile1),
                                                     std::tuple(2, 1, 1, tile2)}) {
                const auto theirs = osgTiles.find({level, x, y});
                ASSERT_NE(theirs, osgTiles.end());
                const kyTxpTileCounts mine = tptCounts(ours);
                EXPECT_EQ(mine.geometries, theirs->second.geometries);
                EXPECT_EQ(mine.vertices, theirs->second.vertices);
                EXPECT_EQ(mine.primitives, theirs->second.primitives);
            }
            kyAttach* attach = tptAs<kyAttach>(archive->regionNodes[2].get(1, 1)->getLoader()->getFirstNode());
            kyNode* carrier = tile1->getNode(tile1->getNumberOfNodes() - 1);
            unsigned int carrierId = 0;
            EXPECT_TRUE(carrier->getNodeID(carrierId));
            EXPECT_TRUE(attach && attach->getAttachID() == carrierId);
            std::set<kyState*> first, last;
            for (kyGeometry* geometry : tptGeometries(tile0))
                first.insert(geometry->getState());
            for (kyGeometry* geometry : tptGeometries(tile2))
                last.insert(geometry->getState());
            EXPECT_EQ(first.size(), 2u);
            EXPECT_EQ(first, last);
        }
        kyNodeLock::unLock();
    }

    // The eye moves to the far corner; after the purge delay the finest tiles
    // near the start go and those near the eye arrive.
    settle(kyVec3_<double>(7500.0, 0.0, -7500.0));
    time += 10.0;
    settle(kyVec3_<double>(7500.0, 0.0, -7500.0));
    level2 = loaded(2);
    EXPECT_TRUE(level2.count(corner) && level2[corner]);
    EXPECT_FALSE(level2[start]);
    // The pending count can read zero while an earlier test's queued model
    // load (a missing model of another archive) is still to run: a loader
    // thread that finds the queue empty clears it. Only this archive's
    // warnings and those naming no archive folder count here.
    unsigned int ours = 0;
    for (const kyMessageCapture::Line& line : messages.lines())
        if (line.text.find("txpArchives/") == std::string::npos ||
            line.text.find("txpArchives/paging/") != std::string::npos)
            ++ours;
    EXPECT_EQ(ours, 0u) << messages.text();
    root = nullptr;
}

TEST_F(kyDbManager_tptTest, TilesAgreeWithOpenSceneGraphsPlugin)
{
    // OSG's plugin reads every tile of the paging terrain through the file
    // names of its paging nodes: the four of level 0, then the child lists.
    const std::string path = folder("paging") + "archive.txp";
    kyTxpOsgArchive peer(path);
    ASSERT_TRUE(peer.valid());
    ASSERT_EQ(peer.levelZeroFiles().size(), 4u);
    const std::vector<kyTxpOsgTile> theirs = peer.readAllTiles();
    ASSERT_EQ(theirs.size(), 4u + 16u + 64u);

    kyRefPointer<kyNode> root = loadArchive("paging");
    kyRefPointer<kyTxpInfo> archive = archiveOf(root);
    ASSERT_TRUE(archive);
    const std::string directory = archive->directory.getString();
    std::set<std::tuple<int, int, int>> seen;
    // Breadth first: a tile's parent was read before it, so its child
    // reference placed it in our grid of its level.
    for (const kyTxpOsgTile& tile : theirs) {
        SCOPED_TRACE(std::to_string(tile.level) + ": " + std::to_string(tile.x) + "," + std::to_string(tile.y));
        EXPECT_TRUE(seen.insert({tile.level, tile.x, tile.y}).second);
        kyTxpTileOffset where;
        {
            kyBodyGuard guard(archive->cacheLock);
            ASSERT_LT(static_cast<size_t>(tile.level), archive->levels.size());
            where = archive->levels[tile.level].tileOffsets.get(tile.x, tile.y);
        }
        ASSERT_FALSE(where.isAbsent());
        if (tile.level > 0) {
            EXPECT_EQ(where.file, tile.file);
            EXPECT_EQ(where.offset, tile.offset);
        }
        const std::string url =
            "cache:" + std::to_string(where.offset) + ",-1," + directory + "tileFile_" + std::to_string(where.file) + ".tpf";
        kyRefPointer<kyGroup> ours = loadTile(url);
        ASSERT_TRUE(ours);
        const kyTxpTileCounts mine = tptCounts(ours.get());
        const kyTxpTileCounts other = kyTxpOsgArchive::count(tile.content.get());
        EXPECT_EQ(mine.geometries, other.geometries);
        EXPECT_EQ(mine.vertices, other.vertices);
        EXPECT_EQ(mine.primitives, other.primitives);
        EXPECT_EQ(mine.primitives, static_cast<unsigned int>((tile.level + 2) * (tile.level + 2)));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(mine.low[i], other.low[i], 1e-3) << i;
            EXPECT_NEAR(mine.high[i], other.high[i], 1e-3) << i;
        }
    }
}

/// The tile files as seeds of kyDbTptFuzz.
TEST_F(kyDbManager_tptTest, FuzzSeeds)
{
    const std::string seeds = kyTestSupport::fuzzSeedFolder();
    if (seeds.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::map<std::string, std::vector<unsigned char>> files;
    for (const char* name : {"tiles21/tileFile_0.tpf", "paging/tileFile_0.tpf", "paging/tileFile_1.tpf"}) {
        std::ifstream in(std::string(KY_TXP_ARCHIVES) + "/" + name, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Length-prefixed tiles one after the other.
        size_t at = 0;
        int index = 0;
        while (at + 4 <= bytes.size()) {
            const size_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | size_t(bytes[at + 3]) << 24;
            if (at + 4 + length > bytes.size())
                break;
            std::string key = std::string("tpt-") + name + "-" + std::to_string(index++);
            for (char& c : key)
                if (c == '/' || c == '.')
                    c = '_';
            files[key] = std::vector<unsigned char>(bytes.begin() + at + 4, bytes.begin() + at + 4 + length);
            at += 4 + length;
        }
    }
    kyTestSupport::writeFuzzSeeds(seeds, files);
}

} // namespace
