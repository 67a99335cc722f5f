#ifndef KYTIME_H
#define KYTIME_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

/// The system's clock and calendar value: seconds since 1970-01-01 00:00 UTC
/// in one double. Calendar fields follow the Gregorian rules without a time
/// zone and hold for any instant, before 1970 and after 2106 included.
///
/// systemSeconds() is the one time source of the system: the wall clock read
/// once, advanced by a monotonic counter, so it never follows later changes
/// of the system clock. A process-wide offset moves the notion of "now"
/// (kyTime(), now(), setTime) without touching the system clock.
class KYBASE_EXPORT kyTime
{
public:
    /// systemSeconds() plus the system time offset.
    kyTime();
    kyTime(double seconds) : m_seconds(seconds) {}
    /// The calendar instant; throws kyWarningError for a year before 1970, a
    /// month outside 1..12, a day outside the month, or daySeconds outside
    /// 0 <= daySeconds < 86400.
    kyTime(unsigned year, unsigned char month, unsigned char day, double daySeconds);
    kyTime(unsigned year, unsigned char month, unsigned char day, double hour, double minute, double second);

    double seconds() const { return m_seconds; }

    bool operator==(const kyTime& t) const { return m_seconds == t.m_seconds; }
    bool operator!=(const kyTime& t) const { return m_seconds != t.m_seconds; }
    bool operator<(const kyTime& t) const { return m_seconds < t.m_seconds; }
    bool operator<=(const kyTime& t) const { return m_seconds <= t.m_seconds; }
    bool operator>(const kyTime& t) const { return m_seconds > t.m_seconds; }
    bool operator>=(const kyTime& t) const { return m_seconds >= t.m_seconds; }
    double operator-(const kyTime& t) const { return m_seconds - t.m_seconds; }
    double operator-(const double& s) const { return m_seconds - s; }
    double operator+(const kyTime& t) const { return m_seconds + t.m_seconds; }
    double operator+(const double& s) const { return m_seconds + s; }

    unsigned year() const;
    /// 1..12.
    unsigned char month() const;
    /// Day of the month from 1.
    unsigned char day() const;
    unsigned char hour() const;
    unsigned char minute() const;
    /// Seconds since midnight, 0 <= daySeconds < 86400 (also before 1970).
    double daySeconds() const;
    /// Seconds within the minute, truncated to 5 decimals.
    double minuteSeconds() const;
    /// format applied to year, month, day, hour, minute and the whole seconds
    /// of the minute, for example "%4d-%02d-%02d %02d:%02d:%02d".
    kyString asString(const kyString& format) const;

    /// The current clock value in seconds since 1970.
    static double systemSeconds();
    /// Seconds since the library started.
    static double uptimeSeconds();
    /// systemSeconds() plus the system time offset, plus the local time
    /// offset when local is true.
    static kyTime now(bool local = false);
    /// Sets the offset so that now(local) then equals seconds.
    static void setTime(double seconds, bool local = false);
    static void setSystemTimeOffset(double offset);
    static double getSystemTimeOffset();
    /// Local time minus UTC in seconds, now.
    static double getLocalTimeOffset();
    /// Seconds per tick of the clock's counter.
    static double getTimeResolution();
    /// 28 or 29 for February by the leap-year rule; 0 for a month outside 1..12.
    static unsigned char daysPerMonth(unsigned char month, unsigned year);
    static unsigned short daysPerYear(unsigned year);

private:
    double m_seconds;

    /// Read and written atomically (no lock).
    static double s_systemTimeOffset;
    static double s_systemStartTime;
};

#endif
