/*
 * Checks the message hub from the threshold through translation and formatting to the receivers,
 * and the assert prompt behind them. Most tests register a capture or the console receiver through
 * a scope object, send messages and compare the delivered text, level, order or exact output
 * bytes. The hub is shared by the whole process, so the scopes and receiver destructors undo most
 * of what a test changes, and declaration order decides what is undone first. Threaded tests cover
 * the per-thread text buffers and the lock between deliveries and writers. The last two tests run
 * in child processes because they end the process.
 */
#include "kyMessage.h"

#include "kyError.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/// Makes the console receiver the only receiver while it lives and keeps the
/// threshold; assert prompts answer Ignore unless a test installs its own.
class ConsoleScope
{
public:
    // The old threshold is read in the initializer list, before the body sets the new one.
    explicit ConsoleScope(kyMessageLevel threshold = KY_MESSAGE_NOTICE)
        : m_previousThreshold(kyMessage::getMessageLevel())
    {
        kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
        kyMessage::setMessageLevel(threshold);
        // The setter returns the prompt it replaces, which the destructor puts back. Without a
        // fixed answer, a test sending an assert would depend on the platform's prompt.
        m_previousPrompt = kyMessage::setAssertPrompt(&ignore);
    }
    // Restores the prompt and the threshold but leaves the console receiver registered.
    ~ConsoleScope()
    {
        kyMessage::setAssertPrompt(m_previousPrompt);
        kyMessage::setMessageLevel(m_previousThreshold);
    }

    // Lets execution continue after an assert message, so the hub neither throws nor exits.
    static kyAssertAnswer ignore(const kyString&, const kyString&) { return KY_ASSERT_IGNORE; }

private:
    kyMessageLevel m_previousThreshold;
    kyAssertPromptFunction m_previousPrompt;
};

/// A translator for tests: a table of texts, and a record of every request.
class TableTranslator : public kyMessageTranslatorInterface
{
public:
    struct Request
    {
        std::string sender;
        kyMessageLevel level;
        std::string text;
    };

    // Records the request before the lookup, so texts without a translation are listed too. An
    // unknown text comes back unchanged, while a table entry of "" comes back empty, which the hub
    // treats as a dropped message. The list has no lock, so senders must stay on one thread.
    kyString translate(const kyString& sender, kyMessageLevel level, const kyString& text) override
    {
        requests.push_back({sender.getString(), level, text.getString()});
        auto found = table.find(text.getString());
        return found == table.end() ? text : kyString(found->second.c_str());
    }
    // Stores the four parts joined by bars, as in "TolvaneSDK|fra|Hello %s|Salut %s", so a test
    // can compare one string.
    void setTranslation(const kyString& sender, const kyString& language, const kyString& text,
                        const kyString& translation) override
    {
        stored.push_back(std::string(sender.getString()) + "|" + language.getString() + "|" + text.getString() +
                         "|" + translation.getString());
    }

    // Maps the untranslated format, or a console tag, to its translation.
    std::map<std::string, std::string> table;
    std::vector<Request> requests;
    std::vector<std::string> stored;
};

/// Installs a translator for a scope.
class TranslatorScope
{
public:
    explicit TranslatorScope(kyMessageTranslatorInterface* translator) { kyMessage::setMessageTranslator(translator); }
    // Installs null instead of an earlier translator, so these scopes do not nest. Declare the
    // scope after its translator, so that it is destroyed first.
    ~TranslatorScope() { kyMessage::setMessageTranslator(nullptr); }
};

/// Records, in a shared list, the names of receivers in delivery order.
class NamedReceiver : public kyMessageReceiverInterface
{
public:
    NamedReceiver(const char* name, std::vector<std::string>& order) : m_name(name), m_order(order) {}
    // Unregisters while the object is still whole; once the base destructor runs, onMessage of
    // this class is gone. The call may also find the receiver already removed, as in
    // FirstReceiverReplacesConsole.
    ~NamedReceiver() override { kyMessage::removeMessageReceiver(this); }
    void onMessage(const kyString&, kyMessageLevel, const char*) override { m_order.push_back(m_name); }

private:
    std::string m_name;
    // Refers to the test's own vector, which must be declared before the receiver and outlive it.
    std::vector<std::string>& m_order;
};

// ---------------------------------------------------------------------------
// Threshold

struct ThresholdCase : kyTestSupport::NamedRow
{
    kyMessageLevel threshold;
    kyMessageLevel level;
    // Expected both of the delivery and of kyMessage::passes.
    bool passes;
};

