#ifndef KYDBMANAGER_TPT_H
#define KYDBMANAGER_TPT_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of tpt terrain tiles and their tpf form: extensions "tpt" and "tpf", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_tpt : public kyDbManager
{
public:
    kyDbManager_tpt() = default;
    ~kyDbManager_tpt() override;

    /// "tpt:tpf".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
