/*
 * Exercises the counted start and stop of the Tolvane library: what a first start creates, what
 * the last or a forced stop takes down, and whether a later start builds it again. The state under
 * test belongs to the whole process (use count, engine slots, extension registries, environment,
 * loaded modules), so the fixture ends each of its cases with a forced stop. Separate cases check
 * the version functions and the library reference. The last one forks a child that exits while
 * still started and reports through a pipe.
 */
#include "kySystemLibrary.h"

#include "kyActiveRenderContext.h"
#include "kyApplication.h"
#include "kyAudioEngine.h"
#include "kyAudioEngine_OpenAL.h"
#include "kyCleanupReference.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_OpenGL.h"
#include "kyImageManager.h"
#include "kyKeyDatabase.h"
#include "kyLibReference.h"
#include "kyLibraryTestSupport.h"
#include "kyMessage.h"
#include "kyMessageCapture.h"
#include "kyModule.h"
#include "kyNodeLock.h"
#include "kyObject.h"
#include "kyThreadDeallocator.h"
#include "kyThreadNodeDeallocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A null string and an empty one both become "", so the checks for an emptied registry need not
// tell them apart, and std::string is never built from null.
std::string startupText(const kyString& text)
{
    return std::string(text.getString() ? text.getString() : "");
}

/// An image manager of the test's own, registered between start and stop.
class kyStartupTestImageManager : public kyImageManager
{
public:
    kyImage* loadImage(kySerializeAdapter*) override { return nullptr; }
    bool saveImage(kyImage*, kySerializeAdapter*) override { return false; }
    // The one answer the test uses: "startuptest" has to show up in the joined extension list
    // after registration and be gone after the stop. Loading and saving are stubs that refuse.
    kyString getExtensions() override { return "startuptest"; }
    unsigned int getVersion(const kyString&) override { return 1; }
    bool canSave() override { return false; }
};

/// An object that counts its destructions, for the cleanup levels.
class kyStartupCounted : public kyReference
{
public:
    explicit kyStartupCounted(int& deleted) : m_deleted(deleted) {}
    ~kyStartupCounted() override { ++m_deleted; }

private:
    // Refers to the test's own counter, which can therefore still be read once the object is gone;
    // it has to outlive the object.
    int& m_deleted;
};

/// Restores the use count to 0 whatever a case left behind.
class kySystemStartup : public ::testing::Test
{
protected:
    // OpenAL Soft without a sound device: its null output.
    void SetUp() override { setenv("ALSOFT_DRIVERS", "null", 0); }
    // The forced stop matters when a failed ASSERT leaves a case early with starts still counted.
    // One call is enough for several starts.
    void TearDown() override { kyShutDownTolvane(true, false); }
};

// Takes the count through 0, 1, 2, 1, 0 with plain stops, then 3 to 0 with one forced stop. The
// engine pointer shows when work is really done: it stays the same while the count is above 0 and
// is null once it reaches 0.
TEST_F(kySystemStartup, CountedStartsTearDownOnlyOnTheLastOrAForcedStop)
{
    // The count must stay at 0 rather than fall to -1, or the start that follows would not be seen
    // as the first.
    kyShutDownTolvane(false, false); // a stop on a fresh library
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);

    kyStartUpTolvane();
    kyGraphicsEngine_OpenGL* engine = kyGetOpenGLEngine();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(kyGetOpenALEngine(), nullptr);
    EXPECT_EQ(kyGraphicsEngine::s_engine[2], engine);
    kyStartUpTolvane();
    EXPECT_EQ(kyGetOpenGLEngine(), engine); // the second start does no work
    kyShutDownTolvane(false, false);
    EXPECT_EQ(kyGetTolvaneUseCount(), 1);
    EXPECT_EQ(kyGetOpenGLEngine(), engine);
    kyShutDownTolvane(false, false);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);
    EXPECT_EQ(kyGetOpenGLEngine(), nullptr);

    for (int i = 0; i < 3; ++i)
        kyStartUpTolvane();
    EXPECT_EQ(kyGetTolvaneUseCount(), 3);
    kyShutDownTolvane(true, false);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);
    EXPECT_EQ(kyGetOpenGLEngine(), nullptr);
    // A plain stop after the forced one is surplus too and must leave the count at 0.
    kyShutDownTolvane(false, false);
    EXPECT_EQ(kyGetTolvaneUseCount(), 0);
}

