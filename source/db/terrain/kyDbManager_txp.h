#ifndef KYDBMANAGER_TXP_H
#define KYDBMANAGER_TXP_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of TerraPage archives: extension "txp", version 200.
/// A load reads the archive file (header, material, texture, model and tile
/// tables) into a kyTxpInfo registered under the archive's directory (URL
/// base and default path) and answers the paging tree: a kyRoi with one
/// region node per tile whose loader reads the tile later. While that root
/// lives, loads of the same directory answer the same root without reading;
/// its destruction forgets the archive (kyTxpDbCleaner). A failed read
/// leaves no registry entry behind.
class KYDB_EXPORT kyDbManager_txp : public kyDbManager
{
public:
    kyDbManager_txp() = default;
    ~kyDbManager_txp() override;

    /// The paging tree's root with a reference count of 0, or null.
    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "txp".
    kyString getExtensions() const override;
    /// 200 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

    /// The most tiles (over every level of the header) an archive may
    /// have; a header asking for more loads as null. 1,048,576 by default.
    static void setTileLimit(unsigned int tiles);
    static unsigned int getTileLimit();
};

#endif
