#ifndef KYBRIDGEHOLDERS_H
#define KYBRIDGEHOLDERS_H

// The holders behind the base bridge's value, array, container, time,
// timer and performance result handles:
// kyRefData instances whose handle is their kyReference part. Their type
// record is kyReference's; clone makes a holder of the same kind with a copy
// of the value (use count 0).

#include "implementation/kyBridgeHandles.h"
#include "kyDynamicArray.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeContainer.h"
#include "kyPerformanceSection.h"
#include "kyRefData.h"
#include "kyTime.h"
#include "kyTimer.h"

#include <utility>

/// One kyDynamicType (the same class as the holders containers keep).
typedef kyRefData<kyDynamicType, kyReference> kyBridgeValueHolder;
/// A growable list of values, growth chunk 100.
typedef kyRefData<kyDynamicArray<kyDynamicType>, kyReference> kyBridgeArrayHolder;
/// Named values, hash size 1.
typedef kyRefData<kyDynamicTypeContainer, kyReference> kyBridgeContainerHolder;

/// A point in time (seconds since 1970).
typedef kyRefData<kyTime, kyReference> kyBridgeTimeHolder;
/// A stopwatch.
typedef kyRefData<kyTimer, kyReference> kyBridgeTimerHolder;
/// A copy of one performance section's figures.
typedef kyRefData<kyPerformanceResult, kyReference> kyBridgePerformanceResultHolder;

static_assert(std::is_same_v<kyBridgeValueHolder, kyDynamicTypeRefData>,
              "a container's own holders are value handles");

/// A new value handle (use count 0) holding value.
inline kyReference* kyBridgeNewValue(kyDynamicType&& value)
{
    return kyBridgeHandleOf(new kyBridgeValueHolder(std::move(value)));
}
inline kyReference* kyBridgeNewValue(const kyDynamicType& value)
{
    return kyBridgeHandleOf(new kyBridgeValueHolder(value));
}

inline kyBridgeValueHolder* kyBridgeValue(kyReference* handle, const char* exportName)
{
    return kyBridgeHolder<kyBridgeValueHolder>(handle, exportName, "value");
}
inline kyBridgeArrayHolder* kyBridgeArray(kyReference* handle, const char* exportName)
{
    return kyBridgeHolder<kyBridgeArrayHolder>(handle, exportName, "array");
}
inline kyBridgeContainerHolder* kyBridgeContainer(kyReference* handle, const char* exportName)
{
    return kyBridgeHolder<kyBridgeContainerHolder>(handle, exportName, "container");
}
inline kyBridgeTimeHolder* kyBridgeTime(kyReference* handle, const char* exportName)
{
    return kyBridgeHolder<kyBridgeTimeHolder>(handle, exportName, "time");
}
inline kyBridgeTimerHolder* kyBridgeTimer(kyReference* handle, const char* exportName)
{
    return kyBridgeHolder<kyBridgeTimerHolder>(handle, exportName, "timer");
}
inline kyBridgePerformanceResultHolder* kyBridgePerformanceResult(kyReference* handle, const char* exportName)
{
    return kyBridgeHolder<kyBridgePerformanceResultHolder>(handle, exportName, "performance result");
}

#endif