// Fills each registry and selects each engine first, so that the empty results after the stop
// prove a change. Without the checks before the stop, a registry that was never filled would pass
// as well.
TEST_F(kySystemStartup, TearDownEmptiesTheRegistriesAndARestartRepeatsTheFirstStart)
{
    kyStartUpTolvane();
    kyInitializeDbManagers(); // as the application does
    ASSERT_NE(startupText(kyDbManager::getAllExtensions()), "");
    ASSERT_NE(startupText(kyImageManager::getAllExtensions()).find("png"), std::string::npos);
    // The test keeps its own reference, so the extension has to vanish because the registry drops
    // its entry, not because the manager dies.
    kyRefPointer<kyStartupTestImageManager> manager = new kyStartupTestImageManager;
    kyImageManager::registerManager(manager.get());
    ASSERT_NE(startupText(kyImageManager::getAllExtensions()).find("startuptest"), std::string::npos);
    // Held across the stop so that the old object's address cannot be reused. The later comparison
    // of pointers then really tells a new application from the old one.
    kyRefPointer<kyApplication> application = kyApplication::getTolvaneApplication();
    kyThreadDeallocator::startDeallocator();
    kyThreadNodeDeallocator::startDeallocator();
    kyGraphicsEngine::useEngine(2);
    kyAudioEngine::useEngine(2);
    // Factories are counted under the hash of the class name; a count above 0 here gives the 0
    // after the stop its meaning.
    const unsigned int loaderKey = kyString("kyDynamicLoader").hash();
    ASSERT_NE(kyObject::getFactoryCount(loaderKey), 0u);

    kyShutDownTolvane(false, false);

    EXPECT_EQ(startupText(kyImageManager::getAllExtensions()), "");
    EXPECT_EQ(startupText(kyDbManager::getAllExtensions()), "");
    EXPECT_EQ(kyGetOpenGLEngine(), nullptr);
    EXPECT_EQ(kyGetOpenALEngine(), nullptr);
    EXPECT_EQ(kyGraphicsEngine::s_engine[2], nullptr);
    EXPECT_EQ(kyAudioEngine::s_engine[2], nullptr);
    EXPECT_EQ(kyGraphicsEngine::getEngineType(), -2);
    EXPECT_EQ(kyAudioEngine::getEngineType(), -2); // deselected too, so a restart activates it again
    EXPECT_FALSE(kyActiveRenderContext::hasFactory());
    EXPECT_EQ(kyObject::getFactoryCount(loaderKey), 0u);
    EXPECT_FALSE(kyThreadDeallocator::isDeallocatorRunning());
    EXPECT_FALSE(kyThreadNodeDeallocator::isDeallocatorRunning());
    EXPECT_FALSE(kyNodeLock::isLocked());
    EXPECT_NE(kyApplication::getTolvaneApplication().get(), application.get());
    kyApplication::clearTolvaneApplication();

    kyStartUpTolvane();
    ASSERT_NE(kyGetOpenGLEngine(), nullptr);
    ASSERT_NE(kyGetOpenALEngine(), nullptr);
    // Slots are compared with the current engines, not with the pointers from before the stop, as
    // a new engine may be given an old address.
    EXPECT_EQ(kyGraphicsEngine::s_engine[2], kyGetOpenGLEngine());
    EXPECT_EQ(kyAudioEngine::s_engine[2], kyGetOpenALEngine());
}

// An object of level 1 goes with an ordinary last stop, one of level 2 only when the second
// argument is true. The shared counter ends at 2, so the second stop does not destroy the level 1
// object again.
TEST_F(kySystemStartup, FullCleanUpReleasesEveryLevelAfterLevelOne)
{
    int deleted = 0;
    kyCleanupReference levelOne(new kyStartupCounted(deleted), 1);
    kyCleanupReference levelTwo(new kyStartupCounted(deleted), 2);

    kyStartUpTolvane();
    kyShutDownTolvane(false, false);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(levelOne.get(), nullptr);
    EXPECT_NE(levelTwo.get(), nullptr);

    kyStartUpTolvane();
    kyShutDownTolvane(false, true);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(levelTwo.get(), nullptr);
}

TEST_F(kySystemStartup, OnlyTheAudioKeyLoadsItsModules)
{
    const char* graphics = std::getenv("KY_GRAPHICS_ENGINE");
    // The first half relies on the graphics key being absent from both the environment and the
    // user keys; a value in either place could load the module that must stay out.
    ASSERT_EQ(graphics, nullptr);
    ASSERT_FALSE(kyKeyDatabase::existUserKey("KY_GRAPHICS_ENGINE"));
    setenv("TOLVANE_PATH", KY_SYSTEM_TEST_MODULE_DIR, 1);
    setenv("KY_AUDIO_ENGINE", "kySystemTestAudioEngine", 1);

    kyStartUpTolvane();
    EXPECT_TRUE(kyModule::isModuleLoaded("kySystemTestAudioEngine"));
    EXPECT_FALSE(kyModule::isModuleLoaded("kySystemTestGraphicsEngine"));
    kyShutDownTolvane(false, false);

    // A graphics key loads its own list before the audio one.
    setenv("KY_GRAPHICS_ENGINE", "kySystemTestGraphicsEngine", 1);
    // Unloads what the first half loaded, so that finding the audio module below proves the second
    // start loaded it again.
    kyModule::unLoadModules();
    kyStartUpTolvane();
    EXPECT_TRUE(kyModule::isModuleLoaded("kySystemTestGraphicsEngine"));
    EXPECT_TRUE(kyModule::isModuleLoaded("kySystemTestAudioEngine"));
    kyShutDownTolvane(false, false);

    // Clears both places a key can be held in, for the sake of later starts in this process.
    // Nothing but EXPECT follows the setenv calls, so a failed check still gets here; an ASSERT in
    // between would skip it.
    kyModule::unLoadModules();
    unsetenv("KY_GRAPHICS_ENGINE");
    unsetenv("KY_AUDIO_ENGINE");
    kyKeyDatabase::removeUserKey("KY_GRAPHICS_ENGINE");
    kyKeyDatabase::removeUserKey("KY_AUDIO_ENGINE");
    unsetenv("TOLVANE_PATH");
}

