#include "kyProgramExecution.h"

#include "kyError.h"
#include "kyKeyDatabase.h"
#include "kyTestSupport.h"
#include "kyThread.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum Fault { NO_FAULT, BASE_ERROR, BAD_ALLOC, OTHER_EXCEPTION, ACCESS_VIOLATION, INT_DIVIDE };

volatile int* volatile s_nowhere = nullptr;
volatile int s_zero = 0;

// Real faults, not the undefined-behaviour sanitizer's reports of them.
__attribute__((no_sanitize("undefined"), noinline)) int divide(int a, int b)
{
    return a / b;
}

__attribute__((no_sanitize("undefined"), noinline)) void storeTo(volatile int* where)
{
    *where = 1;
}

void raiseFault(Fault fault)
{
    switch (fault) {
    case NO_FAULT: break;
    case BASE_ERROR: throw kyFatalError("T", 0, KY_ENCODING_NONE);
    case BAD_ALLOC: throw std::bad_alloc();
    case OTHER_EXCEPTION: throw std::runtime_error("other");
    case ACCESS_VIOLATION: storeTo(s_nowhere); break;
    case INT_DIVIDE: s_zero = divide(10, s_zero); break;
    }
}

class Body : public kyProgramExecution
{
public:
    explicit Body(Fault fault) : m_fault(fault) {}
    void onProgramExecution() override { raiseFault(m_fault); }

private:
    Fault m_fault;
};

/// Exit codes of the child.
const int RETURNED = 0;
const int EXCEPTION_LEFT = 3;

/// Names the directory of a test for its child process.
const char* const DIR_VARIABLE = "KY_GUARD_TEST_DIR";

