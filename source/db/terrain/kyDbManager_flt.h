#ifndef KYDBMANAGER_FLT_H
#define KYDBMANAGER_FLT_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of OpenFlight databases: extension "flt", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_flt : public kyDbManager
{
public:
    kyDbManager_flt() = default;
    ~kyDbManager_flt() override;

    /// "flt".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