// The threshold loses its option bits and bit 7 before the comparison, but the level does not.
// Threshold 0x2202 counts as 0x2002, so level 0x2201 passes, while 0x2001 against 0x2002 fails.
// Levels with the internal bit 0x800 need that bit in the threshold as well: 0x2800 fails at
// 0x2000 and passes at 0x1800. At 0x3800 it fails for being too low.
const ThresholdCase kThresholdCases[] = {
    {"NoticeAtNotice", 0x3000, 0x3000, true},
    {"DebugFilteredAtNotice", 0x3000, 0x2000, false},
    {"DebugAtDebug", 0x2000, 0x2000, true},
    {"InternalDebugNeedsInternalThreshold", 0x2000, 0x2800, false},
    {"InternalDebugAtInternalDebug", 0x2800, 0x2800, true},
    {"InternalDebugBelowMaskedThreshold", 0x1800, 0x2800, true},
    {"InternalDebugAboveMaskedThreshold", 0x3800, 0x2800, false},
    {"InternalThresholdLetsPlainThrough", 0x2800, 0x3000, true},
    {"TraceAtDebug", 0x2000, 0x2201, true},
    {"TraceAtItsOwnLevel", 0x2201, 0x2201, true},
    {"TraceThresholdOptionBitsMasked", 0x2202, 0x2201, true},
    {"DebugSubLevelAboveTrace", 0x2002, 0x2001, false},
    {"OptionBitsOfThresholdMasked", 0x3600, 0x3000, true},
    {"SubLevelBitSevenMasked", 0x30ff, 0x307f, true},
    {"SubLevelCounts", 0x3005, 0x3004, false},
    {"NoTranslationFlagCountsInLevel", 0x3201, 0x3200, true},
    {"AlwaysAtAlways", 0x7000, 0x7000, true},
    {"WarningFilteredAtAlways", 0x7000, 0x4000, false},
    {"NegativeLevelFiltered", 0x1000, -1, false},
};

class kyMessageThreshold : public ::testing::TestWithParam<ThresholdCase>
{
};

TEST_P(kyMessageThreshold, Filter)
{
    const ThresholdCase& row = GetParam();
    kyMessageCapture capture(row.threshold);
    // The threshold reads back exactly as it was set, for example 0x3600; masking belongs to the
    // comparison alone.
    EXPECT_EQ(kyMessage::getMessageLevel(), row.threshold);
    kyMessage::message(row.level, "text");
    EXPECT_EQ(capture.size(), row.passes ? 1u : 0u);
    // The query must agree with what the delivery above just did.
    EXPECT_EQ(kyMessage::passes(row.level), row.passes);
}

INSTANTIATE_TEST_SUITE_P(kyMessage, kyMessageThreshold, ::testing::ValuesIn(kThresholdCases), kyTestSupport::RowName());

TEST(kyMessage, SetMessageLevelRange)
{
    kyMessageCapture capture(0x3000);
    // A value above 0x7000 is ignored, not clamped, so the old threshold of 0x3000 stays. The same
    // holds for 0x7001, just one past the limit.
    kyMessage::setMessageLevel(0x7800);
    EXPECT_EQ(kyMessage::getMessageLevel(), 0x3000);
    kyMessage::setMessageLevel(0x7001);
    EXPECT_EQ(kyMessage::getMessageLevel(), 0x3000);
    // The highest threshold accepted. Fatal is 0x5000 and is filtered now, which leaves messages
    // at the always level.
    kyMessage::setMessageLevel(0x7000);
    EXPECT_EQ(kyMessage::getMessageLevel(), 0x7000);
    kyMessage::message(KY_MESSAGE_FATAL, "filtered");
    kyMessage::message(KY_MESSAGE_ALWAYS, "shown");
    EXPECT_EQ(capture.text(), "shown");
}

// ---------------------------------------------------------------------------
// The console receiver

struct ConsoleCase : kyTestSupport::NamedRow
{
    kyMessageLevel level;
    // The exact bytes expected between the sender and the text, with the leading space and the
    // colons.
    const char* tag;
};

// A tag names the class and, with bit 0x800, the word Internal. A sub-level without a name of its
// own, such as 0x3001, loses the class name and leaves "::", while 0x1001 has the name Perf. The
// bits 0x200 and 0x80 do not change the tag: 0x4200 is still Warning and 0x1A80 still Internal
// Memory.
const ConsoleCase kConsoleCases[] = {
    {"Memory", 0x1000, " Memory::"},
    {"Perf", 0x1001, " Perf::"},
    {"Debug", 0x2000, " Debug::"},
    {"Notice", 0x3000, " Notice::"},
    {"Warning", 0x4000, " Warning::"},
    {"Fatal", 0x5000, " Fatal::"},
    {"Assert", 0x6000, " Assert::"},
    {"Always", 0x7000, " Always::"},
    {"InternalMemory", 0x1800, " Internal Memory::"},
    {"InternalPerf", 0x1801, " Internal Perf::"},
    {"InternalDebug", 0x2800, " Internal Debug::"},
    {"InternalNotice", 0x3800, " Internal Notice::"},
    {"InternalWarning", 0x4800, " Internal Warning::"},
    {"InternalFatal", 0x5800, " Internal Fatal::"},
    {"InternalAssert", 0x6800, " Internal Assert::"},
    {"InternalAlways", 0x7800, " Internal Always::"},
    {"NoticeSubLevel", 0x3001, "::"},
    {"InternalNoticeSubLevel", 0x3801, " Internal::"},
    {"TraceLine", 0x2201, "::"},
    {"ErrorReportEncoding", 0x4200, " Warning::"},
    {"MemoryReportLine", 0x1A00, " Internal Memory::"},
    {"MemoryTraceLine", 0x1A80, " Internal Memory::"},
};

