#ifndef KYDBMANAGER_SBA_H
#define KYDBMANAGER_SBA_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of sba tiled maps: extension "sba", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_sba : public kyDbManager
{
public:
    kyDbManager_sba() = default;
    ~kyDbManager_sba() override;

    /// "sba".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
