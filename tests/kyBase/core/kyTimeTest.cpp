/*
 * Checks calendar conversion, arithmetic, time zones and the running clock of kyTime, then drives
 * kySystemClock directly. The calendar tests are table-driven and compare doubles exactly, while
 * tests on the real clock allow a tolerance because time passes between two calls. The
 * kySystemClock tests replace the platform with a scripted source, so each reading is known in
 * advance. Time offset, TZ and the script are process-wide state, which the tests set and put back
 * or reset around their use.
 */
#include "kyError.h"
#include "kyString.h"
#include "kyTime.h"
#include "implementation/kySystemClock.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A scripted clock source: the test sets the counter, the wall clock and
/// whether the counter works, and counts the wall-clock reads.
struct ScriptedSource
{
    static inline std::atomic<unsigned long long> ticks{0};
    static inline bool counterWorks = true;
    static inline unsigned long long frequency_ = 1000;
    static inline unsigned int tickMs = 0;
    static inline double utc = 0;
    static inline int utcReads = 0;

    static bool counter(unsigned long long& t)
    {
        // The count is written even when the call reports failure, so a caller has to go by the
        // return value.
        t = ticks.load();
        return counterWorks;
    }
    static bool frequency(unsigned long long& f)
    {
        f = frequency_;
        return frequency_ != 0;
    }
    static unsigned int tickCount() { return tickMs; }
    static double utcSeconds()
    {
        ++utcReads;
        return utc;
    }
    static void beginPeriod(unsigned int) {}

    static void reset()
    {
        // Starting away from zero shows that only the distance from the first reading counts. At a
        // frequency of 1000, one tick is one millisecond.
        ticks = 5000;
        counterWorks = true;
        frequency_ = 1000;
        tickMs = 0;
        utc = 1000.0;
        utcReads = 0;
    }
};

/// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // Remembered apart from the text, so that an unset TZ is removed again and not restored as
        // an empty one.
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        // The old value had to be copied first, because setenv may invalidate the pointer that
        // getenv returned. The environment belongs to the whole process, so no other thread should
        // be reading it meanwhile.
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ at once; localtime_r, for one, need not look at
        // the variable again by itself.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    std::string m_old;
};

double wallClock()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct CalendarCase : kyTestSupport::NamedRow
{
    unsigned year;
    unsigned char month, day;
    double daySeconds;
    double seconds;
};

// Each value is a whole or half number far below 2^53, so a double holds it exactly and the test
// can compare without tolerance. The two rows for 2106 sit on either side of 2^32: day 49710
// begins at 4294944000, and 23295 seconds more give 4294967295.
const CalendarCase kCalendarCases[] = {
    {"Epoch", 1970, 1, 1, 0.0, 0.0},
    {"LeapYear2000", 2000, 3, 1, 0.0, 951868800.0},
    {"LeapDay2004", 2004, 2, 29, 0.0, 1078012800.0},
    {"WithDaySeconds", 2000, 3, 1, 3661.5, 951872461.5},
    {"Last32BitSecond", 2106, 2, 7, 23295.0, 4294967295.0},
    {"Beyond32Bits", 2106, 2, 7, 23296.0, 4294967296.0},
    {"Year2200", 2200, 1, 1, 0.0, 7258118400.0},
    {"LeapDay2400", 2400, 2, 29, 0.0, 13574563200.0},
    {"LastDayOf9999", 9999, 12, 31, 86399.0, 253402300799.0},
};

class kyTimeCalendar : public ::testing::TestWithParam<CalendarCase>
{
};

TEST_P(kyTimeCalendar, ConstructsAndDecomposes)
{
    const CalendarCase& c = GetParam();
    const kyTime t(c.year, c.month, c.day, c.daySeconds);
    EXPECT_EQ(t.seconds(), c.seconds);
    EXPECT_EQ(t.year(), c.year);
    EXPECT_EQ(t.month(), c.month);
    EXPECT_EQ(t.day(), c.day);
    EXPECT_EQ(t.daySeconds(), c.daySeconds);
    // For 3661.5 seconds the hour is 1; 61 whole minutes leave minute 1 after the remainder by 60.
    EXPECT_EQ(t.hour(), static_cast<unsigned char>(c.daySeconds / 3600));
    EXPECT_EQ(t.minute(), static_cast<unsigned char>(static_cast<int>(c.daySeconds / 60) % 60));
}

INSTANTIATE_TEST_SUITE_P(kyTime, kyTimeCalendar, ::testing::ValuesIn(kCalendarCases), kyTestSupport::RowName());

