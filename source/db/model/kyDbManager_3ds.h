#ifndef KYDBMANAGER_3DS_H
#define KYDBMANAGER_3DS_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of 3D Studio meshes: extension "3ds", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_3ds : public kyDbManager
{
public:
    kyDbManager_3ds() = default;
    ~kyDbManager_3ds() override;

    /// "3ds".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
