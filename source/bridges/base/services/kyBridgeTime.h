#ifndef KYBRIDGETIME_H
#define KYBRIDGETIME_H

#include "kyBaseBridgeTypes.h"

// Time and timer handles. A time is seconds since 1970-01-01 00:00 UTC (the
// calendar fields read it as a UTC date); "now" is the system clock plus the
// process-wide system time offset. A timer is a stopwatch on the system clock.

extern "C" {

/// A time holding now (clock plus offset), use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle Time_create();
/// A time holding the seconds since 1970, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle Time_create_seconds(double seconds);
/// The system clock in seconds since 1970, without the offset.
KYBASEBRIDGE_EXPORT double Time_systemSeconds();
/// The system clock plus the offset.
KYBASEBRIDGE_EXPORT double Time_now();
KYBASEBRIDGE_EXPORT double Time_getSystemTimeOffset();
KYBASEBRIDGE_EXPORT void Time_setSystemTimeOffset(double offset);
KYBASEBRIDGE_EXPORT double Time_seconds(kyBridgeHandle time);
/// Seconds since midnight.
KYBASEBRIDGE_EXPORT double Time_daySeconds(kyBridgeHandle time);
/// Seconds within the minute.
KYBASEBRIDGE_EXPORT double Time_minuteSeconds(kyBridgeHandle time);
KYBASEBRIDGE_EXPORT unsigned char Time_minute(kyBridgeHandle time);
KYBASEBRIDGE_EXPORT unsigned char Time_hour(kyBridgeHandle time);
/// Day of the month from 1.
KYBASEBRIDGE_EXPORT unsigned char Time_day(kyBridgeHandle time);
/// Month from 1.
KYBASEBRIDGE_EXPORT unsigned char Time_month(kyBridgeHandle time);
KYBASEBRIDGE_EXPORT unsigned int Time_year(kyBridgeHandle time);

/// A new unnamed timer started now, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle Timer_create();
/// Seconds since the timer's start (the reading becomes its last reading).
KYBASEBRIDGE_EXPORT double Timer_getTime(kyBridgeHandle timer);

}

#endif
