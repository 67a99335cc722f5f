// The conventions the bridges share, tested on their private sources (the
// kyBridgeConventions objects are linked into this executable too).
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeCallbackFamily.h"
#include "implementation/kyBridgeHandles.h"
#include "implementation/kyBridgeText.h"

#include "kyBridgeTestSupport.h"
#include "kyDynamicType.h"
#include "kyKeyDatabase.h"
#include "kyMessageCapture.h"
#include "kyRefData.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyBridgeTestSupport::utf8;

/// The bytes of a kyString as a std::string.
std::string bytes(const kyString& text)
{
    // Passing the length keeps the whole text, where a constructor from the pointer alone would
    // stop at the first zero byte.
    return std::string(text.getString(), text.length());
}

// The first string of each row fills the NamedRow base, and the other two fill the fields below.
struct HostTextCase : kyTestSupport::NamedRow
{
    const char16_t* host;
    // A literal is split where the next character would be read as part of the hex escape: "\xAC5"
    // would be one number, not a byte and a 5. A lone surrogate is written like any other
    // three-byte character, so D83D becomes ED A0 BD.
    const char* utf8Bytes;
};

// Each row goes from the host into the system and back unchanged.
const HostTextCase kHostTextCases[] = {
    {"Ascii", u"plain text", "plain text"},
    {"TwoByteCharacter", u"h\u00E9", "h\xC3\xA9"},
    {"ThreeByteCharacter", u"\u20AC5", "\xE2\x82\xAC" "5"},
    {"SurrogatePairIsOneCharacter", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
    {"LastPlane", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"LoneHighSurrogateKeptAsAUnit", u"x\xD83Dy", "x\xED\xA0\xBDy"},
    {"LoneLowSurrogateKeptAsAUnit", u"\xDE00", "\xED\xB8\x80"},
    {"LowBeforeHighIsNoPair", u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
    {"Empty", u"", ""},
};

class kyBridgeTextRoundTrip : public ::testing::TestWithParam<HostTextCase>
{
};

TEST_P(kyBridgeTextRoundTrip, BothWays)
{
    const HostTextCase& row = GetParam();
    const kyString text = kyBridgeFromHost(row.host);
    EXPECT_EQ(bytes(text), row.utf8Bytes);
    // Both sides are made strings so that the comparison looks at the text and not at the
    // pointers.
    EXPECT_EQ(std::u16string(kyBridgeToHost(text)), std::u16string(row.host));
}

INSTANTIATE_TEST_SUITE_P(kyBridgeText, kyBridgeTextRoundTrip, ::testing::ValuesIn(kHostTextCases),
                         kyTestSupport::RowName());

TEST(kyBridgeText, NullIsTheEmptyText)
{
    EXPECT_TRUE(kyBridgeFromHost(nullptr).isEmpty());
}

TEST(kyBridgeText, ALongTextIsCutAfterItsLastWholeCharacter)
{
    // 16,384 four-byte characters would need 65,536 bytes.
    std::u16string faces;
    // Each face takes two UTF-16 units and four UTF-8 bytes. The cut leaves 16,383 faces, or
    // 65,532 bytes, because one more would need 65,536. Coming back, the text is therefore two
    // units shorter.
    for (int i = 0; i < 16384; ++i)
        faces += u"\U0001F600";
    const kyString cut = kyBridgeFromHost(faces.c_str());
    EXPECT_EQ(cut.length(), 65532u);
    EXPECT_EQ(std::u16string(kyBridgeToHost(cut)), faces.substr(0, faces.size() - 2));

    // The euro sign needs three bytes, which would make 65,537. It is dropped whole, although one
    // byte more would still have fitted.
    const std::u16string almost = std::u16string(65534, u'a') + u"\u20AC";
    EXPECT_EQ(kyBridgeFromHost(almost.c_str()).length(), 65534u);
}

TEST(kyBridgeText, SystemTextThatIsNotUtf8GoesToTheHostByteByByte)
{
    // E9 opens a three-byte character in UTF-8, but a space follows, so the text is not valid.
    // Each byte then becomes the character with the same number, E9 giving U+00E9.
    EXPECT_EQ(std::u16string(kyBridgeToHost(kyString("caf\xE9 \xE9t\xE9"))), u"caf\u00E9 \u00E9t\u00E9");
}

TEST(kyBridgeText, CharactersUtf16CannotHoldBecomeReplacementCharacters)
{
    // The system's six-byte form reaches up to 2^31.
    EXPECT_EQ(std::u16string(kyBridgeToHost(kyString("a\xF8\x88\x80\x80\x80" "b"))), u"a\uFFFDb");
}

TEST(kyBridgeText, ResultsShareTheBaseLibrarysRingOfTen)
{
    // This result takes one place in the ring and the nine conversions below take the rest, so the
    // pointer still holds its text. A caller who needs the text for longer has to copy it.
    const char16_t* mine = kyBridgeToHost(kyString("kept"));
    for (int i = 0; i < 9; ++i)
        kyString("base").getWideString();
    EXPECT_EQ(utf8(mine), "kept");
}

/// Key hives in a temporary directory while the object lives, and one
/// environment variable that the key lookup finds.
class BridgeKeyEnvironment
{
public:
    BridgeKeyEnvironment() : m_hive("user.reg")
    {
        // The old value is copied into a string before setenv runs, since setenv may invalidate
        // the pointer from getenv. The flag tells a variable that was empty from one that was not
        // set.
        for (const char* name : kHives) {
            const char* old = std::getenv(name);
            m_saved.push_back({name, old ? old : "", old != nullptr});
            ::setenv(name, (m_hive.directory() / (std::string(name) + ".reg")).c_str(), 1);
        }
        ::setenv("KYBRIDGE_TEST_MODELS", "/data/models", 1);
    }
    ~BridgeKeyEnvironment()
    {
        ::unsetenv("KYBRIDGE_TEST_MODELS");
        // The key is removed while the hive variables still name the temporary files, before the
        // loop below restores them.
        kyKeyDatabase::removeUserKey("KYBRIDGE_TEST_MODELS");
        for (const Saved& saved : m_saved) {
            if (saved.present)
                ::setenv(saved.name, saved.value.c_str(), 1);
            else
                ::unsetenv(saved.name);
        }
    }

private:
    static constexpr const char* kHives[3] = {"TOLVANE_USER_HIVE", "TOLVANE_MACHINE_HIVE", "TOLVANE_CLASSES_HIVE"};
    struct Saved
    {
        // Points to one of the literals in kHives, so it needs no copy.
        const char* name;
        std::string value;
        bool present;
    };
    // Declared first, so the directory exists before the constructor body uses it and is let go
    // only after the destructor body has restored the variables.
    kyBridgeTestSupport::TempFile m_hive;
    std::vector<Saved> m_saved;
};

TEST(kyBridgeText, UrlArgumentsHaveTheirKeysExpanded)
{
    // Has to exist before the conversions, which look the key up as they expand it.
    BridgeKeyEnvironment keys;
    EXPECT_EQ(bytes(kyBridgeURLFromHost(u"file:$(KYBRIDGE_TEST_MODELS)/\u00E9.kyd")),
              "file:/data/models/\xC3\xA9.kyd");
    // Without a $(...) key in it the address comes through unchanged.
    EXPECT_EQ(bytes(kyBridgeURLFromHost(u"udp::45455?nic=127.0.0.1")), "udp::45455?nic=127.0.0.1");
}

// --- The exception guard ----------------------------------------------------

TEST(kyBridgeCall, ErrorsAreReportedAtFatalLevelAndGiveTheNeutralResult)
{
    kyMessageCapture capture;
    // The second argument is the result to give when the body throws. Each call uses a different
    // number, so a mixed-up result would show.
    EXPECT_EQ(kyBridgeCall("Fatal_export", 7, []() -> int { kyExceptionThrows::kyThrowFatal("broken %d", 3); }), 7);
    EXPECT_EQ(kyBridgeCall("Warning_export", 8, []() -> int { kyExceptionThrows::kyThrowWarning("odd"); }), 8);
    EXPECT_EQ(kyBridgeCall("Memory_export", 9, []() -> int { throw std::bad_alloc(); }), 9);
    // The percent sign checks that the text of an exception is reported as it stands and is not
    // taken as a format string.
    kyBridgeCallVoid("Void_export", [] { throw std::runtime_error("100% wrong"); });
    EXPECT_EQ(kyBridgeCall("Fine_export", 0, [] { return 5; }), 5);
    const auto lines = capture.lines();
    // Four bodies throw and one does not, so four messages are expected. Even the exception thrown
    // as a warning arrives at fatal level.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Fatal_export: broken 3");
    EXPECT_EQ(lines[1].text, "Warning_export: odd");
    EXPECT_EQ(lines[2].text, "Memory_export: out of memory");
    EXPECT_EQ(lines[3].text, "Void_export: 100% wrong");
    for (const kyMessageCapture::Line& line : lines)
        EXPECT_EQ(line.level, KY_MESSAGE_FATAL) << line.text;
}

// --- Handles ------------------------------------------------------------------

typedef kyRefData<kyDynamicType, kyReference> ValueHolder;

TEST(kyBridgeHandles, AHolderIsFoundOnlyForItsExactClass)
{
    kyMessageCapture capture;
    kyRefPointer<ValueHolder> value(new ValueHolder(kyDynamicType(1.0)));
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue());
    EXPECT_EQ(kyBridgeHolder<ValueHolder>(kyBridgeHandleOf(value.get()), "Any_export", "value"), value.get());
    EXPECT_EQ(capture.size(), 0u);
    // The queue is a live object of another class, and null is no object at all. Both give null
    // and one warning each.
    EXPECT_EQ(kyBridgeHolder<ValueHolder>(kyBridgeHandleOf(queue.get()), "Any_export", "value"), nullptr);
    EXPECT_EQ(kyBridgeHolder<ValueHolder>(nullptr, "Any_export", "value"), nullptr);
    // A class family is found through any derived class.
    EXPECT_EQ(kyBridgeObject<kySerializeAdapter>(kyBridgeHandleOf(queue.get()), "Any_export", "adapter"),
              queue.get());
    EXPECT_EQ(kyBridgeObject<kySerializeAdapter>(kyBridgeHandleOf(value.get()), "Any_export", "adapter"), nullptr);
    const auto lines = capture.lines();
    // The three messages come from the queue as a value, null as a value, and the value as an
    // adapter. The two calls that succeed add none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Any_export: invalid value handle");
    EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING);
    EXPECT_EQ(lines[2].text, "Any_export: invalid adapter handle");
}

