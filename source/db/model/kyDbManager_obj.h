#ifndef KYDBMANAGER_OBJ_H
#define KYDBMANAGER_OBJ_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of Wavefront object files: extension "obj", version 1.
/// It has no reader or writer yet: a load answers null with the base "not
/// yet implemented" message, and saving writes nothing.
class KYDB_EXPORT kyDbManager_obj : public kyDbManager
{
public:
    kyDbManager_obj() = default;
    ~kyDbManager_obj() override;

    /// "obj".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
