/*
 * Checks that the version check and the library reference of the graph library answer for that
 * library and not for another one. The version table feeds a parameterised test, which passes each
 * row with the real check function to a shared helper that compares the messages. The reference
 * test uses the address of that same function to tell which loaded library a handle belongs to.
 */
#include "kyError.h"
#include "kyGraphLibrary.h"
#include "kyLibReference.h"
#include "kyLibraryTestSupport.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyVersion.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

// Versions compare as major * 10000 + minor * 100 + patch against 21006. So 1,99,99 gives 19999
// and counts as older, while 2,11,0 gives 21100 and counts as later. A row with two null texts
// expects neither message.
const kyTestSupport::LibraryVersionCase kGraphVersionCases[] = {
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

class kyGraphLibraryVersion : public ::testing::TestWithParam<kyTestSupport::LibraryVersionCase>
{
};

TEST_P(kyGraphLibraryVersion, Outcome)
{
    kyTestSupport::expectLibraryVersionOutcome(kyCheckLibraryVersion_graph, GetParam());
}

INSTANTIATE_TEST_SUITE_P(kyGraphLibrary, kyGraphLibraryVersion, ::testing::ValuesIn(kGraphVersionCases),
                         kyTestSupport::RowName());

TEST(kyGraphLibrary, ReferencePinsTheGraphLibraryItself)
{
    kyRefPointer<kyLibReference> reference(kyGetLibReference_graph());
    kyTestSupport::expectReferencePinsLibrary(reference.get(), reinterpret_cast<const void*>(&kyCheckLibraryVersion_graph),
                                              "libkyGraph64.so");

    // Not the base library's handle.
    kyRefPointer<kyLibReference> base(kyGetLibReference_base());
    // Two distinct handles show that each getter pins its own library.
    EXPECT_NE(base->getHandle(), reference->getHandle());

    // An address no loaded library holds pins nothing.
    kyRefPointer<kyLibReference> none(kyGetLibReferenceOf(nullptr));
    EXPECT_EQ(none->getHandle(), nullptr);
}

} // namespace