// --- Callback families ----------------------------------------------------------

typedef void (*TestCallback)(int);

kyBridgeCallbackFamily<TestCallback>& testFamily()
{
    // Created on the first call and kept until the program ends, so a callback set here stays
    // until it is replaced.
    static kyBridgeCallbackFamily<TestCallback> family;
    return family;
}

// The callback runs on another thread than the checks, so what they share is atomic or a signal.
std::atomic<int> s_callbackValue{0};
kyTestSupport::Signal s_callbackEntered;
kyTestSupport::Signal s_callbackMayLeave;
std::atomic<bool> s_callbackLeft{false};

// Reports that it has been entered, then stays inside until the test lets it go. The flag is set
// as the last step, so once it is true the callback has done its work.
void blockingCallback(int value)
{
    s_callbackValue = value;
    s_callbackEntered.raise();
    s_callbackMayLeave.waitFor();
    s_callbackLeft = true;
}

void plainCallback(int value) { s_callbackValue = value; }

TEST(kyBridgeCallbackFamily, ASetterWaitsForTheRunningCallback)
{
    kyBridgeCallbackFamily<TestCallback>& family = testFamily();
    // The signals and the flag outlive the test, so they are reset in case it runs more than once
    // in a process.
    s_callbackEntered.reset();
    s_callbackMayLeave.reset();
    s_callbackLeft = false;
    // With no callback set, call reports false and runs nothing.
    EXPECT_FALSE(family.call(1));
    family.set(&blockingCallback);
    std::thread host([&] { EXPECT_TRUE(family.call(42)); });
    // The setter thread may start only once the callback is known to be running, or it could clear
    // the family before the call and have nothing to wait for.
    ASSERT_TRUE(s_callbackEntered.waitFor());
    std::atomic<bool> replaced{false};
    std::thread setter([&] {
        family.set(nullptr);
        replaced = true;
        // Checked right after set returns: by then the callback must have finished, which is what
        // lets a host discard it once the setter is back.
        EXPECT_TRUE(s_callbackLeft.load());
    });
    // The setter is held while the callback runs; nothing tells when it
    // blocked, so a short pause shows that it has not passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(replaced.load());
    s_callbackMayLeave.raise();
    host.join();
    setter.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_EQ(s_callbackValue.load(), 42);
    EXPECT_FALSE(family.call(2));
    // Unlike set, exchange hands back the callback it replaces: null here, after the setter
    // cleared it, and plainCallback at the end.
    EXPECT_EQ(family.exchange(&plainCallback), nullptr);
    EXPECT_TRUE(family.call(7));
    EXPECT_EQ(s_callbackValue.load(), 7);
    EXPECT_EQ(family.exchange(nullptr), &plainCallback);
}

int doubling(int value) { return 2 * value; }

TEST(kyBridgeCallbackFamily, AResultComesFromTheCallbackOrTheDefault)
{
    kyBridgeCallbackFamily<int (*)(int)> family;
    // Without a callback the first argument is the result. With doubling set it is ignored, and 5
    // gives 10.
    EXPECT_EQ(family.callForResult(-1, 5), -1);
    family.set(&doubling);
    EXPECT_EQ(family.callForResult(-1, 5), 10);
}

} // namespace
