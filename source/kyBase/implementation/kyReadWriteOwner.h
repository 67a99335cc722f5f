#ifndef KYREADWRITEOWNER_H
#define KYREADWRITEOWNER_H

// Internal to the base library and its tests; not installed.

#include "kyBaseExport.h"

/// The exclusive-writer owner value for a thread identifier: the identifier
/// itself, or a value no thread can have when it equals the readers' (0) or
/// the shared writers' (1) value.
KYBASE_EXPORT unsigned int kyReadWriteOwnerValue(unsigned int threadId);

/// Test hook: the calling thread presents id to kyReadWriteMutex as its
/// thread identifier (0 restores the real one).
KYBASE_EXPORT void kyReadWriteSetThreadIdHook(unsigned int id);

#endif
