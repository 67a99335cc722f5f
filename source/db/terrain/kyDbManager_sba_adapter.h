#ifndef KYDBMANAGER_SBA_ADAPTER_H
#define KYDBMANAGER_SBA_ADAPTER_H

#include "kyDbExport.h"
#include "kySerializeAdapter.h"

/// One tile of a tiled map database, as an "sba:" URL names it: the tile's
/// numbers, the database's centre and depth, and whether children page in on
/// demand. It carries no bytes (reading gives 0, writing drops the byte) and
/// exists only to hand the tile to kyDbManager_sba::loadDB, which recognises
/// it by its run-time type. kyDbManager_sba_url makes it; the URL factory then
/// stores the URL's scheme, directory, name, password, options and flags.
class KYDB_EXPORT kyDbManager_sba_adapter : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    kyDbManager_sba_adapter() = default;
    ~kyDbManager_sba_adapter() override;

    /// URL of the tile's ZIP archive: "<directory><name>/L/X/map_L_X_Y.zip".
    kyString zipPath;
    /// L, the tile's level; the root tile is at level 0.
    unsigned int level = 0;
    /// The deepest level: a tile at this level or deeper has no children.
    unsigned int maxLevel = 15;
    /// X and Y, the tile's column and row at its level.
    unsigned int tileX = 0;
    unsigned int tileY = 0;
    /// The point of the terrain placed at the origin; all three 0 until the
    /// first tile loaded sets it.
    double center[3] = {0.0, 0.0, 0.0};
    /// Children are paged in by dynamic loaders (true) or loaded at once.
    bool dynamic = true;

protected:
    void write_imp(unsigned char value) override;
    unsigned char read_imp() override;
};

#endif
