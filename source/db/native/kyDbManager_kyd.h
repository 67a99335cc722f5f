#ifndef KYDBMANAGER_KYD_H
#define KYDBMANAGER_KYD_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The system's native binary scene format, extension "kyd", version 16.
///
/// A stream is: the 64-bit magic, the 32-bit version (0 to 16; the URL
/// option "version" lowers what is written), a header text, the save time,
/// a writer identifier, the key field (empty, or a salted verifier of the
/// password), the list of plug-in modules the scene needs, and the scene as
/// one object stream. All integers little-endian; texts end in a zero byte.
/// Behind a password everything after the key field passes through a
/// kySerializeAdapterEncoder keyed with the password's 32-bit hash.
///
/// The version reaches the object records as the adapter version, on the
/// encoder as well when there is one, so records behind a password keep
/// their version-gated fields.
///
/// Reading failures: "Adapter URL '%s' is not a Tolvane3D file (.kyd) or
/// wrong version (MAGIC)", "File version in '%s' is later than current
/// Tolvane3D loader", "Bad Password for '%s'" (set as the adapter's error,
/// sent as warnings, the adapter left to the caller); an object-stream error
/// is sent as a warning and null returned. A successful load and every
/// failure after the key field checkDelete the adapter, as a save does: the
/// caller holds its own reference.
class KYDB_EXPORT kyDbManager_kyd : public kyDbManager
{
public:
    kyDbManager_kyd() = default;
    ~kyDbManager_kyd() override;

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// False for a null node or adapter, and when the adapter holds an error
    /// once everything was written and flushed into it.
    bool saveDB(kyNode* node, kySerializeAdapter* adapter) override;
    /// "kyd".
    kyString getExtensions() const override;
    /// 16 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

    /// The process-wide set of plug-in modules that every saved file lists
    /// and every reader loads (as lib<name>64.so) before the objects. Each
    /// call takes the set's mutex for its whole work.
    static void registerModuleDependency(const kyString& name);
    static void unregisterModuleDependency(const kyString& name);
    static bool hasModuleDependency(const kyString& name);
    static void clearModuleDependencies();

    /// "Registered Tolvane3D '%s' Db Manager version %ld." (debug, internal);
    /// shared with the zzd manager.
    static void announceManager(const kyString& extension, unsigned int version);

protected:
    void registerManager(const kyString& extension) override;
};

#endif
