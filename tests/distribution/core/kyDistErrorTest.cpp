/*
 * Checks kyDistError both as a value and as a source of messages. The text lookup is compared with
 * a list file read at run time, then construction, copying, assignment and comparison are checked
 * on single objects. The report cases are parameterized rows: each builds one error, calls
 * reportError() and reads back the line that a kyMessageCapture received. The capture has to exist
 * before the report, and its constructor argument is the threshold that decides what gets through.
 * Codes and levels outside the usual range are made by casts.
 */
#include "kyDistError.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

/// The 62 texts, one a line, from the list file.
std::vector<std::string> distErrorListFile()
{
    // Binary mode keeps the bytes as they are in the file: getline removes the newline only, so a
    // carriage return would stay in the line and fail the comparison.
    std::ifstream in(std::string(KY_TEST_DATA_DIR) + "/kyDistErrorTexts.txt", std::ios::binary);
    // An ASSERT cannot be used in a function that returns a value. If the file does not open, the
    // result is empty and the caller's size check stops the test.
    EXPECT_TRUE(in.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Takes any number, so that codes beyond the listed texts, such as 62 or -5, can be tried too.
kyDistErrorCode distCode(int code)
{
    return static_cast<kyDistErrorCode>(code);
}

kyDistErrorLevel distLevel(int level)
{
    return static_cast<kyDistErrorLevel>(level);
}

TEST(kyDistError, TextsMatchTheListByteForByte)
{
    const std::vector<std::string> expected = distErrorListFile();
    // Stops here on a wrong count, because the loop below indexes the list by code: the first line
    // belongs to code 0, the last to code 61.
    ASSERT_EQ(expected.size(), 62u);
    for (int code = 0; code < 62; ++code) {
        EXPECT_EQ(kyTestSupport::text(kyDistError(distCode(code), KY_DIST_ERROR_LEVEL_NOTICE).getErrorString()),
                  expected[code])
            << "code " << code;
        // Compares addresses, not contents: the static lookup and the member must hand out the
        // same string object.
        EXPECT_EQ(&kyDistError::getErrorString(code), &kyDistError(distCode(code), distLevel(0)).getErrorString())
            << "one constant per code";
    }
    // 62 is the first code past the list, and the negative codes check the lower bound down to the
    // smallest 16-bit value.
    for (int code : {62, 100, -1, -32768})
        EXPECT_EQ(kyTestSupport::text(kyDistError(distCode(code), distLevel(1)).getErrorString()), "") << code;
    EXPECT_EQ(kyTestSupport::text(kyDistError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, distLevel(2)).getErrorString()),
              "Client not initialized.");
}

TEST(kyDistError, ValuesCopiesAndComparison)
{
    const kyDistError none;
    EXPECT_EQ(none.getErrorCode(), KY_DIST_ERROR_NONE);
    EXPECT_EQ(none.getErrorLevel(), KY_DIST_ERROR_LEVEL_NOTICE);
    EXPECT_FALSE(none.hasAdditionalString());
    EXPECT_FALSE(none.hasError());
    EXPECT_FALSE(static_cast<bool>(none));

    // Code and level are kept in 16 bits, sign-extended when read.
    const kyDistError negative(distCode(-5), distLevel(-1));
    // -5 is 0xFFFB in 16 bits; read back without sign extension it would be 65531.
    EXPECT_EQ(negative.getErrorCode(), -5);
    EXPECT_EQ(negative.getErrorLevel(), -1);
    EXPECT_TRUE(negative.hasError());

    // An empty text set explicitly counts as a text.
    kyDistError withText(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, kyString());
    EXPECT_TRUE(withText.hasAdditionalString());
    EXPECT_EQ(kyTestSupport::text(withText.getAdditionalString()), "");
    withText.setError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, "X");

    // Copies own their text.
    kyDistError copy(withText);
    withText.setError(KY_DIST_ERROR_UNKNOWN, KY_DIST_ERROR_LEVEL_FATAL);
    // Setting a code and level without a text drops the earlier "X", while the copy taken before
    // still has it.
    EXPECT_FALSE(withText.hasAdditionalString());
    EXPECT_EQ(copy.getErrorCode(), KY_DIST_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(copy.getErrorLevel(), KY_DIST_ERROR_LEVEL_WARNING);
    EXPECT_EQ(kyTestSupport::text(copy.getAdditionalString()), "X");

    kyDistError assigned;
    assigned = copy;
    // The reference lets the object be assigned to itself without the compiler warning some give
    // for a plain self-assignment. An operator that released its text before copying it would lose
    // the "X".
    const kyDistError& self = assigned;
    assigned = self;
    EXPECT_EQ(kyTestSupport::text(assigned.getAdditionalString()), "X");
    // Setting the error's own text again keeps it.
    assigned.setError(KY_DIST_ERROR_SESSION_NOT_FOUND, KY_DIST_ERROR_LEVEL_DEBUG, assigned.getAdditionalString());
    EXPECT_EQ(kyTestSupport::text(assigned.getAdditionalString()), "X");
    assigned.resetError();
    EXPECT_EQ(assigned.getErrorCode(), KY_DIST_ERROR_NONE);
    EXPECT_EQ(assigned.getErrorLevel(), KY_DIST_ERROR_LEVEL_NOTICE);
    EXPECT_FALSE(assigned.hasAdditionalString());

    // operator== compares the code only.
    const kyDistError low(KY_DIST_ERROR_OBJECT_NOT_FOUND, KY_DIST_ERROR_LEVEL_DEBUG);
    const kyDistError high(KY_DIST_ERROR_OBJECT_NOT_FOUND, KY_DIST_ERROR_LEVEL_FATAL, "o");
    EXPECT_TRUE(low == KY_DIST_ERROR_OBJECT_NOT_FOUND);
    // The two errors differ in level and in text, and still compare equal by code.
    EXPECT_TRUE(high == low.getErrorCode());
    EXPECT_TRUE(high != KY_DIST_ERROR_OBJECT_NOT_IN_SESSION);
}

// One report and the message expected from it. The base takes the first initializer of a row, its
// name.
struct DistReportCase : kyTestSupport::NamedRow
{
    int code;
    int level;
    const char* additional; ///< null: no additional text
    // Levels 0 to 3 are expected as 0x2800, 0x3800, 0x4800 and 0x5000; a level outside that range
    // is expected as 0x2800, like level 0.
    kyMessageLevel messageLevel;
    const char* text;
};

// The additional text follows the error text in parentheses: code 34 with "client A" gives "Client
// not initialized. (client A)". Without an additional text the parentheses are left out as well.
const DistReportCase kDistReportCases[] = {
    {"WarningWithText", 34, 2, "client A", 0x4800, "Client not initialized. (client A)"},
    {"FatalWithText", 46, 3, "during start", 0x5000, "Message timeout. (during start)"},
    {"NoticeWithoutText", 37, 1, nullptr, 0x3800, "Session not found."},
    {"DebugWithoutText", 2, 0, nullptr, 0x2800, "Channel is already open"},
    {"OtherLevelIsDebug", 43, 7, nullptr, 0x2800, "Object not found."},
    {"NegativeLevelIsDebug", 43, -2, "o", 0x2800, "Object not found. (o)"},
    // The additional text is an argument: its "%" is printed as it is.
    {"PercentInText", 60, 2, "100% %s %d", 0x4800, "Invalid parameter. (100% %s %d)"},
    {"EmptyText", 61, 2, "", 0x4800, "Unknown error. ()"},
    // A code without text still goes out, as the empty format.
    {"CodeWithoutText", 62, 2, nullptr, 0x4800, ""},
};

class kyDistErrorReport : public ::testing::TestWithParam<DistReportCase>
{
};

TEST_P(kyDistErrorReport, OneMessageAtTheLevelsMessageLevel)
{
    const DistReportCase& c = GetParam();
    // Both flags are needed to see every row: with KY_MESSAGE_DEBUG alone the warning rows would
    // capture nothing.
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    // The pointer decides, not the length: "" takes the constructor with a text and ends in "()",
    // null takes the one without.
    const kyDistError error = c.additional ? kyDistError(distCode(c.code), distLevel(c.level), c.additional)
                                           : kyDistError(distCode(c.code), distLevel(c.level));
    error.reportError();
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sender, "TolvaneDistribution");
    EXPECT_EQ(lines[0].level, c.messageLevel);
    EXPECT_EQ(lines[0].text, c.text);
}

// The row names become part of the test names, so gtest needs them to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(kyDistError, kyDistErrorReport, ::testing::ValuesIn(kDistReportCases),
                         kyTestSupport::RowName());

TEST(kyDistError, InternalReportsNeedTheInternalThreshold)
{
    // A threshold without the internal flag lets the fatal level through
    // but not the internal warning.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyDistError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_WARNING, "c").reportError();
    EXPECT_EQ(capture.size(), 0u);
    kyDistError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_FATAL, "c").reportError();
    // The count runs on from the 0 above, so exactly the fatal report has arrived.
    EXPECT_EQ(capture.size(), 1u);
}

} // namespace
