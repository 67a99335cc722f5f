#ifndef KYDBMANAGER_DAE_H
#define KYDBMANAGER_DAE_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of COLLADA documents: extension "dae", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_dae : public kyDbManager
{
public:
    kyDbManager_dae() = default;
    ~kyDbManager_dae() override;

    /// "dae".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
