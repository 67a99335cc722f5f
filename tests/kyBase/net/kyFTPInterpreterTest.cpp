/*
 * Feeds FTP command lines as raw bytes to an interpreter that runs on its own thread, and checks
 * the replies it hands to a response interface. Most tests go through a session object that
 * configures the interpreter, connects it to a reply recorder and then starts it. Since answers
 * arrive asynchronously, a test first waits for a byte count, an event count or the end of the
 * thread, and only then compares. The row tables drive the parameterised tests and are reused at
 * the end to write fuzz seeds.
 */
#include "kyFTPInterpreter.h"

#include "kyMessageCapture.h"
#include "kyServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

/// An FTP interpreter whose checks accept the user " anna" with the
/// password " secret" (the captured texts keep the space after the word).
class CheckedFtpInterpreter : public kyFTPInterpreter
{
public:
    // The interpreter's thread calls the overridden checks below, so it must be joined here. By
    // the time the base destructor runs, these overrides, the mutex and the condition variable are
    // already gone.
    ~CheckedFtpInterpreter() override { quitAndWait(); }
    bool acceptAll = false;
    bool askPassword = true;

    // Decides the answer to an accepted USER line: true gives "331 password needed", false gives
    // "200 ok" at once.
    bool usePassword() override { return askPassword; }
    bool checkUser() override { return acceptAll || getUser() == " anna"; }
    bool checkPassword() override
    {
        const bool accepted = acceptAll || getPassword() == " secret";
        {
            // The inner block releases the mutex before the notification, so a woken waiter need
            // not block on it again.
            std::lock_guard<std::mutex> lock(m_checkMutex);
            ++m_passwordChecks;
        }
        m_checked.notify_all();
        return accepted;
    }
    /// Waits until count passwords were checked (20 seconds at most).
    bool waitForPasswordChecks(int count)
    {
        // The predicate is tested before sleeping, so checks that happened earlier still count.
        // The result is false if the count is not reached in time.
        std::unique_lock<std::mutex> lock(m_checkMutex);
        return m_checked.wait_for(lock, std::chrono::seconds(20), [&] { return m_passwordChecks >= count; });
    }

private:
    std::mutex m_checkMutex;
    std::condition_variable m_checked;
    int m_passwordChecks = 0;
};

/// A started interpreter answering into replies; destroyed before them.
struct FtpSession
{
    kyServerReplies replies;
    kyRefPointer<CheckedFtpInterpreter> interpreter{new CheckedFtpInterpreter};

    FtpSession(bool acceptAll = true, bool askPassword = true, bool trace = false)
    {
        // These plain bools are read by the interpreter's thread without a lock, so they too are
        // set before run() starts it.
        interpreter->acceptAll = acceptAll;
        interpreter->askPassword = askPassword;
        // Before the thread starts: it reads the setting at every cycle.
        interpreter->setTrace(trace ? 1 : 0);
        // The interpreter is given the bare address of replies, which is why the destructor below
        // drops the interpreter while replies still exists.
        interpreter->setResponseInterface(&replies);
        EXPECT_TRUE(interpreter->run(false));
    }
    ~FtpSession() { interpreter = nullptr; }
    void send(const std::string& text)
    {
        interpreter->push(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                          static_cast<unsigned int>(text.size()));
    }
};

// One case: the bytes pushed, all replies joined into one string, and the user and password texts
// the interpreter holds afterwards.
struct FtpLineRow : kyTestSupport::NamedRow
{
    const char* input;
    const char* reply;
    const char* user;
    const char* password;
    bool askPassword;
};

