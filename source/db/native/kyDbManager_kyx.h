#ifndef KYDBMANAGER_KYX_H
#define KYDBMANAGER_KYX_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The method a kyx plug-in answers with its scene.
#define KY_KYX_GET_GRAPH "kyxGetGraph"

/// Plug-in scenes, extension "kyx", version 1: a kyx file is a module
/// library (see kyModule.h) that builds its scene when asked. loadDB loads
/// the module named by the URL (the module key is the file name up to its
/// first "."; a loaded module of that key is used as it is) and invokes
/// "kyxGetGraph" with ten arguments: the URL base, the default path (both
/// "str"), the adapter flags as a "num", the password ("str"), the module
/// itself ("ref") and five "void" values.
///
/// The answer: a "ref" to a node is the scene (the module stays loaded and
/// its library stays mapped for the rest of the process, so nodes it made
/// keep their code even after a later unload of the module); an "error"
/// value gives one warning with its text; anything else gives nothing. With
/// no scene the module is unloaded and loadDB answers null.
///
/// Only local files are loaded: a URL of any scheme but "file:" (remote
/// schemes, archives, memory) is refused with a warning and maps no code.
/// kyx is a reader only: saving to it writes nothing.
class KYDB_EXPORT kyDbManager_kyx : public kyDbManager
{
public:
    kyDbManager_kyx() = default;
    ~kyDbManager_kyx() override;

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "kyx".
    kyString getExtensions() const override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

protected:
    /// "Registered Tolvane3D '%s' Db Manager version %ld.", as kyd.
    void registerManager(const kyString& extension) override;
};

#endif
