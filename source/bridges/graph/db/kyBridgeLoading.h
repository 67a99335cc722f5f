#ifndef KYBRIDGELOADING_H
#define KYBRIDGELOADING_H

#include "kyGraphBridgeTypes.h"

// Loading scenes and paging them: the database managers, the static loadDB,
// the dynamic loader threads and dynamic loaders, and the host's loader state
// callback. A null or foreign loader handle is reported as
// "<export>: invalid dynamic loader handle" and answers the neutral result.

extern "C" {

/// The host's loader state callback: (kyDynamicLoadingState, loader, node or
/// null), called on the thread that changes the loader's state, under the
/// family's mutex.
typedef void (*kyBridgeLoaderStateCallback)(unsigned int state, kyBridgeHandle loader, kyBridgeHandle node);

/// Registers the image managers and one database manager per scene format.
KYGRAPHBRIDGE_EXPORT void DbManager_initialize();
/// Loads the scene at url (key references "$(KEY)" expanded) with the
/// format of extension (empty: the URL's), the flags read through flags
/// (null: 0), version, the adapter's password and associated data merged
/// into the adapter. The root node (use count 0, the host's), or null.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle DbManager_loadDB(kyBridgeText url, kyBridgeText extension,
                                                     const unsigned long long* flags, unsigned int version,
                                                     kyBridgeText password, kyBridgeHandle associatedData);
/// Starts the loader thread of index (its low 8 bits), or every active one
/// when all != 0.
KYGRAPHBRIDGE_EXPORT void DynamicLoaderManager_startManager(int all, int index);
KYGRAPHBRIDGE_EXPORT void DynamicLoaderManager_stopManager(int all, int index);
/// The low 8 bits of number; the manager keeps at most 10.
KYGRAPHBRIDGE_EXPORT void DynamicLoaderManager_setNumberOfActiveLoaders(int number);
/// A new kyDynamicLoader with that name (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle DynamicLoader_create(kyBridgeText name);
/// Installs callback, or removes it with null: from then on every state
/// change of every loader reaches it, until the next null.
KYGRAPHBRIDGE_EXPORT void DynamicLoader_SetCallback(kyBridgeLoaderStateCallback callback);
/// The loader's node URL, key references expanded.
KYGRAPHBRIDGE_EXPORT void DynamicLoader_setNodeURL(kyBridgeHandle loader, kyBridgeText url);
KYGRAPHBRIDGE_EXPORT kyBridgeText DynamicLoader_getNodeURL(kyBridgeHandle loader);
/// 1 switches pre-caching off, any other value on.
KYGRAPHBRIDGE_EXPORT void DynamicLoader_usePreCache(int value);
/// The render count of the loader's last traversal.
KYGRAPHBRIDGE_EXPORT unsigned long long DynamicLoader_getLastAccessRenderCount(kyBridgeHandle loader);

}

#endif
