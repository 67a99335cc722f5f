// The OpenAL engine on OpenAL Soft configured by a file the test writes
// (its wave-file driver), the disabling key, stand-in libraries in a child
// process, and the error texts.
#include "kyAudioEngine_OpenAL.h"

#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyError.h"
#include "kyKeyDatabase.h"

#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Activates engine 2 of kyAudioEngine under different conditions and checks its state, the layer's
// entries and the captured messages. The conditions are a disabling key, a real OpenAL Soft that
// renders into a wave file, and libraries that are too old, incomplete or unreadable. Those last
// need another search path for the dynamic linker, so a parent test starts this same program again
// and runs a disabled test in it, handing over the expected message through the environment. The
// fixture takes engine, entries and key back after each test, as they are shared by the process.
typedef kyAudioAbstractionLayer AAL;

/// Keeps an environment variable and puts it back.
class OpenALEnvironmentKept
{
public:
    explicit OpenALEnvironmentKept(const char* name) : m_name(name)
    {
        // The text is copied because a later setenv may invalidate the pointer. Whether the
        // variable existed is kept separately, so an empty value is put back as empty and an
        // absent one is removed.
        const char* value = std::getenv(name);
        m_set = value != nullptr;
        m_value = value ? value : "";
    }
    ~OpenALEnvironmentKept()
    {
        if (m_set)
            setenv(m_name.c_str(), m_value.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    // A copy would restore the variable a second time, at the end of its own life.
    OpenALEnvironmentKept(const OpenALEnvironmentKept&) = delete;
    OpenALEnvironmentKept& operator=(const OpenALEnvironmentKept&) = delete;

private:
    std::string m_name;
    std::string m_value;
    bool m_set = false;
};

/// The key is read with the environment first, and a hit is kept as a user
/// key: the tests set and remove it through the key database.
void openALDisableKey(const char* value)
{
    kyKeyDatabase::removeUserKey(kyString("TOLVANE_DISABLE_OPENAL"));
    if (value)
        kyKeyDatabase::setUserKey(kyString("TOLVANE_DISABLE_OPENAL"), kyString(value));
}

class kyOpenALEngine : public ::testing::Test
{
protected:
    void SetUp() override { openALDisableKey(nullptr); }
    void TearDown() override
    {
        // Order matters: the engine is taken out of use before it is destroyed, and the entries
        // are cleared last, so no later test finds function pointers left from this one.
        kyAudioEngine::useEngine(-2);
        kyDestroyOpenALEngine();
        AAL::clearEntries();
        openALDisableKey(nullptr);
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so the old
    // configuration returns only when the engine is gone.
    OpenALEnvironmentKept m_configuration{"ALSOFT_CONF"};
};

TEST(kyAudioErrorText, Codes)
{
    // The five codes with a text of their own are followed by the two neighbouring cases, 0 and
    // one past the last. Unknown codes appear in decimal: 0xA006 is 40966.
    const struct
    {
        kyEnum code;
        const char* text;
    } rows[] = {{0xA001, "Invalid name parameter"}, {0xA002, "Invalid kyEnum"}, {0xA003, "Invalid value"},
                {0xA004, "Invalid operation"},      {0xA005, "Out of memory"},  {0, "Unknown Error:0"},
                {0xA006, "Unknown Error:40966"}};
    for (const auto& row : rows)
        EXPECT_STREQ(kyAudioErrorText(row.code).getString(), row.text) << row.code;
}

TEST_F(kyOpenALEngine, DisabledLoadsNothing)
{
    openALDisableKey("yes");
    kyCreateOpenALEngine();
    // The capture starts after the creation, so the two lines counted below come from the
    // activation alone.
    kyMessageCapture messages(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyAudioEngine::useEngine(2);
    EXPECT_FALSE(kyGetOpenALEngine()->isLibraryLoaded());
    EXPECT_FALSE(kyAudioEngine::hasValidEngine());
    // The engine stays the selected one although it is not valid, so callers have to ask
    // hasValidEngine and not just whether there is an engine.
    EXPECT_EQ(kyAudioEngine::getEngine(), kyGetOpenALEngine());
    EXPECT_EQ(AAL::imp_kyAudioOpenDevice, nullptr);
    const std::vector<kyMessageCapture::Line> lines = messages.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Tolvane3D OpenAL engine version 2.10.6");
    EXPECT_EQ(lines[0].level, 0x2a00u);
    EXPECT_EQ(lines[1].text, "No OpenAL libs will be installed !!");
    EXPECT_EQ(lines[1].level, 0x4800u);
}

TEST_F(kyOpenALEngine, CreateAndDestroyKeepTheSlotTrue)
{
    kyCreateOpenALEngine();
    kyAudioEngine_OpenAL* engine = kyGetOpenALEngine();
    kyCreateOpenALEngine();
    // A second creation keeps the existing object, and creations are not counted: the single
    // destroy below empties the slot, after which selecting the engine throws.
    EXPECT_EQ(kyGetOpenALEngine(), engine);
    EXPECT_EQ(kyAudioEngine::s_engine[2], engine);
    kyDestroyOpenALEngine();
    EXPECT_EQ(kyAudioEngine::s_engine[2], nullptr);
    EXPECT_THROW(kyAudioEngine::useEngine(2), kyFatalError);
}

/// A 440 Hz tone played through the layer lands in the wave file the
/// driver writes, where Python's wave module and a DFT find it.
TEST_F(kyOpenALEngine, ToneThroughTheLayerReachesTheWaveFile)
{
    kyTempDirectory directory;
    const std::string wavePath = directory / "out.wav";
    {
        std::ofstream configuration(directory / "alsoft.conf");
        configuration << "[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = 44100\n"
                      << "[wave]\nfile = " << wavePath << "\n";
    }
    // Has to be set before the activation, which loads the library and opens the device with this
    // configuration.
    setenv("ALSOFT_CONF", (directory / "alsoft.conf").c_str(), 1);
    kyCreateOpenALEngine();
    kyMessageCapture messages(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyAudioEngine::useEngine(2);
    ASSERT_TRUE(kyAudioEngine::hasValidEngine()) << messages.text();
    EXPECT_NE(kyGetOpenALEngine()->getDevice(), nullptr);
    EXPECT_GE(kyAudioEngine::getVersion(), 1.1f);
    EXPECT_FALSE(kyAudioEngine::getExtensions().isEmpty());
    EXPECT_EQ(AAL::imp_kyAudioErrorDescription, &kyAudioErrorText);
    const std::vector<kyMessageCapture::Line> lines = messages.lines();
    ASSERT_EQ(lines.size(), 4u) << messages.text();
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the rest of the version text open.
    EXPECT_EQ(lines[1].text.rfind("OpenAL Audio Engine Version:1.1 ALSOFT", 0), 0u) << lines[1].text;
    EXPECT_EQ(lines[2].text, "OpenAL Audio Engine Renderer:OpenAL Soft");
    EXPECT_EQ(lines[3].text, "OpenAL Audio Engine Vendor:OpenAL Community");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].level, 0x2800u);
    EXPECT_EQ(AAL::imp_kyAudioGetInteger(0xD000), 0xD003);

    const unsigned int rate = 44100;
    // A quarter of a second is 11025 samples, or 110 full periods at 440 Hz. The amplitude of
    // 12000 stays well inside the range of a short.
    std::vector<short> tone(rate / 4);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<short>(12000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
    unsigned int buffer = 0;
    unsigned int source = 0;
    AAL::imp_kyAudioGenBuffers(1, &buffer);
    // The size is given in bytes: 11025 samples of 2 bytes make 22050.
    AAL::imp_kyAudioBufferData(buffer, 0x1101, tone.data(), static_cast<unsigned int>(tone.size() * 2), rate);
    AAL::imp_kyAudioGenSources(1, &source);
    AAL::imp_kyAudioSourcei(source, 0x1009, static_cast<int>(buffer));
    AAL::imp_kyAudioSourcePlay(source);
    EXPECT_EQ(AAL::imp_kyAudioGetError(), 0u);
    // The driver writes at the pace of the sound: ask until the source stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Starts with the value the loop waits on, so the source is asked at least once. If it never
    // stops, the deadline ends the loop and the check below fails.
    int state = 0x1012;
    while (state == 0x1012 && std::chrono::steady_clock::now() < deadline) {
        AAL::imp_kyAudioGetSourcei(source, 0x1010, &state);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(state, 0x1014);
    // The source goes first, because OpenAL refuses to delete a buffer that is still attached to
    // one.
    AAL::imp_kyAudioDeleteSources(1, &source);
    AAL::imp_kyAudioDeleteBuffers(1, &buffer);
    // Deactivation closes the device, which finishes the file.
    kyAudioEngine::useEngine(-1);
    EXPECT_FALSE(kyGetOpenALEngine()->isLibraryLoaded());
    EXPECT_EQ(kyGetOpenALEngine()->getDevice(), nullptr);
    const std::string command = "python3 " KY_WAVE_TONE_SCRIPT " " + wavePath + " 440";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

/// The child's side of the stand-in cases: activation with the library the
/// dynamic linker finds first, the expected messages, nothing left open.
TEST_F(kyOpenALEngine, DISABLED_StandInChild)
{
    // Set by the parent test. The DISABLED_ prefix keeps this case out of ordinary runs, where the
    // variable is missing and it would fail.
    const char* expected = std::getenv("KY_OPENAL_CHILD_EXPECT");
    ASSERT_NE(expected, nullptr);
    kyCreateOpenALEngine();
    kyMessageCapture messages(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyAudioEngine::useEngine(2);
    EXPECT_FALSE(kyAudioEngine::hasValidEngine());
    const std::vector<kyMessageCapture::Line> lines = messages.lines();
    ASSERT_EQ(lines.size(), 2u) << messages.text();
    EXPECT_EQ(lines[1].text, expected);
    EXPECT_EQ(lines[1].level, std::getenv("KY_OPENAL_CHILD_LEVEL") == std::string("4800") ? 0x4800u : 0x4000u);
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the block is
    // passed over when it could not be loaded. The call also takes a reference, which dlclose
    // gives back.
    if (void* library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        typedef int (*OpenObjects)();
        const auto open = reinterpret_cast<OpenObjects>(dlsym(library, "kyStandInOpenObjects"));
        ASSERT_NE(open, nullptr);
        // A count of 0 shows that the failed activation closed again whatever it had opened in the
        // library.
        EXPECT_EQ(open(), 0);
        EXPECT_EQ(kyGetOpenALEngine()->getDevice(), nullptr);
        EXPECT_EQ(kyGetOpenALEngine()->getContext(), nullptr);
        dlclose(library);
    }
}

TEST_F(kyOpenALEngine, StandInLibrariesInAChildProcess)
{
    kyTempDirectory broken;
    {
        std::ofstream file(broken / "libopenal.so.1");
        file << "not a shared library\n";
    }
    char self[4096] = {};
    // readlink adds no terminating zero; the zeroed array, with its last byte kept out of reach,
    // supplies it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const struct
    {
        std::string directory;
        const char* message;
        const char* level;
    } rows[] = {
        {KY_OPENAL_STAND_IN_OLD, "OpenAL Audio Engine Version:1.0 stand-in is too old", "4000"},
        {KY_OPENAL_STAND_IN_NO_OPEN, "No OpenAL symbols found !! Audio support is disabled !!", "4000"},
        {broken.path(), "No OpenAL libs installed !! Audio support is disabled !!", "4800"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // The dynamic linker reads LD_LIBRARY_PATH when a process starts, so changing it in the
        // running one would have no effect. The filter together with the switch for disabled tests
        // runs just the child's case.
        const std::string command = "LD_LIBRARY_PATH='" + row.directory + "' KY_OPENAL_CHILD_EXPECT='" +
                                    row.message + "' KY_OPENAL_CHILD_LEVEL=" + row.level + " '" + self +
                                    "' --gtest_also_run_disabled_tests --gtest_brief=1"
                                    " --gtest_filter=kyOpenALEngine.DISABLED_StandInChild > '" +
                                    (broken / "child.log") + "' 2>&1";
        // The streamed part is evaluated only on failure, so the child's log is read just when it
        // is needed. It must happen inside the loop, as the next row overwrites the file.
        EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << [&broken] {
            const std::vector<unsigned char> log = kyReadWholeFile(broken / "child.log");
            return std::string(log.begin(), log.end());
        }();
    }
}

} // namespace
