/*
 * Checks the version test that a client makes against the base library, the version text, and the
 * handle to the loaded library. For each table row the fixture lets notices through, the check
 * runs with standard output captured, and the outcome is judged by the fatal error caught and the
 * text printed. A requirement later than the current version raises an error, an older one sends a
 * notice, and an equal one stays silent.
 */
#include "kyError.h"
#include "kyLibReference.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kyVersion.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ostream>
#include <string>

namespace {

struct VersionCase : kyTestSupport::NamedRow
{
    // The required version; signed, so that a row can pass a negative component.
    int major, minor, patch;
    const char* error;  ///< the fatal error's text, null when none
    const char* notice; ///< text the notice must contain, null when none is sent
};

// The expected texts contain the current version, 2.10.6, and must change along with it. The major
// number decides before the others: 1.99.99 counts as older than 2.10.6.
const VersionCase kVersionCases[] = {
    {"Same", 2, 10, 6, nullptr, nullptr},
    {"LaterMinor", 2, 11, 0, "Required 'base' library version (2,11,0) is later than current version (2,10,6)",
     nullptr},
    {"LaterPatch", 2, 10, 7, "Required 'base' library version (2,10,7) is later than current version (2,10,6)",
     nullptr},
    {"OlderMinor", 2, 9, 9, nullptr,
     "Current 'base' library version (2,10,6) is newer than required version (2,9,9)"},
    {"OlderMajor", 1, 99, 99, nullptr,
     "Current 'base' library version (2,10,6) is newer than required version (1,99,99)"},
    // Compared as unsigned: a negative component is a huge requirement.
    {"NegativeMajor", -1, 0, 0, "Required 'base' library version (-1,0,0) is later than current version (2,10,6)",
     nullptr},
};

class kyVersionCheck : public ::testing::TestWithParam<VersionCase>
{
protected:
    void SetUp() override
    {
        // The message level is shared by the whole process, so the old one is kept and put back in
        // TearDown.
        m_level = kyMessage::getMessageLevel();
        kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    }
    void TearDown() override { kyMessage::setMessageLevel(m_level); }

private:
    kyMessageLevel m_level = KY_MESSAGE_NOTICE;
};

TEST_P(kyVersionCheck, Outcome)
{
    const VersionCase& c = GetParam();
    // Stands for "no error was thrown", so one comparison covers both outcomes.
    std::string error = "<none>";
    testing::internal::CaptureStdout();
    try {
        kyCheckLibraryVersion_base(c.major, c.minor, c.patch);
    } catch (const kyFatalError& e) {
        error = e.getErrorString().getString();
    }
    // Fetched after the catch block, so that the capture also ends when the check throws.
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(error, c.error ? c.error : "<none>");
    if (c.notice) {
        EXPECT_NE(output.find(c.notice), std::string::npos) << output;
        EXPECT_NE(output.find("Notice::"), std::string::npos) << output;
    } else {
        EXPECT_EQ(output.find("'base' library version"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(kyVersion, kyVersionCheck, ::testing::ValuesIn(kVersionCases), kyTestSupport::RowName());

TEST(kyVersion, VersionString)
{
    EXPECT_STREQ(kyGetVersionString_base(), "2.10.6");
}

TEST(kyVersion, LibReferenceHoldsTheLoadedBaseLibrary)
{
    kyLibReference* reference = kyGetLibReference_base();
    ASSERT_NE(reference, nullptr);
    // The library hands out the object without counting a reference for itself; the two pointers
    // below therefore bring the count to 2.
    EXPECT_EQ(reference->getRef(), 0u);
    ASSERT_NE(reference->getHandle(), nullptr);

    // The handle is the base library's own (the one this function lives in).
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kyGetLibReference_base), &info), 0);
    // RTLD_NOLOAD returns a handle only if the library is already loaded. A successful call still
    // adds to its load count, which the dlclose below takes back.
    void* own = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(own, reference->getHandle());
    if (own)
        dlclose(own);

    // Copies share the reference instead of cloning it.
    kyRefPointer<kyLibReference> held(reference);
    kyRefPointer<kyLibReference> copy(held);
    EXPECT_EQ(copy.get(), reference);
    EXPECT_EQ(reference->getRef(), 2u);
}

} // namespace
