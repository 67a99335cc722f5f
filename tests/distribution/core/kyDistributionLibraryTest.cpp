#include "kyDistributionLibrary.h"
#include "kyDistTestSupport.h"
#include "kyLibReference.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

struct DistVersionCase : kyTestSupport::NamedRow
{
    int major, minor, patch;
    const char* error;  ///< the fatal error's text, null when none
    const char* notice; ///< the notice's text, null when none is sent
};

const DistVersionCase kDistVersionCases[] = {
    {"Same", 2, 10, 6, nullptr, nullptr},
    {"LaterMinor", 2, 11, 0,
     "Required 'distribution' library version (2,11,0) is later than current version (2,10,6)", nullptr},
    {"OlderMinor", 2, 9, 9, nullptr,
     "Current 'distribution' library version (2,10,6) is newer than required version (2,9,9)"},
    // Compared as unsigned: a negative major is a huge requirement.
    {"NegativeMajor", -1, 0, 0,
     "Required 'distribution' library version (-1,0,0) is later than current version (2,10,6)", nullptr},
};

class kyDistributionLibraryVersion : public ::testing::TestWithParam<DistVersionCase>
{
};

TEST_P(kyDistributionLibraryVersion, Outcome)
{
    const DistVersionCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    const std::string error =
        kyTestSupport::fatalText([&] { kyCheckLibraryVersion_distribution(c.major, c.minor, c.patch); });
    EXPECT_EQ(error, c.error ? c.error : "<no error>");
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    if (c.notice) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.notice);
        EXPECT_EQ(lines[0].level, KY_MESSAGE_NOTICE);
    } else {
        EXPECT_EQ(lines.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistributionLibrary, kyDistributionLibraryVersion, ::testing::ValuesIn(kDistVersionCases),
                         kyTestSupport::RowName());

TEST(kyDistributionLibrary, ReferenceIsTheLibraryItself)
{
    kyRefPointer<kyLibReference> reference(kyGetLibReference_distribution());
    ASSERT_TRUE(reference.valid());
    EXPECT_EQ(reference->getRef(), 1u);
    ASSERT_NE(reference->getHandle(), nullptr);
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kyCheckLibraryVersion_distribution), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libkyDistribution64.so"), std::string::npos) << info.dli_fname;
    void* own = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(own, reference->getHandle());
    if (own)
        dlclose(own);
}

TEST(kyDistributionLibrary, ReferenceKeepsTheLibraryLoaded)
{
    // In a program that loads the library itself: without a reference,
    // closing the program's handle unloads it; with one, it stays until the
    // reference goes.
    const std::vector<std::string> lines =
        kyDistTestSupport::runLines(std::string(KY_DIST_LOAD_PROBE) + " " + KY_DIST_LIBRARY);
    EXPECT_EQ(lines, (std::vector<std::string>{"control unloaded", "held loaded", "released unloaded"}));
}

} // namespace