class kyMessageConsole : public ::testing::TestWithParam<ConsoleCase>
{
};

TEST_P(kyMessageConsole, ExactBytes)
{
    const ConsoleCase& row = GetParam();
    // Threshold 0x1800 admits the whole table, from plain 0x1000 to the internal levels. The
    // assert rows also rely on the Ignore prompt this scope installs.
    ConsoleScope console(0x1800);
    testing::internal::CaptureStdout();
    kyMessage::message(row.level, "value %d", 42);
    const std::string out = testing::internal::GetCapturedStdout();
    // A console line starts with a carriage return and, when no sender was given, with
    // "TolvaneSDK".
    EXPECT_EQ(out, std::string("\rTolvaneSDK") + row.tag + "value 42\n");
}

INSTANTIATE_TEST_SUITE_P(kyMessage, kyMessageConsole, ::testing::ValuesIn(kConsoleCases), kyTestSupport::RowName());

TEST(kyMessage, ConsoleSenderAndWideForms)
{
    ConsoleScope console;
    testing::internal::CaptureStdout();
    kyMessage::message(kyString("Tolvane3D"), KY_MESSAGE_WARNING, "disk %s", kyString("full"));
    // Wide formats take the same arguments, and the console writes the result as UTF-8, so U+00E9
    // arrives as the two bytes c3 a9.
    kyMessage::message(KY_MESSAGE_NOTICE, u"wide %d\u00e9", 7);
    kyMessage::message(kyString("Net"), KY_MESSAGE_NOTICE, u"port %d", 80);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\rTolvane3D Warning::disk full\n\rTolvaneSDK Notice::wide 7\xc3\xa9\n\rNet Notice::port 80\n");
}

TEST(kyMessage, LongSenderCutWithoutTag)
{
    ConsoleScope console;
    const std::string sender(2000, 's');
    testing::internal::CaptureStdout();
    kyMessage::message(kyString(sender.c_str()), KY_MESSAGE_NOTICE, "text");
    // Sender and tag share 1023 characters after the carriage return. This sender uses them all,
    // so no tag follows, but the text is still written whole.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r" + std::string(1023, 's') + "text\n");
    // A sender that leaves room for part of the tag gets the tag cut.
    const std::string near(1020, 'n');
    testing::internal::CaptureStdout();
    kyMessage::message(kyString(near.c_str()), KY_MESSAGE_NOTICE, "text");
    // The 1020 characters of the sender leave room for three more, so " Notice::" shrinks to "
    // No".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r" + near + " No" + "text\n");
}

TEST(kyMessage, DebugOutputSink)
{
    ConsoleScope console;
    // The sink must be off at the start, or "quiet" would reach standard error too.
    ASSERT_FALSE(kyMessage::getDebugOutput());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    kyMessage::message(KY_MESSAGE_NOTICE, "quiet");
    kyMessage::setDebugOutput(true);
    kyMessage::message(KY_MESSAGE_WARNING, "loud %d", 1);
    // Switched off again before the checks, so a failing expectation cannot leave it on for later
    // tests.
    kyMessage::setDebugOutput(false);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The sink is an addition: "loud 1" goes to the console as well as to standard error.
    EXPECT_EQ(out, "\rTolvaneSDK Notice::quiet\n\rTolvaneSDK Warning::loud 1\n");
    // The debugger line: the same line without the carriage return.
    EXPECT_EQ(err, "TolvaneSDK Warning::loud 1\n");
}

// ---------------------------------------------------------------------------
// Receivers

TEST(kyMessage, FirstReceiverReplacesConsole)
{
    ConsoleScope console;
    std::vector<std::string> order;
    testing::internal::CaptureStdout();
    {
        NamedReceiver logger("logger", order);
        // The first receiver added takes the console's place, so "one" reaches the logger and not
        // standard output.
        kyMessage::addMessageReceiver(&logger);
        kyMessage::message(KY_MESSAGE_NOTICE, "one");
        // The console receiver added again comes after the logger.
        kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
        kyMessage::message(KY_MESSAGE_NOTICE, "two");
        // Leaves the logger alone in the list, which makes a double delivery of "three" easy to
        // see.
        kyMessage::removeMessageReceiver(kyMessage::getDefaultMessageReceiver());
        // The same receiver twice delivers once.
        kyMessage::addMessageReceiver(&logger);
        kyMessage::message(KY_MESSAGE_NOTICE, "three");
        // A program that removes its only receiver has no output at all.
        kyMessage::removeMessageReceiver(&logger);
        kyMessage::message(KY_MESSAGE_NOTICE, "four");
    }
    // The list is empty at this point, so the console receiver goes back in for whatever runs
    // next.
    kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
    // Only "two" was sent while the console receiver stood in the list beside the logger.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\rTolvaneSDK Notice::two\n");
    // One entry each for "one", "two" and "three"; "four" was sent after the logger had been
    // removed.
    EXPECT_EQ(order, (std::vector<std::string>{"logger", "logger", "logger"}));
}

