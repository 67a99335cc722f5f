// The full-screen mode choice over mode tables, with a test that refuses
// what a row names.
#include "kyDisplayModeSearch.h"

#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One table with a request and the index it should give. Each mode lists width, height, frequency
// and colour bits.
struct ModeSearchCase
{
    const char* name;
    std::vector<kyDisplayMode> modes;
    // A 0 in width, height or frequency leaves that value open.
    int width;
    int height;
    int frequency;
    // A lower bound, not an exact match: 24 accepts modes of 32 bits and skips those of 16.
    int colorBits;
    std::vector<int> refusedWidths; // the test refuses modes of these widths
    int expected;
};

// Frequency ranks before colour bits, and bits before size: 640 x 480 at 75 beats 1024 x 768 at
// 60, and 800 x 600 with 32 bits beats 1024 x 768 with 16. A full tie goes to the later mode.
// Frequency 1 counts as 0, so in that row the two modes tie and the greater width decides.
const ModeSearchCase s_modeSearches[] = {
    {"OneModeTaken", {{1280, 1024, 0, 32}}, 0, 0, 0, 24, {}, 0},
    {"NoModes", {}, 0, 0, 0, 24, {}, -1},
    {"SizeNotListed", {{1280, 1024, 60, 32}, {800, 600, 60, 32}}, 1234, 567, 0, 24, {}, -1},
    {"HigherFrequencyWins", {{800, 600, 60, 32}, {640, 480, 75, 32}, {1024, 768, 60, 32}}, 0, 0, 0, 24, {}, 1},
    {"MoreBitsAtEqualFrequency", {{1024, 768, 60, 16}, {800, 600, 60, 32}}, 0, 0, 0, 16, {}, 1},
    {"GreaterWidthThenHeight", {{800, 600, 60, 32}, {1024, 600, 60, 32}, {1024, 768, 60, 32}}, 0, 0, 0, 24, {}, 2},
    {"AskedSizeOnly", {{1024, 768, 60, 32}, {800, 600, 60, 32}, {800, 600, 75, 32}}, 800, 600, 0, 24, {}, 2},
    {"AskedFrequency", {{800, 600, 75, 32}, {800, 600, 60, 32}}, 0, 0, 60, 24, {}, 1},
    {"FrequencyOneIsDefault", {{800, 600, 1, 32}, {640, 480, 0, 32}}, 0, 0, 0, 24, {}, 0},
    {"TooFewBitsSkipped", {{1024, 768, 60, 16}}, 0, 0, 0, 24, {}, -1},
    {"RefusedBestKeepsEarlierSuccess", {{800, 600, 60, 32}, {1024, 768, 60, 32}}, 0, 0, 0, 24, {1024}, 0},
    {"AllRefused", {{800, 600, 60, 32}, {1024, 768, 60, 32}}, 0, 0, 0, 24, {800, 1024}, -1},
    {"EqualModeIsACandidateAgain", {{800, 600, 60, 32}, {800, 600, 60, 32}}, 0, 0, 0, 24, {}, 1},
};

class DisplayModeSearchTest : public ::testing::TestWithParam<ModeSearchCase>
{
};

TEST_P(DisplayModeSearchTest, ChoosesTheBestModeThatPasses)
{
    const ModeSearchCase& row = GetParam();
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    // For the empty table data() may be null, so a count of 0 must keep choose from reading it.
    const int chosen = kyDisplayModeSearch::choose(
        row.modes.data(), static_cast<unsigned int>(row.modes.size()), row.width, row.height, row.frequency,
        row.colorBits, [&](const kyDisplayMode& mode) {
            for (const int width : row.refusedWidths)
                if (mode.width == width)
                    return false;
            return true;
        });
    EXPECT_EQ(chosen, row.expected);
    // Modes that are skipped or refused are logged as well, hence one line per table entry.
    EXPECT_EQ(capture.linesWith("OpenGL: Fullscreen avail : (").size(), row.modes.size());
}

INSTANTIATE_TEST_SUITE_P(Tables, DisplayModeSearchTest, ::testing::ValuesIn(s_modeSearches),
                         [](const ::testing::TestParamInfo<ModeSearchCase>& info) { return info.param.name; });

// Pins the exact log text, odd punctuation included, so a change of format has to be made here
// too.
TEST(kyDisplayModeSearch, LogsEachModeWithFrequencyOneAsZero)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    const kyDisplayMode modes[] = {{800, 600, 1, 32}};
    kyDisplayModeSearch::choose(modes, 1, 0, 0, 0, 24, [](const kyDisplayMode&) { return true; });
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "OpenGL: Fullscreen avail : (800,x600) @ 0(hz) 32(bits)");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
}

} // namespace
