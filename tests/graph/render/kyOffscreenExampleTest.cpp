#include "kyHeadlessGL.h"
#include "kyPPMPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// The picture kyOffscreenScene writes, decoded by ImageMagick.
using ExamplePicture = kyTestSupport::PPMPicture;

/// Runs the example at 160 x 120 with the extra arguments and decodes its
/// picture; a test calls it only where a display opens.
void exampleRun(const std::string& name, const std::string& arguments, ExamplePicture& picture)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (name + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".png");
    std::filesystem::path decoded = path;
    decoded.replace_extension(".ppm");
    // The example draws text: fontconfig's own lost block is no leak of ours.
    const std::string command = std::string("LSAN_OPTIONS=suppressions=\"") + KY_FONTCONFIG_LSAN + "\" \"" +
                                KY_OFFSCREEN_EXAMPLE + "\" \"" + path.string() + "\" 160 120" + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string decode = "/usr/bin/convert \"" + path.string() + "\" \"ppm:" + decoded.string() + "\"";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    ASSERT_TRUE(kyTestSupport::readPPM(decoded.string(), picture));
    std::filesystem::remove(path);
    std::filesystem::remove(decoded);
}

TEST(kyOffscreenExample, WritesTheLitScene)
{
    KY_REQUIRE_HEADLESS_GL();
    ExamplePicture picture;
    exampleRun("kyOffscreenExample_", "", picture);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(picture.width, 160);
    ASSERT_EQ(picture.height, 120);
    // The sky: the background colour (0.15, 0.2, 0.3).
    const unsigned char* sky = picture.at(5, 5);
    EXPECT_NEAR(sky[0], 38, 2);
    EXPECT_NEAR(sky[1], 51, 2);
    EXPECT_NEAR(sky[2], 76, 2);
    // The sphere is shaded smoothly: across its middle row the blue channel
    // changes by small steps, with no flat runs of facets between jumps.
    int largestStep = 0;
    int flatSteps = 0;
    for (int x = 35; x < 62; ++x) {
        const int step = std::abs(picture.at(x + 1, 52)[2] - picture.at(x, 52)[2]);
        largestStep = std::max(largestStep, step);
        flatSteps += step == 0 ? 1 : 0;
    }
    EXPECT_LE(largestStep, 10);
    EXPECT_LE(flatSteps, 3);
    EXPECT_GT(picture.at(48, 52)[2], picture.at(48, 52)[0] + 60);
    // The box's lit top face is flat: one colour over it, orange.
    const unsigned char* top = picture.at(112, 39);
    EXPECT_GT(top[0], 150);
    EXPECT_GT(top[0], top[1] + 60);
    EXPECT_GT(top[1], top[2]);
    for (int x = 104; x <= 120; x += 4)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(picture.at(x, 39)[c], top[c], 1) << x;
    // The grey floor at the bottom edge.
    const unsigned char* floor = picture.at(10, 115);
    EXPECT_NEAR(floor[0], floor[1], 8);
    EXPECT_GT(floor[0], 60);
    // Text: the white screen overlay in the top right corner, the yellow
    // caption above the sphere; neither anywhere else.
    int overlay = 0, caption = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const unsigned char* p = picture.at(x, y);
            if (std::min({p[0], p[1], p[2]}) > 200) {
                EXPECT_TRUE(x >= 110 && y <= 20) << x << "," << y;
                ++overlay;
            }
            if (p[0] > 200 && p[1] > 170 && p[2] < 120) {
                EXPECT_TRUE(x >= 20 && x <= 75 && y >= 12 && y <= 32) << x << "," << y;
                ++caption;
            }
        }
    EXPECT_GT(overlay, 30);
    EXPECT_GT(caption, 8);
}

TEST(kyOffscreenExample, GrowsAFieldOfCrossboards)
{
    KY_REQUIRE_HEADLESS_GL();
    ExamplePicture picture;
    exampleRun("kyOffscreenBoards_", " loader boards", picture);
    if (HasFatalFailure())
        return;
    // The floor along the bottom edge is mostly covered by green leaves.
    int green = 0;
    for (int x = 0; x < 160; x += 2) {
        const unsigned char* p = picture.at(x, 115);
        green += p[1] > p[0] + 30 && p[1] > p[2] + 30 ? 1 : 0;
    }
    EXPECT_GT(green, 50);
    // The sky stays the background.
    EXPECT_NEAR(picture.at(5, 5)[2], 76, 2);
}

} // namespace
