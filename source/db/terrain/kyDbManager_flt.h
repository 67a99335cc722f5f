#ifndef KYDBMANAGER_FLT_H
#define KYDBMANAGER_FLT_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of OpenFlight databases: extension "flt", version
/// 1560. It only reads: each load runs a kyDbManager_flt_reader over the
/// stream and answers its root, or null.
class KYDB_EXPORT kyDbManager_flt : public kyDbManager
{
public:
    kyDbManager_flt() = default;
    ~kyDbManager_flt() override;

    /// The scene of the OpenFlight stream, with a reference count of 0; null
    /// for a faulty stream.
    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "flt".
    kyString getExtensions() const override;
    /// 1560 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
