/*
 * Types commands at a kyDebugCommandStation through a terminal played by the test and compares the
 * answers byte for byte. A session redirects the key hives, builds the station on the terminal's
 * URL, starts its reader and waits for the prompt. A typed line is then queued by the reader and
 * answered when the test calls exec, so the order is settings, typed line, exec, read. The table
 * of commands feeds both the parameterized test and the fuzz seeds. The console test instead runs
 * a separate program inside tmux and follows it through the screen and a record file.
 */
#include "kyDebugCommandStation.h"

#include "kyFileTestSupport.h"
#include "kyHostInfo.h"
#include "kyKeyDatabase.h"
#include "kyServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

/// The key hives in a temporary directory while the object lives; the keys
/// the tests write are removed and the variables restored afterwards.
class DebugStationKeyStore
{
public:
    // Saves each variable before overwriting it and gives it a file of its own, for example
    // TOLVANE_USER_HIVE.reg in the temporary directory. The keys are cleared after the loop, when
    // the variables already name the temporary files.
    DebugStationKeyStore()
    {
        for (const char* variable : {"TOLVANE_USER_HIVE", "TOLVANE_MACHINE_HIVE", "TOLVANE_CLASSES_HIVE"}) {
            const char* old = std::getenv(variable);
            // The old value is copied before setenv runs, because the pointer from getenv may not
            // survive it. The flag tells an unset variable from one set to empty text.
            m_saved.push_back({variable, old ? old : "", old != nullptr});
            ::setenv(variable, (m_directory / (std::string(variable) + ".reg")).c_str(), 1);
        }
        clearKeys();
    }
    // The keys go first, while the variables still name the temporary hives. The directory is a
    // member and so outlasts this body.
    ~DebugStationKeyStore()
    {
        clearKeys();
        for (const Saved& saved : m_saved) {
            if (saved.present)
                ::setenv(saved.name.c_str(), saved.value.c_str(), 1);
            else
                ::unsetenv(saved.name.c_str());
        }
    }

private:
    // A test that writes another key has to add its name here, or the value stays behind for the
    // next test.
    static void clearKeys()
    {
        for (const char* key : {"KY_ALIAS", "KYDBG_SET", "KYDBG_GET"})
            kyKeyDatabase::removeUserKey(key);
    }
    // One variable as it was before the test. When present is false, value is empty and is not
    // used for restoring.
    struct Saved
    {
        std::string name;
        std::string value;
        bool present;
    };
    kyTempDirectory m_directory;
    std::vector<Saved> m_saved;
};

/// A debug station on a terminal played by the test, its reader running.
struct DebugStationSession
{
    // Declared first, so the hives are redirected before the terminal and the station exist, and
    // restored after both are gone.
    DebugStationKeyStore keys;
    kyServerTerminal terminal;
    std::unique_ptr<kyDebugCommandStation> station;

    // The station needs the terminal's URL, so it is built in the body and not as an initializer.
    // A constructor cannot use ASSERT, so a failed step is recorded and the test carries on.
    DebugStationSession()
    {
        station = std::make_unique<kyDebugCommandStation>(kyString(terminal.url().c_str()), true);
        EXPECT_TRUE(terminal.accept());
        EXPECT_TRUE(station->run(false));
        EXPECT_TRUE(terminal.waitForPrompt());
    }
    ~DebugStationSession() { station.reset(); }
    /// Types line and its carriage return, then waits for the next prompt.
    bool enter(const std::string& line)
    {
        // The new prompt is the sign that the reader has taken the line, so a following exec finds
        // it queued. Returns false without waiting if the typing fails.
        return terminal.type(line, "\r") && terminal.waitForPrompt();
    }
};

// Replaces every marker, searching from the start again after each one. This ends because the
// identifier's text does not contain the marker. With identifier 7, "get alias {ID}" becomes "get
// alias 7".
std::string debugStationText(const std::string& pattern)
{
    // "{ID}" stands for the network client identifier of this thread.
    std::string text = pattern;
    const std::string id = kyTestSupport::text(getNetworkClientID());
    for (std::size_t at; (at = text.find("{ID}")) != std::string::npos;)
        text.replace(at, 4, id);
    return text;
}

// One command with the three settings it runs under. Both line and reply pass through
// debugStationText, and an empty reply means that the station must stay silent.
struct DebugCommandRow : kyTestSupport::NamedRow
{
    const char* alias;
    bool allowKeys;
    bool noMatchReply;
    const char* line;
    const char* reply;
};

