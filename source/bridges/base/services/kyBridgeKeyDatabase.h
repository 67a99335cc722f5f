#ifndef KYBRIDGEKEYDATABASE_H
#define KYBRIDGEKEYDATABASE_H

#include "kyBaseBridgeTypes.h"

// The key database: user and global keys (the environment asked first), the
// default registry URL and the local key file. URLs have their key
// references ("$(KEY)") expanded.

extern "C" {

/// Stores the default registry URL (expanded).
KYBASEBRIDGE_EXPORT void KeyDatabase_setDefaultRegistry(kyBridgeText url);
/// Loads the local key file at the URL (expanded; empty unloads); 0 when it
/// cannot be loaded.
KYBASEBRIDGE_EXPORT int KeyDatabase_setLocalRegistry(kyBridgeText url);
/// The user key's value; null when the key exists nowhere. With userOnly
/// nonzero the global keys are not asked.
KYBASEBRIDGE_EXPORT kyBridgeText KeyDatabase_getUserKey(kyBridgeText key, kyBridgeText password, int userOnly);
/// The user key's value, or the default when it exists nowhere; never null.
KYBASEBRIDGE_EXPORT kyBridgeText KeyDatabase_getDefaultUserKey(kyBridgeText key, kyBridgeText defaultValue,
                                                               kyBridgeText password, int userOnly);
/// The global key's value; null when it exists nowhere.
KYBASEBRIDGE_EXPORT kyBridgeText KeyDatabase_getGlobalKey(kyBridgeText key, kyBridgeText password);
/// The global key's value, or the default; never null.
KYBASEBRIDGE_EXPORT kyBridgeText KeyDatabase_getDefaultGlobalKey(kyBridgeText key, kyBridgeText defaultValue,
                                                                 kyBridgeText password);

}

#endif
