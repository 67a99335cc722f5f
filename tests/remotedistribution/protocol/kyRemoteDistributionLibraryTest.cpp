/*
 * Runs the remotedistribution library's version check against an equal, a later and an older
 * required version, and checks that its library reference belongs to the shared object holding the
 * library's code.
 */
#include "kyLibReference.h"
#include "kyLibraryTestSupport.h"
#include "kyRefPointer.h"
#include "kyRemoteDistributionLibrary.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The first text is expected when the required version is later than 2.10.6, the second when it is
// older. 1.99.99 counts as older despite its larger minor and patch numbers, because the major
// number decides first.
const kyTestSupport::LibraryVersionCase kRemoteVersionCases[] = {
    {"Same", 2, 10, 6, nullptr, nullptr},
    {"LaterPatch", 2, 10, 7,
     "Required 'remotedistribution' library version (2,10,7) is later than current version (2,10,6)", nullptr},
    {"OlderMajor", 1, 99, 99, nullptr,
     "Current 'remotedistribution' library version (2,10,6) is newer than required version (1,99,99)"},
};

class kyRemoteDistributionLibraryVersion : public ::testing::TestWithParam<kyTestSupport::LibraryVersionCase>
{
};

TEST_P(kyRemoteDistributionLibraryVersion, Outcome)
{
    kyTestSupport::expectLibraryVersionOutcome(kyCheckLibraryVersion_remotedistribution, GetParam());
}

INSTANTIATE_TEST_SUITE_P(kyRemoteDistributionLibrary, kyRemoteDistributionLibraryVersion,
                         ::testing::ValuesIn(kRemoteVersionCases), kyTestSupport::RowName());

TEST(kyRemoteDistributionLibrary, ReferenceIsTheLibraryItself)
{
    kyRefPointer<kyLibReference> reference(kyGetLibReference_remotedistribution());
    // A function's address identifies the loaded library that contains it.
    kyTestSupport::expectReferencePinsLibrary(reference.get(),
                                              reinterpret_cast<const void*>(&kyCheckLibraryVersion_remotedistribution),
                                              "libkyRemoteDistribution64.so");
}

} // namespace
