#include "kyDataLogger.h"

#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string dataLogText(const std::string& path)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct DataLogRowCase : kyTestSupport::NamedRow
{
    std::vector<kyDynamicType> values;
    const char* expected;
};

const DataLogRowCase kDataLogRowCases[] = {
    {{"Numbers"}, {kyDynamicType(1.0), kyDynamicType(2.0)}, "1,2\r\n"},
    {{"Text"}, {kyDynamicType("a b"), kyDynamicType(0.5)}, "a b,0.5\r\n"},
    {{"StopsAtVoid"}, {kyDynamicType(1.0), kyDynamicType(), kyDynamicType(3.0)}, "1\r\n"},
    {{"FirstVoid"}, {kyDynamicType(), kyDynamicType(3.0)}, "\r\n"},
    {{"TenValues"},
     {kyDynamicType(1.0), kyDynamicType(2.0), kyDynamicType(3.0), kyDynamicType(4.0), kyDynamicType(5.0),
      kyDynamicType(6.0), kyDynamicType(7.0), kyDynamicType(8.0), kyDynamicType(9.0), kyDynamicType(10.0)},
     "1,2,3,4,5,6,7,8,9,10\r\n"},
};

class kyDataLoggerRow : public ::testing::TestWithParam<DataLogRowCase>
{
};

/// Logs row's values (void for the rest) and returns the time of log.
double dataLogRow(kyDataLogger& logger, const std::vector<kyDynamicType>& v)
{
    std::vector<kyDynamicType> all(v);
    all.resize(10);
    return logger.log(all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7], all[8], all[9]);
}

TEST_P(kyDataLoggerRow, WithoutAndWithTimeTag)
{
    const DataLogRowCase& row = GetParam();
    kyTempDirectory directory;
    const std::string path = directory / "rows.log";
    double time = 0;
    {
        kyDataLogger logger(kyString(path.c_str()));
        EXPECT_FALSE(logger.getUseTimeTag());
        dataLogRow(logger, row.values);
        logger.setUseTimeTag(true);
        time = dataLogRow(logger, row.values);
    }
    char tag[64];
    std::snprintf(tag, sizeof(tag), "%.3f:", time);
    // A row that stops at once has no value to put the time tag in front of.
    const std::string tagged = row.expected[0] == '\r' ? row.expected : tag + std::string(row.expected);
    EXPECT_EQ(dataLogText(path), row.expected + tagged);
}

INSTANTIATE_TEST_SUITE_P(kyDataLogger, kyDataLoggerRow, ::testing::ValuesIn(kDataLogRowCases),
                         kyTestSupport::RowName());

TEST(kyDataLogger, FormatOfItsOwnSeparatorAndTerminator)
{
    kyTempDirectory directory;
    const std::string path = directory / "rows.log";
    {
        kyDataLogger logger(kyString(path.c_str()), new kyDataLogFormatAscii(" | ", ";\n"));
        logger.log(kyDynamicType("x"), kyDynamicType(-4.25));
    }
    EXPECT_EQ(dataLogText(path), "x | -4.25;\n");
}

TEST(kyDataLogger, RowsOfARegisteredLogger)
{
    kyTempDirectory directory;
    const std::string path = directory / "messages.log";
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    {
        kyDataLogger logger(kyString(path.c_str()));
        kyMessage::message(KY_MESSAGE_NOTICE, "before %d", 0);
        logger.enableMessageReceiver();
        kyMessage::message(KY_MESSAGE_NOTICE, "hello %d", 5);
        kyMessage::message("Other", KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION, "w");
        logger.disableMessageReceiver();
        kyMessage::message(KY_MESSAGE_NOTICE, "after");
        logger.enableMessageReceiver();
        // Destroyed while registered: it unregisters itself.
    }
    kyMessage::message(KY_MESSAGE_NOTICE, "gone");
    EXPECT_EQ(dataLogText(path), "TolvaneSDK,12288,hello 5\r\nOther,16896,w\r\n");
    // The capture kept receiving throughout.
    EXPECT_EQ(capture.linesWith("gone").size(), 1u);
}

TEST(kyDataLogger, DefaultFileNameIsTheLocalTime)
{
    kyTempDirectory directory;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory.path());
    const std::string before = kyTestSupport::text(kyTime::now(true).asString("%4d-%02d-%02d@%02d.%02d.%02d.log"));
    {
        kyDataLogger logger;
        logger.log(kyDynamicType(1.0));
    }
    const std::string after = kyTestSupport::text(kyDataLogger::defaultFileName());
    std::filesystem::current_path(previous);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == before || names[0] == after) << names[0];
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{4}-\d\d-\d\d@\d\d\.\d\d\.\d\d\.log)"))) << names[0];
    EXPECT_EQ(dataLogText(directory / names[0]), "1\r\n");
}

TEST(kyDataLogger, NameThatDoesNotOpenDropsRows)
{
    kyTempDirectory directory;
    kyMessageCapture capture;
    kyDataLogger logger(kyString((directory / "missing/rows.log").c_str()));
    EXPECT_EQ(logger.getStream(), nullptr);
    const double before = kyTime::systemSeconds();
    EXPECT_GE(logger.log(kyDynamicType(1.0)), before);
    EXPECT_FALSE(std::filesystem::exists(directory / "missing"));
}

TEST(kyDataLogger, RowsFromSeveralThreadsAreWhole)
{
    kyTempDirectory directory;
    const std::string path = directory / "threads.log";
    constexpr int threads = 4;
    constexpr int rows = 300;
    {
        kyDataLogger logger(kyString(path.c_str()));
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&logger, t] {
                for (int i = 0; i < rows; ++i)
                    logger.log(kyDynamicType(static_cast<double>(t)), kyDynamicType("some longer text value"),
                               kyDynamicType(static_cast<double>(i)));
            });
        for (std::thread& writer : writers)
            writer.join();
    }
    std::istringstream lines(dataLogText(path));
    std::string line;
    std::vector<int> next(threads, 0);
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, std::regex(R"((\d),some longer text value,(\d+)\r)"))) << line;
        EXPECT_EQ(std::stoi(match[2]), next[std::stoi(match[1])]++);
        ++count;
    }
    EXPECT_EQ(count, threads * rows);
}

} // namespace
