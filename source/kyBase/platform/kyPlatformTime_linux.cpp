#include "kyPlatformTime.h"

#include <ctime>

// CLOCK_MONOTONIC in nanoseconds is the counter; it never follows changes of
// the wall clock, which kyTime reads once as its base.

bool kyPlatformQueryCounter(unsigned long long& ticks)
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    ticks = static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
    return true;
}

bool kyPlatformQueryFrequency(unsigned long long& frequency)
{
    frequency = 1000000000ull;
    return true;
}

unsigned int kyPlatformTickCount()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0 && clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<unsigned int>(static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                                     static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull);
}

double kyPlatformUtcSeconds()
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return static_cast<double>(std::time(nullptr));
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void kyPlatformTimeBeginPeriod(unsigned int ms)
{
    // Sleeps and waits are already fine-grained here.
    (void)ms;
}

double kyPlatformLocalTimeOffset()
{
    // tzset picks up a TZ that changed since the last call.
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (localtime_r(&now, &local) == nullptr)
        return 0.0;
    return static_cast<double>(local.tm_gmtoff);
}
