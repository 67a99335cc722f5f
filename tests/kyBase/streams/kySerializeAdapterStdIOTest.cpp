/*
 * Checks line reading from a serialize adapter and the console adapter behind the URL con:. The
 * readLine tests work on bytes in memory. The console tests start a separate program, once without
 * a controlling terminal and once inside a tmux window, and learn what it saw from a record file
 * it writes. In the terminal test each key is sent after the record shows the step before it, so
 * the order of waits and keys matters. A console test is skipped when the tool it needs is not
 * installed.
 */
#include "kyFileTestSupport.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterStdIO.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// --- readLine ---------------------------------------------------------------

/// Counts its destruction, so that a test sees checkDelete at work.
class kyStdIOTestMemory : public kySerializeAdapterMemory
{
public:
    kyStdIOTestMemory(void* address, unsigned int length, int& destroyed)
        : kySerializeAdapterMemory(address, length), m_destroyed(destroyed)
    {
    }
    ~kyStdIOTestMemory() override { ++m_destroyed; }

private:
    // Written by the destructor, so the counter must outlive the adapter; the tests declare it
    // before the pointer that holds the adapter.
    int& m_destroyed;
};

TEST(kySerializeAdapterStdIO, ReadLineSplitsAtLineFeedsAndKeepsCarriageReturns)
{
    unsigned char bytes[] = {'x', 'y', '\r', '\n', 'z'};
    int destroyed = 0;
    kyRefPointer<kyStdIOTestMemory> memory(new kyStdIOTestMemory(bytes, sizeof(bytes), destroyed));
    kyString line("unchanged?");
    // Takes four of the five bytes: the line feed is consumed but not stored, the carriage return
    // stays in the text, and 'z' is left.
    EXPECT_TRUE(readLine(line, memory.get()));
    EXPECT_EQ(kyTestSupport::text(line), "xy\r");
    EXPECT_EQ(memory->length(), 1u);
    EXPECT_TRUE(readLine(line, memory.get()));
    EXPECT_EQ(kyTestSupport::text(line), "z");
    // With no bytes left the result is still true and the line becomes empty, so true does not
    // mean that there was a line to read.
    EXPECT_TRUE(readLine(line, memory.get()));
    EXPECT_EQ(kyTestSupport::text(line), "");
    EXPECT_EQ(destroyed, 0); // the caller's reference keeps it
}

TEST(kySerializeAdapterStdIO, ReadLineWithoutAnAdapterFailsAndLeavesTheLine)
{
    kyString line("kept");
    EXPECT_FALSE(readLine(line, nullptr));
    EXPECT_EQ(kyTestSupport::text(line), "kept");
}

TEST(kySerializeAdapterStdIO, ReadLineDeletesAnAdapterNobodyHolds)
{
    unsigned char bytes[] = {'o', 'n', 'e', '\n', 't', 'w', 'o'};
    int destroyed = 0;
    kyString line;
    // No reference is held on this adapter, so it is gone when readLine returns, and the unread
    // "two" with it.
    EXPECT_TRUE(readLine(line, new kyStdIOTestMemory(bytes, sizeof(bytes), destroyed)));
    EXPECT_EQ(kyTestSupport::text(line), "one");
    EXPECT_EQ(destroyed, 1);
}

