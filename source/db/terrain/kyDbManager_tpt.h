#ifndef KYDBMANAGER_TPT_H
#define KYDBMANAGER_TPT_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of TerraPage tiles ("tpt" and "tpf"), version 200. A
/// tile is read only while its archive (kyDbManager_txp) is registered: the
/// archive holds its materials, textures, models and tile placements.
class KYDB_EXPORT kyDbManager_tpt : public kyDbManager
{
public:
    kyDbManager_tpt() = default;
    ~kyDbManager_tpt() override;

    /// The tile's group (reference count 0), or null: no archive for the
    /// tile's directory ("No 'txp archive' is active for directory '%s'"),
    /// or no tile registered under the URL (no message).
    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "tpt:tpf".
    kyString getExtensions() const override;
    /// 200 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
