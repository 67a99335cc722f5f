#include "kyLibReference.h"

#include "kyCleanupReference.h"
#include "kyFileTestSupport.h"
#include "kyModuleTestSupport.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

const char* const kLibGood = "libkyTestModuleGood.so";
const char* const kLibPacked = "libkyTestModulePacked.so";

class kyLibReferenceByName : public ::testing::Test
{
protected:
    kyTestSupport::ModuleEnvironment m_environment;
};

TEST_F(kyLibReferenceByName, NameWithoutDotGetsTheExtensionAndThePrefix)
{
    ASSERT_FALSE(kyTestSupport::isMapped(kLibGood));
    {
        kyRefPointer<kyLibReference> library(new kyLibReference(kyString("kyTestModuleGood")));
        ASSERT_NE(library->getHandle(), nullptr);
        EXPECT_TRUE(kyTestSupport::isMapped(kLibGood));
    }
    EXPECT_FALSE(kyTestSupport::isMapped(kLibGood));
}

TEST_F(kyLibReferenceByName, NameWithDotIsLoadedAsGiven)
{
    // Found on the search path under its own name, no extension added.
    kyRefPointer<kyLibReference> found(new kyLibReference(kyString(kLibGood)));
    EXPECT_NE(found->getHandle(), nullptr);
    // A copy under another extension is loaded as that file.
    kyTempDirectory dir;
    std::filesystem::copy_file(kyTestSupport::moduleDir() + "/" + kLibPacked, dir / "packed.bin");
    kyRefPointer<kyLibReference> copy(new kyLibReference(kyString((dir / "packed.bin").c_str())));
    EXPECT_NE(copy->getHandle(), nullptr);
    EXPECT_TRUE(kyTestSupport::isMapped("packed.bin"));
    kyRefPointer<kyLibReference> bare(new kyLibReference(kyString((dir / "packed").c_str())));
    EXPECT_EQ(bare->getHandle(), nullptr);
}

TEST_F(kyLibReferenceByName, DotsInFolderNamesAreNoExtension)
{
    // A checkout in "~/.cache/my.app dir/": the extension is added to the file name.
    kyTempDirectory temp;
    const std::string dir = temp / "my.app dir/.cache";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(kyTestSupport::moduleDir() + "/" + kLibPacked, dir + "/" + kLibPacked);
    kyRefPointer<kyLibReference> library(new kyLibReference(kyString((dir + "/kyTestModulePacked").c_str())));
    EXPECT_NE(library->getHandle(), nullptr);
    EXPECT_EQ(kyTestSupport::mappedLibrary(kLibPacked), dir + "/" + kLibPacked);
}

TEST_F(kyLibReferenceByName, UnknownNameGivesNoHandle)
{
    kyRefPointer<kyLibReference> library(new kyLibReference(kyString("kyNoSuchLibraryAnywhere")));
    EXPECT_EQ(library->getHandle(), nullptr);
}

TEST_F(kyLibReferenceByName, DelayedReferenceKeepsOneLibraryUntilReleased)
{
    kyLibReference* good = new kyLibReference(kyString("kyTestModuleGood"));
    kyLibReference* packed = new kyLibReference(kyString("kyTestModulePacked"));

    // A reference nobody holds is not parked.
    good->delayReference();
    EXPECT_EQ(kyLibReference::getDelayedLibReference(), nullptr);

    good->ref();
    good->delayReference();
    good->unref(); // the parked reference keeps it
    EXPECT_EQ(kyLibReference::getDelayedLibReference(), good);
    EXPECT_EQ(good->getRef(), 1u);
    good->delayReference(); // parking it again changes nothing
    EXPECT_EQ(good->getRef(), 1u);
    EXPECT_TRUE(kyTestSupport::isMapped(kLibGood));

    // The next library parked releases the first.
    packed->ref();
    packed->delayReference();
    packed->unref();
    EXPECT_EQ(kyLibReference::getDelayedLibReference(), packed);
    EXPECT_FALSE(kyTestSupport::isMapped(kLibGood));
    EXPECT_TRUE(kyTestSupport::isMapped(kLibPacked));

    kyLibReference::cleanUpDelayedLibReference();
    EXPECT_EQ(kyLibReference::getDelayedLibReference(), nullptr);
    EXPECT_FALSE(kyTestSupport::isMapped(kLibPacked));
    kyLibReference::cleanUpDelayedLibReference(); // nothing parked: nothing happens
}

// Releasing the level-0 holders empties every registry of the base library,
// so the case runs in a child process.
TEST(kyLibReferenceDeathTest, LevelZeroCleanUpReleasesTheParkedLibrary)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kyTestSupport::ModuleEnvironment environment;
            kyLibReference* good = new kyLibReference(kyString("kyTestModuleGood"));
            good->ref();
            good->delayReference();
            good->unref();
            const bool parked = kyTestSupport::isMapped(kLibGood);
            kyCleanupReference::cleanUpReferences(0);
            const bool released =
                kyLibReference::getDelayedLibReference() == nullptr && !kyTestSupport::isMapped(kLibGood);
            std::_Exit(parked && released ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
