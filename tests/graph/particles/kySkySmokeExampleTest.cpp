/*
 * Runs the sky and smoke example as a separate process and checks the three numbered pictures it
 * writes. The pictures are read into memory and deleted, then checked for a PNG signature and
 * compared with their neighbours. Without a display the test is skipped, or fails where GL is
 * required.
 */
#include "kyHeadlessGL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened yields an empty vector, which the size check in the test then
// reports.
std::vector<char> skySmokeExampleBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(kySkySmokeExample, WritesThreeDifferentPictures)
{
    kyTestSupport::HeadlessGL& headless = kyTestSupport::HeadlessGL::instance();
    if (!headless.displayOpened()) {
        if (kyTestSupport::HeadlessGL::required())
            FAIL() << headless.failure() << " (KY_TEST_REQUIRE_GL is set)";
        GTEST_SKIP() << headless.failure();
    }
    const std::filesystem::path prefix =
        std::filesystem::temp_directory_path() /
        ("kySkySmokeExample_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    const std::string command = std::string("\"") + KY_SKY_SMOKE_EXAMPLE + "\" \"" + prefix.string() + "\" 96 72";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::vector<char>> pictures;
    for (int i = 1; i <= 3; ++i) {
        const std::filesystem::path path = prefix.string() + "-" + std::to_string(i) + ".png";
        pictures.push_back(skySmokeExampleBytes(path));
        // Removed before the checks, so a failed assertion leaves this picture's file out of the
        // temporary folder.
        std::filesystem::remove(path);
        ASSERT_GT(pictures.back().size(), 8u) << path;
        EXPECT_EQ(std::string(pictures.back().begin() + 1, pictures.back().begin() + 4), "PNG") << path;
    }
    // The clouds move and the smoke grows: no two frames alike.
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
}

} // namespace
