/*
 * Drives an interpreter from the test thread while the interpreter works on input in the
 * background, and checks how its cycles end: match, no match or quit. Most tests follow one path:
 * set the start rule and reply sink, call run(false), push bytes, then wait on signals that the
 * overridden hooks raise. Waiting for a signal count, not sleeping, is what makes it sound to read
 * the recorded results afterwards. The last two tests start no interpreter and look at pushing
 * alone.
 */
#include "kyInterpreter.h"

#include "kyParserFunction.h"
#include "kySerializeAdapterMux.h"
#include "kyServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

/// A plain interpreter (no grammar) that counts its hooks.
class CountingInterpreter : public kyInterpreter
{
public:
    // Shutting down here, not in a base destructor, matters: once this body ends the signals are
    // destroyed and virtual calls no longer reach these hooks.
    ~CountingInterpreter() override { shutdownInterpreter(); }
    kyTestSupport::Signal noMatch;
    kyTestSupport::Signal ok;
    kyTestSupport::Signal error;

protected:
    void onNoMatch() override { noMatch.raise(); }
    void onOK() override { ok.raise(); }
    void onError() override { error.raise(); }
};

/// A small grammar over the interpreter: "main" takes one "a" and records
/// it, "wait3" needs "abc", "quitter" quits in the middle of its rule.
class LetterInterpreter : public kyParserFunction<LetterInterpreter, kyInterpreter>
{
public:
    LetterInterpreter()
    {
        registerFunction("fTake", &LetterInterpreter::fTake);
        registerFunction("fQuit", &kyInterpreter::fQuit);
        registerFunction("fAfterQuit", &LetterInterpreter::fAfterQuit);
        registerFunction("fWaiting", &LetterInterpreter::fWaiting);
        // In wait3, fWaiting sits between 'a' and 'bc', so its signal tells a test that "a" is
        // consumed and the rule is still incomplete. fTake comes last there, so it records nothing
        // unless "bc" arrives.
        addRules("main ::= $ 'a' fTake; wait3 ::= 'a' fWaiting 'bc' fTake; quitter ::= 'q' fQuit fAfterQuit;");
    }
    ~LetterInterpreter() override { shutdownInterpreter(); }
    kyParseResult parseRule(const kyString& name) override
    {
        return kyParserFunction<LetterInterpreter, kyInterpreter>::parseRule(name);
    }

    kyParseResult fTake()
    {
        // Rule functions append during parsing while a test may call takenText, so both take the
        // same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        taken += kyTestSupport::text(getCapturedText());
        return KY_PARSE_OK;
    }
    kyParseResult fWaiting()
    {
        waiting.raise();
        return KY_PARSE_OK;
    }
    kyParseResult fAfterQuit()
    {
        inputActiveAfterQuit = getInputAdapter()->getActive() ? 1 : 0;
        return KY_PARSE_OK;
    }
    std::string takenText()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }

    std::mutex mutex;
    std::string taken;
    // Stays -1 until fAfterQuit runs, which keeps "never reached" apart from "input inactive" (0)
    // and "input active" (1).
    std::atomic<int> inputActiveAfterQuit{-1};
    kyTestSupport::Signal waiting;
    kyTestSupport::Signal noMatch;
    kyTestSupport::Signal ok;
    kyTestSupport::Signal error;

protected:
    void onNoMatch() override { noMatch.raise(); }
    void onOK() override { ok.raise(); }
    void onError() override { error.raise(); }
};

void interpreterPush(kyInterpreter& interpreter, const std::string& text)
{
    interpreter.push(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                     static_cast<unsigned int>(text.size()));
}

TEST(kyInterpreter, PlainInterpreterReportsOneNoMatchPerLine)
{
    kyRefPointer<CountingInterpreter> interpreter(new CountingInterpreter);
    ASSERT_TRUE(interpreter->run(false));
    // The first cycle ends at once; the skip then waits for a line feed.
    ASSERT_TRUE(interpreter->noMatch.waitFor(1));
    // Without a line feed this push completes no line. The next one brings two: the first ends the
    // skip and leads to no match 2, the second to no match 3.
    interpreterPush(*interpreter, "first line");
    interpreterPush(*interpreter, " still first\nsecond\n");
    ASSERT_TRUE(interpreter->noMatch.waitFor(3));
    interpreterPush(*interpreter, "third\n");
    ASSERT_TRUE(interpreter->noMatch.waitFor(4));
    EXPECT_EQ(interpreter->ok.count(), 0);
    EXPECT_EQ(interpreter->error.count(), 0);
    interpreter->quit();
}

