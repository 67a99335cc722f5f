#ifndef KYDBMANAGER_XFR_H
#define KYDBMANAGER_XFR_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of xfr model files: extension "xfr", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_xfr : public kyDbManager
{
public:
    kyDbManager_xfr() = default;
    ~kyDbManager_xfr() override;

    /// "xfr".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