struct InvalidCase : kyTestSupport::NamedRow
{
    unsigned year;
    unsigned char month, day;
    double daySeconds;
    const char* text;
};

// Each row breaks one rule, so the text tells which check refused it. The century rule is tried
// with 2100, since 1900 would already be refused for its year. NaN needs its own row because it
// compares false with both limits, and 86400.0 shows that the upper limit is exclusive.
const InvalidCase kInvalidCases[] = {
    {"YearBefore1970", 1900, 1, 1, 0.0, "kyTime ( year parameter in time < 1970 )"},
    {"MonthZero", 2004, 0, 1, 0.0, "kyTime ( month parameter in time is invalid )"},
    {"Month13", 2004, 13, 1, 0.0, "kyTime ( month parameter in time is invalid )"},
    {"NoLeapDay2001", 2001, 2, 29, 0.0, "kyTime ( day parameter in time is invalid )"},
    {"NoLeapDay1900Rule", 2100, 2, 29, 0.0, "kyTime ( day parameter in time is invalid )"},
    {"DayZero", 2004, 5, 0, 0.0, "kyTime ( day parameter in time is invalid )"},
    {"April31", 2004, 4, 31, 0.0, "kyTime ( day parameter in time is invalid )"},
    {"FullDay", 2004, 1, 1, 86400.0, "kyTime ( daysecond parameter in time is invalid )"},
    {"NegativeSeconds", 2004, 1, 1, -0.5, "kyTime ( daysecond parameter in time is invalid )"},
    {"NanSeconds", 2004, 1, 1, NAN, "kyTime ( daysecond parameter in time is invalid )"},
};

class kyTimeInvalid : public ::testing::TestWithParam<InvalidCase>
{
};

