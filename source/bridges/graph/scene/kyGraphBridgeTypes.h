#ifndef KYGRAPHBRIDGETYPES_H
#define KYGRAPHBRIDGETYPES_H

#include "kyGraphBridgeExport.h"

class kyReference;

// What the flat exports of the graph bridge pass; the same forms as the base
// bridge's (kyBaseBridgeTypes.h), whose identical declarations may meet
// these in one translation unit.

/// A handle: the kyReference base of the object behind it. The host releases
/// it with the base bridge's Reference_unref. Objects an export creates start
/// with use count 0 and belong to the host from its first Reference_ref.
typedef kyReference* kyBridgeHandle;

/// Text arguments: zero-terminated UTF-16 (null is the empty text). Text
/// results point into the calling thread's ring of ten buffers.
typedef const char16_t* kyBridgeText;

#endif
