/*
 * Exercises kyService from inside the test process and from outside it. The kyService tests derive
 * a counting subclass, call it directly and inspect status, captured log lines and the unit file
 * it writes. The kyServiceProgram tests spawn a separate executable, steer it with signals and
 * judge it by its printed text and exit status. A Sandbox supplies a temporary unit directory and
 * a logging control script; the path pair reaches the service through setters in process, or
 * through KY_TEST_ variables in a spawned program, and the logged calls are compared afterwards.
 */
#include "kyService.h"

#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program that uses it. Program copies from it to
// build the child's environment.
extern char** environ;

namespace {

/// A temporary directory with a stand-in for the manager's control program
/// that writes each call's arguments into calls.log: tests never drive the
/// real service manager.
class Sandbox
{
public:
    Sandbox()
    {
        const char* base = std::getenv("TMPDIR");
        // An unset TMPDIR and an empty one both fall back to /tmp. mkdtemp() replaces the six X
        // characters in place, which is why the pattern is copied into a writable buffer with its
        // own terminating zero.
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/kyServiceTest.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (::mkdtemp(buffer.data()))
            m_dir = buffer.data();
        // Only the path is set here and no directory is made. A registration therefore starts
        // without a unit directory, and isRegistered() is asked about a path that does not exist
        // yet.
        m_units = m_dir + "/units";
        m_control = m_dir + "/control.sh";
        std::ofstream script(m_control);
        // "$*" joins the arguments with spaces, so one call becomes one line in calls.log, and
        // appending keeps the order of calls across several processes. The exit status 0 makes
        // each call look successful to the service.
        script << "#!/bin/sh\necho \"$*\" >> '" << m_dir << "/calls.log'\nexit 0\n";
        // Closing flushes the script and releases the write handle before anything runs it; Linux
        // refuses to execute a file that is still open for writing.
        script.close();
        ::chmod(m_control.c_str(), 0755);
    }
    ~Sandbox()
    {
        // An empty m_dir means that mkdtemp() failed, and the check below then skips the command
        // altogether.
        const std::string command = "rm -rf '" + m_dir + "'";
        if (!m_dir.empty() && std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << m_dir;
    }

    const std::string& dir() const { return m_dir; }
    const std::string& units() const { return m_units; }
    const std::string& control() const { return m_control; }
    std::string unitFile() const { return m_units + "/kyServiceTest.service"; }
    // Reads the log afresh on each call. If the control script has not run, the file does not
    // exist and the result is empty, which is what the tests for "nothing was asked of the
    // manager" rely on.
    std::vector<std::string> calls() const { return lines(m_dir + "/calls.log"); }

    static std::vector<std::string> lines(const std::string& path)
    {
        std::vector<std::string> result;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            result.push_back(line);
        return result;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_dir;
    std::string m_units;
    std::string m_control;
};

/// The control program's arguments as the service passes them.
std::string call(const std::string& rest)
{
    // Without root the service addresses the per-user manager, so the expected text changes with
    // the user running the tests: "--user daemon-reload" for an ordinary user, "daemon-reload" for
    // root.
    return (::geteuid() == 0 ? "" : "--user ") + rest;
}

/// The test program, started with its output on a pipe.
class Program
{
public:
    Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
    {
        // If the pipe or the spawn fails, m_pid stays or becomes -1 and started() returns false;
        // the constructor itself reports nothing.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // Whatever the test runner inherited from a service manager stays out.
            if (entry.rfind("INVOCATION_ID=", 0) == 0 || entry.rfind("SYSTEMD_EXEC_PID=", 0) == 0 ||
                entry.rfind("KY_TEST_", 0) == 0)
                continue;
            env.push_back(entry);
        }
        // The test's own settings go in after the filter above, otherwise their KY_TEST_ and
        // INVOCATION_ID entries would be dropped as well.
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<std::string> args{KY_SERVICE_TEST_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // The pointer arrays refer to the characters held by args and env, so neither vector may
        // change once its pointers are taken. posix_spawn() finds the end of each array by the
        // closing null pointer.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output and standard error share one pipe, so tests can search log messages and
        // printed text in a single string.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        // The child drops the original pipe descriptors once they are duplicated, and the parent
        // closes its write end below. The reader sees the end of the output only when no write end
        // is left open.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        // posix_spawn() does not search PATH, so KY_SERVICE_TEST_PROGRAM has to be a usable path.
        // It returns an error number instead of setting errno, and the pid is reset because its
        // value is unspecified after a failure.
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~Program()
    {
        // A failed ASSERT leaves the test with the child still running. It is killed and then
        // reaped through finish(), which sets m_pid to -1, so a program that has already been
        // finished is skipped here.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            finish();
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    /// Reads output until a line contains text; false after 20 s or at the
    /// end of the output.
    bool waitFor(const std::string& text)
    {
        // The deadline is fixed once for the whole wait and readSome() gets only the time left, so
        // a program that keeps printing other text cannot extend it.
        const kyTestSupport::Clock::time_point end = kyTestSupport::Clock::now() + std::chrono::seconds(20);
        for (;;) {
            // The search covers all output since the start, not just new text. Text that was
            // already printed matches at once, so waiting for a repeated event needs something
            // unique in it, such as a counter.
            if (m_output.find(text) != std::string::npos)
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - kyTestSupport::Clock::now()).count();
            if (left <= 0 || !readSome(static_cast<int>(left)))
                return m_output.find(text) != std::string::npos;
        }
    }
    /// Reads to the end and returns the exit status (-1 when it did not
    /// exit). A program still writing nothing and not ending after 20 s is
    /// killed, so that a lost stop fails the test instead of hanging it.
    int finish()
    {
        // The 20 s apply to each read, so output arriving in between starts the time again.
        // Reading to the end before waiting also keeps the child from blocking on a full pipe.
        while (readSome(20000)) {
        }
        // When the loop stopped without m_ended, the program went silent with its output still
        // open. Killing it lets waitpid() below return.
        if (!m_ended)
            ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        // A program ended by a signal, including the SIGKILL above, gives -1 and so cannot be
        // mistaken for a normal exit with status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return m_output; }

private:
    /// False at the end of the output (m_ended) or after timeoutMs without any.
    bool readSome(int timeoutMs)
    {
        // poll() also wakes when the last writer closes the pipe. read() then returns 0, which
        // sets m_ended and so tells the end of the output apart from a timeout.
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            m_ended = true;
            return false;
        }
        // A read may stop in the middle of a line, so the pieces are joined here before waitFor()
        // searches them.
        m_output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
    std::string m_output;
};

/// The hexadecimal signal mask after the first "<prefix>\t" in output.
unsigned long long blockedMask(const std::string& output, const std::string& prefix)
{
    // The number starts after the prefix and the tab, and strtoull() stops at the first character
    // that is not a hex digit: "process SigBlk:\t0000000000004a00\n" gives 0x4a00. If the prefix
    // is absent, all bits are set.
    const std::size_t at = output.find(prefix + "\t");
    if (at == std::string::npos)
        return ~0ull;
    return std::strtoull(output.c_str() + at + prefix.size() + 1, nullptr, 16);
}

// Entries for a spawned program's environment that point it at the sandbox, matching what
// setUnitDirectory() and setControlProgram() do for a service in this process.
std::vector<std::string> settings(const Sandbox& box)
{
    return {"KY_TEST_UNIT_DIR=" + box.units(), "KY_TEST_CONTROL_PROGRAM=" + box.control()};
}

/// A service whose body counts its runs.
class CountingService : public kyService
{
public:
    explicit CountingService(const kyString& name = "kyServiceInProcess", const kyString& comment = "")
        : kyService(name, comment)
    {
    }
    // Counts the run and records the state before calling failure, so the fields are valid even
    // when the body throws. An empty failure means a normal return.
    void process(const kyArgumentParser&, bool asService) override
    {
        ++runs;
        lastAsService = asService;
        statusInside = getStatus();
        if (failure)
            failure();
    }

    int runs = 0;
    // This and statusInside start with the opposite of what a foreground run should leave, so a
    // check on them passes only if process() has really stored its values.
    bool lastAsService = true;
    kyServiceStatus statusInside = KY_SERVICE_STOPPED;
    std::function<void()> failure;
};

} // namespace

TEST(kyService, OnlyOneInstanceAtATime)
{
    {
        // The inner scope destroys this instance before the last check. fatalText() yields the
        // message of the fatal error, or "<no error>" when the callable completes.
        CountingService first;
        EXPECT_EQ("Only one kyService instance is allowed in a process",
                  kyTestSupport::fatalText([] { CountingService second("second"); }));
    }
    // Once the first is gone, a new one may be made.
    EXPECT_EQ("<no error>", kyTestSupport::fatalText([] { CountingService again("again"); }));
}

TEST(kyService, ForegroundRunCallsProcessOnceAndLogs)
{
    Sandbox box;
    CountingService service("kyServiceInProcess", "comment");
    // Points the registration lookup into the sandbox, so a unit installed on the host cannot
    // influence the result.
    service.setUnitDirectory(box.units().c_str());
    EXPECT_FALSE(service.isRegistered());
    kyMessageCapture capture;
    char program[] = "prog";
    char value[] = "value";
    char* argv[] = {program, value};
    EXPECT_TRUE(service.exec(2, argv));
    EXPECT_EQ(1, service.runs);
    EXPECT_FALSE(service.lastAsService);
    EXPECT_EQ(KY_SERVICE_RUNNING, service.statusInside);
    EXPECT_EQ(KY_SERVICE_STOPPED, service.getStatus());
    // The program name counts as argument 0, which puts "value" at index 1.
    EXPECT_EQ(kyString("value"), service.getArguments().getArgument(1, 0));
    const std::vector<std::string> stopped = capture.linesWith("Service 'kyServiceInProcess' stopped...");
    ASSERT_EQ(1u, stopped.size());
    EXPECT_EQ(KY_MESSAGE_NOTICE, capture.lines().back().level);
    // Nothing was asked of the service manager.
    EXPECT_TRUE(box.calls().empty());
}

TEST(kyService, ErrorLeavingProcessIsLoggedAndTravelsOn)
{
    CountingService service;
    Sandbox box;
    service.setUnitDirectory(box.units().c_str());
    service.failure = [] { kyExceptionThrows::kyThrowFatal("broken body"); };
    kyMessageCapture capture;
    // The lambda runs exec() inside fatalText(), so receiving the text proves that the error was
    // passed on to the caller and not swallowed after logging.
    EXPECT_EQ("broken body", kyTestSupport::fatalText([&] { service.exec(kyArgumentParser("")); }));
    EXPECT_EQ(KY_SERVICE_STOPPED, service.getStatus());
    // The expected text holds the ID of the test's own thread, because exec() runs the body on the
    // thread that calls it.
    const std::string expected = "Service Thread " + std::to_string(kyThread::getThreadID()) +
                                 " threw exception ('broken body') outside process()";
    ASSERT_EQ(1u, capture.linesWith(expected).size());
    EXPECT_EQ(KY_MESSAGE_FATAL, capture.lines().back().level);

    // Runs the same instance again: a failed run must leave it usable, and an exception from the
    // standard library must keep its type on the way out.
    service.failure = [] { throw std::bad_alloc(); };
    EXPECT_THROW(service.exec(kyArgumentParser("")), std::bad_alloc);
    EXPECT_EQ(1u, capture.linesWith("threw exception ('Out Of Memory [bad_alloc]') outside process()").size());
}

TEST(kyService, StatusAndPath)
{
    CountingService service;
    EXPECT_FALSE(service.isRunning());
    service.setStatus(KY_SERVICE_PAUSED);
    // Paused counts as running too, so isRunning() alone does not tell the two states apart;
    // isPaused() does.
    EXPECT_TRUE(service.isRunning());
    EXPECT_TRUE(service.isPaused());
    service.setStatus(KY_SERVICE_RUNNING);
    EXPECT_TRUE(service.isRunning());
    EXPECT_FALSE(service.isPaused());

    char exe[4096];
    // readlink() adds no terminating zero. One byte is held back for it, and the check on n
    // protects the index used to write it.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    EXPECT_EQ(kyString(dir.c_str()), service.getPath());
}

TEST(kyService, RegisterWritesAnEscapedUnitAndAsksTheManager)
{
    Sandbox box;
    // A name and description that try to leave the directory and add directives.
    CountingService service("../evil\nExecStartPre=/bin/false", "line one\n[Service]\nUser=root %h $HOME \\");
    service.setUnitDirectory(box.units().c_str());
    service.setControlProgram(box.control().c_str());
    kyMessageCapture capture;
    EXPECT_TRUE(service.registerService(false));
    ASSERT_EQ(1u, capture.linesWith("Register Service '../evil").size());
    EXPECT_NE(std::string::npos, capture.text().find("(autostart:no)"));

    // Expected escaping of the name: the leading dot becomes \x2e while the second dot stays, "/"
    // becomes \x2f, the newline \x0a and "=" \x3d. With no slash left, the result is a single file
    // name inside the unit directory.
    const std::string file = box.units() + "/\\x2e.\\x2fevil\\x0aExecStartPre\\x3d\\x2fbin\\x2ffalse.service";
    EXPECT_EQ(kyString(file.c_str()), service.getUnitPath());
    EXPECT_TRUE(service.isRegistered());
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    const bool system = ::geteuid() == 0;
    // In the description each newline becomes a space, so "[Service]" and "User=root" stay text
    // within one line. "%" is doubled because systemd expands specifiers, and the final backslash
    // is doubled because a single one would join the next line. DynamicUser appears only for root,
    // where no service user was set.
    const std::string expected = std::string("[Unit]\n") +
                                 "Description=line one [Service] User=root %%h $HOME \\\\\n"
                                 "\n[Service]\n"
                                 "Type=simple\n"
                                 "ExecStart=\"" +
                                 exe + "\"\n" + (system ? "DynamicUser=yes\n" : "") + "\n[Install]\n" +
                                 (system ? "WantedBy=multi-user.target\n" : "WantedBy=default.target\n");
    // Comparing the whole file, not fragments, also catches a directive that should not be there.
    EXPECT_EQ(expected, Sandbox::read(file));
    // Without autostart the unit is not enabled.
    EXPECT_EQ(std::vector<std::string>{call("daemon-reload")}, box.calls());

    // Where systemd-analyze is installed, systemd's own parser checks the unit as well; elsewhere
    // this step is skipped. The single quotes keep the shell from interpreting the backslashes in
    // the file name.
    if (::access("/usr/bin/systemd-analyze", X_OK) == 0 || ::access("/bin/systemd-analyze", X_OK) == 0) {
        const std::string verify = std::string("systemd-analyze ") + (system ? "" : "--user ") + "verify '" + file +
                                   "' > '" + box.dir() + "/verify.log' 2>&1";
        EXPECT_EQ(0, std::system(verify.c_str())) << Sandbox::read(box.dir() + "/verify.log");
    }
}

TEST(kyService, ServiceUserAndFailures)
{
    Sandbox box;
    CountingService service("kyServiceUser", "");
    service.setUnitDirectory(box.units().c_str());
    service.setControlProgram(box.control().c_str());
    service.setServiceUser("daemon");
    ASSERT_TRUE(service.registerService(true));
    const std::string unit = Sandbox::read(box.units() + "/kyServiceUser.service");
    // An empty description falls back to the name.
    EXPECT_NE(std::string::npos, unit.find("Description=kyServiceUser\n"));
    // The User line is checked for root only. The newline in front of it stops a match inside a
    // longer key such as DynamicUser.
    if (::geteuid() == 0) {
        EXPECT_NE(std::string::npos, unit.find("\nUser=daemon\n"));
    }
    // The manager has to reload before it can enable a new unit, so the order matters.
    // registerService(true) enables the unit but does not start it.
    EXPECT_EQ((std::vector<std::string>{call("daemon-reload"), call("enable kyServiceUser.service")}), box.calls());

    // A control program that cannot be started: registration fails with the reason.
    service.setControlProgram((box.dir() + "/missing").c_str());
    // The capture begins after the successful registration, so it holds only messages from the
    // failing calls.
    kyMessageCapture capture;
    EXPECT_FALSE(service.registerService(true));
    EXPECT_EQ(1u, capture.linesWith("Failed to Register Service 'kyServiceUser' : ").size());
    EXPECT_FALSE(service.stopService());

    // Removing a service that is not registered fails.
    service.setControlProgram(box.control().c_str());
    // The working control program is back and the directory named here is never created, so the
    // missing unit is the cause of this failure, not the program.
    service.setUnitDirectory((box.dir() + "/empty").c_str());
    EXPECT_FALSE(service.unregisterService());
    EXPECT_EQ(1u, capture.linesWith("Failed to Unregister Service 'kyServiceUser' : ").size());
}

TEST(kyServiceProgram, ForegroundWithoutOptions)
{
    Sandbox box;
    Program program({"plain"}, settings(box));
    ASSERT_TRUE(program.started());
    EXPECT_EQ(0, program.finish());
    const std::string& out = program.output();
    // The count of 2 covers the program path and "plain".
    EXPECT_NE(std::string::npos, out.find("process asService=0 arguments=2\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Service 'kyServiceTest' stopped...")) << out;
    EXPECT_NE(std::string::npos, out.find("exit SigBlk:")) << out;
    EXPECT_TRUE(box.calls().empty());
}

TEST(kyServiceProgram, SecondInstanceIsFatal)
{
    Sandbox box;
    std::vector<std::string> env = settings(box);
    env.push_back("KY_TEST_SECOND_INSTANCE=1");
    Program program({}, env);
    ASSERT_TRUE(program.started());
    // The program must catch the refusal, print it and exit with 3 by itself; had a signal ended
    // it, finish() would return -1.
    EXPECT_EQ(3, program.finish());
    EXPECT_NE(std::string::npos,
              program.output().find("second instance: Only one kyService instance is allowed in a process"))
        << program.output();
}

TEST(kyServiceProgram, RegisterRunAsServiceAndUnregister)
{
    // The blocks below share this sandbox and depend on their order: the first registers the unit,
    // the next two run with it in place, and the last removes it.
    Sandbox box;
    {
        // Any letter case; the body does not run.
        Program reg({"-ReG"}, settings(box));
        ASSERT_TRUE(reg.started());
        EXPECT_EQ(0, reg.finish());
        EXPECT_EQ(std::string::npos, reg.output().find("process asService")) << reg.output();
        EXPECT_NE(std::string::npos, reg.output().find("Register Service 'kyServiceTest' (autostart:yes)"));
    }
    // Unlike registerService(true) alone, the option also starts the service, which adds the third
    // call.
    EXPECT_EQ((std::vector<std::string>{call("daemon-reload"), call("enable kyServiceTest.service"),
                                        call("start kyServiceTest.service")}),
              box.calls());
    const std::string unit = Sandbox::read(box.unitFile());
    EXPECT_NE(std::string::npos, unit.find(std::string("ExecStart=\"") + KY_SERVICE_TEST_PROGRAM + "\"\n")) << unit;

    {
        // Registered, but started from a console: the foreground run.
        Program console({}, settings(box));
        EXPECT_EQ(0, console.finish());
        EXPECT_NE(std::string::npos, console.output().find("process asService=0")) << console.output();
    }

    {
        // Started the way the manager starts it: a service until SIGTERM.
        std::vector<std::string> env = settings(box);
        // systemd sets INVOCATION_ID for the units it starts. It is the only difference from the
        // console run above, so it decides between foreground and service.
        env.push_back("INVOCATION_ID=0123456789abcdef0123456789abcdef");
        Program service({}, env);
        ASSERT_TRUE(service.started());
        // SIGUSR1 ends a process by default, so no control is sent until the output shows that the
        // service is running.
        ASSERT_TRUE(service.waitFor("process asService=1")) << service.output();
        EXPECT_NE(std::string::npos, service.output().find("Service 'kyServiceTest' started...")) << service.output();
        ::kill(service.pid(), SIGUSR1);
        ASSERT_TRUE(service.waitFor("onPause 1 paused=1")) << service.output();
        ::kill(service.pid(), SIGUSR2);
        ASSERT_TRUE(service.waitFor("onContinue 1 running=1 paused=0")) << service.output();
        ::kill(service.pid(), SIGTERM);
        EXPECT_EQ(0, service.finish());
        const std::string& out = service.output();
        EXPECT_NE(std::string::npos, out.find("Pausing service... kyServiceTest")) << out;
        EXPECT_NE(std::string::npos, out.find("Continue service... kyServiceTest")) << out;
        EXPECT_NE(std::string::npos, out.find("Stopping service... kyServiceTest")) << out;
        EXPECT_NE(std::string::npos, out.find("onStop status=0")) << out;
        EXPECT_NE(std::string::npos, out.find("process returns")) << out;
        EXPECT_NE(std::string::npos, out.find("Service 'kyServiceTest' stopped...")) << out;
        EXPECT_LT(out.find("process returns"), out.find("Service 'kyServiceTest' stopped..."));
        // The controls are taken by a thread of their own: while the
        // service runs its thread also blocks SIGUSR1, SIGUSR2 and SIGTERM
        // (mask bits 0x4a00), a program it starts does not inherit that,
        // and the thread has its own mask back once the service has stopped.
        const unsigned long long before = blockedMask(out, "exit SigBlk:");
        // Signal n is bit n-1 of the mask. With SIGUSR1 as 10, SIGUSR2 as 12 and SIGTERM as 15,
        // that is 0x200 + 0x800 + 0x4000 = 0x4a00. The OR keeps whatever was blocked before the
        // run.
        EXPECT_EQ(before | 0x4a00u, blockedMask(out, "process SigBlk:")) << out;
        // The leading newline picks the line that begins with SigBlk, which comes from the started
        // program; the other two have a word in front.
        EXPECT_EQ(before, blockedMask(out, "\nSigBlk:")) << out;
    }

    {
        Program unreg({"-unreg"}, settings(box));
        EXPECT_EQ(0, unreg.finish());
        EXPECT_NE(std::string::npos, unreg.output().find("Unregister Service 'kyServiceTest'")) << unreg.output();
    }
    EXPECT_NE(0, ::access(box.unitFile().c_str(), F_OK));
    std::vector<std::string> calls = box.calls();
    // Guards the erase below, which drops the three calls logged by the registration so that only
    // later ones are compared.
    ASSERT_GE(calls.size(), 3u);
    calls.erase(calls.begin(), calls.begin() + 3);
    EXPECT_EQ((std::vector<std::string>{call("stop kyServiceTest.service"), call("stop kyServiceTest.service"),
                                        call("disable kyServiceTest.service"), call("daemon-reload")}),
              calls);
}

TEST(kyServiceProgram, ControlsArrivingBackToBackAreEachAnswered)
{
    Sandbox box;
    // Registers the unit under the name the program uses, without enabling it. This instance lives
    // in the test process, so it does not clash with the one in the spawned program.
    CountingService registration("kyServiceTest", "");
    registration.setUnitDirectory(box.units().c_str());
    registration.setControlProgram(box.control().c_str());
    ASSERT_TRUE(registration.registerService(false));

    std::vector<std::string> env = settings(box);
    env.push_back("INVOCATION_ID=0123456789abcdef0123456789abcdef");
    Program service({}, env);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitFor("process asService=1")) << service.output();
    // Each control is sent the moment the answer to the one before shows,
    // while the service still dispatches that one; none may be lost.
    constexpr int kRounds = 25;
    for (int i = 1; i <= kRounds; ++i) {
        // The round number makes each answer unique in the accumulated output, and the space after
        // it keeps "onPause 1 " from matching "onPause 12 ". Pending standard signals of one kind
        // merge, but here each is answered before the same one is sent again, so a missing answer
        // means a lost control.
        const std::string n = std::to_string(i);
        ::kill(service.pid(), SIGUSR1);
        ASSERT_TRUE(service.waitFor("onPause " + n + " paused=1\n")) << service.output();
        ::kill(service.pid(), SIGUSR2);
        ASSERT_TRUE(service.waitFor("onContinue " + n + " running=1 paused=0\n")) << service.output();
    }
    ::kill(service.pid(), SIGTERM);
    // Exit status 0 shows that the service also took the SIGTERM sent right after the last answer;
    // otherwise finish() would kill it after 20 s of silence and return -1.
    EXPECT_EQ(0, service.finish()) << service.output();
    EXPECT_NE(std::string::npos, service.output().find("process returns")) << service.output();
}