// Replies start with a line feed and end with a carriage return. The version is repeated in the
// console test, so a new version has to be entered in both places.
const char kDebugBanner[] = "\n----------------------------------\n TolvaneSDK version: 2.10.6\n Platform:linux64\n Debug "
                            "Enabled:0\n User:0\n----------------------------------\r";
const char kDebugHelp[] = "\n------------------------ Help ------------------------\n"
                          " quit                - stops the debugger\n"
                          " version             - prints current version\n"
                          " alias               - print current alias settings\n"
                          " set [param] [value] - set [param] to [value]\n"
                          " get [param]         - get [param] value\n"
                          " help {topic}        - help on opt {topic}\n"
                          " reset {param}       - reset on opt {param}\n"
                          "------------------------------------------------------\r";
const char kDebugHelpReset[] = "\n-------------------- Help on reset --------------------\n"
                               " reset              - resets all\n"
                               " reset reg          - clears registry except machid\n"
                               "-------------------------------------------------------\r";
const char kDebugHelpSet[] =
    "\n-------------------- Help on set ---------------------------------------------------\n"
    " set alias [network id num] [alias string name]      - set client alias\n"
    " set reg [alias] [\"reg key string\"] [\"reg value\"]    - set registry value\n"
    "------------------------------------------------------------------------------------\r";
const char kDebugHelpGet[] = "\n-------------------- Help on get --------------------------------------\n"
                             " get alias [network id num]            - get client alias\n"
                             " get reg [alias] [\"reg key string\"]    - get registry value\n"
                             "-----------------------------------------------------------------------\r";

// Many rows come in pairs that differ in one condition: key commands allowed or not, own alias st1
// or the foreign st2. Names must be unique, since they name both the test cases and the seeds.
const DebugCommandRow kDebugCommandCases[] = {
    {{"Ver"}, "st1", false, false, "ver", kDebugBanner},
    {{"Version"}, "st1", false, false, "version", kDebugBanner},
    {{"Help"}, "st1", false, false, "help", kDebugHelp},
    {{"HelpReset"}, "st1", false, false, "help reset", kDebugHelpReset},
    {{"HelpSet"}, "st1", false, false, "help set", kDebugHelpSet},
    {{"HelpGet"}, "st1", false, false, "help get", kDebugHelpGet},
    {{"HelpOtherTopic"}, "st1", false, false, "help quit", ""},
    {{"Alias"}, "st1", false, false, "alias", "\nNetworkID:{ID}  Alias:st1\r"},
    {{"GetAlias"}, "st1", false, false, "get alias {ID}", "\n Alias:st1\r"},
    {{"GetAliasOfAnother"}, "st1", false, false, "get alias 42", ""},
    {{"ResetRegOnly"}, "st1", false, false, "reset reg st1", "\n Reset Reg on 'st1'\r"},
    {{"ResetRegOfAnother"}, "st1", false, false, "reset reg st2", ""},
    {{"Exec"}, "st1", false, false, "exec st1 \"run it\"", "\nExec:\"run it\" on 'st1'\r"},
    {{"ExecOfAnother"}, "st1", false, false, "exec st2 \"run it\"", ""},
    {{"EmptyAliasMatchesNothing"}, "", true, false, "exec st1 \"run it\"", ""},
    {{"NoMatchIsSilent"}, "st1", false, false, "bogus", ""},
    {{"NoMatchReply"}, "st1", false, true, "bogus", "\n Syntax Error! Type 'help' to see commands\r"},
    {{"SetRegRefusedOverTheNetwork"}, "st1", false, false, "set reg st1 \"KYDBG_SET\" \"v 1\"", ""},
    {{"SetRegAllowed"}, "st1", true, false, "set reg st1 \"KYDBG_SET\" \"v 1\"", "\n Reg 'KYDBG_SET' set to 'v 1' on 'st1'\r"},
    {{"SetRegOfAnother"}, "st1", true, false, "set reg st2 \"KYDBG_SET\" \"v 1\"", ""},
    {{"GetRegRefusedOverTheNetwork"}, "st1", false, false, "get reg st1 \"KYDBG_GET\"", ""},
    {{"GetRegAllowed"}, "st1", true, false, "get reg st1 \"KYDBG_GET\"", "\n Reg:'KYDBG_GET' = 'stored'\r"},
    {{"SetAliasRefusedOverTheNetwork"}, "st1", false, false, "set alias {ID} renamed", ""},
    {{"SetAliasAllowed"}, "st1", true, false, "set alias {ID} renamed", "\n Alias set to 'renamed' on '{ID}'\r"},
};

class kyDebugCommandStationCommands : public ::testing::TestWithParam<DebugCommandRow>
{
};

