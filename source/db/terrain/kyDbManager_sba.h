#ifndef KYDBMANAGER_SBA_H
#define KYDBMANAGER_SBA_H

// Tiled map databases (extension "sba"), read only. The terrain is a quad
// tree of square tiles: tile (L, X, Y) has up to four children at level
// L + 1, columns 2X and 2X + 1, rows 2Y and 2Y + 1. Each tile is a ZIP archive
// "<directory><name>/L/X/map_L_X_Y.zip" holding the entries map_L_X_Y.xml (the
// tile's "translate" position and "bbox" extent) and map_L_X_Y.3ds (its
// model). A tile is named by an "sba:" URL (kyDbManager_sba_url); a file with
// the extension sba holds the attribute text of the root tile's URL and
// starts a database that lies in the file's directory.

#include "kyDbExport.h"
#include "kyDbManager.h"

class kyDbManager_sba_adapter;

/// The format manager of tiled map databases: extension "sba", version 100.
/// The first manager constructed registers the process-wide URL manager for
/// "sba:"; destroying any manager unregisters it again.
///
/// loadDB given a kyDbManager_sba_adapter loads that tile: its model placed
/// relative to the database centre and run through the node optimizer and,
/// when child archives exist below the deepest level, a group holding a
/// level-of-detail switch of the children (dynamic loaders, or tiles loaded
/// at once) and one of the tile's own model. Null when the description
/// cannot be opened or lacks a "translate" or "bbox" text of three or six
/// numbers. Any other adapter is read as a database file: its text up to a
/// zero byte becomes the attributes of the root tile's URL in the file's
/// directory, which is loaded in turn. The manager keeps nothing between loads.
class KYDB_EXPORT kyDbManager_sba : public kyDbManager
{
public:
    kyDbManager_sba();
    ~kyDbManager_sba() override;

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "sba".
    kyString getExtensions() const override;
    /// 100 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

    /// The load flags of a tile's 3ds model and of tiles and databases
    /// loaded by URL.
    static constexpr unsigned long long MODEL_FLAGS = 0x410000001048ull;
    static constexpr unsigned long long TILE_FLAGS = 0x410000000000ull;
    /// The node optimizer's level for a tile's placed model.
    static constexpr unsigned int OPTIMIZE_LEVEL = 0x2150;

private:
    kyNode* loadTile(kyDbManager_sba_adapter* tile);
    kyNode* loadDatabaseFile(kySerializeAdapter* adapter);
};

#endif
