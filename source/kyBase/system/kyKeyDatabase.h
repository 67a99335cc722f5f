#ifndef KYKEYDATABASE_H
#define KYKEYDATABASE_H

#include "kyBaseExport.h"
#include "kyString.h"

/// The hive a storage operation works on. The fixed underlying type makes any
/// int a valid value, so an unknown header that a caller passes is refused by
/// the operations instead of being undefined behaviour.
enum kyRegKeyHeader : int
{
    KY_REGKEY_GLOBAL = 0,      ///< machine-wide keys
    KY_REGKEY_USER = 1,        ///< the current user's keys
    KY_REGKEY_CLASSES_ROOT = 2 ///< class registrations
};

/// The system's configuration store. A key text is a path, a "/" and a value
/// name ("distributor/communication/url"); a key without a path lives under
/// the default key header "software/Brenmark/TolvaneSDK". Global keys live in
/// the machine-wide hive, user keys in the current user's hive; a user-key
/// lookup falls back to the global key, and both can consult the environment
/// variable named like the value name first. Under both lie three sources: an
/// optional local XML key file, consulted first and never written; the
/// registry (a file-backed key store on this platform), which can be switched
/// off; and a cache of environment variables.
///
/// A password scrambles value names and values with its hash; the empty
/// password leaves them unchanged. It is a weak scramble, not encryption.
///
/// All operations are static and may be called from any thread. Each storage
/// operation holds the key mutex (recursive) for its own duration; the
/// environment cache has its own mutex, and no operation holds both.
class KYBASE_EXPORT kyKeyDatabase
{
public:
    // --- User and global keys ------------------------------------------------

    /// The environment first (a hit is written back as a user key under the
    /// default key header), then the user key, then (unless userOnly) the
    /// global key; an empty text when none holds it.
    static kyString getUserKey(kyString key, const kyString& password = kyString(), unsigned char userOnly = 0,
                               unsigned char useEnvironment = 1);
    /// getUserKey when existUserKey with the same arguments says true, else defaultValue.
    static kyString getDefaultUserKey(kyString key, const kyString& defaultValue, const kyString& password = kyString(),
                                      unsigned char userOnly = 0, unsigned char useEnvironment = 1);
    static unsigned char existUserKey(kyString key, const kyString& password = kyString(), unsigned char userOnly = 0,
                                      unsigned char useEnvironment = 1);
    /// Writes the user key (when the registry is on) and, with useEnvironment,
    /// the environment cache; the process environment is not changed.
    static void setUserKey(kyString key, kyString value, const kyString& password = kyString(),
                           unsigned char useEnvironment = 1);
    /// Removes the environment variable (process environment and cache), the
    /// user key and, unless userOnly, the global key. True when the key
    /// existed before. The local key file is never changed.
    static unsigned char removeUserKey(kyString key, const kyString& password = kyString(), unsigned char userOnly = 0);

    static kyString getGlobalKey(kyString key, const kyString& password = kyString(), unsigned char useEnvironment = 1);
    static kyString getDefaultGlobalKey(kyString key, const kyString& defaultValue, const kyString& password = kyString(),
                                        unsigned char useEnvironment = 1);
    static unsigned char existGlobalKey(kyString key, const kyString& password = kyString(),
                                        unsigned char useEnvironment = 1);
    static void setGlobalKey(kyString key, kyString value, const kyString& password = kyString(),
                             unsigned char useEnvironment = 1);
    /// Removes the global key only; the environment is left alone.
    static unsigned char removeGlobalKey(kyString key, const kyString& password = kyString());

    // --- Settings ------------------------------------------------------------

    static void enableSystemRegistry(unsigned char on);
    static unsigned char isSystemRegistryEnabled();
    static void setDefaultKeyHeader(const kyString& header);
    /// A reference to the process-wide text; copy it to keep it.
    static const kyString& getDefaultKeyHeader();
    /// Only stored and returned: the key database never loads it.
    static void setDefaultRegistry(const kyString& url);
    static const kyString& getDefaultRegistry();
    /// Loads the local key file from a URL (an empty URL unloads). True when
    /// the file was loaded or the URL was empty; after a failure no file is loaded.
    static unsigned char setLocalRegistry(const kyString& url);
    static kyString getLocalRegistryURL();

    // --- Hive-level operations -----------------------------------------------

    /// The value as text (strings, binary bytes, 32-bit numbers unsigned,
    /// 64-bit numbers signed; other types empty); the local key file first.
    static kyString getRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName);
    static unsigned char existRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName);
    static kyString getDefaultRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName,
                                     const kyString& defaultValue);
    /// Writes a string value, creating the keys on the way; false when the
    /// registry is off or the write fails.
    static unsigned char setRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName,
                                   const kyString& value);
    /// Deletes the value (the key stays); true when it was deleted.
    static unsigned char removeRegKey(kyRegKeyHeader header, kyString path, const kyString& valueName);

    /// The place of a value in the local key file: "//" + the path below the
    /// default key header (without its last component "TolvaneSDK") + "/" +
    /// value name + "/", to which the lookup appends "<char_data>" or "<cdata>".
    static kyString getLocalItemPath(const kyString& path, const kyString& valueName);

private:
    kyKeyDatabase() = delete;

    // Path separators; plain texts, so that nothing is built at load time.
    static constexpr char SLASH[] = "/";
    static constexpr char DSLASH[] = "//";
};

/// The variable's value as the key database sees it: the cached value when
/// there is one, else getenv (a found value is cached; an unset variable is
/// not). An empty text when the variable is not set.
KYBASE_EXPORT kyString kyGetEnvironmentVariable(const kyString& name);
/// Replaces the cached value; the process environment is not changed.
KYBASE_EXPORT void kySetEnvironmentVariable(const kyString& name, const kyString& value);

/// The text with every "$(" key ")" replaced by the key's value (getUserKey)
/// and every "${" name "}" by the IPv4 address of the first network adapter
/// whose name contains the name. A text without "$" comes back at once; one
/// that cannot be expanded (an unclosed reference) comes back unchanged,
/// with the warning "kyRegKeyExpandedString failed with error:'%s'".
KYBASE_EXPORT kyString kyRegKeyExpandedString(const kyString& text);

#endif
