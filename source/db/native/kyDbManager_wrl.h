#ifndef KYDBMANAGER_WRL_H
#define KYDBMANAGER_WRL_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The extension "wrl", version 1, without a reader or a writer of its own:
/// a wrl URL finds a manager and gets the base answer (null, with the base
/// "not yet implemented" message), and saving writes nothing.
class KYDB_EXPORT kyDbManager_wrl : public kyDbManager
{
public:
    kyDbManager_wrl() = default;
    ~kyDbManager_wrl() override;

    /// "wrl".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
