/*
 * Checks the bridge's time, timer and image functions against values known from elsewhere.
 * Calendar fields are compared with a fixed table and with Python's datetime for 200 pseudo-random
 * times, which needs python3 on the machine. The clock tests compare readings taken in a set order
 * and allow for the time that passes between them. The image test fills a native kyImage behind
 * the handle and reads its layout and bytes back through the bridge.
 */
#include "kyBridgeTime.h"

#include "kyBridgeImage.h"
#include "kyBridgeTestSupport.h"
#include "kyImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::runCommand;
using kyBridgeTestSupport::TempFile;
using kyBridgeTestSupport::utf8;

struct CalendarCase
{
    // Printed with a failed check, since all rows run through the same loop.
    const char* name;
    double seconds;
    unsigned int year, month, day, hour, minute;
    // Seconds since midnight and since the start of the minute, both with their fraction.
    double daySeconds, minuteSeconds;
};

// The second row adds a day, an hour, a minute and a second to the epoch, giving 2 January
// 01:01:01 and 3600 + 60 + 1 = 3661 seconds of the day. The year 2000 has a 29 February because it
// is divisible by 400. The last row's day seconds are 23 * 3600 + 59 * 60 + 59 = 86399.
const CalendarCase kCalendarCases[] = {
    {"Epoch", 0.0, 1970, 1, 1, 0, 0, 0.0, 0.0},
    {"DayHourMinuteSecondLater", 86400.0 + 3600.0 + 60.0 + 1.0, 1970, 1, 2, 1, 1, 3661.0, 1.0},
    {"LeapDay2000", 951782400.0 + 12.5, 2000, 2, 29, 0, 0, 12.5, 12.5},
    {"LastSecondOf2099", 4102444799.0, 2099, 12, 31, 23, 59, 86399.0, 59.0},
};

TEST(kyBridgeTime, CalendarFieldsOfFixedTimes)
{
    for (const CalendarCase& row : kCalendarCases) {
        Held time(Time_create_seconds(row.seconds));
        EXPECT_EQ(Time_seconds(time), row.seconds) << row.name;
        EXPECT_EQ(Time_year(time), row.year) << row.name;
        EXPECT_EQ(Time_month(time), row.month) << row.name;
        EXPECT_EQ(Time_day(time), row.day) << row.name;
        EXPECT_EQ(Time_hour(time), row.hour) << row.name;
        EXPECT_EQ(Time_minute(time), row.minute) << row.name;
        EXPECT_DOUBLE_EQ(Time_daySeconds(time), row.daySeconds) << row.name;
        EXPECT_DOUBLE_EQ(Time_minuteSeconds(time), row.minuteSeconds) << row.name;
    }
}

TEST(kyBridgeTime, CalendarFieldsAgreeWithPython)
{
    // A fixed seed, so the engine produces the same sequence in each run and a failure can be
    // repeated.
    std::mt19937_64 random(20261215);
    // Both ends are included; the upper one is the last second of 2099, as in the table.
    std::uniform_int_distribution<long long> pick(0, 4102444799LL);
    std::vector<long long> times;
    std::ostringstream script;
    script << "import datetime\nfor t in [";
    for (int i = 0; i < 200; ++i) {
        times.push_back(pick(random));
        // This leaves a comma after the last number, which Python accepts in a list.
        script << times.back() << ",";
    }
    // The time zone is given explicitly, because fromtimestamp would otherwise use the machine's
    // local zone.
    script << "]:\n    d = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)\n"
              "    print(d.year, d.month, d.day, d.hour, d.minute, d.second)\n";
    TempFile file("calendar.py");
    file.write(script.str());
    int status = 0;
    std::istringstream lines(runCommand("python3 '" + file.path().string() + "'", status));
    ASSERT_EQ(status, 0);
    for (long long t : times) {
        unsigned int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        // Python prints one line per time in list order, so the lines pair up with the times. A
        // missing line ends the test at once.
        ASSERT_TRUE(lines >> year >> month >> day >> hour >> minute >> second);
        Held time(Time_create_seconds(static_cast<double>(t)));
        EXPECT_EQ(Time_year(time), year) << t;
        EXPECT_EQ(Time_month(time), month) << t;
        EXPECT_EQ(Time_day(time), day) << t;
        EXPECT_EQ(Time_hour(time), hour) << t;
        EXPECT_EQ(Time_minute(time), minute) << t;
        // Compared exactly, since the times are whole seconds without a fraction.
        EXPECT_EQ(Time_minuteSeconds(time), static_cast<double>(second)) << t;
    }
}

