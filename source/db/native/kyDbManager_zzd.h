#ifndef KYDBMANAGER_ZZD_H
#define KYDBMANAGER_ZZD_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The compressed form of kyd, extension "zzd": the whole kyd stream, magic
/// included, as the payload of a kySerializeAdapterCompress over the file's
/// adapter (chunks of 1,000,000 bytes). Password, "version" option and flags
/// work as for kyd. A loaded node carries the database info "DbI-Type" =
/// "zzd" whatever the flags say.
class KYDB_EXPORT kyDbManager_zzd : public kyDbManager
{
public:
    kyDbManager_zzd() = default;
    ~kyDbManager_zzd() override;

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// The kyd writer's result; false as well when the file's adapter holds
    /// an error after the last compressed chunk was flushed into it.
    bool saveDB(kyNode* node, kySerializeAdapter* adapter) override;
    /// "zzd".
    kyString getExtensions() const override;
    /// 16 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

protected:
    void registerManager(const kyString& extension) override;
};

#endif