TEST(kyInterpreter, OkCycleLeavesTheRestOfItsLine)
{
    kyRefPointer<LetterInterpreter> interpreter(new LetterInterpreter);
    ASSERT_TRUE(interpreter->run(false));
    interpreterPush(*interpreter, "aaab\naa\n");
    // Three cycles take one "a" each; "b" fails and its line is skipped;
    // the next line gives two more.
    ASSERT_TRUE(interpreter->ok.waitFor(5));
    EXPECT_EQ(interpreter->takenText(), "aaaaa");
    // The first no match is "b"; the second is the line feed left after the final "aa", which main
    // cannot take as 'a'.
    ASSERT_TRUE(interpreter->noMatch.waitFor(2));
    interpreter->quit();
}

TEST(kyInterpreter, QuitWhileWaitingEndsTheCycleAtOnce)
{
    // Declared before the interpreter so that it is destroyed after it, as the interpreter is
    // given its address.
    kyServerReplies replies;
    kyRefPointer<LetterInterpreter> interpreter(new LetterInterpreter);
    interpreter->setStartRuleName("wait3");
    interpreter->setResponseInterface(&replies);
    ASSERT_TRUE(interpreter->run(false));
    interpreterPush(*interpreter, "a");
    // The rule has taken "a" and now waits for "b".
    ASSERT_TRUE(interpreter->waiting.waitFor(1));
    // The clock starts only once the rule is known to be waiting, so the limit below covers the
    // quit and not the startup.
    const auto start = std::chrono::steady_clock::now();
    interpreter->quit();
    ASSERT_TRUE(interpreter->noMatch.waitFor(1));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !interpreter->isRunning(); }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 0.2);
    EXPECT_EQ(replies.events(), std::vector<std::string>{"<quit>"});
    EXPECT_EQ(interpreter->takenText(), "");
}

TEST(kyInterpreter, QuitFromARuleClosesTheInputForTheRestOfTheCycle)
{
    kyServerReplies replies;
    kyRefPointer<LetterInterpreter> interpreter(new LetterInterpreter);
    interpreter->setStartRuleName("quitter");
    interpreter->setResponseInterface(&replies);
    ASSERT_TRUE(interpreter->run(false));
    interpreterPush(*interpreter, "q");
    ASSERT_TRUE(replies.waitForEvents(1));
    EXPECT_EQ(replies.events(), std::vector<std::string>{"<quit>"});
    ASSERT_TRUE(interpreter->ok.waitFor(1));
    // 0 also proves that the rule went on past fQuit, since fAfterQuit had to run to replace -1.
    EXPECT_EQ(interpreter->inputActiveAfterQuit.load(), 0);
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !interpreter->isRunning(); }));
    // Bytes pushed now are queued and never read.
    interpreterPush(*interpreter, "qqq");
    EXPECT_EQ(interpreter->ok.count(), 1);
}

TEST(kyInterpreter, NeverStartedInterpreterAndEmptyPush)
{
    kyRefPointer<CountingInterpreter> interpreter(new CountingInterpreter);
    unsigned char byte = 'x';
    // Had the zero length been ignored, 'x' would be read before 'y' below.
    interpreter->push(&byte, 0);
    interpreter->push(nullptr, 0);
    // Nothing was queued: the only byte the reader finds is the one pushed now.
    interpreter->push('y');
    EXPECT_EQ(interpreter->getNextToken(1), 'y');
    EXPECT_FALSE(interpreter->isRunning());
    interpreter = nullptr; // does not wait for a thread that never ran
}

TEST(kyInterpreterDataInterface, DefaultsForwardToEachOther)
{
    struct ByteSink : kyInterpreterDataInterface
    {
        using kyInterpreterDataInterface::push;
        void push(unsigned char byte) override { bytes += static_cast<char>(byte); }
        std::string bytes;
    } byteSink;
    unsigned char block[3] = {'a', 'b', 'c'};
    // The call goes through the interface, whose block overload must reach the byte override once
    // per element, in order.
    static_cast<kyInterpreterDataInterface&>(byteSink).push(block, 3);
    EXPECT_EQ(byteSink.bytes, "abc");

    kyServerReplies blockSink;
    // The cast to unsigned char selects the single-byte overload, testing the opposite direction:
    // one byte arrives as a block of one.
    static_cast<kyInterpreterDataInterface&>(blockSink).push(static_cast<unsigned char>('z'));
    EXPECT_EQ(blockSink.events(), std::vector<std::string>{"z"});
}

} // namespace