// The user text is whatever follows the four letters of USER, so "USER anna" yields " anna" and
// "USERanna" yields "anna". Commands are case-sensitive, and a lone line feed ends a line just as
// CR LF does. Lines that are not recognised get "504 NA" and leave the session running.
const FtpLineRow kFtpLineCases[] = {
    {{"UserKeepsTheSpace"}, "USER anna\r\n", "331 password needed\r\n", " anna", "", true},
    {{"UserWithoutSpace"}, "USERanna\r\n", "331 password needed\r\n", "anna", "", true},
    {{"UserWithoutPassword"}, "USER anna\r\n", "200 ok\r\n", " anna", "", false},
    {{"LowerCaseUserIsUnknown"}, "user anna\r\n", "504 NA\r\n", "", "", true},
    {{"PassWithoutUser"}, "PASS x\r\n", "200 ok\r\n", "", " x", true},
    {{"LastUserWins"}, "USER a\r\nUSER b\r\n", "331 password needed\r\n331 password needed\r\n", " b", "", true},
    {{"AuthSslAfterSpaces"}, "AUTH   SSL\r\n", "504 AUTH 'SSL' not supported\r\n", "", "", true},
    {{"AuthTlsRestUnchecked"}, "AUTH TLS-C\r\n", "504 AUTH 'TLS' not supported\r\n", "", "", true},
    {{"AuthKerberos"}, "AUTH KERBEROS\r\n", "504 NA\r\n", "", "", true},
    {{"AuthAlone"}, "AUTH\r\n", "504 NA\r\n", "", "", true},
    {{"SystWithText"}, "SYST please\r\n", "215 UNIX TolvaneSDK\r\n", "", "", true},
    {{"EmptyLine"}, "\r\n", "504 NA\r\n", "", "", true},
    {{"UnknownCommand"}, "NOOP\r\n", "504 NA\r\n", "", "", true},
    {{"LineFeedAloneThenNextLine"}, "SYST\nSYST\r\n", "215 UNIX TolvaneSDK\r\n215 UNIX TolvaneSDK\r\n", "", "", true},
    {{"LogInThenFileCommands"},
     "USER anna\r\nPASS secret\r\nCWD ..\r\nRETR /etc/passwd\r\n",
     "331 password needed\r\n200 ok\r\n504 NA\r\n504 NA\r\n", " anna", " secret", true},
};

class kyFTPInterpreterLines : public ::testing::TestWithParam<FtpLineRow>
{
};

TEST_P(kyFTPInterpreterLines, AnswersPushedBytes)
{
    // The session accepts every name and password, so rows such as "USER a" or "PASS x" test only
    // the parsing and the replies.
    const FtpLineRow& row = GetParam();
    FtpSession session(true, row.askPassword);
    session.send(row.input);
    const std::string expected = row.reply;
    ASSERT_TRUE(session.replies.waitForBytes(expected.size()));
    // Each reply is one block; nothing more arrives for the lines sent.
    session.send("SYST\r\n");
    // The closing SYST serves as a marker: its reply is 21 bytes long and comes after the replies
    // to the row's own lines. A surplus reply to those lines would therefore stand before it and
    // break the comparison.
    ASSERT_TRUE(session.replies.waitForBytes(expected.size() + 21));
    EXPECT_EQ(session.replies.text(), expected + "215 UNIX TolvaneSDK\r\n");
    EXPECT_EQ(kyTestSupport::text(session.interpreter->getUser()), row.user);
    EXPECT_EQ(kyTestSupport::text(session.interpreter->getPassword()), row.password);
}

INSTANTIATE_TEST_SUITE_P(kyFTPInterpreter, kyFTPInterpreterLines, ::testing::ValuesIn(kFtpLineCases),
                         kyTestSupport::RowName());

TEST(kyFTPInterpreter, LinesLongerThanATextLeaveTheInterpreterServing)
{
    // Arguments past what a text holds, with and without their line end
    // arriving in the same push.
    for (const std::string& tail : {std::string("\r\n"), std::string()}) {
        // A fresh session for each variant keeps the first long line from influencing the second.
        FtpSession session;
        session.send("USER " + std::string(70000, 'a') + tail);
        // In the variant without a tail, this leading CR LF ends the long USER line. In the other
        // it is an empty line of its own, which earns a "504 NA", so the test searches for the
        // SYST reply instead of comparing the whole text.
        session.send("\r\nSYST\r\n");
        ASSERT_TRUE(kyTestSupport::eventually(
            [&] { return session.replies.text().find("215 UNIX TolvaneSDK\r\n") != std::string::npos; }));
        EXPECT_LE(session.interpreter->getUser().length(), kyString::MAX_LENGTH);
    }
}

TEST(kyFTPInterpreter, QuitTellsTheResponseInterfaceThenAnswers)
{
    FtpSession session;
    session.send("QUIT\r\nSYST\r\n");
    ASSERT_TRUE(session.replies.waitForEvents(2));
    // Once the thread has ended no further event can arrive, so the exact comparison also proves
    // that the SYST after QUIT went unanswered.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !session.interpreter->isRunning(); }));
    EXPECT_EQ(session.replies.events(), (std::vector<std::string>{"<quit>", "504 NA\r\n"}));
}

struct FtpRefusalRow : kyTestSupport::NamedRow
{
    const char* input;
    bool checked; // the checking subclass (otherwise the plain interpreter)
};

