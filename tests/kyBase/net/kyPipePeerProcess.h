#ifndef KYPIPEPEERPROCESS_H
#define KYPIPEPEERPROCESS_H

// The peer processes of the pipe tests (the program the build makes, or a
// Python end) and the names the tests wait under.

#include "kyString.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/// A name no other test (or earlier run) waits under.
inline std::string pipeTestName(const char* stem)
{
    static std::atomic<int> counter{0};
    return std::string("kyPipeTest-") + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

inline kyString pipeText(const std::string& s)
{
    return kyString(s.c_str());
}

/// A peer process started with posix_spawn, its standard output read line
/// by line. Killed (SIGKILL) and reaped when the object goes.
class PipePeerProcess
{
public:
    explicit PipePeerProcess(const std::vector<std::string>& arguments, bool searchPath = false)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int failed = searchPath ? posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ)
                                      : posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
        if (failed)
            m_pid = -1;
    }
    ~PipePeerProcess()
    {
        kill();
        if (m_out >= 0)
            ::close(m_out);
    }
    PipePeerProcess(const PipePeerProcess&) = delete;
    PipePeerProcess& operator=(const PipePeerProcess&) = delete;

    bool started() const { return m_pid > 0; }

    /// The next line of output (without its end), or false after seconds or
    /// at the end of the output.
    bool readLine(std::string& line, int seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const size_t at = m_pending.find('\n');
            if (at != std::string::npos) {
                line = m_pending.substr(0, at);
                m_pending.erase(0, at + 1);
                return true;
            }
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[512];
            const ssize_t got = ::read(m_out, buffer, sizeof(buffer));
            if (got <= 0)
                return false;
            m_pending.append(buffer, static_cast<size_t>(got));
        }
    }
    /// The next line of output, empty after 20 s or at the end of the output.
    std::string nextLine()
    {
        std::string line;
        return readLine(line) ? line : std::string();
    }
    /// The first word of the next line, the rest in rest.
    std::string readWord(std::string* rest = nullptr)
    {
        std::string line;
        if (!readLine(line))
            return "<no line>";
        const size_t space = line.find(' ');
        if (rest)
            *rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        return line.substr(0, space);
    }
    /// Asks the process to end (SIGTERM), waits up to 2 s for it, then kills it.
    void terminate()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            ::poll(nullptr, 0, 10);
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    /// Waits for a normal end; the exit code, or -1.
    int wait()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
};

// The build's pipe peer program, where the target names it (the pipe tests
// and benchmarks; other users take only the process class).
#ifdef KY_PIPE_PEER_PROGRAM
inline std::unique_ptr<PipePeerProcess> pipePeer(const std::string& role, const std::string& name,
                                          const std::string& extra = std::string(),
                                          const std::string& options = std::string())
{
    std::vector<std::string> arguments = {KY_PIPE_PEER_PROGRAM, role, name};
    if (!extra.empty())
        arguments.push_back(extra);
    arguments.push_back(options);
    return std::unique_ptr<PipePeerProcess>(new PipePeerProcess(arguments));
}
#endif

#endif