TEST_P(kyDebugCommandStationCommands, RepliesByteForByte)
{
    const DebugCommandRow& row = GetParam();
    DebugStationSession session;
    // Stored after the session is built, because building it clears this key.
    kyKeyDatabase::setUserKey("KYDBG_GET", "stored");
    session.station->setAlias(row.alias);
    session.station->setAllowKeyCommands(row.allowKeys);
    session.station->setUseNoMatchResponse(row.noMatchReply);
    ASSERT_TRUE(session.enter(debugStationText(row.line)));
    EXPECT_TRUE(session.station->exec());
    // exec has written every reply when it returns: what has not arrived
    // after a short wait was not sent.
    const std::string expected = debugStationText(row.reply);
    // Silence can only be shown by waiting, so an empty expectation gets a short 200 ms, while a
    // real reply may take up to 20 seconds.
    const std::string got = session.terminal.read(expected.empty() ? 200 : 20000, expected);
    // The second read catches bytes that follow the expected reply, such as the same answer sent
    // twice.
    EXPECT_EQ(got + session.terminal.read(50), expected);

    const std::string line = row.line;
    // rfind with position 0 is a prefix test. The st2 row does not match it and is checked by its
    // silence alone.
    if (line.rfind("set reg st1", 0) == 0) {
        EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("KYDBG_SET")), row.allowKeys ? "v 1" : "");
    }
    // The refused row also shows that setAlias in the test changes the station's alias without
    // storing KY_ALIAS.
    if (line.rfind("set alias", 0) == 0) {
        EXPECT_EQ(kyTestSupport::text(session.station->getAlias()), row.allowKeys ? "renamed" : "st1");
        EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("KY_ALIAS")), row.allowKeys ? "renamed" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(kyDebugCommandStation, kyDebugCommandStationCommands, ::testing::ValuesIn(kDebugCommandCases),
                         kyTestSupport::RowName());

// Key commands are allowed here, so the missing reply comes from the open quote and not from a
// refusal.
TEST(kyDebugCommandStation, UnterminatedQuoteStopsExec)
{
    DebugStationSession session;
    session.station->setAlias("st1");
    session.station->setAllowKeyCommands(true);
    ASSERT_TRUE(session.enter("set reg st1 \"KYDBG_SET"));
    ASSERT_TRUE(session.enter("reset"));
    // exec gives up at the broken line and reports false. That line is consumed, since the next
    // exec goes on to the reset and succeeds.
    EXPECT_FALSE(session.station->exec());
    EXPECT_EQ(session.terminal.read(300), "");
    // The later line stayed queued.
    EXPECT_TRUE(session.station->exec());
    EXPECT_EQ(session.terminal.read(20000, "\n Reset\r"), "\n Reset\r");
}

TEST(kyDebugCommandStation, QuitStopsTheReader)
{
    DebugStationSession session;
    ASSERT_TRUE(session.enter("quit"));
    session.station->exec();
    // The reader ends on its own thread some time after exec, so the state is polled.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !session.station->isRunning(); }));
    EXPECT_TRUE(session.station->exec()); // nothing queued
}

// No reader is started, because the defaults can be read straight after construction. The key is
// stored before the first station is built so that its alias can come from it.
TEST(kyDebugCommandStation, AliasComesFromTheKeyAndKeyCommandsFromTheConsoleOnly)
{
    DebugStationKeyStore keys;
    kyKeyDatabase::setUserKey("KY_ALIAS", "fromkey");
    kyDebugCommandStation network("null:", false);
    EXPECT_EQ(kyTestSupport::text(network.getAlias()), "fromkey");
    EXPECT_FALSE(network.getAllowKeyCommands());
    EXPECT_FALSE(network.getUseNoMatchResponse());
    kyDebugCommandStation console("con:", false);
    EXPECT_TRUE(console.getAllowKeyCommands());
}

/// The screen of a tmux window running the station program on "con:".
class DebugStationTmux
{
public:
    // The process id in the socket name gives each running test process its own tmux server, so
    // kill-server ends no other.
    DebugStationTmux() : m_socket("kyStationTest" + std::to_string(::getpid())) {}
    ~DebugStationTmux() { tmux("kill-server"); }
    // Returns what the command printed. Error output is dropped, so a failed command usually looks
    // like empty text. TMUX is removed from the environment to keep a surrounding tmux session out
    // of it.
    std::string tmux(const std::string& arguments)
    {
        return kyServerRunCommand("env -u TMUX tmux -L " + m_socket + " " + arguments + " 2>/dev/null").output;
    }
    // The user's configuration is skipped and the window size fixed, so the screen looks the same
    // everywhere. The pane stays after its program ends. shellCommand stands inside double quotes
    // and must not contain any itself; "ok" is printed if both tmux commands succeed.
    bool start(const std::string& shellCommand)
    {
        const std::string tmux = "env -u TMUX tmux -L " + m_socket;
        return kyServerRunCommand(tmux + " -f /dev/null new-session -d -x 100 -y 40 \"" + shellCommand + "\" && " +
                                  tmux + " set-option -g remain-on-exit on >/dev/null && echo ok")
                   .output == "ok\n";
    }
    std::string screen() { return tmux("capture-pane -p"); }

private:
    std::string m_socket;
};

