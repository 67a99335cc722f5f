/*
 * Tests how audio engines are selected and how the audio library's functions are bound to their
 * slots. The selection tests put a scripted engine into the static table of kyAudioEngine, select
 * it by index and watch the shared state: type, engine, version and extensions. The binding test
 * passes a lookup function that hands out one made-up address per name, so each slot can be traced
 * back to the name it was bound with. All of this state is static, so the fixture resets the
 * engine table around each test and the binding test clears the slots at its end.
 */
#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyAudioEntryBinding.h"
#include "kyError.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

/// An engine whose activation succeeds or fails as told and counts calls.
class ScriptedAudioEngine : public kyAudioEngine
{
public:
    explicit ScriptedAudioEngine(bool succeeds) : m_succeeds(succeeds) {}
    // On success it sets the static version, extensions and current engine itself. On failure it
    // touches none of them, which is how a failed activation is recognised.
    void activate() override
    {
        ++activations;
        if (m_succeeds) {
            s_ky_version = 1.1f;
            s_ky_extensions = kyString("ALC_EXT_CAPTURE");
            s_currentEngine = this;
        }
    }
    void deactivate() override
    {
        ++deactivations;
        // Hands on to the base class, so the override adds nothing but the count.
        kyAudioEngine::deactivate();
    }
    int activations = 0;
    int deactivations = 0;

private:
    bool m_succeeds;
};

class kyAudioEngineRegistry : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Selects a negative type before the slots are emptied, so selection is undone while the table
    // is intact. The engines are locals of the test bodies and are gone when TearDown runs; a test
    // that activates one therefore has it deactivated again before it ends.
    static void reset()
    {
        kyAudioEngine::useEngine(-2);
        for (kyAudioEngine*& slot : kyAudioEngine::s_engine)
            slot = nullptr;
    }
    // Returns the text of the fatal error, or an empty text if nothing was thrown, so a missing
    // error fails the comparison too.
    static std::string audioUseEngineError(kyAudioEngineType type)
    {
        try {
            kyAudioEngine::useEngine(type);
        } catch (const kyFatalError& error) {
            return kyTestSupport::text(error.getErrorString());
        }
        return "";
    }
};

TEST_F(kyAudioEngineRegistry, BeforeAnySelectionNothingIsActive)
{
    // A negative type is kept as given: -2 from the reset here, -1 after useEngine(-1) below.
    EXPECT_EQ(kyAudioEngine::getEngineType(), -2);
    EXPECT_EQ(kyAudioEngine::getEngine(), nullptr);
    EXPECT_FALSE(kyAudioEngine::hasValidEngine());
    EXPECT_EQ(kyAudioEngine::getVersion(), 0.0f);
    EXPECT_TRUE(kyAudioEngine::getExtensions().isEmpty());
    EXPECT_EQ(kyAudioAbstractionLayer::imp_kyAudioOpenDevice, nullptr);
}

TEST_F(kyAudioEngineRegistry, FailedActivationKeepsTypeAndIsNotRetried)
{
    ScriptedAudioEngine engine(false);
    kyAudioEngine::s_engine[2] = &engine;
    kyAudioEngine::useEngine(2);
    EXPECT_EQ(kyAudioEngine::getEngineType(), 2);
    EXPECT_EQ(kyAudioEngine::getEngine(), &engine);
    EXPECT_FALSE(kyAudioEngine::hasValidEngine());
    // Selecting the type already set does nothing, even though its activation failed; the count
    // stays at 1.
    kyAudioEngine::useEngine(2);
    EXPECT_EQ(engine.activations, 1);
}

TEST_F(kyAudioEngineRegistry, NegativeTypeDeactivatesAndResets)
{
    ScriptedAudioEngine engine(true);
    kyAudioEngine::s_engine[2] = &engine;
    kyAudioEngine::useEngine(2);
    ASSERT_TRUE(kyAudioEngine::hasValidEngine());
    EXPECT_EQ(kyAudioEngine::getVersion(), 1.1f);
    kyAudioEngine::useEngine(-1);
    EXPECT_EQ(engine.deactivations, 1);
    EXPECT_FALSE(kyAudioEngine::hasValidEngine());
    EXPECT_EQ(kyAudioEngine::getEngineType(), -1);
    EXPECT_EQ(kyAudioEngine::getEngine(), nullptr);
    EXPECT_EQ(kyAudioEngine::getVersion(), 0.0f);
    EXPECT_TRUE(kyAudioEngine::getExtensions().isEmpty());
}

TEST_F(kyAudioEngineRegistry, EmptyOrOutOfRangeSlotIsNotImplemented)
{
    ScriptedAudioEngine engine(true);
    kyAudioEngine::s_engine[2] = &engine;
    kyAudioEngine::useEngine(2);
    ASSERT_TRUE(kyAudioEngine::hasValidEngine());
    // The reset emptied slot 3 and only slot 2 was filled since. Both types must give the same
    // message with their own number.
    for (const int type : {3, 12}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(audioUseEngineError(type), "Audio Engine " + std::to_string(type) + " is not implemented");
        EXPECT_FALSE(kyAudioEngine::hasValidEngine());
        // The type still says 2 although that engine is no longer active, so only hasValidEngine
        // tells whether one is in use.
        EXPECT_EQ(kyAudioEngine::getEngineType(), 2);
        EXPECT_EQ(kyAudioEngine::getVersion(), 0.0f);
    }
    // The first refused type deactivates the engine; the second finds none active, so the count is
    // 1 and not 2.
    EXPECT_EQ(engine.deactivations, 1);
}

