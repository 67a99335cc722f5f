#include "kyError.h"
#include "kyGraphLibrary.h"
#include "kyLibReference.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyVersion.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

struct GraphVersionCase : kyTestSupport::NamedRow
{
    int major, minor, patch;
    const char* error;  ///< the fatal error's text, null when none
    const char* notice; ///< the notice's text, null when none is sent
};

const GraphVersionCase kGraphVersionCases[] = {
    {"Same", 2, 10, 6, nullptr, nullptr},
    // 2 * 10000 + 9 * 100 + 106 is the current number too.
    {"SameNumberOtherParts", 2, 9, 106, nullptr, nullptr},
    {"OlderPatch", 2, 10, 5, nullptr, "Current 'graph' library version (2,10,6) is newer than required version (2,10,5)"},
    {"OlderMajor", 1, 99, 99, nullptr,
     "Current 'graph' library version (2,10,6) is newer than required version (1,99,99)"},
    {"LaterPatch", 2, 10, 7, "Required 'graph' library version (2,10,7) is later than current version (2,10,6)",
     nullptr},
    {"LaterMinor", 2, 11, 0, "Required 'graph' library version (2,11,0) is later than current version (2,10,6)",
     nullptr},
    // Compared as unsigned: a negative major is a huge requirement.
    {"NegativeMajor", -1, 0, 0, "Required 'graph' library version (-1,0,0) is later than current version (2,10,6)",
     nullptr},
};

class kyGraphLibraryVersion : public ::testing::TestWithParam<GraphVersionCase>
{
};

TEST_P(kyGraphLibraryVersion, Outcome)
{
    const GraphVersionCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    const std::string error =
        kyTestSupport::fatalText([&] { kyCheckLibraryVersion_graph(c.major, c.minor, c.patch); });
    EXPECT_EQ(error, c.error ? c.error : "<no error>");
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    if (c.notice) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.notice);
        EXPECT_EQ(lines[0].level, KY_MESSAGE_NOTICE);
    } else {
        for (const kyMessageCapture::Line& line : lines)
            EXPECT_EQ(line.text.find("library version"), std::string::npos) << line.text;
    }
}

INSTANTIATE_TEST_SUITE_P(kyGraphLibrary, kyGraphLibraryVersion, ::testing::ValuesIn(kGraphVersionCases),
                         kyTestSupport::RowName());

TEST(kyGraphLibrary, ReferencePinsTheGraphLibraryItself)
{
    kyRefPointer<kyLibReference> reference(kyGetLibReference_graph());
    ASSERT_TRUE(reference.valid());
    EXPECT_EQ(reference->getRef(), 1u);
    ASSERT_NE(reference->getHandle(), nullptr);

    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kyCheckLibraryVersion_graph), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libkyGraph64.so"), std::string::npos) << info.dli_fname;
    void* own = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(own, reference->getHandle());
    if (own)
        dlclose(own);

    // Not the base library's handle.
    kyRefPointer<kyLibReference> base(kyGetLibReference_base());
    EXPECT_NE(base->getHandle(), reference->getHandle());

    // An address no loaded library holds pins nothing.
    kyRefPointer<kyLibReference> none(kyGetLibReferenceOf(nullptr));
    EXPECT_EQ(none->getHandle(), nullptr);
}

} // namespace