TEST(kyDebugCommandStation, AnswersOnTheConsoleInAPseudoTerminal)
{
    if (!kyServerHasProgram("tmux"))
        GTEST_SKIP() << "tmux is not installed";
    // Must come before the terminal starts, since the program inherits the redirected hive
    // variables from this environment.
    DebugStationKeyStore keys;
    kyTempDirectory dir;
    const std::string record = dir / "record";
    DebugStationTmux terminal;
    ASSERT_TRUE(terminal.start("'" KY_STATION_TEST_PROGRAM "' " + record));
    // Reads the whole file anew on each poll, and a file that does not exist yet counts as empty.
    // The added line feed keeps a half-written line from matching.
    const auto recorded = [&](const std::string& line) {
        return kyTestSupport::eventually([&] {
            std::ifstream in(record);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find(line + "\n") != std::string::npos;
        });
    };
    ASSERT_TRUE(recorded("running"));
    // Polls the screen for text for at most milliseconds.
    const auto screenHas = [&](const std::string& text, int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // The screen is looked at before the clock, so even a very short limit gets one look.
            if (terminal.screen().find(text) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    ASSERT_TRUE(screenHas(">", 20000)); // the pane drops the blank after it
    // Input is taken one pass (200 ms) after the prompt: type until echoed.
    bool echoed = false;
    // Up to 40 tries of 500 ms, about 20 seconds. With -l the letters are sent literally, while
    // Enter below is sent as a key name.
    for (int attempt = 0; attempt < 40 && !echoed; ++attempt) {
        terminal.tmux("send-keys -l ver");
        echoed = screenHas("> ver", 500);
    }
    ASSERT_TRUE(echoed) << terminal.screen();
    terminal.tmux("send-keys Enter");
    ASSERT_TRUE(screenHas("TolvaneSDK version: 2.10.6", 20000)) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find("Platform:linux64"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Debug Enabled:0"), std::string::npos) << screen;
    // quit ends the station's reader, and the program then ends.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // Typed again on each try, in case the station was not yet taking input.
        terminal.tmux("send-keys -l quit");
        terminal.tmux("send-keys Enter");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        bool stopped = false;
        while (!stopped && std::chrono::steady_clock::now() < end) {
            std::ifstream in(record);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            stopped = text.find("stopped") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (stopped)
            break;
    }
    // The loop accepts the bare word; this waits for the complete line and fails if the tries ran
    // out.
    EXPECT_TRUE(recorded("stopped"));
}

/// With KY_FUZZ_SEED_DIR set, leaves the command lines of the table above as
/// seeds of the station fuzz target: a byte of settings (bit 0 echo, bit 1
/// key commands allowed, bit 2 no-match answers), then the typed bytes, 0xFF
/// between the reader's passes.
TEST(kyDebugCommandStation, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::map<std::string, std::vector<unsigned char>> seeds;
    for (const DebugCommandRow& row : kDebugCommandCases) {
        const std::string line = debugStationText(row.line);
        // Echo is set for every row. A row with key commands allowed gives 1 + 2 = 3, and the
        // no-match row gives 1 + 4 = 5.
        std::vector<unsigned char> bytes{static_cast<unsigned char>(1 | (row.allowKeys ? 2 : 0) |
                                                                    (row.noMatchReply ? 4 : 0))};
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.push_back('\r');
        seeds[std::string("command_") + row.name] = bytes;
    }
    // Editing, a line feed that closes input for the pass, an unterminated
    // quote, and a line in two passes.
    const std::string editing = "verx\b\r\xff" "help\nlost\r\xff" "exec st1 \"open\r\xff" "he\xff" "lp\r";
    // The text above is split after each \xff because a hex escape takes all hex digits that
    // follow: joined to "exec", it would swallow the e.
    seeds["editing_and_passes"] = std::vector<unsigned char>(editing.begin(), editing.end());
    // The settings byte goes in front: 3 means echo and key commands allowed.
    seeds["editing_and_passes"].insert(seeds["editing_and_passes"].begin(), 3);
    kyTestSupport::writeFuzzSeeds(folder, seeds);
}

} // namespace
