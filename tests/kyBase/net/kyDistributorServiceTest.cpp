// The node in a process of its own (a copy of the node program in a
// temporary directory, which becomes its service directory), driven by the
// fake server over a "udp:" channel and a "tcp:" connection on 127.0.0.1.

#include "kyFileTestSupport.h"
#include "kyHostInfo.h"
#include "kyKeyDatabase.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

/// A free port on 127.0.0.1 of the socket type (the kernel's choice).
int serviceTestFreePort(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

/// A child process, its standard output read by line; stopped (SIGTERM,
/// then SIGKILL) and reaped when the object goes.
class ServiceTestProcess
{
public:
    explicit ServiceTestProcess(const std::vector<std::string>& arguments, bool searchPath)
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
    ~ServiceTestProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                ::poll(nullptr, 0, 10);
            if (::waitpid(m_pid, &status, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    ServiceTestProcess(const ServiceTestProcess&) = delete;
    ServiceTestProcess& operator=(const ServiceTestProcess&) = delete;

    bool started() const { return m_pid > 0; }

    /// The next line, or false after seconds or at the end of the output.
    bool readLine(std::string& line, int seconds)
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
            const ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            m_pending.append(buffer, static_cast<size_t>(got));
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
};

/// Sets environment variables for a test and puts the old values back.
class ServiceTestEnvironment
{
public:
    void set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? old : "", old != nullptr});
        ::setenv(name, value.c_str(), 1);
    }
    ~ServiceTestEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved
    {
        std::string name;
        std::string value;
        bool had;
    };
    std::vector<Saved> m_saved;
};

TEST(kyDistributorService, DrivenByTheFakeServer)
{
    kyTempDirectory directory;
    const std::string service = directory / "node";
    std::filesystem::create_directories(service);
    const std::string program = service + "/kyDistributorNode";
    std::filesystem::copy_file(KY_DISTRIBUTOR_NODE_PROGRAM, program);

    const int udpPort = serviceTestFreePort(SOCK_DGRAM);
    const int tcpPort = serviceTestFreePort(SOCK_STREAM);
    ASSERT_GT(udpPort, 0);
    ASSERT_GT(tcpPort, 0);

    // The keys that admit the fake server, in hives of the test's own that
    // the node reads too; the work module on the node's search path.
    ServiceTestEnvironment environment;
    environment.set("TOLVANE_USER_HIVE", directory / "user.reg");
    environment.set("TOLVANE_MACHINE_HIVE", directory / "machine.reg");
    environment.set("TOLVANE_CLASSES_HIVE", directory / "classes.reg");
    environment.set("TOLVANE_PATH", KY_TEST_MODULE_DIR);
    kyKeyDatabase::setUserKey("distributor/connection/fake", "yes", kyString(), 0);
    kyKeyDatabase::setUserKey("connection/fake", "yes", kyString(), 0);
    const std::string url = "tcp:127.0.0.1:" + std::to_string(tcpPort) + "?blocking=no";
    kyKeyDatabase::setUserKey("connection/authorized/url[4]", url.c_str(), kyString(), 0);

    ServiceTestProcess node(
        {program, "-communication_url", "udp::" + std::to_string(udpPort) + "?nic=127.0.0.1&blocking=no", "-workers",
         "2"},
        false);
    ASSERT_TRUE(node.started());
    ServiceTestProcess server({"python3", KY_DISTRIBUTOR_FAKE_SERVER, "serve", std::to_string(udpPort), service,
                               kyTestSupport::text(getHostInfo().name), std::to_string(tcpPort)},
                              true);
    ASSERT_TRUE(server.started());

    std::vector<std::string> passed;
    std::string line;
    bool done = false;
    while (server.readLine(line, 90)) {
        if (line == "done") {
            done = true;
            break;
        }
        if (line.rfind("ok ", 0) == 0)
            passed.push_back(line.substr(3));
        else
            ADD_FAILURE() << line;
    }
    EXPECT_TRUE(done);
    const std::vector<std::string> expected = {
        "connected", "alive", "capabilities", "time_echo", "bad_frames", "work", "work_missing",
        "file_info_requests", "file_stored", "file_info_match", "file_refused", "remote_read_request", "remote_copy",
        "reconnected", "answers_after_reconnect"};
    EXPECT_EQ(passed, expected);
}

} // namespace
