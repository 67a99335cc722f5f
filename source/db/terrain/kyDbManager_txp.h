#ifndef KYDBMANAGER_TXP_H
#define KYDBMANAGER_TXP_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of TerraPage archives: extension "txp", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_txp : public kyDbManager
{
public:
    kyDbManager_txp() = default;
    ~kyDbManager_txp() override;

    /// "txp".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