TEST(kySerializeAdapterStdIO, ConsoleURLGivesTheConsoleWithoutAName)
{
    kySerializeAdapterStdIO direct;
    EXPECT_EQ(kyTestSupport::text(direct.getName()), "StdIO");

    kyRefPointer<kySerializeAdapter> console(
        kySerializeAdapter::getURLAdapter(kyString("con:"), KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    ASSERT_TRUE(console.valid());
    EXPECT_TRUE(console->isExactType(kySerializeAdapterStdIO::getClassType()));
    EXPECT_EQ(kyTestSupport::text(console->getName()), "");
    EXPECT_FALSE(console->hasError());
}

// --- The console program ----------------------------------------------------

std::string kyStdIOTestReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The standard output of a shell command.
std::string kyStdIOTestRun(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A failed start gives the same empty text as a command that prints nothing.
    if (!pipe)
        return output;
    char buffer[512];
    std::size_t n;
    // Drains the pipe before closing it; output longer than the buffer arrives in several rounds,
    // each appended by its count.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

bool kyStdIOTestHasTool(const char* tool)
{
    // The exit status of the shell's own lookup decides. The name goes in unquoted, so it must be
    // a plain word.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(kySerializeAdapterStdIO, WithoutATerminalWritesToStandardOutputAndHasNoKeys)
{
    if (!kyStdIOTestHasTool("setsid"))
        GTEST_SKIP() << "setsid is not installed";
    kyTempDirectory dir;
    const std::string record = dir / "record";
    // setsid: a new session has no controlling terminal.
    const std::string output = kyStdIOTestRun("setsid -w '" KY_CONSOLE_TEST_PROGRAM "' noterm '" + record +
                                              "' </dev/null");
    // The -w option makes setsid wait for the program, so the output and the record are complete
    // here.
    EXPECT_EQ(output, "hello\n");
    EXPECT_EQ(kyStdIOTestReadFile(record), "keys 0 0 0 -1 0\n");
}

/// One tmux server on a socket of its own, with one 80 x 24 window.
class kyStdIOTestTmux
{
public:
    // The process number in the socket name keeps test processes running at the same time on
    // separate servers.
    kyStdIOTestTmux() : m_socket("kyStdIOTest" + std::to_string(::getpid())) {}
    // Ends the server also when a failed ASSERT leaves the test early.
    ~kyStdIOTestTmux() { tmux("kill-server"); }

    std::string tmux(const std::string& arguments)
    {
        // TMUX is taken out of the environment so that a test started inside tmux stays apart from
        // that session.
        return kyStdIOTestRun("env -u TMUX tmux -L " + m_socket + " " + arguments + " 2>/dev/null");
    }
    bool start(const std::string& shellCommand)
    {
        // The window stays after the command ends, so that it can be read.
        const std::string tmux = "env -u TMUX tmux -L " + m_socket;
        // The command is placed between double quotes and so must not contain any itself. The
        // empty configuration file keeps the user's settings out.
        const std::string command = tmux + " -f /dev/null new-session -d -x 80 -y 24 \"" + shellCommand + "\" && " +
                                    tmux + " set-option -g remain-on-exit on >/dev/null";
        return std::system(command.c_str()) == 0;
    }
    /// The screen, one string per row, trailing blanks removed.
    std::vector<std::string> screen()
    {
        std::vector<std::string> rows;
        std::stringstream text(tmux("capture-pane -p"));
        std::string row;
        while (std::getline(text, row)) {
            // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
            // erased.
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
        }
        // Gives 24 rows even when tmux printed nothing, so indexing a row is valid.
        rows.resize(24);
        return rows;
    }
    // Column first, both counted from 0; the line feed that tmux prints stays in the result.
    std::string cursor() { return tmux("display-message -p '#{cursor_x},#{cursor_y}'"); }

private:
    std::string m_socket;
};

bool kyStdIOTestRecordHas(const std::string& record, const std::string& line)
{
    // Reads the file anew on each try. The line feed in the search keeps a half-written line from
    // matching, such as "key 12" for "key 120".
    return kyTestSupport::eventually(
        [&] { return kyStdIOTestReadFile(record).find(line + "\n") != std::string::npos; });
}

TEST(kySerializeAdapterStdIO, KeysScreenAndTerminalSettingsInATerminal)
{
    if (!kyStdIOTestHasTool("tmux"))
        GTEST_SKIP() << "tmux is not installed";
    kyTempDirectory dir;
    const std::string record = dir / "record";
    const std::string before = dir / "before";
    const std::string after = dir / "after";
    kyStdIOTestTmux terminal;
    ASSERT_TRUE(terminal.start("stty -g >" + before + "; '" KY_CONSOLE_TEST_PROGRAM "' keys " + record +
                               "; stty -g >" + after));

    // A, B, backspace leave A with the cursor after it; nothing is typed yet.
    ASSERT_TRUE(kyStdIOTestRecordHas(record, "empty 0 0 0"));
    EXPECT_EQ(terminal.screen()[0], "A");
    EXPECT_EQ(terminal.cursor(), "1,0\n");

    terminal.tmux("send-keys -l x");
    // 120 is the character code of 'x'.
    ASSERT_TRUE(kyStdIOTestRecordHas(record, "key 120"));
    terminal.tmux("send-keys -l abc");
    ASSERT_TRUE(kyStdIOTestRecordHas(record, "ahead 1 3 abc"));
    // Keys are not echoed.
    EXPECT_EQ(terminal.screen()[0], "A");
    terminal.tmux("send-keys Enter");
    ASSERT_TRUE(kyStdIOTestRecordHas(record, "enter 13"));

    // Cleared, then Z at column 5, row 3, the cursor after it.
    ASSERT_TRUE(kyStdIOTestRecordHas(record, "moved"));
    // Row 3 holds five blanks and then Z, so Z is at column 5 and the cursor at 6. Comparing all
    // rows also shows that the A is gone.
    std::vector<std::string> expected(24);
    expected[3] = "     Z";
    EXPECT_EQ(terminal.screen(), expected);
    EXPECT_EQ(terminal.cursor(), "6,3\n");

    terminal.tmux("send-keys -l q");
    // The shell creates the file empty before stty writes to it, so waiting for its existence
    // would be too early.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !kyStdIOTestReadFile(after).empty(); }));
    EXPECT_EQ(kyStdIOTestReadFile(after), kyStdIOTestReadFile(before));
}

} // namespace