/// A temporary directory, removed with everything in it at the end. The
/// child process of a test (the test binary started again) takes over the
/// directory of its parent.
class TempDir
{
public:
    TempDir()
    {
        if (const char* inherited = std::getenv(DIR_VARIABLE)) {
            m_path = inherited;
            return;
        }
        char pattern[] = "/tmp/kyProgramExecutionXXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made ? made : "";
        m_owned = made != nullptr;
        if (m_owned)
            setenv(DIR_VARIABLE, m_path.c_str(), 1);
    }
    ~TempDir()
    {
        if (!m_owned)
            return;
        unsetenv(DIR_VARIABLE);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_owned = false;
};

struct ChildRun
{
    int status = -1;
    /// The child's thread identifier as the library sees it.
    unsigned int threadID = 0;
    std::string errorOutput;
};

[[noreturn]] void childMain(const std::string& dir, const char* dump, const char* route,
                            const std::function<int()>& work)
{
    if (chdir(dir.c_str()) != 0)
        _exit(90);
    setenv("TOLVANE_USER_HIVE", (dir + "/user.reg").c_str(), 1);
    setenv("TOLVANE_MACHINE_HIVE", (dir + "/machine.reg").c_str(), 1);
    setenv("TOLVANE_CLASSES_HIVE", (dir + "/classes.reg").c_str(), 1);
    dump ? setenv("TOLVANE_DUMP_EXCEPTION", dump, 1) : unsetenv("TOLVANE_DUMP_EXCEPTION");
    route ? setenv("TOLVANE_ROUTE_EXCEPTION", route, 1) : unsetenv("TOLVANE_ROUTE_EXCEPTION");
    std::ofstream(dir + "/thread.id") << kyThread::getThreadID();
    const int err = open((dir + "/stderr.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0)
        dup2(err, STDERR_FILENO);
    _exit(work());
}

/// Runs work in a child process (the test binary started again, so that no
/// thread of this process is inherited) whose current directory is dir,
/// whose key stores live in dir and whose guard keys are dump and route
/// (unset when null). The child's exit code is work's result.
ChildRun runInChild(const std::string& dir, const char* dump, const char* route, const std::function<int()>& work)
{
    ChildRun run;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int status = -1;
    EXPECT_EXIT(childMain(dir, dump, route, work),
                [&status](int exitStatus) {
                    status = exitStatus;
                    return true;
                },
                "");
    run.status = status;
    std::ifstream in(dir + "/stderr.out", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    run.errorOutput = text.str();
    std::ifstream(dir + "/thread.id") >> run.threadID;
    return run;
}

/// Regular files named "*_crash.txt" (links are not crash files).
std::vector<std::filesystem::path> crashFiles(const std::string& dir)
{
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && !e.is_symlink() && name.size() > 10 &&
            name.compare(name.size() - 10, 10, "_crash.txt") == 0)
            found.push_back(e.path());
    }
    return found;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The file's lines: each ends with CR, LF and one zero byte.
std::vector<std::string> crashLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find(std::string("\r\n\0", 3), start);
        if (end == std::string::npos) {
            lines.push_back("<unterminated>" + content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 3;
    }
    return lines;
}

std::string threadLine(unsigned int thread, const char* text)
{
    return "Thread " + std::to_string(thread) + " threw exception ('" + text + "') outside process()";
}

bool returnedWith(const ChildRun& run, int code)
{
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

/// The fault went on to the handler before ours: the default one ends the
/// process by the signal; under a sanitizer the process exits with the
/// sanitizer's code (1 for the address sanitizer's report; 66 for the thread
/// sanitizer, which also notes that the report allocates inside the handler).
bool endedByFault(const ChildRun& run)
{
    if (WIFSIGNALED(run.status))
        return true;
    return WIFEXITED(run.status) && (WEXITSTATUS(run.status) == 1 || WEXITSTATUS(run.status) == 66);
}

struct GuardCase : kyTestSupport::NamedRow
{
    Fault fault;
    const char* dump;
    const char* route;
    /// RETURNED, EXCEPTION_LEFT, or -1 when the process must end by the fault.
    int outcome;
    /// Expected thread line text, null for none.
    const char* threadText;
    bool stackPart;
};

const GuardCase kGuardCases[] = {
    {"BodyReturns", NO_FAULT, nullptr, nullptr, RETURNED, nullptr, false},
    {"ErrorSwallowed", BASE_ERROR, nullptr, "No", RETURNED, "T", true},
    {"ErrorRoutedOn", BASE_ERROR, nullptr, nullptr, EXCEPTION_LEFT, "T", true},
    {"BadAlloc", BAD_ALLOC, nullptr, "No", RETURNED, "Out Of Memory [bad_alloc]", true},
    {"OtherExceptionHasNoThreadLine", OTHER_EXCEPTION, nullptr, "No", RETURNED, nullptr,
        true},
    {"OtherExceptionRoutedOn", OTHER_EXCEPTION, "Yes", "Yes", EXCEPTION_LEFT, nullptr, true},
    {"NoDumpLeavesOnlyTheThreadLine", BASE_ERROR, "No", "No", RETURNED, "T", false},
    {"AccessViolation", ACCESS_VIOLATION, nullptr, nullptr, -1,
        "EXCEPTION_ACCESS_VIOLATION", true},
    {"FaultsAreNeverSwallowed", ACCESS_VIOLATION, "No", "No", -1,
        "EXCEPTION_ACCESS_VIOLATION", false},
    {"IntegerDivision", INT_DIVIDE, nullptr, nullptr, -1, "EXCEPTION_INT_DIVIDE_BY_ZERO",
        true},
};

class kyProgramExecutionGuard : public ::testing::TestWithParam<GuardCase>
{
};

TEST_P(kyProgramExecutionGuard, ReportsAndRoutesAsConfigured)
{
    const GuardCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const ChildRun run = runInChild(dir.path(), c.dump, c.route, [&] {
        Body body(c.fault);
        try {
            kyExecuteProgram(&body);
        } catch (...) {
            return EXCEPTION_LEFT;
        }
        return RETURNED;
    });
    if (c.outcome >= 0) {
        EXPECT_TRUE(returnedWith(run, c.outcome)) << "status " << run.status << "\n" << run.errorOutput;
    } else {
        EXPECT_TRUE(endedByFault(run)) << "status " << run.status;
    }

    const std::vector<std::filesystem::path> files = crashFiles(dir.path());
    if (!c.threadText && !c.stackPart) {
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(std::string::npos, run.errorOutput.find("CrashDump generated"));
        return;
    }
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(static_cast<std::filesystem::perms>(0600),
              std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all);
    const std::string name = files[0].filename().string();
    const std::vector<std::string> lines = crashLines(readFile(files[0]));
    ASSERT_FALSE(lines.empty());
    std::size_t next = 0;
    if (c.threadText) {
        EXPECT_EQ(threadLine(run.threadID, c.threadText), lines[next]);
        ++next;
    }
    if (c.stackPart) {
        ASSERT_GT(lines.size(), next + 1);
        EXPECT_EQ(0u, lines[next].rfind("------ Crash Dump generated ", 0)) << lines[next];
        EXPECT_NE(std::string::npos, lines[next].find(" - TolvaneSDK Ver:2.10.6 --------"));
        bool namedFrame = false;
        for (std::size_t i = next + 1; i < lines.size(); ++i) {
            EXPECT_EQ(0u, lines[i].rfind(std::to_string(i - next - 1) + ": In ", 0)) << lines[i];
            // Optimised builds may name a split-off part ("[clone .cold]").
            if (lines[i].find("In kyExecuteProgram(kyProgramExecution*)") != std::string::npos &&
                lines[i].find("module:libkyBase64.so") != std::string::npos)
                namedFrame = true;
        }
        EXPECT_TRUE(namedFrame) << readFile(files[0]);
        // A fault's walk starts at the faulting function itself.
        if (c.fault == ACCESS_VIOLATION) {
            EXPECT_NE(std::string::npos, lines[next + 1].find("storeTo(int volatile*)")) << lines[next + 1];
        }
    } else {
        EXPECT_EQ(next, lines.size());
    }
    // The notice follows closing the file: by onCrash, or by the object's
    // destructor when the process lives on.
    const bool noticed = run.errorOutput.find("CrashDump generated: Check dump file:" + name) != std::string::npos;
    EXPECT_EQ(c.stackPart || c.outcome >= 0, noticed) << run.errorOutput;
}

INSTANTIATE_TEST_SUITE_P(kyProgramExecution, kyProgramExecutionGuard, ::testing::ValuesIn(kGuardCases),
                         kyTestSupport::RowName());

TEST(kyProgramExecution, CrashFilesNeverOverwriteAndNeverFollowLinks)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string victim = dir.path() + "/victim";
    const ChildRun run = runInChild(dir.path(), "No", "No", [&] {
        // Links under the names of the next few seconds point elsewhere.
        const double now = kyTime::now(false).seconds();
        for (int s = 0; s < 5; ++s) {
            const kyString base = kyTime(now + s).asString("%4d_%02d_%02d__%02d_%02d_%02d");
            if (symlink(victim.c_str(), (std::string(base.getString()) + "_crash.txt").c_str()) != 0)
                return 20;
        }
        {
            Body first(BASE_ERROR), second(BASE_ERROR);
            kyExecuteProgram(&first);
            kyExecuteProgram(&second);
        }
        return RETURNED;
    });
    EXPECT_TRUE(returnedWith(run, RETURNED)) << run.status;
    EXPECT_FALSE(std::filesystem::exists(victim));
    const std::vector<std::filesystem::path> files = crashFiles(dir.path());
    ASSERT_EQ(2u, files.size());
    EXPECT_NE(files[0], files[1]);
    for (const std::filesystem::path& f : files)
        EXPECT_EQ(threadLine(run.threadID, "T"), crashLines(readFile(f)).at(0));
}

TEST(kyProgramExecution, CrashFilesStayOutOfAServedWorkingDirectory)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string temporary = dir.path() + "/temporary";
    const std::string privateFolder = temporary + "/kySDK-crash-" + std::to_string(getuid());
    // The child (this test run again) finds the folder made already.
    std::filesystem::create_directories(temporary);
    ASSERT_TRUE(std::filesystem::is_directory(temporary));
    const ChildRun run = runInChild(dir.path(), "No", "No", [&] {
        setenv("TMPDIR", temporary.c_str(), 1);
        kyProgramExecution::serveWorkingDirectory(true);
        {
            Body body(BASE_ERROR);
            kyExecuteProgram(&body);
        }
        kyProgramExecution::serveWorkingDirectory(false);
        return kyProgramExecution::isWorkingDirectoryServed() ? 22 : RETURNED;
    });
    EXPECT_TRUE(returnedWith(run, RETURNED)) << run.status;
    EXPECT_TRUE(crashFiles(dir.path()).empty());
    ASSERT_TRUE(std::filesystem::is_directory(privateFolder));
    EXPECT_EQ(std::filesystem::status(privateFolder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const std::vector<std::filesystem::path> files = crashFiles(privateFolder);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(threadLine(run.threadID, "T"), crashLines(readFile(files[0])).at(0));
    EXPECT_NE(run.errorOutput.find("Check dump file:" + files[0].string()), std::string::npos) << run.errorOutput;
}

TEST(kyProgramExecution, KeysAreReadAtEachFault)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const ChildRun run = runInChild(dir.path(), "No", "No", [] {
        Body body(BASE_ERROR);
        kyExecuteProgram(&body); // swallowed
        kySetEnvironmentVariable("TOLVANE_ROUTE_EXCEPTION", "Yes");
        try {
            kyExecuteProgram(&body);
        } catch (const kyFatalError&) {
            return RETURNED;
        }
        return 21;
    });
    EXPECT_TRUE(returnedWith(run, RETURNED)) << run.status << run.errorOutput;
}

class FaultingThread : public kyThread
{
public:
    explicit FaultingThread(Fault fault) : m_fault(fault) {}
    ~FaultingThread() override { stop(true); }
    std::atomic<unsigned int> ranOn{0};

protected:
    void process() override
    {
        ranOn = getThreadID();
        raiseFault(m_fault);
    }

private:
    Fault m_fault;
};

TEST(kyProgramExecution, SwallowedErrorEndsTheThreadBodyCleanly)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const ChildRun run = runInChild(dir.path(), "No", "No", [] {
        FaultingThread t(BASE_ERROR);
        for (int i = 0; i < 2; ++i) {
            if (!t.run(true))
                return 22;
            if (!kyTestSupport::eventually([&] { return !t.isRunning(false); }))
                return 23;
        }
        return RETURNED;
    });
    EXPECT_TRUE(returnedWith(run, RETURNED)) << run.status << run.errorOutput;
    EXPECT_EQ(1u, crashFiles(dir.path()).size()); // one object, one file left open until its end
}

TEST(kyProgramExecution, FaultInAThreadBodyEndsTheProcessAfterTheReport)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const ChildRun run = runInChild(dir.path(), nullptr, nullptr, [&] {
        FaultingThread t(ACCESS_VIOLATION);
        t.run(true);
        kyTestSupport::eventually([] { return false; }); // the fault ends the process first
        return RETURNED;
    });
    EXPECT_TRUE(endedByFault(run)) << run.status;
    const std::vector<std::filesystem::path> files = crashFiles(dir.path());
    ASSERT_EQ(1u, files.size());
    const std::vector<std::string> lines = crashLines(readFile(files[0]));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(0u, lines[0].rfind("Thread ", 0));
    EXPECT_NE(std::string::npos, lines[0].find("('EXCEPTION_ACCESS_VIOLATION') outside process()"));
    EXPECT_EQ(std::string::npos, lines[0].find(" " + std::to_string(run.threadID) + " ")); // not the main thread
    bool bodyFrames = false;
    for (const std::string& line : lines)
        bodyFrames = bodyFrames || line.find("In kyThread::onProgramExecution()") != std::string::npos;
    EXPECT_TRUE(bodyFrames) << readFile(files[0]);
}

TEST(kyProgramExecution, StackInfoOfTheCallingThread)
{
    kyStackInfo all;
    ASSERT_TRUE(kyGetStackInfo(&all));
    ASSERT_GE(all.getSize(), 2u);
    EXPECT_EQ(kyString("kyGetStackInfo(kyStackInfo*)"), all.getFirst()->m_function);
    for (kyList<kyStackItem>::Node* n = all.getFirstNode(); n; n = n->m_next) {
        // Directories stripped; a file comes with its line or not at all.
        EXPECT_EQ(nullptr, std::strchr(n->m_item->m_module.getString(), '/')) << n->m_item->m_module.getString();
        EXPECT_EQ(nullptr, std::strchr(n->m_item->m_file.getString(), '/')) << n->m_item->m_file.getString();
        EXPECT_EQ(n->m_item->m_file == kyString("unknown"), n->m_item->m_line == 0) << n->m_item->m_file.getString();
    }

    kyStackInfo one(0, 0, true);
    ASSERT_TRUE(kyGetStackInfo(&one));
    EXPECT_EQ(1u, one.getSize());

    kyStackInfo fromCaller(1, 100, false);
    ASSERT_TRUE(kyGetStackInfo(&fromCaller));
    EXPECT_EQ(all.getSize() - 1, fromCaller.getSize());
    EXPECT_NE(kyString("kyGetStackInfo(kyStackInfo*)"), fromCaller.getFirst()->m_function);
    EXPECT_NE(nullptr, std::strchr(fromCaller.getFirst()->m_module.getString(), '/'));
    if (fromCaller.getFirst()->m_line != 0) {
        EXPECT_NE(nullptr, std::strchr(fromCaller.getFirst()->m_file.getString(), '/'));
    }

    // The list is appended to, not cleared.
    ASSERT_TRUE(kyGetStackInfo(&one));
    EXPECT_EQ(2u, one.getSize());
}

TEST(kyProgramExecution, NullExecutionIsAccepted)
{
    kyExecuteProgram(nullptr);
    Body quiet(NO_FAULT);
    kyExecuteProgram(&quiet);
}

// --- source files and lines from debug information ---------------------------


const char* const PROGRAM_NAME = "kyFaultingProgram";

/// Runs argv[0] with the given arguments and environment in dir (stdout and
/// stderr into files there); the wait status.
int runCommand(const std::vector<std::string>& arguments, const std::string& dir,
               const std::vector<std::string>* environment = nullptr, std::string* output = nullptr,
               std::string* errors = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const std::string& e : *environment)
            envp.push_back(const_cast<char*>(e.c_str()));
    } else {
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    const std::string out = dir + "/command.out", err = dir + "/command.err";
    const pid_t child = fork();
    if (child == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, STDOUT_FILENO) < 0 || dup2(e, STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0)
            _exit(90);
        execve(argv[0], argv.data(), envp.data());
        _exit(91);
    }
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    if (output)
        *output = readFile(out);
    if (errors)
        *errors = readFile(err);
    return status;
}

