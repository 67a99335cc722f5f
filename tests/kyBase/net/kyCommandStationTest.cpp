#include "kyCommandStation.h"

#include "kyServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

/// A station on a terminal played by the test, its reader running.
struct StationSession
{
    kyServerTerminal terminal;
    std::unique_ptr<kyCommandStation> station;

    explicit StationSession(bool echo = true)
    {
        station = std::make_unique<kyCommandStation>(kyString(terminal.url().c_str()), echo);
        EXPECT_TRUE(terminal.accept());
        EXPECT_TRUE(station->run(false));
    }
    ~StationSession() { station.reset(); }
};

TEST(kyCommandStation, LineIsQueuedAndAnsweredByExec)
{
    StationSession session;
    ASSERT_TRUE(session.terminal.waitForPrompt());
    ASSERT_TRUE(session.terminal.type("hello"));
    session.terminal.send("\r");
    ASSERT_TRUE(session.terminal.waitForPrompt());
    EXPECT_TRUE(session.station->exec());
    EXPECT_EQ(session.terminal.read(20000, "hello\r"), "\r\nhello\r");
}

TEST(kyCommandStation, EmptyLineQueuesNothingButPrompts)
{
    StationSession session;
    ASSERT_TRUE(session.terminal.waitForPrompt());
    ASSERT_TRUE(session.terminal.type("x"));
    session.terminal.send("\b\r"); // erased: the line is empty again
    ASSERT_TRUE(session.terminal.waitForPrompt());
    EXPECT_TRUE(session.station->exec());
    EXPECT_EQ(session.terminal.read(300), "");
}

TEST(kyCommandStation, BackspaceEditsAndEchoes)
{
    StationSession session;
    ASSERT_TRUE(session.terminal.waitForPrompt());
    ASSERT_TRUE(session.terminal.type("a"));
    session.terminal.send("b\bc");
    EXPECT_EQ(session.terminal.read(20000, "c"), "b\b \bc");
    session.terminal.send("\r");
    ASSERT_TRUE(session.terminal.waitForPrompt());
    EXPECT_TRUE(session.station->exec());
    EXPECT_EQ(session.terminal.read(20000, "ac\r"), "\r\nac\r");
}

TEST(kyCommandStation, LineFeedDropsTheRestOfThePass)
{
    StationSession session;
    ASSERT_TRUE(session.terminal.waitForPrompt());
    ASSERT_TRUE(session.terminal.type("one"));
    // Queued at the carriage return; the line feed disables input, so "two"
    // in the same send is lost.
    session.terminal.send("\r\ntwo\r");
    ASSERT_TRUE(session.terminal.waitForPrompt());
    EXPECT_TRUE(session.station->exec());
    EXPECT_EQ(session.terminal.read(20000, "one\r"), "\r\none\r");
    EXPECT_EQ(session.terminal.read(300), "");
}

TEST(kyCommandStation, WithoutEchoNothingComesBack)
{
    StationSession session(false);
    ASSERT_TRUE(session.terminal.waitForPrompt());
    // Input is taken again one pass after the prompt: type until a line is queued.
    for (int attempt = 0; attempt < 50; ++attempt) {
        session.terminal.send("q\r");
        const std::string seen = session.terminal.read(450, "\n> ");
        EXPECT_EQ(seen.find('q'), std::string::npos);
        if (seen.find("\n> ") != std::string::npos)
            break;
    }
    EXPECT_TRUE(session.station->exec());
    EXPECT_EQ(session.terminal.read(20000, "q\r"), "\r\nq\r");
}

TEST(kyCommandStation, LineLongerThanATextIsRefusedAndTheStationGoesOn)
{
    StationSession session;
    ASSERT_TRUE(session.terminal.waitForPrompt());
    ASSERT_TRUE(session.terminal.type("a"));
    // One byte past what a text holds, then its end.
    session.terminal.send(std::string(65535, 'x') + "\r");
    const std::string answer = session.terminal.read(20000, "refused\r");
    EXPECT_NE(answer.find("\n Line too long, refused\r"), std::string::npos);
    ASSERT_TRUE(session.terminal.waitForPrompt());
    ASSERT_TRUE(session.terminal.type("ok", "\r"));
    ASSERT_TRUE(session.terminal.waitForPrompt());
    // Nothing of the long line was queued.
    EXPECT_TRUE(session.station->exec());
    EXPECT_EQ(session.terminal.read(20000, "ok\r"), "\r\nok\r");
    EXPECT_EQ(session.terminal.read(200), "");
}

/// A station whose answer doubles the line: a long line makes an answer no
/// text holds.
class DoublingStation : public kyCommandStation
{
public:
    using kyCommandStation::kyCommandStation;
    bool onCommand(const kyString& line) override
    {
        message(kyString("\n") + line + line + kyString("\r"));
        return true;
    }
};

TEST(kyCommandStation, ACommandFailingWithTheSystemsErrorIsAnsweredWithIt)
{
    kyServerTerminal terminal;
    DoublingStation station(kyString(terminal.url().c_str()), true);
    ASSERT_TRUE(terminal.accept());
    ASSERT_TRUE(station.run(false));
    ASSERT_TRUE(terminal.waitForPrompt());
    ASSERT_TRUE(terminal.type("a"));
    terminal.send(std::string(40000, 'x') + "\r");
    ASSERT_TRUE(terminal.waitForPrompt());
    ASSERT_TRUE(terminal.type("ab", "\r"));
    ASSERT_TRUE(terminal.waitForPrompt());
    // The failed command is answered; the next one still runs.
    EXPECT_TRUE(station.exec());
    const std::string replies = terminal.read(20000, "abab\r");
    EXPECT_NE(replies.find("Too many characters in kyString"), std::string::npos) << replies.substr(0, 200);
    EXPECT_EQ(replies.find("xxx"), std::string::npos);
    EXPECT_NE(replies.find("\nabab\r"), std::string::npos);
}

TEST(kyCommandStation, ExecWithAnEmptyQueue)
{
    kyCommandStation station("null:", true);
    EXPECT_TRUE(station.exec()); // never started
    ASSERT_TRUE(station.run(false));
    station.stop(true);
    EXPECT_TRUE(station.exec());
}

TEST(kyCommandStation, UnopenableStreamLeavesNoAdapter)
{
    kyCommandStation station("tcp:127.0.0.1:1", true);
    EXPECT_FALSE(station.open("tcp:127.0.0.1:1", false));
    station.message("nowhere"); // writes nothing, and does not fail
    EXPECT_TRUE(station.exec());
}

} // namespace
