#ifndef KYPLATFORMTIME_H
#define KYPLATFORMTIME_H

/// The clock sources under kyTime.

/// A reading of the monotonic high-resolution counter; false when there is none.
bool kyPlatformQueryCounter(unsigned long long& ticks);
/// Counter ticks per second; false when unknown.
bool kyPlatformQueryFrequency(unsigned long long& frequency);
/// Milliseconds of a coarse monotonic clock, wrapping at 2^32.
unsigned int kyPlatformTickCount();
/// The wall clock: UTC seconds since 1970-01-01 00:00.
double kyPlatformUtcSeconds();
/// Requests a timer resolution of ms milliseconds for sleeps and waits.
void kyPlatformTimeBeginPeriod(unsigned int ms);
/// Local time minus UTC in seconds at the current instant (daylight saving
/// included), following the TZ environment variable.
double kyPlatformLocalTimeOffset();

/// The sources bundled for kySystemClock.
struct kyPlatformClockSource
{
    static bool counter(unsigned long long& ticks) { return kyPlatformQueryCounter(ticks); }
    static bool frequency(unsigned long long& f) { return kyPlatformQueryFrequency(f); }
    static unsigned int tickCount() { return kyPlatformTickCount(); }
    static double utcSeconds() { return kyPlatformUtcSeconds(); }
    static void beginPeriod(unsigned int ms) { kyPlatformTimeBeginPeriod(ms); }
};

#endif
