#include "kyProgramExecution.h"

#include "kyError.h"
#include "kyKeyDatabase.h"
#include "kyTestSupport.h"
#include "kyThread.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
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
        EXPECT_EQ(nullptr, std::strchr(n->m_item->m_module.getString(), '/')) << n->m_item->m_module.getString();
        EXPECT_EQ(kyString("unknown"), n->m_item->m_file);
        EXPECT_EQ(0u, n->m_item->m_line);
    }

    kyStackInfo one(0, 0, true);
    ASSERT_TRUE(kyGetStackInfo(&one));
    EXPECT_EQ(1u, one.getSize());

    kyStackInfo fromCaller(1, 100, false);
    ASSERT_TRUE(kyGetStackInfo(&fromCaller));
    EXPECT_EQ(all.getSize() - 1, fromCaller.getSize());
    EXPECT_NE(kyString("kyGetStackInfo(kyStackInfo*)"), fromCaller.getFirst()->m_function);
    EXPECT_NE(nullptr, std::strchr(fromCaller.getFirst()->m_module.getString(), '/'));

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

} // namespace
