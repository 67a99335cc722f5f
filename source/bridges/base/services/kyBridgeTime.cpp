/*
 * Wraps times and timers in handles and reads them back for the host. A time is fixed when its
 * handle is created, so the field readers, which go through timeField, describe one moment however
 * late they are called. The clock and offset exports need no handle and work on process-wide
 * state: a new offset affects later calls of Time_now and Time_create, not the times already held.
 */
#include "kyBridgeTime.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"

namespace {

/// field of the time behind handle, or 0 for a handle of another kind.
template <class Field>
auto timeField(kyBridgeHandle handle, const char* exportName, Field field) -> decltype(field(kyTime()))
{
    const kyBridgeTimeHolder* holder = kyBridgeTime(handle, exportName);
    // The 0 takes the field's own return type, so both branches agree. It can also be a real
    // reading, as Time_hour is 0 after midnight; for day and month, which count from 1, it can
    // only mean that there was no time.
    return holder ? field(*holder) : decltype(field(kyTime()))(0);
}

} // namespace

kyBridgeHandle Time_create()
{
    return kyBridgeCall("Time_create", kyBridgeHandle(nullptr),
                        [] { return kyBridgeHandleOf(new kyBridgeTimeHolder(kyTime())); });
}

kyBridgeHandle Time_create_seconds(double seconds)
{
    return kyBridgeCall("Time_create_seconds", kyBridgeHandle(nullptr),
                        [&] { return kyBridgeHandleOf(new kyBridgeTimeHolder(kyTime(seconds))); });
}

double Time_systemSeconds()
{
    return kyTime::systemSeconds();
}

double Time_now()
{
    // With an offset of 5, this is 5 seconds ahead of what Time_systemSeconds gives at the same
    // instant.
    return kyTime::now(false).seconds();
}

double Time_getSystemTimeOffset()
{
    return kyTime::getSystemTimeOffset();
}

void Time_setSystemTimeOffset(double offset)
{
    kyTime::setSystemTimeOffset(offset);
}

// For example, a time of 90061 seconds is one day, one hour, one minute and one second after the
// start of 1970: daySeconds is 3661, minuteSeconds 1, minute 1, hour 1, day 2, month 1 and year
// 1970.
double Time_seconds(kyBridgeHandle time)
{
    return timeField(time, "Time_seconds", [](const kyTime& t) { return t.seconds(); });
}

double Time_daySeconds(kyBridgeHandle time)
{
    return timeField(time, "Time_daySeconds", [](const kyTime& t) { return t.daySeconds(); });
}

double Time_minuteSeconds(kyBridgeHandle time)
{
    return timeField(time, "Time_minuteSeconds", [](const kyTime& t) { return t.minuteSeconds(); });
}

unsigned char Time_minute(kyBridgeHandle time)
{
    return timeField(time, "Time_minute", [](const kyTime& t) { return t.minute(); });
}

unsigned char Time_hour(kyBridgeHandle time)
{
    return timeField(time, "Time_hour", [](const kyTime& t) { return t.hour(); });
}

unsigned char Time_day(kyBridgeHandle time)
{
    return timeField(time, "Time_day", [](const kyTime& t) { return t.day(); });
}

unsigned char Time_month(kyBridgeHandle time)
{
    return timeField(time, "Time_month", [](const kyTime& t) { return t.month(); });
}

unsigned int Time_year(kyBridgeHandle time)
{
    return timeField(time, "Time_year", [](const kyTime& t) { return t.year(); });
}

kyBridgeHandle Timer_create()
{
    return kyBridgeCall("Timer_create", kyBridgeHandle(nullptr), [] { return kyBridgeHandleOf(new kyBridgeTimerHolder()); });
}

double Timer_getTime(kyBridgeHandle timer)
{
    // The holder is not const, unlike the one in timeField, because taking a reading also updates
    // the timer.
    kyBridgeTimerHolder* holder = kyBridgeTimer(timer, "Timer_getTime");
    return holder ? holder->getTime() : 0.0;
}