TEST(kyBridgeTime, OffsetMovesNowButNotTheClock)
{
    // The offset outlives the handles of this test, so the old value is kept and put back below
    // for the tests that follow.
    const double previous = Time_getSystemTimeOffset();
    Time_setSystemTimeOffset(3600.0);
    EXPECT_EQ(Time_getSystemTimeOffset(), 3600.0);
    const double clock = Time_systemSeconds();
    const double now = Time_now();
    // The clock ignores the offset and now includes it. The tolerance of one second covers the
    // time between the two readings.
    EXPECT_NEAR(now - clock, 3600.0, 1.0);
    Held created(Time_create());
    EXPECT_NEAR(Time_seconds(created) - clock, 3600.0, 1.0);
    Time_setSystemTimeOffset(previous);
    // A clone is a time of its own with the same seconds.
    Held copy(Reference_clone(created));
    EXPECT_EQ(Time_seconds(copy), Time_seconds(created));
}

TEST(kyBridgeTimer, ReadingsGrow)
{
    Held timer(Timer_create());
    const double first = Timer_getTime(timer);
    // Both clock readings lie between the two timer readings, so the timer must have advanced at
    // least as far as the clock did.
    const double clockBetween = Time_systemSeconds();
    const double clockAfter = Time_systemSeconds();
    const double second = Timer_getTime(timer);
    EXPECT_GE(first, 0.0);
    EXPECT_GT(second, first);
    EXPECT_GE(second - first, clockAfter - clockBetween);
    EXPECT_EQ(Timer_getTime(nullptr), 0.0);
}

TEST(kyBridgeImage, NameLayoutAndPixelBytes)
{
    Held empty(Image_create(nullptr));
    EXPECT_EQ(utf8(Image_getName(empty)), "");
    // Count and pointer start with values that are neither zero nor null, so the checks below show
    // that the call itself reset them.
    unsigned int count = 99;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&count);
    EXPECT_EQ(Image_getImageArray(empty, &count, &bytes), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bytes, nullptr);

    Held image(Image_create(u"p\u00EFxels"));
    EXPECT_EQ(utf8(Image_getName(image)), "p\xC3\xAFxels");
    Image_setName(image, u"");
    EXPECT_EQ(utf8(Image_getName(image)), "");
    kyImage* target = static_cast<kyImage*>(image.get());
    // The total may already include other images, so the test checks only the growth of 4 * 3 * 1
    // = 12 bytes.
    const unsigned long long registered = Image_getRegisteredImageData();
    target->setSize(4, 3, 1);
    const unsigned char pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    target->setArray(pixels, 12);
    target->registerImageData();
    EXPECT_EQ(Image_getRegisteredImageData(), registered + 12);
    EXPECT_EQ(Image_getWidth(image), 4u);
    EXPECT_EQ(Image_getHeight(image), 3u);
    EXPECT_EQ(Image_getDepth(image), 1u);
    EXPECT_EQ(Image_getImageType(image), static_cast<unsigned int>(target->getImageType()));
    EXPECT_EQ(Image_getFormat(image), static_cast<unsigned int>(target->getFormat()));
    ASSERT_EQ(Image_getImageArray(image, &count, &bytes), 1);
    ASSERT_EQ(count, 12u);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 12), std::vector<unsigned char>(pixels, pixels + 12));
    // Both output pointers may be null; the call still reports that the image has data.
    EXPECT_EQ(Image_getImageArray(image, nullptr, nullptr), 1);
}

} // namespace