TEST(kyMessage, DeliveryOrderAndNullEntry)
{
    std::vector<std::string> order;
    kyMessageCapture capture;
    // All three exist from the start, but c is registered later, behind the null entry.
    NamedReceiver a("a", order), b("b", order), c("c", order);
    kyMessage::addMessageReceiver(&a);
    kyMessage::addMessageReceiver(&b);
    kyMessage::message(KY_MESSAGE_NOTICE, "x");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    // A null entry hides every receiver registered after it.
    order.clear();
    kyMessage::addMessageReceiver(nullptr);
    kyMessage::addMessageReceiver(&c);
    kyMessage::message(KY_MESSAGE_NOTICE, "x");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    // Taking the null entry out makes c reachable again without registering it anew.
    kyMessage::removeMessageReceiver(nullptr);
    order.clear();
    kyMessage::message(KY_MESSAGE_NOTICE, "x");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    // The capture was registered ahead of the null entry, so it received all three messages.
    EXPECT_EQ(capture.size(), 3u);
}

TEST(kyMessage, DestroyedReceiverUnregisters)
{
    kyMessageCapture capture;
    // Has no destructor that unregisters, unlike the other receivers here, so the removal must
    // come from the base class.
    struct Plain : kyMessageReceiverInterface
    {
        int* count;
        void onMessage(const kyString&, kyMessageLevel, const char*) override { ++*count; }
    };
    int count = 0;
    {
        Plain plain;
        plain.count = &count;
        kyMessage::addMessageReceiver(&plain);
        // A copy is not registered.
        Plain copy(plain);
        kyMessage::message(KY_MESSAGE_NOTICE, "in");
    }
    kyMessage::message(KY_MESSAGE_NOTICE, "out");
    // The copy shares the counter pointer, so a registered copy would have raised this to 2, and a
    // receiver left behind after the block would have raised it as well.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(capture.size(), 2u);
}

TEST(kyMessage, ReceiverSeesLevelWithFlags)
{
    kyMessageCapture capture(0x2800);
    // 0x2A05 is the debug class 0x2000 with the internal bit 0x800, the no-translation bit 0x200
    // and sub-level 5. The receiver must get all of it, not a masked level.
    kyMessage::message(kyString("Me"), 0x2A05, "a");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sender, "Me");
    EXPECT_EQ(lines[0].level, 0x2A05);
}

TEST(kyMessage, NoFormatFlag)
{
    kyMessageCapture capture;
    // Without formatting even the doubled percent sign stays as written, and the arguments are
    // ignored.
    kyMessage::message(KY_MESSAGE_NOTICE | KY_MESSAGE_NO_FORMAT, "100%% of %s and %d", kyString("x"), 3);
    kyMessage::message(KY_MESSAGE_NOTICE, "100%% of %s and %d", kyString("x"), 3);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "100%% of %s and %d");
    EXPECT_EQ(lines[1].text, "100% of x and 3");
}

TEST(kyMessage, NestedMessageFromReceiver)
{
    struct Echo : kyMessageReceiverInterface
    {
        std::vector<std::string> seen;
        ~Echo() override { kyMessage::removeMessageReceiver(this); }
        // Only a notice is answered, and the answer is a warning, so the nesting ends after one
        // step.
        void onMessage(const kyString&, kyMessageLevel level, const char* text) override
        {
            seen.push_back(text);
            // A receiver may emit: the read lock is granted again.
            if (level == KY_MESSAGE_NOTICE)
                kyMessage::message(KY_MESSAGE_WARNING, "echo of %s", kyString(text));
            // And it may ask for translations.
            kyMessage::translate("TolvaneSDK", "tag");
        }
    };
    kyMessageCapture capture;
    Echo echo;
    kyMessage::addMessageReceiver(&echo);
    kyMessage::message(KY_MESSAGE_NOTICE, "first");
    // The text is noted before the echo is sent, so the outer message stands ahead of the inner
    // one.
    EXPECT_EQ(echo.seen, (std::vector<std::string>{"first", "echo of first"}));
    // The capture receiver comes first: the nested message reaches it while
    // the outer delivery is still on its way to the echo.
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "first");
    EXPECT_EQ(lines[1].text, "echo of first");
}

