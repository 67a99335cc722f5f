#ifndef KYBRIDGEDYNAMICTYPEKINDS_H
#define KYBRIDGEDYNAMICTYPEKINDS_H

#include "kyBaseBridgeTypes.h"

// The kinds of value with exports of their own: 64-bit integers ("llnum"),
// errors ("error") and time-tagged values ("ttag"). The extractors given a
// value of another type return their neutral result (0, null, false), as the
// typed getters of DynamicType_ do.

extern "C" {

KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeInt64_create(long long value);
KYBASEBRIDGE_EXPORT long long DynamicTypeInt64_getInt64(kyBridgeHandle value);

/// An "error" value whose text is the argument.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeError_create(kyBridgeText text);
KYBASEBRIDGE_EXPORT kyBridgeText DynamicTypeError_getError(kyBridgeHandle value);
/// 1 when the error text is not "OK".
KYBASEBRIDGE_EXPORT int DynamicTypeError_isError(kyBridgeHandle value);

/// A "ttag" value of the time and a copy of the value.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeTimeTagged_create_timetag(double time, kyBridgeHandle value);
KYBASEBRIDGE_EXPORT double DynamicTypeTimeTagged_getTimeTag(kyBridgeHandle value);
/// A new handle holding a copy of the tagged value.
KYBASEBRIDGE_EXPORT kyBridgeHandle DynamicTypeTimeTagged_getData(kyBridgeHandle value);

}

#endif
