// libFuzzer target: TerraPage tile files read by the tpt manager from memory,
// against an archive registered for the tile's folder (three levels, a few
// materials, textures of each storage, a model slot and an empty one).
// Whatever the input, a load answers a tile group or null, or throws the
// short-read error; no count or length makes it allocate or skip more than
// the tile holds. Archive and tile are made anew for each input. Seeds:
// fuzz/seeds/kyDbTptFuzz (tiles of tests/db/terrain/txpArchives.py, written
// by the FuzzSeeds case of kyDbManager_tptTest).
#include "kyDbFlags.h"
#include "kyDbManager_tpt.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyGroup.h"
#include "kyMaterial.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kySerializeAdapterMemory.h"
#include "kyTxpArchive.h"

#include <cstdint>
#include <vector>

namespace {

const char* const kTptFuzzFolder = "/nonexistent-tpt-fuzz/";

kyDbManager_tpt* dbTptFuzzManager()
{
    static kyDbManager_tpt* manager = [] {
        auto* made = new kyDbManager_tpt();
        made->ref();
        return made;
    }();
    return manager;
}

/// The archive a tile is read against, registered for the fuzz folder, with
/// its paging tree's root (held by the caller).
kyRefPointer<kyTxpInfo> dbTptFuzzArchive(kyRefPointer<kyRoi>& root)
{
    kyRefPointer<kyTxpInfo> archive(new kyTxpInfo());
    archive->directory = kyString(kTptFuzzFolder);
    archive->version = 2.1;
    archive->nodeIdBase = kyNode::getMaxUsedNodeID() + 1;
    for (int h = 0; h < 3; ++h) {
        kyTxpLodInfo level;
        level.tilesX = level.tilesY = 1 << h;
        level.range = 1000.0 / (1 << h);
        level.tileSizeX = level.tileSizeY = 4000.0 / (1 << h);
        archive->levels.push_back(level);
    }
    archive->numberOfLevels = 3;
    archive->levels[0].tileOffsets.resize(1, 1);
    archive->materialTableCount = 1;
    archive->materialsPerTable = 4;
    for (int m = 0; m < 4; ++m) {
        kyRefPointer<kyTxpMaterial> material(new kyTxpMaterial());
        material->material = new kyMaterial();
        material->textureIndex = m - 1;
        material->envMode = static_cast<unsigned char>(m % 3);
        material->cullMode = static_cast<unsigned char>(m % 3);
        material->minFilter = static_cast<unsigned char>(m * 2);
        archive->materials.push_back(material.get());
    }
    for (unsigned char storage : {0, 1, 3}) {
        kyRefPointer<kyTxpTexture> texture(new kyTxpTexture());
        texture->name = kyString("texture.rgb");
        texture->storage = storage;
        texture->imageType = 9;
        texture->width = texture->height = 8;
        archive->textures.push_back(texture.get());
    }
    // Sized first: a reallocation would copy (clone) the model.
    archive->models.resize(2);
    archive->models[0] = new kyGroup();
    archive->stateCache.assign(archive->materials.size(), kyRefPointer<kyState>());

    root = new kyRoi(archive->directory);
    archive->root = root.get();
    for (const kyTxpLodInfo& level : archive->levels) {
        archive->regionNodes.emplace_back();
        archive->regionNodes.back().resize(level.tilesX, level.tilesY);
    }
    archive->dependencyManagers.resize(2);
    for (int h = 0; h < 2; ++h) {
        archive->dependencyManagers[h].resize(1 << h, 1 << h);
        for (int y = 0; y < (1 << h); ++y)
            for (int x = 0; x < (1 << h); ++x)
                archive->dependencyManagers[h].set(x, y, kyRefPointer<kyRoiDependancyInterface>(new kyTxpDepManager()));
    }

    kyRefPointer<kyTptInfo> tile(new kyTptInfo());
    tile->centreX = tile->centreY = 2000.0;
    tile->tileSizeX = tile->tileSizeY = 4000.0;
    kyTxpRegistry::archives().enter(archive->directory, archive.get());
    kyTxpRegistry::registerTile(archive.get(), archive->directory + kyString("tile_0_0_0.tpt"), tile.get());
    return archive;
}

void dbTptFuzzRun(const unsigned char* data, unsigned int size)
{
    kyRefPointer<kyRoi> root;
    kyRefPointer<kyTxpInfo> archive = dbTptFuzzArchive(root);
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("tile_0_0_0.tpt"));
    adapter->setDefaultPath(kyString(kTptFuzzFolder));
    // The last byte turns node names off and picks the adapter flags of
    // textures and geometry, so those paths run too.
    unsigned long long flags = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET;
    if (size > 0) {
        const unsigned char last = data[size - 1];
        if (last & 2)
            flags |= 1ull << 33;
        if (last & 4)
            flags |= 0x1000 | 0x200000;
        if (last & 8)
            flags |= 0x80000 | 0x100000 | 0x1000000;
    }
    adapter->setAdapterFlags(flags);
    try {
        kyRefPointer<kyNode> node(dbTptFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
    kyTxpRegistry::clear();
    archive->root = nullptr;
    archive->regionNodes.clear();
    archive->dependencyManagers.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { dbTptFuzzManager(); });
    if (size > (1u << 20))
        return 0;
    dbTptFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