TEST(kyMessage, ReceiverTextSurvivesANestedMessage)
{
    // Each delivery formats into a buffer of the thread; a message sent from
    // inside a receiver must not write over the text the receiver still reads.
    struct Nesting : kyMessageReceiverInterface
    {
        // Copies of the same text pointer, taken before and after the nested send. If the inner
        // message reused the outer buffer, the two copies of an outer text would differ.
        std::vector<std::string> before;
        std::vector<std::string> after;
        ~Nesting() override { kyMessage::removeMessageReceiver(this); }
        void onMessage(const kyString&, kyMessageLevel level, const char* text) override
        {
            before.push_back(text);
            if (level == KY_MESSAGE_NOTICE)
                kyMessage::message(KY_MESSAGE_WARNING, "inner %d %s", 2, kyString("overwriting text of some length"));
            after.push_back(text);
        }
    };
    kyMessageCapture capture;
    Nesting nesting;
    kyMessage::addMessageReceiver(&nesting);
    // Several rounds make later outer messages format after a nested one has come and gone on the
    // same thread.
    for (int i = 0; i < 3; ++i)
        kyMessage::message(KY_MESSAGE_NOTICE, "outer %d", i);
    const std::vector<std::string> expected = {"outer 0", "inner 2 overwriting text of some length", "outer 1",
                                               "inner 2 overwriting text of some length", "outer 2",
                                               "inner 2 overwriting text of some length"};
    EXPECT_EQ(nesting.before, expected);
    // The inner message ends first, then the outer receiver reads its text again.
    const std::vector<std::string> expectedAfter = {"inner 2 overwriting text of some length", "outer 0",
                                                    "inner 2 overwriting text of some length", "outer 1",
                                                    "inner 2 overwriting text of some length", "outer 2"};
    EXPECT_EQ(nesting.after, expectedAfter);
}

TEST(kyMessage, TextsAreCutLikeStrings)
{
    // A format is taken as a kyString would take it: at most 65,535 bytes;
    // a null format is an empty text.
    kyMessageCapture capture;
    // Longer than the limit by 4,465 bytes. It is sent both with and without formatting, because
    // both ways must cut at the same place.
    const std::string longText(70000, 'x');
    kyMessage::message(KY_MESSAGE_NOTICE | KY_MESSAGE_NO_FORMAT, longText.c_str());
    kyMessage::message(KY_MESSAGE_NOTICE, longText.c_str());
    kyMessage::message(KY_MESSAGE_NOTICE | KY_MESSAGE_NO_FORMAT, static_cast<const char*>(nullptr));
    // An argument given with a null format is simply not used, and the message is still delivered
    // with an empty text.
    kyMessage::message(KY_MESSAGE_NOTICE, static_cast<const char*>(nullptr), 5);
    // Exactly at the limit, so nothing may be cut; this would show a limit that is one too small.
    const std::string exact(65535, 'y');
    kyMessage::message(KY_MESSAGE_NOTICE | KY_MESSAGE_NO_FORMAT, exact.c_str());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, longText.substr(0, 65535));
    EXPECT_EQ(lines[1].text, longText.substr(0, 65535));
    EXPECT_EQ(lines[2].text, "");
    EXPECT_EQ(lines[3].text, "");
    EXPECT_EQ(lines[4].text, exact);
}

TEST(kyMessage, ConcurrentDeliveryKeepsEachThreadsText)
{
    // Threads format at the same time, each into its own buffer.
    kyMessageCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The name is part of each text, so a buffer shared between threads would show up as a
            // mixed or repeated line.
            const kyString name(("thread-" + std::to_string(t)).c_str());
            for (int i = 0; i < 200; ++i)
                kyMessage::message(KY_MESSAGE_NOTICE, "%s message %d of %f", name, i, 0.5 * t);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Counts by text, since the order in which the threads' lines arrive is not fixed.
    std::map<std::string, int> seen;
    for (const auto& line : capture.lines())
        ++seen[line.text];
    // 4 threads times 200 messages, all different; a damaged text could merge with another and
    // lower the number or add a stranger.
    ASSERT_EQ(seen.size(), 800u);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 200; i += 37) {
            // A sample is enough here: steps of 37 check messages 0, 37, 74, 111, 148 and 185 of
            // each thread against the general formatter.
            const kyString expected = kyString::formatString("%s message %d of %f",
                                                             kyString(("thread-" + std::to_string(t)).c_str()), i, 0.5 * t);
            EXPECT_EQ(seen[expected.getString()], 1) << expected.getString();
        }
}

