/*
 * Checks the library's version test and the reference that keeps it mapped. The version cases run
 * from a table through a shared helper. Unloading is observed in a separate probe program, because
 * this one calls the library's functions directly and so has it loaded for its whole run.
 */
#include "kyDistributionLibrary.h"
#include "kyDistTestSupport.h"
#include "kyLibReference.h"
#include "kyLibraryTestSupport.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// Each row holds a case name, the required version and two expected texts, null where no such text
// is expected. The texts contain the library's own version, 2,10,6, so they must change together
// with it.
const kyTestSupport::LibraryVersionCase kDistVersionCases[] = {
    {"Same", 2, 10, 6, nullptr, nullptr},
    {"LaterMinor", 2, 11, 0,
     "Required 'distribution' library version (2,11,0) is later than current version (2,10,6)", nullptr},
    {"OlderMinor", 2, 9, 9, nullptr,
     "Current 'distribution' library version (2,10,6) is newer than required version (2,9,9)"},
    // Compared as unsigned: a negative major is a huge requirement.
    {"NegativeMajor", -1, 0, 0,
     "Required 'distribution' library version (-1,0,0) is later than current version (2,10,6)", nullptr},
};

class kyDistributionLibraryVersion : public ::testing::TestWithParam<kyTestSupport::LibraryVersionCase>
{
};

TEST_P(kyDistributionLibraryVersion, Outcome)
{
    kyTestSupport::expectLibraryVersionOutcome(kyCheckLibraryVersion_distribution, GetParam());
}

INSTANTIATE_TEST_SUITE_P(kyDistributionLibrary, kyDistributionLibraryVersion, ::testing::ValuesIn(kDistVersionCases),
                         kyTestSupport::RowName());

TEST(kyDistributionLibrary, ReferenceIsTheLibraryItself)
{
    // The pointer holds a reference for the whole test, so the helper examines one that is in use.
    kyRefPointer<kyLibReference> reference(kyGetLibReference_distribution());
    kyTestSupport::expectReferencePinsLibrary(reference.get(),
                                              reinterpret_cast<const void*>(&kyCheckLibraryVersion_distribution),
                                              "libkyDistribution64.so");
}

TEST(kyDistributionLibrary, ReferenceKeepsTheLibraryLoaded)
{
    // In a program that loads the library itself: without a reference,
    // closing the program's handle unloads it; with one, it stays until the
    // reference goes.
    const std::vector<std::string> lines =
        kyDistTestSupport::runLines(std::string(KY_DIST_LOAD_PROBE) + " " + KY_DIST_LIBRARY);
    // The first line is the control: it shows that the library can unload at all, without which
    // "held loaded" would prove nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"control unloaded", "held loaded", "released unloaded"}));
}

} // namespace