bool objcopy(const std::vector<std::string>& arguments, const std::string& dir)
{
    std::vector<std::string> command{KY_OBJCOPY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string errors;
    const int status = runCommand(command, dir, nullptr, nullptr, &errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

void put32(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putUleb(std::vector<unsigned char>& bytes, unsigned long long value)
{
    do {
        unsigned char b = value & 0x7f;
        value >>= 7;
        bytes.push_back(value ? (b | 0x80) : b);
    } while (value);
}

// Damaged line tables that replace the program's own.

std::vector<unsigned char> lengthPastTheEnd()
{
    std::vector<unsigned char> bytes;
    put32(bytes, 0x7ffffff0u); // far more than the section holds
    bytes.insert(bytes.end(), {4, 0});
    bytes.resize(bytes.size() + 24, 0);
    return bytes;
}

std::vector<unsigned char> sixtyFourBitLengthPastTheEnd()
{
    std::vector<unsigned char> bytes;
    put32(bytes, 0xffffffffu);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(i == 7 ? 0x40 : 0);
    bytes.insert(bytes.end(), {5, 0});
    bytes.resize(bytes.size() + 24, 0);
    return bytes;
}

std::vector<unsigned char> truncatedHeader()
{
    return {0x10, 0x00, 0x00};
}

std::vector<unsigned char> randomBytes()
{
    std::mt19937 random(21);
    std::vector<unsigned char> bytes(4096);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

/// A well-formed version 5 header whose directory count claims 2^40 entries
/// while one follows: a reader that sized its table by the count would ask
/// for terabytes.
std::vector<unsigned char> hugeDirectoryCount()
{
    std::vector<unsigned char> header;
    header.insert(header.end(), {1, 1, 1, static_cast<unsigned char>(-5), 14, 13});
    header.insert(header.end(), {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}); // standard opcode lengths
    header.push_back(1);                                                // one directory entry format:
    putUleb(header, 1);                                                 // the path
    putUleb(header, 0x08);                                              // as an inline string
    putUleb(header, 1ull << 40);
    header.insert(header.end(), {'/', 0});
    header.push_back(0); // no file entry formats
    putUleb(header, 0);  // and no files
    std::vector<unsigned char> unit;
    unit.insert(unit.end(), {5, 0, 8, 0});
    put32(unit, static_cast<std::uint32_t>(header.size()));
    unit.insert(unit.end(), header.begin(), header.end());
    unit.insert(unit.end(), {0, 1, 1}); // end of sequence
    std::vector<unsigned char> bytes;
    put32(bytes, static_cast<std::uint32_t>(unit.size()));
    bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

/// How the copy of the program under test gets its debug information.
enum DebugSetup {
    AS_BUILT,           // in the program itself
    STRIPPED,           // none at all, not even a symbol table
    SEPARATE,           // a separate file with a debug link, in the symbols directory
    SEPARATE_HERE,      // the same file in the current directory of the run
    SEPARATE_BY_ID,     // only under .build-id/ in the symbols directory, no link
    SEPARATE_OTHER_ID,  // a separate file whose build id does not match
    LINK_ONLY,          // program without a build id: the link's checksum decides
    LINK_ONLY_CHANGED,  // the same with a debug file changed after linking
    LINE_TABLE_REMOVED, // the program's .debug_line removed
    NO_RANGE_INDEX,     // no .debug_aranges (clang writes none): the units' own ranges find the lines
    LINE_TABLE_DAMAGED  // the program's .debug_line replaced by damaged bytes
};

struct DebugCase
{
    const char* name;
    DebugSetup setup;
    /// Points TOLVANE_DEBUG_SYMBOLS at the symbols directory (after a
    /// directory that does not exist).
    bool onKeyPath;
    std::vector<unsigned char> (*damage)();
    /// Whether the program's frames carry its source file and lines.
    bool lines;
};

class kyProgramExecutionDebugInfo : public testing::TestWithParam<DebugCase>
{
};

/// The build id of an image, in lower-case hexadecimal.
std::string buildId(const std::string& image, const std::string& dir)
{
    const std::string note = dir + "/note.bin";
    if (!objcopy({"-O", "binary", "--only-section=.note.gnu.build-id", image, note}, dir))
        return "";
    const std::string bytes = readFile(note);
    if (bytes.size() < 16)
        return "";
    std::uint32_t nameSize = 0, idSize = 0;
    std::memcpy(&nameSize, bytes.data(), 4);
    std::memcpy(&idSize, bytes.data() + 4, 4);
    const std::size_t start = 12 + ((nameSize + 3) & ~3u);
    if (start + idSize > bytes.size())
        return "";
    static const char* const HEX = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = start; i < start + idSize; ++i) {
        hex += HEX[static_cast<unsigned char>(bytes[i]) >> 4];
        hex += HEX[static_cast<unsigned char>(bytes[i]) & 15];
    }
    return hex;
}

/// Copies the program into dir/bin and gives the copy its debug information
/// as the case says; false when a tool failed.
bool prepareProgram(const DebugCase& c, const std::string& dir)
{
    std::filesystem::create_directories(dir + "/bin");
    std::filesystem::create_directories(dir + "/symbols");
    const std::string program = dir + "/bin/" + PROGRAM_NAME;
    std::filesystem::copy_file(KY_FAULTING_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string debugFile = std::string(PROGRAM_NAME) + ".debug";
    switch (c.setup) {
    case AS_BUILT: return true;
    case STRIPPED: return objcopy({"--strip-all", program}, dir);
    case SEPARATE:
    case SEPARATE_HERE:
    case SEPARATE_OTHER_ID: {
        const std::string debug = (c.setup == SEPARATE_HERE ? dir : dir + "/symbols") + "/" + debugFile;
        if (!objcopy({"--only-keep-debug", program, debug}, dir) ||
            !objcopy({"--strip-debug", "--add-gnu-debuglink=" + debug, program}, dir))
            return false;
        if (c.setup != SEPARATE_OTHER_ID)
            return true;
        // The same debug information under the build id of another build.
        const std::string id = buildId(debug, dir);
        std::string note = readFile(dir + "/note.bin");
        if (id.empty() || note.empty())
            return false;
        note.back() = static_cast<char>(note.back() ^ 0x5a);
        writeBytes(dir + "/note.bin", std::vector<unsigned char>(note.begin(), note.end()));
        return objcopy({"--update-section", ".note.gnu.build-id=" + dir + "/note.bin", debug}, dir);
    }
    case LINK_ONLY:
    case LINK_ONLY_CHANGED: {
        const std::string debug = dir + "/symbols/" + debugFile;
        if (!objcopy({"--only-keep-debug", program, debug}, dir) ||
            !objcopy({"--strip-debug", "--remove-section", ".note.gnu.build-id", "--add-gnu-debuglink=" + debug,
                      program},
                     dir))
            return false;
        if (c.setup == LINK_ONLY)
            return true;
        writeBytes(dir + "/extra.bin", {1, 2, 3, 4});
        return objcopy({"--add-section", ".extra=" + dir + "/extra.bin", debug}, dir);
    }
    case SEPARATE_BY_ID: {
        const std::string id = buildId(program, dir);
        if (id.size() < 4)
            return false;
        const std::string idDir = dir + "/symbols/.build-id/" + id.substr(0, 2);
        std::filesystem::create_directories(idDir);
        return objcopy({"--only-keep-debug", program, idDir + "/" + id.substr(2) + ".debug"}, dir) &&
               objcopy({"--strip-debug", program}, dir);
    }
    case LINE_TABLE_REMOVED: return objcopy({"--remove-section", ".debug_line", program}, dir);
    case NO_RANGE_INDEX: return objcopy({"--remove-section", ".debug_aranges", program}, dir);
    case LINE_TABLE_DAMAGED:
        writeBytes(dir + "/damaged.bin", c.damage());
        return objcopy({"--update-section", ".debug_line=" + dir + "/damaged.bin", program}, dir);
    }
    return false;
}

/// This process's environment without the guard and key-store settings,
/// with the key stores in dir and, when given, TOLVANE_DEBUG_SYMBOLS.
std::vector<std::string> programEnvironment(const std::string& dir, const std::string* debugSymbols)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "TOLVANE_", 8) != 0 && std::strncmp(*e, DIR_VARIABLE, std::strlen(DIR_VARIABLE)) != 0)
            environment.push_back(*e);
    }
    environment.push_back("TOLVANE_USER_HIVE=" + dir + "/user.reg");
    environment.push_back("TOLVANE_MACHINE_HIVE=" + dir + "/machine.reg");
    environment.push_back("TOLVANE_CLASSES_HIVE=" + dir + "/classes.reg");
    if (debugSymbols)
        environment.push_back("TOLVANE_DEBUG_SYMBOLS=" + *debugSymbols);
    return environment;
}


TEST_P(kyProgramExecutionDebugInfo, FramesNameTheirSourceLinesWhereTheBinaryHasThem)
{
    const DebugCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(prepareProgram(c, dir.path()));
    const std::string program = dir.path() + "/bin/" + PROGRAM_NAME;
    const std::string keyPath = "/nonexistent-symbols;" + dir.path() + "/symbols";
    const std::vector<std::string> environment = programEnvironment(dir.path(), c.onKeyPath ? &keyPath : nullptr);
    const std::string here = std::string("file:") + PROGRAM_NAME + ".cpp line:";
    const std::string module = std::string(" module:") + PROGRAM_NAME;

    // A fault in a guarded body: the report is complete whatever the debug
    // information, and names the faulting line and the line of the call.
    std::string output, errors;
    const int status = runCommand({program, "fault"}, dir.path(), &environment, &output, &errors);
    ChildRun run;
    run.status = status;
    EXPECT_TRUE(endedByFault(run)) << status << "\n" << errors;
    int faultLine = 0, callLine = 0;
    std::istringstream(output) >> faultLine >> callLine;
    ASSERT_GT(faultLine, 0) << output << errors;
    const std::vector<std::filesystem::path> files = crashFiles(dir.path());
    ASSERT_EQ(1u, files.size()) << errors;
    const std::string report = readFile(files[0]);
    const std::vector<std::string> lines = crashLines(report);
    ASSERT_GE(lines.size(), 4u) << report;
    EXPECT_NE(std::string::npos, lines[0].find("('EXCEPTION_ACCESS_VIOLATION') outside process()")) << report;
    EXPECT_EQ(0u, lines[1].rfind("------ Crash Dump generated ", 0)) << report;
    bool guardFrame = false, callFrame = false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(0u, lines[i].rfind(std::to_string(i - 2) + ": In ", 0)) << lines[i];
        guardFrame = guardFrame || (lines[i].find("In kyExecuteProgram(kyProgramExecution*)") != std::string::npos &&
                                    lines[i].find("module:libkyBase64.so") != std::string::npos);
        callFrame = callFrame || lines[i].find(here + std::to_string(callLine) + module) != std::string::npos;
    }
    EXPECT_TRUE(guardFrame) << report;
    if (c.lines) {
        EXPECT_NE(std::string::npos, lines[2].find(here + std::to_string(faultLine) + module)) << report;
        EXPECT_TRUE(callFrame) << report;
    } else {
        EXPECT_NE(std::string::npos, lines[2].find("file:unknown line:0" + module)) << report;
        EXPECT_EQ(std::string::npos, report.find(std::string(PROGRAM_NAME) + ".cpp")) << report;
    }

    // The stack of an ordinary call, read in this process.
    const int stackStatus = runCommand({program, "stack"}, dir.path(), &environment, &output, &errors);
    EXPECT_TRUE(WIFEXITED(stackStatus) && WEXITSTATUS(stackStatus) == 0) << stackStatus << "\n" << errors;
    std::istringstream frames(output);
    std::string line;
    std::getline(frames, line);
    const std::string stackCall = line;
    std::vector<std::string> frameLines;
    while (std::getline(frames, line))
        frameLines.push_back(line);
    ASSERT_GE(frameLines.size(), 2u) << output;
    EXPECT_EQ(0u, frameLines[0].rfind("0|kyGetStackInfo(kyStackInfo*)|", 0)) << frameLines[0];
    const std::string caller = frameLines[1].substr(frameLines[1].find('|', 2) + 1);
    if (c.lines)
        EXPECT_EQ(std::string(PROGRAM_NAME) + ".cpp|" + stackCall + "|" + PROGRAM_NAME, caller) << output;
    else
        EXPECT_EQ(std::string("unknown|0|") + PROGRAM_NAME, caller) << output;
}

INSTANTIATE_TEST_SUITE_P(
    kyProgramExecution, kyProgramExecutionDebugInfo,
    testing::Values(DebugCase{"AsBuilt", AS_BUILT, false, nullptr, true},
                    DebugCase{"Stripped", STRIPPED, false, nullptr, false},
                    DebugCase{"DebugFileOnTheKeysPath", SEPARATE, true, nullptr, true},
                    DebugCase{"DebugFileOffThePath", SEPARATE, false, nullptr, false},
                    DebugCase{"DebugFileInTheCurrentDirectory", SEPARATE_HERE, false, nullptr, true},
                    DebugCase{"DebugFileByBuildIdOnTheKeysPath", SEPARATE_BY_ID, true, nullptr, true},
                    DebugCase{"DebugFileOfAnotherBuildIsNotUsed", SEPARATE_OTHER_ID, true, nullptr, false},
                    DebugCase{"DebugLinkChecksumWithoutBuildId", LINK_ONLY, true, nullptr, true},
                    DebugCase{"DebugLinkChecksumMismatch", LINK_ONLY_CHANGED, true, nullptr, false},
                    DebugCase{"LineTableRemoved", LINE_TABLE_REMOVED, false, nullptr, false},
                    DebugCase{"NoAddressRangeIndex", NO_RANGE_INDEX, false, nullptr, true},
                    DebugCase{"LineTableLengthPastTheEnd", LINE_TABLE_DAMAGED, false, lengthPastTheEnd, false},
                    DebugCase{"LineTable64BitLengthPastTheEnd", LINE_TABLE_DAMAGED, false,
                              sixtyFourBitLengthPastTheEnd, false},
                    DebugCase{"LineTableTruncatedHeader", LINE_TABLE_DAMAGED, false, truncatedHeader, false},
                    DebugCase{"LineTableRandomBytes", LINE_TABLE_DAMAGED, false, randomBytes, false},
                    DebugCase{"LineTableHugeDirectoryCount", LINE_TABLE_DAMAGED, false, hugeDirectoryCount, false}),
    [](const testing::TestParamInfo<DebugCase>& info) { return info.param.name; });
} // namespace