/// A library that knows every name but the hidden ones: each name's address
/// is its own entry in a table of names.
std::vector<std::string> s_audioLookedUp;
std::set<std::string> s_audioHidden;
char s_audioAddresses[128];
std::vector<std::string> s_audioNamesByAddress(128);

void* audioTestLookup(void* library, const char* name)
{
    EXPECT_EQ(library, reinterpret_cast<void*>(&s_audioLookedUp));
    // Recorded before the check for hidden names, so failed lookups count as well.
    s_audioLookedUp.push_back(name);
    if (s_audioHidden.count(name))
        return nullptr;
    // A known name gets its earlier address again, and a new one takes the first free entry. Two
    // slots bound to the same function therefore hold equal addresses.
    for (std::size_t i = 0; i < s_audioNamesByAddress.size(); ++i) {
        if (s_audioNamesByAddress[i] == name)
            return &s_audioAddresses[i];
        if (s_audioNamesByAddress[i].empty()) {
            s_audioNamesByAddress[i] = name;
            return &s_audioAddresses[i];
        }
    }
    return nullptr;
}

// The reverse of the lookup: an address becomes the name it was given for, while null or an
// address outside the table gives an empty text.
std::string audioNameAt(void* address)
{
    const std::ptrdiff_t i = static_cast<char*>(address) - s_audioAddresses;
    return address && i >= 0 && i < 128 ? s_audioNamesByAddress[static_cast<std::size_t>(i)] : std::string();
}

TEST(kyAudioEntryBinding, BindsEveryEntryByNameWithTheSixRenamedSlots)
{
    typedef kyAudioAbstractionLayer A;
    s_audioLookedUp.clear();
    s_audioHidden = {"alSpeedOfSound"};
    const unsigned int found = kyPlatformBindAudioEntries(&audioTestLookup, &s_audioLookedUp);
    // 91 names are looked up and one is hidden, which leaves 90 found.
    EXPECT_EQ(found, 90u);
    ASSERT_EQ(s_audioLookedUp.size(), 91u);
    EXPECT_EQ(s_audioLookedUp[0], "alEnable");
    // The same library name is asked for at 4 and again at 83, as two slots share it;
    // alcGetIntegerv is likewise asked for at 84 and 90.
    EXPECT_EQ(s_audioLookedUp[4], "alcGetString");
    EXPECT_EQ(s_audioLookedUp[83], "alcGetString");
    EXPECT_EQ(s_audioLookedUp[84], "alcGetIntegerv");
    EXPECT_EQ(s_audioLookedUp[90], "alcGetIntegerv");

    const struct
    {
        void* slot;
        const char* name;
    } expected[] = {
        {reinterpret_cast<void*>(A::imp_kyAudioContextGetString), "alcGetString"},
        {reinterpret_cast<void*>(A::imp_kyAudioDeviceGetString), "alcGetString"},
        {reinterpret_cast<void*>(A::imp_kyAudioDeviceGetError), "alcGetError"},
        {reinterpret_cast<void*>(A::imp_kyAudioDeviceGetEnumValue), "alcGetEnumValue"},
        {reinterpret_cast<void*>(A::imp_kyAudioDeviceGetIntegerv), "alcGetIntegerv"},
        {reinterpret_cast<void*>(A::imp_kyAudioCaptureGetIntegerv), "alcGetIntegerv"},
        {reinterpret_cast<void*>(A::imp_kyAudioGetString), "alGetString"},
        {reinterpret_cast<void*>(A::imp_kyAudioGetError), "alGetError"},
        {reinterpret_cast<void*>(A::imp_kyAudioSourcePlay), "alSourcePlay"},
        {reinterpret_cast<void*>(A::imp_kyAudioOpenDevice), "alcOpenDevice"},
        {reinterpret_cast<void*>(A::imp_kyAudioCaptureSamples), "alcCaptureSamples"},
    };
    for (const auto& row : expected)
        EXPECT_EQ(audioNameAt(row.slot), row.name);
    EXPECT_EQ(A::imp_kyAudioSpeedOfSound, nullptr);
    // Only one name was hidden, so a second empty slot means that binding does not fill this one.
    EXPECT_EQ(A::imp_kyAudioErrorDescription, nullptr);

    // Every slot but the hidden one holds the function of its own name.
    for (unsigned int i = 0; i < A::LIBRARY_ENTRY_COUNT; ++i) {
        void** slot = nullptr;
        const char* name = kyPlatformAudioEntryName(i, &slot);
        ASSERT_NE(name, nullptr);
        if (std::strcmp(name, "alSpeedOfSound") != 0) {
            EXPECT_EQ(audioNameAt(*slot), name) << i;
        }
    }
    // The index just past the last entry gives null instead of a name, also without a place for
    // the slot.
    EXPECT_EQ(kyPlatformAudioEntryName(A::LIBRARY_ENTRY_COUNT, nullptr), nullptr);

    // The slots are static; emptying them keeps the bound test addresses from reaching tests that
    // expect no library.
    A::clearEntries();
    EXPECT_EQ(A::imp_kyAudioOpenDevice, nullptr);
    EXPECT_EQ(A::imp_kyAudioCaptureGetIntegerv, nullptr);
}

} // namespace
