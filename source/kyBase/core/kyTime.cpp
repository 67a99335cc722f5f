/*
 * Converts between seconds since 1970 and calendar fields, and supplies the current time. The
 * field getters send m_seconds through splitDays, which yields a whole day number and the second
 * of that day; civilFromDays then turns the day number into a date, and the calendar constructors
 * go the other way through daysFromCivil. Current time starts at one shared clock read by
 * systemSeconds, to which now and the default constructor add the process-wide offset.
 */
#include "kyTime.h"

#include "kyError.h"
#include "kyMath.h"
#include "kyString.h"
#include "implementation/kySystemClock.h"
#include "platform/kyPlatformTime.h"

#include <atomic>
#include <cmath>

namespace {

constexpr double DAY = 86400.0;
/// Calendar fields are computed for at most this many days either side of
/// 1970 (about 750 million years); values beyond are limited to it.
constexpr long long DAY_LIMIT = 1ll << 38;

const unsigned char s_daysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(long long year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

/// Days from 1970-01-01 to the given proleptic Gregorian date, computed in
/// whole 400-year eras so that any year takes constant time.
long long daysFromCivil(long long year, unsigned int month, unsigned int day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. 1970-01-01 becomes year 1969: era 4, year of era 369, day of year 306, day
    // of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so negative years are shifted first to round down:
    // year -1 gives -400 / 400 = era -1, year of era 399.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate
{
    long long year;
    unsigned int month;
    unsigned int day;
};

/// The inverse of daysFromCivil.
CivilDate civilFromDays(long long days)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 yields the year. The last
    // term counts on the final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
    // 146000 would give 400.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = static_cast<unsigned int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    // mp counts from March, so 10 and 11 are January and February, which fall in the next calendar
    // year.
    date.month = static_cast<unsigned int>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

/// Splits t into whole days since 1970 (rounded down, so negative before
/// 1970) and the seconds of that day, 0 <= seconds < 86400.
void splitDays(double t, long long& days, double& seconds)
{
    // fmod of an infinity is NaN, and converting NaN to an integer is undefined, so both are
    // replaced first.
    if (!std::isfinite(t))
        t = std::isnan(t) ? 0.0 : (t > 0 ? DAY * DAY_LIMIT : -DAY * DAY_LIMIT);
    // fmod keeps the sign of t: for t = -1 it gives -1 with whole = 0, which the branch below
    // turns into second 86399 of day -1.
    seconds = std::fmod(t, DAY);
    double whole = (t - seconds) / DAY;
    if (seconds < 0.0) {
        seconds += DAY;
        whole -= 1.0;
        // A tiny negative remainder such as -1e-20 rounds to exactly 86400 when DAY is added; it
        // becomes second 0 of the following day to keep seconds < 86400.
        if (seconds >= DAY) {
            seconds = 0.0;
            whole += 1.0;
        }
    }
    // Limited while still a double, because converting a value outside the range of long long is
    // undefined.
    if (whole > static_cast<double>(DAY_LIMIT))
        days = DAY_LIMIT;
    else if (whole < -static_cast<double>(DAY_LIMIT))
        days = -DAY_LIMIT;
    else
        days = static_cast<long long>(whole);
}

CivilDate dateOf(double t)
{
    long long days;
    double seconds;
    splitDays(t, days, seconds);
    return civilFromDays(days);
}

// A function-local static is built on first use, so the clock is ready even for static
// initializers such as s_systemStartTime.
kySystemClock<kyPlatformClockSource>& systemClock()
{
    static kySystemClock<kyPlatformClockSource> s_clock;
    return s_clock;
}

} // namespace

double kyTime::s_systemTimeOffset = 0.0;
double kyTime::s_systemStartTime = kyTime::systemSeconds();

kyTime::kyTime() : m_seconds(systemSeconds() + getSystemTimeOffset()) {}

kyTime::kyTime(unsigned year, unsigned char month, unsigned char day, double daySeconds)
{
    if (year < 1970)
        kyExceptionThrows::kyThrowWarning("kyTime ( year parameter in time < 1970 )");
    if (month == 0 || month > 12)
        kyExceptionThrows::kyThrowWarning("kyTime ( month parameter in time is invalid )");
    if (day == 0 || day > daysPerMonth(month, year))
        kyExceptionThrows::kyThrowWarning("kyTime ( day parameter in time is invalid )");
    // Written as a negated range test so that NaN is rejected too.
    if (!(daySeconds >= 0.0 && daySeconds < DAY))
        kyExceptionThrows::kyThrowWarning("kyTime ( daysecond parameter in time is invalid )");
    m_seconds = DAY * static_cast<double>(daysFromCivil(year, month, day)) + daySeconds;
}

// Only the sum is range-checked: hour 1 with minute 90 is accepted and reads back as 02:30.
kyTime::kyTime(unsigned year, unsigned char month, unsigned char day, double hour, double minute, double second)
    : kyTime(year, month, day, minute * 60.0 + second + hour * 3600.0)
{
}

unsigned kyTime::year() const
{
    return static_cast<unsigned>(dateOf(m_seconds).year);
}

unsigned char kyTime::month() const
{
    return static_cast<unsigned char>(dateOf(m_seconds).month);
}

unsigned char kyTime::day() const
{
    return static_cast<unsigned char>(dateOf(m_seconds).day);
}

unsigned char kyTime::hour() const
{
    return static_cast<unsigned char>(static_cast<long long>(daySeconds() / 3600.0) % 24);
}

unsigned char kyTime::minute() const
{
    // Second 3725 of the day is minute 62, reduced to minute 2 of hour 1.
    return static_cast<unsigned char>(static_cast<long long>(daySeconds() / 60.0) % 60);
}

double kyTime::daySeconds() const
{
    long long days;
    double seconds;
    splitDays(m_seconds, days, seconds);
    return seconds;
}

double kyTime::minuteSeconds() const
{
    return kyPrecision(std::fmod(daySeconds(), 60.0), 5, false);
}

kyString kyTime::asString(const kyString& format) const
{
    const unsigned int y = year();
    const unsigned char mo = month(), d = day(), h = hour(), mi = minute();
    const int s = static_cast<int>(minuteSeconds());
    return kyString::formatString(format, y, mo, d, h, mi, s);
}

double kyTime::systemSeconds()
{
    return systemClock().seconds();
}

double kyTime::uptimeSeconds()
{
    return systemSeconds() - s_systemStartTime;
}

kyTime kyTime::now(bool local)
{
    double t = systemSeconds() + getSystemTimeOffset();
    if (local)
        t += getLocalTimeOffset();
    return kyTime(t);
}

void kyTime::setTime(double seconds, bool local)
{
    // Solves the sum in now() for the offset: with the clock at 1000, a local offset of 3600 and
    // seconds = 5000, it stores 400.
    setSystemTimeOffset(seconds - systemSeconds() - (local ? getLocalTimeOffset() : 0.0));
}

void kyTime::setSystemTimeOffset(double offset)
{
    // Relaxed order is enough because no other data is published through the offset.
    std::atomic_ref<double>(s_systemTimeOffset).store(offset, std::memory_order_relaxed);
}

double kyTime::getSystemTimeOffset()
{
    return std::atomic_ref<double>(s_systemTimeOffset).load(std::memory_order_relaxed);
}

double kyTime::getLocalTimeOffset()
{
    return kyPlatformLocalTimeOffset();
}

double kyTime::getTimeResolution()
{
    kyPlatformTimeBeginPeriod(1);
    unsigned long long frequency = 0;
    if (kyPlatformQueryFrequency(frequency) && frequency != 0)
        return 1.0 / static_cast<double>(frequency);
    return 0.001;
}

unsigned char kyTime::daysPerMonth(unsigned char month, unsigned year)
{
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && isLeapYear(year))
        return 29;
    return s_daysPerMonth[month - 1];
}

unsigned short kyTime::daysPerYear(unsigned year)
{
    return isLeapYear(year) ? 366 : 365;
}
