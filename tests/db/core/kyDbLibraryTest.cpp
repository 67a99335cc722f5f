/*
 * Checks how the db library answers a required version, that its library reference holds the
 * library's own handle, and that the base transform keeps its matrix under a parentless type. A
 * table drives the version part: each row runs through one parameterised test that catches the
 * fatal error's text and the notices together. The other two tests stand alone.
 */
#include "kyDbLibrary.h"
#include "kyDbManager_BaseTransform.h"
#include "kyLibReference.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

struct DbVersionCase : kyTestSupport::NamedRow
{
    int major, minor, patch;
    const char* error;  ///< the fatal error's text, null when none
    const char* notice; ///< the notice's text, null when none is sent
};

// A version is weighed as major * 10000 + minor * 100 + patch, so the current 2,10,6 counts as
// 21006. 2,10,7 gives 21007 and is fatal; 2,9,99 and 2,10,-1 both give 20999 and bring only a
// notice.
const DbVersionCase kDbVersionCases[] = {
    {{"Same"}, 2, 10, 6, nullptr, nullptr},
    // 1 * 10000 + 110 * 100 + 6 is the current number too.
    {{"SameNumberOtherParts"}, 1, 110, 6, nullptr, nullptr},
    {{"LaterPatch"}, 2, 10, 7, "Required 'db' library version (2,10,7) is later than current version (2,10,6)",
     nullptr},
    {{"LaterMajor"}, 3, 0, 0, "Required 'db' library version (3,0,0) is later than current version (2,10,6)",
     nullptr},
    // Compared as unsigned: a negative number is a huge requirement.
    {{"NegativeMajor"}, -1, 0, 0, "Required 'db' library version (-1,0,0) is later than current version (2,10,6)",
     nullptr},
    {{"OlderMinor"}, 2, 9, 99, nullptr, "Current 'db' library version (2,10,6) is newer than required version (2,9,99)"},
    {{"OlderMajor"}, 1, 0, 0, nullptr, "Current 'db' library version (2,10,6) is newer than required version (1,0,0)"},
    {{"NegativePatch"}, 2, 10, -1, nullptr,
     "Current 'db' library version (2,10,6) is newer than required version (2,10,-1)"},
};

class kyDbLibraryVersion : public ::testing::TestWithParam<DbVersionCase>
{
};

TEST_P(kyDbLibraryVersion, Outcome)
{
    const DbVersionCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    const std::string error = kyTestSupport::fatalText([&] { kyCheckLibraryVersion_db(c.major, c.minor, c.patch); });
    // A call that raises nothing yields "<no error>", so rows with a null error are compared too.
    EXPECT_EQ(error, c.error ? c.error : "<no error>");
    const std::vector<std::string> notices = capture.linesWith("library version");
    if (c.notice) {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], c.notice);
    } else if (!c.error) {
        // Reached only by rows with neither text; where an error is expected, the notices go
        // unchecked.
        EXPECT_TRUE(notices.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(kyDbLibrary, kyDbLibraryVersion, ::testing::ValuesIn(kDbVersionCases),
                         kyTestSupport::RowName());

TEST(kyDbLibrary, ReferencePinsTheDatabaseLibraryItself)
{
    kyRefPointer<kyLibReference> reference(kyGetLibReference_db());
    ASSERT_TRUE(reference.valid());
    ASSERT_NE(reference->getHandle(), nullptr);

    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kyCheckLibraryVersion_db), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libkyDb64.so"), std::string::npos) << info.dli_fname;
    // RTLD_NOLOAD loads nothing: it answers the handle of a library already in the process, the
    // same one for every open. Success still adds a reference, which the dlclose below gives back.
    void* own = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(own, reference->getHandle());
    if (own)
        dlclose(own);
}

TEST(kyDbLibrary, BaseTransformKeepsItsMatrixAndHasARootType)
{
    // Halves from 0 to 7.5 are exact in float and all different, so plain equality holds and
    // swapped elements would show.
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(i) * 0.5f;
    kyRefPointer<kyDbManager_BaseTransform> transform = new kyDbManager_BaseTransform(kyMatrix4_<float>(values));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(transform->m_matrix.m[i], values[i]);
    EXPECT_STREQ(transform->getType()->getName(), "kyDbManager_BaseTransform");
    EXPECT_EQ(transform->getType(), kyDbManager_BaseTransform::getClassType());
    EXPECT_EQ(kyDbManager_BaseTransform::getClassType()->getParent(), nullptr);
}

} // namespace