// The last two columns are the fatal text and the notice, null where none is expected. Versions
// compare as one number: 2,10,6 gives 21006, 2,9,99 gives 20999 and is older, 2,10,7 gives 21007
// and is fatal.
const kyTestSupport::LibraryVersionCase kSystemVersionCases[] = {
    {"Same", 2, 10, 6, nullptr, nullptr},
    // 2 * 10000 + 9 * 100 + 106 is the current number too.
    {"SameNumberOtherParts", 2, 9, 106, nullptr, nullptr},
    {"Older", 2, 9, 99, nullptr, "Current 'system' library version (2,10,6) is newer than required version (2,9,99)"},
    {"Later", 2, 10, 7, "Required 'system' library version (2,10,7) is later than current version (2,10,6)", nullptr},
};

class kySystemLibraryVersion : public ::testing::TestWithParam<kyTestSupport::LibraryVersionCase>
{
};

TEST_P(kySystemLibraryVersion, Outcome)
{
    kyTestSupport::expectLibraryVersionOutcome(kyCheckLibraryVersion_system, GetParam());
}

INSTANTIATE_TEST_SUITE_P(kySystemLibrary, kySystemLibraryVersion, ::testing::ValuesIn(kSystemVersionCases),
                         kyTestSupport::RowName());

TEST(kySystemLibrary, TheCombinedCheckStopsAtTheFirstFailingLibrary)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // The base library is checked first, so the fatal text names it and no other library.
    EXPECT_EQ(kyTestSupport::fatalText([] { kyCheckLibraryVersion(2, 10, 7); }),
              "Required 'base' library version (2,10,7) is later than current version (2,10,6)");
    kyCheckLibraryVersion(2, 10, 6);
    EXPECT_TRUE(capture.lines().empty());
    kyCheckLibraryVersion(2, 10, 5);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u); // one notice per library, in order
    EXPECT_NE(lines[0].text.find("'base'"), std::string::npos);
    EXPECT_NE(lines[4].text.find("'system'"), std::string::npos);
}

TEST(kySystemLibrary, ReferencePinsTheSystemLibraryItself)
{
    kyRefPointer<kyLibReference> reference(kyGetLibReference_system());
    // The function's address lies inside the system library, which ties the reference to that
    // file.
    kyTestSupport::expectReferencePinsLibrary(reference.get(), reinterpret_cast<const void*>(&kyStartUpTolvane),
                                              "libkySystem64.so");
}

// The child starts twice and never stops, leaving the teardown to process exit.
TEST(kySystemExit, AProcessThatExitsStartedTearsDownOnce)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Static because a member function of a local class cannot use the automatic variables
        // around it.
        static int s_pipe = fds[1];
        // Reports the use count it is released under: the forced stop of
        // the library's unload releases it while the two starts still count.
        class Reporter : public kyReference
        {
        public:
            ~Reporter() override
            {
                const char count = static_cast<char>('0' + kyGetTolvaneUseCount());
                (void)!write(s_pipe, &count, 1);
            }
        };
        // Never deleted, so the Reporter's release has to come from the level 1 cleanup and not
        // from a destructor of this holder.
        static kyCleanupReference* s_reporter = new kyCleanupReference(new Reporter, 1);
        (void)s_reporter;
        kyStartUpTolvane();
        kyStartUpTolvane();
        // std::exit runs the exit handlers and static destructors that _exit would skip, and it
        // keeps the child from going on into the parent's checks.
        std::exit(0);
    }
    // While the parent holds a write end of its own, read never reports the end of the data and
    // the loop below would hang.
    close(fds[1]);
    std::string written;
    char buffer[8];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        written.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One character means one release: an empty string would mean none, a second character a
    // second teardown. The digit 2 shows that both starts were still counted.
    EXPECT_EQ(written, "2");
}

} // namespace