TEST_P(kyTimeInvalid, ThrowsWithItsText)
{
    const InvalidCase& c = GetParam();
    try {
        kyTime t(c.year, c.month, c.day, c.daySeconds);
        FAIL() << t.seconds();
    } catch (const kyWarningError& e) {
        EXPECT_STREQ(e.getErrorString().getString(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(kyTime, kyTimeInvalid, ::testing::ValuesIn(kInvalidCases), kyTestSupport::RowName());

struct InstantCase : kyTestSupport::NamedRow
{
    double seconds;
    const char* text;
};

// Built from seconds, a time may lie before 1970, unlike one built from calendar fields. Fractions
// go down to the earlier second: 45296.9 shows as 12:34:56, and -0.25 belongs to the last second
// of 1969, not to the epoch.
const InstantCase kInstantCases[] = {
    {"Epoch", 0.0, "1970-01-01 00:00:00"},
    {"Spec2000", 951868800.0, "2000-03-01 00:00:00"},
    {"LeapDay", 951782400.0 + 45296.9, "2000-02-29 12:34:56"},
    {"After2106", 4294967296.0 + 86400.0 * 365, "2107-02-07 06:28:16"},
    {"Year3000", 32503680000.0, "3000-01-01 00:00:00"},
    {"SecondBefore1970", -1.0, "1969-12-31 23:59:59"},
    {"QuarterBefore1970", -0.25, "1969-12-31 23:59:59"},
    {"Year1969", -31536000.0, "1969-01-01 00:00:00"},
    {"Year1900", -2208988800.0, "1900-01-01 00:00:00"},
    {"LeapDay1904", -2077747200.0 + 3600.0, "1904-02-29 01:00:00"},
    {"Year1601", -11644473600.0, "1601-01-01 00:00:00"},
};

class kyTimeInstant : public ::testing::TestWithParam<InstantCase>
{
};

TEST_P(kyTimeInstant, CalendarFields)
{
    const InstantCase& c = GetParam();
    EXPECT_STREQ(kyTime(c.seconds).asString("%4d-%02d-%02d %02d:%02d:%02d").getString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(kyTime, kyTimeInstant, ::testing::ValuesIn(kInstantCases), kyTestSupport::RowName());

TEST(kyTime, ConstructorAndFieldsAgreeOverCenturies)
{
    // Every day from 1970 to 2500 survives the round trip through the fields.
    kyTime t(1970, 1, 1, 0.0);
    // Counts days since 1970-01-01 independently of the calendar code. The constructor is given
    // noon, so day n must yield 86400 * n + 43200.
    unsigned days = 0;
    while (t.year() < 2500) {
        const kyTime back(t.year(), t.month(), t.day(), 43200.0);
        ASSERT_EQ(back.seconds(), 86400.0 * days + 43200.0) << days;
        ++days;
        t = kyTime(86400.0 * days);
    }
    // 530 years of 365 days make 193450, plus 129 leap days: 132 multiples of four less 2100, 2200
    // and 2300.
    EXPECT_EQ(days, 193579u);
}

TEST(kyTime, SecondsWithinDayAndMinute)
{
    const kyTime t(3723.123456789);
    EXPECT_EQ(t.daySeconds(), 3723.123456789);
    EXPECT_EQ(t.hour(), 1);
    EXPECT_EQ(t.minute(), 2);
    // The seconds are cut after five decimals, not rounded: 3.123456789 would round to 3.12346.
    EXPECT_DOUBLE_EQ(t.minuteSeconds(), 3.12345);
    const kyTime before(-0.25);
    EXPECT_EQ(before.daySeconds(), 86399.75);
    EXPECT_DOUBLE_EQ(before.minuteSeconds(), 59.75);
    EXPECT_EQ(before.hour(), 23);
}

TEST(kyTime, ValueOperations)
{
    const kyTime a(10.0), b(4.0);
    EXPECT_EQ(a - b, 6.0);
    EXPECT_EQ(a + b, 14.0);
    EXPECT_EQ(a - 1.0, 9.0);
    EXPECT_EQ(a + 1.0, 11.0);
    EXPECT_TRUE(b < a && b <= a && a > b && a >= b && a != b);
    EXPECT_TRUE(kyTime(NAN) != kyTime(NAN));
    EXPECT_FALSE(kyTime(NAN) == kyTime(NAN));
}

TEST(kyTime, DaysPerMonthAndYear)
{
    EXPECT_EQ(kyTime::daysPerMonth(2, 1900), 28);
    EXPECT_EQ(kyTime::daysPerMonth(2, 2000), 29);
    EXPECT_EQ(kyTime::daysPerMonth(2, 2004), 29);
    // A month outside 1 to 12 yields 0 days and no exception.
    EXPECT_EQ(kyTime::daysPerMonth(0, 2000), 0);
    EXPECT_EQ(kyTime::daysPerMonth(13, 2000), 0);
    EXPECT_EQ(kyTime::daysPerMonth(12, 2000), 31);
    EXPECT_EQ(kyTime::daysPerMonth(11, 2000), 30);
    EXPECT_EQ(kyTime::daysPerYear(2100), 365);
    EXPECT_EQ(kyTime::daysPerYear(2000), 366);
}

TEST(kyTime, OffsetMovesNow)
{
    const double target = 1234567890.0;
    kyTime::setTime(target, false);
    EXPECT_NEAR(kyTime::now(false).seconds(), target, 0.5);
    EXPECT_NEAR(kyTime().seconds(), target, 0.5);
    // Setting the time leaves the system clock alone and stores the difference to it as an offset,
    // which now() and the default constructor then include.
    EXPECT_NEAR(kyTime::getSystemTimeOffset(), target - kyTime::systemSeconds(), 0.5);
    {
        // POSIX zone strings count hours west of Greenwich as positive, so JST-9 is nine hours
        // ahead. A target given as local time therefore lies 32400 seconds earlier in UTC.
        ScopedTimeZone zone("JST-9");
        kyTime::setTime(target, true);
        EXPECT_NEAR(kyTime::now(true).seconds(), target, 0.5);
        EXPECT_NEAR(kyTime::now(false).seconds(), target - 32400.0, 0.5);
    }
    // The offset is shared by the whole process and would otherwise shift the time seen by later
    // tests.
    kyTime::setSystemTimeOffset(0.0);
    EXPECT_EQ(kyTime::getSystemTimeOffset(), 0.0);
    EXPECT_NEAR(kyTime().seconds(), kyTime::systemSeconds(), 0.5);
}

struct ZoneCase : kyTestSupport::NamedRow
{
    const char* tz;
    double offset;
};

// The sign in TZ is the reverse of the offset: EST5 gives -5 * 3600 = -18000, and IST-5:30 gives
// 5.5 * 3600 = 19800. None of the strings names a daylight saving zone, so the result doesn't
// depend on the date.
const ZoneCase kZoneCases[] = {
    {"Utc", "UTC0", 0.0},
    {"EasternStandard", "EST5", -18000.0},
    {"Japan", "JST-9", 32400.0},
    {"HalfHour", "IST-5:30", 19800.0},
    {"Chatham", "CHAST-12:45", 45900.0},
};

class kyTimeZone : public ::testing::TestWithParam<ZoneCase>
{
};

TEST_P(kyTimeZone, LocalOffset)
{
    ScopedTimeZone zone(GetParam().tz);
    EXPECT_EQ(kyTime::getLocalTimeOffset(), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(kyTime, kyTimeZone, ::testing::ValuesIn(kZoneCases), kyTestSupport::RowName());

TEST(kyTime, SystemSecondsFollowsTheWallClockFromItsBase)
{
    EXPECT_NEAR(kyTime::systemSeconds(), wallClock(), 1.0);
    EXPECT_EQ(kyTime::getTimeResolution(), 1e-9);
    EXPECT_GE(kyTime::uptimeSeconds(), 0.0);

    // Never decreasing, on several threads at once.
    std::atomic<int> decreases{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&decreases] {
            // Each thread compares only its own successive readings; equal ones are allowed, and
            // no order between threads is checked.
            double last = kyTime::systemSeconds();
            for (int i = 0; i < 100000; ++i) {
                const double now = kyTime::systemSeconds();
                if (now < last)
                    ++decreases;
                last = now;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(decreases.load(), 0);
}

class kySystemClockTest : public testing::Test
{
protected:
    // GoogleTest constructs m_clock before it calls SetUp(), with a new fixture for each test. The
    // tests can still change the script first, because the clock takes its base at the first
    // seconds() call.
    void SetUp() override { ScriptedSource::reset(); }
    kySystemClock<ScriptedSource> m_clock;
};

TEST_F(kySystemClockTest, WallClockChangesAreNotFollowed)
{
    // This first reading ties wall time 1000.0 to tick 5000; 1500 ticks later the clock must show
    // 1.5 seconds more.
    EXPECT_EQ(m_clock.seconds(), 1000.0);
    ScriptedSource::ticks += 1500;
    EXPECT_EQ(m_clock.seconds(), 1001.5);
    // The wall clock is set back an hour, then forward a day: the clock keeps
    // counting from its base.
    ScriptedSource::utc = 1000.0 - 3600.0;
    ScriptedSource::ticks += 500;
    EXPECT_EQ(m_clock.seconds(), 1002.0);
    ScriptedSource::utc = 1000.0 + 86400.0;
    ScriptedSource::ticks += 1000;
    EXPECT_EQ(m_clock.seconds(), 1003.0);
    EXPECT_EQ(ScriptedSource::utcReads, 1);
    EXPECT_EQ(m_clock.resolution(), 0.001);
}

TEST_F(kySystemClockTest, CounterGoingBackwardsRebases)
{
    EXPECT_EQ(m_clock.seconds(), 1000.0);
    // Ten ticks back: the base moves back one tick more than the counter.
    ScriptedSource::ticks -= 10;
    EXPECT_DOUBLE_EQ(m_clock.seconds(), 1000.0 - 0.011);
    // An unchanged counter must not move the base a second time. Two ticks forward then take the
    // clock from -0.011 to -0.009 relative to the start.
    EXPECT_DOUBLE_EQ(m_clock.seconds(), 1000.0 - 0.011);
    ScriptedSource::ticks += 2;
    EXPECT_DOUBLE_EQ(m_clock.seconds(), 1000.0 - 0.009);
    EXPECT_EQ(ScriptedSource::utcReads, 1);
}

TEST_F(kySystemClockTest, WithoutCounterTheTickCountServes)
{
    ScriptedSource::counterWorks = false;
    ScriptedSource::frequency_ = 0;
    ScriptedSource::tickMs = 20000;
    EXPECT_EQ(m_clock.seconds(), 1000.0);
    EXPECT_EQ(m_clock.resolution(), 0.001);
    // 250 milliseconds after the base at 20000, hence a quarter of a second.
    ScriptedSource::tickMs = 20250;
    EXPECT_DOUBLE_EQ(m_clock.seconds(), 1000.25);
}

TEST_F(kySystemClockTest, TickCountIsScaledToTheCounterResolution)
{
    // The frequency is still reported while the counter itself fails, so milliseconds must be
    // converted to units of a millionth. Unscaled, the 1000 elapsed milliseconds would count as
    // only 0.001 seconds.
    ScriptedSource::frequency_ = 1000000;
    ScriptedSource::counterWorks = false;
    ScriptedSource::tickMs = 100;
    EXPECT_EQ(m_clock.seconds(), 1000.0);
    ScriptedSource::tickMs = 1100;
    EXPECT_DOUBLE_EQ(m_clock.seconds(), 1001.0);
}

} // namespace