TEST(kyMessage, ConcurrentDelivery)
{
    struct Counter : kyMessageReceiverInterface
    {
        // Atomic because deliveries from several threads may be inside the receiver at the same
        // time.
        std::atomic<int> count{0};
        ~Counter() override { kyMessage::removeMessageReceiver(this); }
        void onMessage(const kyString&, kyMessageLevel, const char*) override { ++count; }
    };
    kyMessageCapture capture;
    Counter counter;
    kyMessage::addMessageReceiver(&counter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                kyMessage::message(KY_MESSAGE_NOTICE, "thread %d message %d", t, i);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter.count.load(), 800);
    // The capture must not lose lines either when several threads deliver to it.
    EXPECT_EQ(capture.size(), 800u);
}

TEST(kyMessage, WaitLockHoldsDelivery)
{
    kyMessageCapture capture;
    // Takes the hub's lock for this thread; messages from other threads wait until unLock.
    kyMessage::waitLock();
    // The holder itself may still emit.
    kyMessage::message(KY_MESSAGE_NOTICE, "holder");
    std::atomic<bool> done{false};
    std::thread other([&done] {
        kyMessage::message(KY_MESSAGE_NOTICE, "other");
        done = true;
    });
    // Gives the other thread time to reach the lock. If it starts late the checks still hold, so a
    // slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // Just "holder" has arrived; the other message is still waiting.
    EXPECT_EQ(capture.size(), 1u);
    // Must come before the join, as the other thread cannot finish while the lock is held.
    kyMessage::unLock();
    other.join();
    EXPECT_EQ(capture.text(), "holderother");
}

