#ifndef KYDBMANAGER_PFB_H
#define KYDBMANAGER_PFB_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of pfb scene files: extension "pfb", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_pfb : public kyDbManager
{
public:
    kyDbManager_pfb() = default;
    ~kyDbManager_pfb() override;

    /// "pfb".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