// Each input ends with SYST, whose reply would show up if the interpreter went on reading after
// the refusal.
const FtpRefusalRow kFtpRefusalCases[] = {
    {{"PlainInterpreterAdmitsNobody"}, "USER anna\r\nSYST\r\n", false},
    {{"PlainInterpreterRefusesPassword"}, "PASS secret\r\nSYST\r\n", false},
    {{"UnknownUser"}, "USER bob\r\nSYST\r\n", true},
    {{"WrongPassword"}, "USER anna\r\nPASS guess\r\nSYST\r\n", true},
};

class kyFTPInterpreterRefusal : public ::testing::TestWithParam<FtpRefusalRow>
{
};

TEST_P(kyFTPInterpreterRefusal, RefusedLogInGetsNoReplyAndEndsTheThread)
{
    const FtpRefusalRow& row = GetParam();
    kyServerReplies replies;
    // The checking subclass is used with acceptAll left false, so only " anna" with " secret"
    // passes.
    kyRefPointer<kyFTPInterpreter> interpreter(row.checked ? new CheckedFtpInterpreter : new kyFTPInterpreter);
    interpreter->setResponseInterface(&replies);
    ASSERT_TRUE(interpreter->run(false));
    const std::string input = row.input;
    interpreter->push(reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())),
                      static_cast<unsigned int>(input.size()));
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !interpreter->isRunning(); }));
    const std::string text = replies.text();
    // rfind with position 0 can match only at the start, which makes this a prefix test. It picks
    // the wrong-password row, where the user is accepted and answered before the password is
    // refused.
    if (std::string(row.input).rfind("USER anna\r\nPASS", 0) == 0)
        EXPECT_EQ(text, "331 password needed\r\n");
    else
        EXPECT_EQ(text, "");
    interpreter = nullptr;
}

INSTANTIATE_TEST_SUITE_P(kyFTPInterpreter, kyFTPInterpreterRefusal, ::testing::ValuesIn(kFtpRefusalCases),
                         kyTestSupport::RowName());

TEST(kyFTPInterpreter, PasswordNeverReachesAMessage)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_INTERNAL));
    {
        // Uses the real checks with the trace on: the first password is accepted, the second
        // refused, so both outcomes are traced.
        FtpSession session(false, true, true);
        session.send("USER anna\r\nPASS secret\r\nUSER anna\r\nPASS hunter2\r\n");
        // Both passwords were checked; the thread has ended once joined.
        ASSERT_TRUE(session.interpreter->waitForPasswordChecks(2));
        // The count rises inside checkPassword(), before the interpreter acts on the result.
        // Joining the thread makes both the replies and the captured messages final.
        session.interpreter->quitAndWait();
        EXPECT_EQ(session.replies.text(), "331 password needed\r\n200 ok\r\n331 password needed\r\n");
    }
    // Without this check the two searches below would also succeed on an empty capture.
    EXPECT_FALSE(capture.lines().empty()); // the trace was on
    EXPECT_EQ(capture.text().find("secret"), std::string::npos);
    EXPECT_EQ(capture.text().find("hunter2"), std::string::npos);
}

/// With KY_FUZZ_SEED_DIR set, leaves the sessions of the tables above as
/// seeds of the FTP fuzz target: a byte of log-in checks (bit 0 USER asks for
/// a password, bit 1 users pass, bit 2 passwords pass), then the lines.
TEST(kyFTPInterpreter, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::map<std::string, std::vector<unsigned char>> seeds;
    auto add = [&](const std::string& name, unsigned char checks, const std::string& lines) {
        std::vector<unsigned char> bytes{checks};
        bytes.insert(bytes.end(), lines.begin(), lines.end());
        // Equal names would overwrite each other in the map; the "line_" and "refusal_" prefixes
        // keep the two tables apart.
        seeds[name] = bytes;
    };
    // 7 sets all three bits; 6 clears bit 0, so USER is accepted without asking for a password.
    for (const FtpLineRow& row : kFtpLineCases)
        add(std::string("line_") + row.name, row.askPassword ? 7 : 6, row.input);
    // 1 sets bit 0 alone: a password is asked for, but neither users nor passwords pass.
    for (const FtpRefusalRow& row : kFtpRefusalCases)
        add(std::string("refusal_") + row.name, 1, row.input);
    add("quit", 7, "QUIT\r\nSYST\r\n");
    kyTestSupport::writeFuzzSeeds(folder, seeds);
}

} // namespace
