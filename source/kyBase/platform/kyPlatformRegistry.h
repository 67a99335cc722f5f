#ifndef KYPLATFORMREGISTRY_H
#define KYPLATFORMREGISTRY_H

// The key store under the key database: a registry of hives, each kept in one
// file (format in docs/KEYSTORE.md). Paths are key names separated by back
// slashes or slashes; empty components are ignored. Key paths and value names
// compare without regard to ASCII case and keep the case of their first
// write. Writes are atomic (a temporary file renamed over the hive) and taken
// under an exclusive lock on a lock file beside the hive, so that writers in
// different processes never lose each other's values.

#include "kyBaseExport.h"

#include <cstddef>
#include <string>
#include <vector>

/// The hives. Any other number names no hive: every operation fails on it.
enum kyPlatformHive : unsigned int
{
    KY_PLATFORM_HIVE_MACHINE = 0,
    KY_PLATFORM_HIVE_USER = 1,
    KY_PLATFORM_HIVE_CLASSES = 2
};

/// Value types, numbered as the registry numbers them.
enum kyPlatformRegType : unsigned int
{
    KY_REG_NONE = 0,
    KY_REG_SZ = 1,
    KY_REG_EXPAND_SZ = 2,
    KY_REG_BINARY = 3,
    KY_REG_DWORD = 4,
    KY_REG_MULTI_SZ = 7,
    KY_REG_QWORD = 11
};

/// Environment variables naming the hive files. When one is set and not
/// empty, it is the full path of that hive's file; otherwise the defaults
/// apply: the user hive is $XDG_CONFIG_HOME/tolvanesdk/user.reg (or
/// ~/.config/tolvanesdk/user.reg), the machine hive /etc/tolvanesdk/machine.reg
/// and the classes hive /etc/tolvanesdk/classes.reg.
#define KY_REGISTRY_USER_HIVE_VARIABLE "TOLVANE_USER_HIVE"
#define KY_REGISTRY_MACHINE_HIVE_VARIABLE "TOLVANE_MACHINE_HIVE"
#define KY_REGISTRY_CLASSES_HIVE_VARIABLE "TOLVANE_CLASSES_HIVE"

/// The file that holds the hive; empty for an unknown hive.
KYBASE_EXPORT std::string kyPlatformRegistryHiveFile(unsigned int hive);

/// True when the key exists: it was created by a write of a value in it or
/// below it. The empty path (the hive's root) always exists for a known hive.
KYBASE_EXPORT bool kyPlatformRegistryKeyExists(unsigned int hive, const char* path);

/// Reads a value. False when the hive file, the key or the value is missing
/// or the file is damaged; otherwise stores the type and the data bytes.
KYBASE_EXPORT bool kyPlatformRegistryQuery(unsigned int hive, const char* path, const char* name, unsigned int* type,
                                           std::vector<unsigned char>* data);

/// Writes a value, creating the key (and the hive file with its directory)
/// when missing. False when the file cannot be locked, read or replaced, or
/// when it is damaged (it is then left as it is).
KYBASE_EXPORT bool kyPlatformRegistrySet(unsigned int hive, const char* path, const char* name, unsigned int type,
                                         const unsigned char* data, std::size_t size);

/// Deletes a value; the key stays, even when it is left empty. True when
/// the value existed and the file was written.
KYBASE_EXPORT bool kyPlatformRegistryDelete(unsigned int hive, const char* path, const char* name);

#endif
