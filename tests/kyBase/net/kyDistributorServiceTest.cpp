// The node in a process of its own (a copy of the node program in a
// temporary directory, which becomes its service directory), driven by the
// fake server over a "udp:" channel and a "tcp:" connection on 127.0.0.1.

#include "kyFileTestSupport.h"
#include "kyHostInfo.h"
#include "kyKeyDatabase.h"
#include "kyPipePeerProcess.h"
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
class ServiceTestProcess : public PipePeerProcess
{
public:
    using PipePeerProcess::PipePeerProcess;
    ~ServiceTestProcess() { terminate(); }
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