TEST(kyMessage, WritersExcludeDeliveriesUnderLoad)
{
    // Senders deliver while another thread keeps taking the lock for
    // writing (waitLock, threshold and receiver changes). No receiver call
    // may overlap a write hold, none may be lost, and the holder itself may
    // deliver inside its hold.
    struct Watch : kyMessageReceiverInterface
    {
        // True only inside the writer's hold, so a sender's delivery that reads true has
        // overlapped a write.
        std::atomic<bool> writerInside{false};
        std::atomic<unsigned int> writerThread{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> delivered{0};
        std::atomic<int> fromWriter{0};
        ~Watch() override { kyMessage::removeMessageReceiver(this); }
        void onMessage(const kyString&, kyMessageLevel, const char* text) override
        {
            // The writer's own messages arrive while writerInside is true. They are counted apart,
            // or they would pass for overlaps.
            if (std::strncmp(text, "writer", 6) == 0) {
                ++fromWriter;
                return;
            }
            // Stay inside a little, so that a writer slipping in would be seen.
            for (int k = 0; k < 3; ++k) {
                if (writerInside.load())
                    ++overlaps;
                // Yielding between the readings widens the window in which a wrongly admitted
                // writer could be noticed.
                std::this_thread::yield();
            }
            ++delivered;
        }
    };
    // Does nothing on delivery; it exists to be added and removed, so the receiver list changes
    // while senders deliver.
    struct Extra : kyMessageReceiverInterface
    {
        ~Extra() override { kyMessage::removeMessageReceiver(this); }
        void onMessage(const kyString&, kyMessageLevel, const char*) override {}
    };
    kyMessageCapture capture;
    Watch watch;
    Extra extra;
    kyMessage::addMessageReceiver(&watch);
    constexpr int SENDERS = 4;
    constexpr int MESSAGES = 1500;
    constexpr int WRITES = 150;
    std::atomic<int> sendersDone{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < SENDERS; ++t)
        senders.emplace_back([t, &sendersDone] {
            for (int i = 0; i < MESSAGES; ++i)
                kyMessage::message(KY_MESSAGE_NOTICE, "sender %d message %d", t, i);
            ++sendersDone;
        });
    std::thread writer([&] {
        for (int k = 0; k < WRITES; ++k) {
            kyMessage::waitLock();
            // Raised after the lock is taken and lowered before it is released. Otherwise a proper
            // delivery just outside the hold would count as an overlap.
            watch.writerInside = true;
            kyMessage::message(KY_MESSAGE_NOTICE, "writer %d", k);
            std::this_thread::yield();
            watch.writerInside = false;
            kyMessage::unLock();
            // Sets the threshold to a level the senders' notices pass, so it takes part in the
            // locking without filtering any message.
            kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
            // Even rounds add the receiver and odd rounds remove it, so the last round, 149, ends
            // with it removed.
            if (k % 2 == 0)
                kyMessage::addMessageReceiver(&extra);
            else
                kyMessage::removeMessageReceiver(&extra);
        }
    });
    for (std::thread& sender : senders)
        sender.join();
    writer.join();
    kyMessage::removeMessageReceiver(&extra);
    EXPECT_EQ(watch.overlaps.load(), 0);
    // 4 senders with 1500 messages each make 6000, none lost or doubled while the list was
    // changing.
    EXPECT_EQ(watch.delivered.load(), SENDERS * MESSAGES);
    EXPECT_EQ(watch.fromWriter.load(), WRITES);
}

// ---------------------------------------------------------------------------
// Translation hooks

TEST(kyMessage, IdentityWithoutTranslator)
{
    // Holds only if earlier tests uninstalled their translators, which is what TranslatorScope is
    // for.
    ASSERT_EQ(kyMessage::getMessageTranslator(), nullptr);
    EXPECT_STREQ(kyMessage::translate("TolvaneSDK", "text").getString(), "text");
    kyMessage::setTranslation("TolvaneSDK", "eng", "a", "b"); // nothing to pass it to
}

TEST(kyMessage, TranslationBeforeFormatting)
{
    TableTranslator translator;
    translator.table["Hello %s"] = "Bonjour %s";
    // An empty translation is different from a missing one: this one drops the message, a missing
    // one would leave it as it is.
    translator.table["Bye"] = "";
    // The threshold 0x2800 admits the debug message and the internal warning below, which the
    // notice threshold would filter.
    kyMessageCapture capture(0x2800);
    TranslatorScope scope(&translator);
    EXPECT_EQ(kyMessage::getMessageTranslator(), &translator);

    kyMessage::message(KY_MESSAGE_NOTICE, "Hello %s", kyString("Bob"));
    kyMessage::message(KY_MESSAGE_NOTICE | KY_MESSAGE_NO_TRANSLATION, "Hello %s", kyString("Ann"));
    // Debug messages are delivered without asking the translator, even though the table has an
    // entry for this format.
    kyMessage::message(KY_MESSAGE_DEBUG, "Hello %s", kyString("Dan"));
    kyMessage::message(kyString("Tolvane3D"), KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "Hello %s", kyString("Eve"));
    // An empty translation drops the message.
    kyMessage::message(KY_MESSAGE_NOTICE, "Bye");
    // The translated format is delivered unformatted with 0x400.
    kyMessage::message(KY_MESSAGE_NOTICE | KY_MESSAGE_NO_FORMAT, "Hello %s", kyString("Zed"));

    const auto lines = capture.lines();
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(line.text);
    // Ann's text stays English because of the flag and Dan's because of the debug level. "Bye" is
    // missing entirely.
    EXPECT_EQ(texts, (std::vector<std::string>{"Bonjour Bob", "Hello Ann", "Hello Dan", "Bonjour Eve", "Bonjour %s"}));
    // The translator sees the sender, the level and the format, not the text.
    ASSERT_EQ(translator.requests.size(), 4u);
    EXPECT_EQ(translator.requests[0].sender, "TolvaneSDK");
    EXPECT_EQ(translator.requests[0].level, KY_MESSAGE_NOTICE);
    EXPECT_EQ(translator.requests[0].text, "Hello %s");
    EXPECT_EQ(translator.requests[1].sender, "Tolvane3D");
    // The warning level 0x4000 with the internal bit 0x800; the translator gets the flags along
    // with the class.
    EXPECT_EQ(translator.requests[1].level, 0x4800);
    EXPECT_EQ(translator.requests[2].text, "Bye");

    // Other texts are asked at level 0x7000.
    translator.requests.clear();
    EXPECT_STREQ(kyMessage::translate("Exception", "Hello %s").getString(), "Bonjour %s");
    ASSERT_EQ(translator.requests.size(), 1u);
    EXPECT_EQ(translator.requests[0].sender, "Exception");
    EXPECT_EQ(translator.requests[0].level, KY_MESSAGE_ALWAYS);

    // Passed on to the installed translator with its arguments in the same order.
    kyMessage::setTranslation("TolvaneSDK", "fra", "Hello %s", "Salut %s");
    EXPECT_EQ(translator.stored, (std::vector<std::string>{"TolvaneSDK|fra|Hello %s|Salut %s"}));
}

TEST(kyMessage, ConsoleTagsTranslated)
{
    TableTranslator translator;
    // The key is the whole tag, with its leading space and colons, because that is the text the
    // console asks for.
    translator.table[" Notice::"] = " Avis::";
    ConsoleScope console;
    TranslatorScope scope(&translator);
    testing::internal::CaptureStdout();
    kyMessage::message(KY_MESSAGE_NOTICE, "a");
    kyMessage::message(0x3001, "b");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\rTolvaneSDK Avis::a\n\rTolvaneSDK::b\n");
    // The plain tag is never translated; the notice tag is, in the system domain.
    std::vector<std::string> asked;
    // The message texts "a" and "b" are asked for at their own levels, so filtering on the always
    // level leaves the requests for tags.
    for (const auto& request : translator.requests)
        if (request.level == KY_MESSAGE_ALWAYS)
            asked.push_back(request.sender + "|" + request.text);
    EXPECT_EQ(asked, (std::vector<std::string>{"TolvaneSDK| Notice::"}));
}

TEST(kyMessage, DestroyedTranslatorUninstalls)
{
    kyMessageTranslatorInterface* other = nullptr;
    {
        TableTranslator first;
        {
            TableTranslator second;
            // Only first is installed. The second translator is destroyed at the end of the inner
            // block without ever having been in use.
            kyMessage::setMessageTranslator(&first);
            other = &second;
        }
        // Destroying a translator that is not installed leaves the installed one.
        EXPECT_EQ(kyMessage::getMessageTranslator(), &first);
    }
    // TableTranslator has no destructor of its own, so the base class must have taken the pointer
    // out of the hub.
    EXPECT_EQ(kyMessage::getMessageTranslator(), nullptr);
    EXPECT_NE(other, nullptr);
}

// ---------------------------------------------------------------------------
// The assert prompt

kyString s_caption;
kyString s_body;
// What recordPrompt will answer. A test that changes it must set it back to Ignore, since later
// tests share it.
kyAssertAnswer s_answer = KY_ASSERT_IGNORE;

// The hub hands over no context besides caption and body, so the results and the chosen answer
// travel through these statics.
kyAssertAnswer recordPrompt(const kyString& caption, const kyString& body)
{
    s_caption = caption;
    s_body = body;
    return s_answer;
}

TEST(kyMessage, AssertPromptIgnore)
{
    ConsoleScope console(0x2800);
    // Replaces the scope's own Ignore prompt; the scope's destructor still restores the prompt
    // from before the test.
    kyMessage::setAssertPrompt(&recordPrompt);
    s_answer = KY_ASSERT_IGNORE;
    testing::internal::CaptureStdout();
    kyMessage::message(KY_MESSAGE_ASSERT, "boom %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\rTolvaneSDK Assert::boom 1\n");
    // The caption is the sender and the tag without the colons.
    EXPECT_STREQ(s_caption.getString(), "TolvaneSDK Assert");
    EXPECT_STREQ(s_body.getString(), "\nboom 1\n\n---- Press 'Ignore' to continue execution  ----\n\n"
                                     "---- Press 'Retry' to debug  ----");
    // Every assert class value asks, internal or not, any sub-level; others do not.
    const kyMessageLevel levels[] = {0x6800, 0x6001, 0x6A7F, 0x5000, 0x7000};
    int asked = 0;
    for (kyMessageLevel level : levels) {
        // An empty caption marks "not asked", so it has to be cleared before each level.
        s_caption.clear();
        testing::internal::CaptureStdout();
        kyMessage::message(level, "x");
        testing::internal::GetCapturedStdout();
        asked += s_caption.isEmpty() ? 0 : 1;
    }
    // 0x6800, 0x6001 and 0x6A7F belong to the assert class 0x6000; fatal 0x5000 and always 0x7000
    // do not.
    EXPECT_EQ(asked, 3);
}

TEST(kyMessage, AssertPromptRetryThrows)
{
    ConsoleScope console;
    kyMessage::setAssertPrompt(&recordPrompt);
    s_answer = KY_ASSERT_RETRY;
    testing::internal::CaptureStdout();
    try {
        // With the answer Retry the call does not return but throws out of the hub, after the
        // console line has been written.
        kyMessage::message(KY_MESSAGE_ASSERT, "retry me");
        FAIL() << "no exception";
    } catch (const kyFatalError& error) {
        EXPECT_STREQ(error.getErrorString().getString(), "breakpoint");
        EXPECT_EQ(error.getErrorCode(), 9999);
        EXPECT_EQ(error.getMessageEncoding(), 0);
    }
    testing::internal::GetCapturedStdout();
    // Back to Ignore, or the next test that uses recordPrompt without choosing an answer would get
    // an exception.
    s_answer = KY_ASSERT_IGNORE;
    // The message lock was released on the way out: writers get it.
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    kyMessage::waitLock();
    kyMessage::unLock();
}

TEST(kyMessageDeathTest, AssertAbortExits99)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters once threads have been in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reaches its exit with 0 only if the assert message returns, so that outcome fails
    // the test; 99 has to come from the Abort answer.
    EXPECT_EXIT(
        {
            kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
            kyMessage::setAssertPrompt([](const kyString&, const kyString&) { return KY_ASSERT_ABORT; });
            kyMessage::message(KY_MESSAGE_ASSERT, "fatal state");
            std::exit(0);
        },
        testing::ExitedWithCode(99), "");
}

TEST(kyMessageDeathTest, PlatformPromptWithoutTerminalIgnores)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The null prompt selects the platform's own, and /dev/null replaces standard input so that no
    // terminal is there to ask. Exit code 7 shows that the message returned, as after Ignore;
    // Abort would have ended the child with 99.
    EXPECT_EXIT(
        {
            // No terminal on standard input: the prompt answers at once.
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            kyMessage::setAssertPrompt(nullptr);
            kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
            kyMessage::message(KY_MESSAGE_ASSERT, "no terminal");
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
}

} // namespace
