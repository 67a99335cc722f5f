#include "kyDistCurrentInstance.h"
#include "kyDistTestSupport.h"
#include "kyGUID.h"
#include "kyTestSupport.h"
#include "kyTime.h"
#include "implementation/kyDistProcessNumber.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

/// One probe's line: its distribution process and machine ids and its
/// system process id.
struct ProbeIdentity
{
    unsigned int processID = 0;
    unsigned int machineID = 0;
    unsigned int pid = 0;
};

ProbeIdentity parseProbeLine(const std::string& line)
{
    ProbeIdentity identity;
    std::istringstream in(line);
    in >> identity.processID >> identity.machineID >> identity.pid;
    EXPECT_FALSE(in.fail()) << line;
    return identity;
}

/// Probes started together that stay alive (each waits for the end of its
/// standard input, one pipe shared by all) until the group ends them; each
/// forks children that print their lines and wait too.
class HeldProbes
{
public:
    HeldProbes(int count, int children) : m_lines(static_cast<std::size_t>(count) * (1 + children))
    {
        const std::string childCount = std::to_string(children);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_input = in[1];
        m_output = out[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(KY_DIST_IDENTITY_PROBE), const_cast<char*>("identity"),
                        const_cast<char*>("--hold"),           const_cast<char*>("--children"),
                        const_cast<char*>(childCount.c_str()), nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0)
                m_pids.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
    }
    ~HeldProbes() { end(); }

    std::size_t started() const { return m_pids.size(); }

    /// One line from each probe and child, in arrival order (fewer after 60 s).
    std::vector<ProbeIdentity> identities()
    {
        std::vector<ProbeIdentity> lines;
        std::string pending;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (lines.size() < m_lines && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_output, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(m_output, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
                lines.push_back(parseProbeLine(pending.substr(0, at)));
                pending.erase(0, at + 1);
            }
        }
        return lines;
    }

    /// Ends the input, so every probe returns, and reaps them.
    void end()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
        for (pid_t pid : m_pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe " << pid;
        }
        m_pids.clear();
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
    }

private:
    std::size_t m_lines;
    std::vector<pid_t> m_pids;
    int m_input = -1;
    int m_output = -1;
};

unsigned long long distNowSeconds()
{
    return static_cast<unsigned long long>(kyTime::systemSeconds());
}

/// Whether a process id's time part names a second from first to last.
bool startedBetween(unsigned int processID, unsigned long long first, unsigned long long last)
{
    const unsigned long long part = processID >> kyDistProcessNumber::kPidBits;
    const unsigned long long offset = (part + 1024 - first % 1024) % 1024;
    return offset <= last - first;
}

TEST(kyDistCurrentInstance, SameOnEveryThread)
{
    const kyDistInstanceID* mine = &kyDistGetCurrentInstanceID();
    EXPECT_EQ(mine->getProcessID(), kyDistGetCurrentProcessID());
    EXPECT_EQ(mine->getMachineID(), kyDistGetCurrentMachineID());
    EXPECT_FALSE(mine->isNull());
    std::vector<const kyDistInstanceID*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &kyDistGetCurrentInstanceID(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const kyDistInstanceID* other : seen) {
        EXPECT_EQ(other, mine);
        EXPECT_EQ(*other, *mine);
    }
}

TEST(kyDistCurrentInstance, MadeFromThisProcessAndMachine)
{
    // The machine id folds the base library's per-machine number; the
    // process id keeps the system's process id in its low 22 bits.
    const unsigned long long number = kyGUID::getMachineNumber();
    EXPECT_EQ(kyDistGetCurrentMachineID(), static_cast<unsigned int>(number >> 32) ^ static_cast<unsigned int>(number));
    EXPECT_EQ(kyDistGetCurrentProcessID() & 0x3FFFFFu, static_cast<unsigned int>(::getpid()));
}

struct ProcessNumberCase : kyTestSupport::NamedRow
{
    unsigned long long seconds;
    unsigned int pid;
    unsigned int processID;
};

const ProcessNumberCase kProcessNumberCases[] = {
    {"Zero", 0, 1, 1},
    {"SecondsAbove", 5, 1234, (5u << 22) | 1234u},
    {"SecondsWrapAt1024", 1024 + 3, 7, (3u << 22) | 7u},
    {"LargestLinuxPid", 1023, 4194303, 0xFFFFFFFFu},
    {"PidAbove32767", 10, 32769, (10u << 22) | 32769u},
    {"RealTime", 1700000000ULL, 4000000, static_cast<unsigned int>((1700000000ULL % 1024) << 22) | 4000000u},
};

class kyDistCurrentInstanceNumber : public ::testing::TestWithParam<ProcessNumberCase>
{
};

TEST_P(kyDistCurrentInstanceNumber, PidBelowTimeAbove)
{
    const ProcessNumberCase& c = GetParam();
    EXPECT_EQ(kyDistProcessNumber::make(c.seconds, c.pid), c.processID);
}

INSTANTIATE_TEST_SUITE_P(kyDistCurrentInstance, kyDistCurrentInstanceNumber, ::testing::ValuesIn(kProcessNumberCases),
                         kyTestSupport::RowName());

TEST(kyDistCurrentInstance, LivePidsNeverCollide)
{
    // Processes started in neighbouring seconds whose pids differ by 2^15
    // (as pids above 32,767 do) keep different ids, as do any two live pids
    // started in the same second.
    EXPECT_NE(kyDistProcessNumber::make(10, 32769), kyDistProcessNumber::make(11, 1));
    EXPECT_NE(kyDistProcessNumber::make(3599, 40000), kyDistProcessNumber::make(3600, 40000 - 32768));
    std::set<unsigned int> seen;
    for (unsigned int pid = 1; pid < 4194304; pid += 997)
        EXPECT_TRUE(seen.insert(kyDistProcessNumber::make(1234, pid)).second) << pid;
}

TEST(kyDistCurrentInstance, ProcessesOfOneMachine)
{
    // Two probe processes, each forking 99 children at once: 200 processes
    // alive together, started within a moment, each computing its identity
    // itself. One machine id (ours); 200 different process ids, each with the
    // process's own pid below and its start second above.
    const unsigned long long first = distNowSeconds();
    HeldProbes probes(2, 99);
    ASSERT_EQ(probes.started(), 2u);
    const std::vector<ProbeIdentity> identities = probes.identities();
    const unsigned long long last = distNowSeconds();
    ASSERT_EQ(identities.size(), 200u);
    std::set<unsigned int> processIDs = {kyDistGetCurrentProcessID()};
    std::set<unsigned int> pids;
    for (const ProbeIdentity& probe : identities) {
        EXPECT_EQ(probe.machineID, kyDistGetCurrentMachineID());
        EXPECT_EQ(probe.processID & 0x3FFFFFu, probe.pid);
        EXPECT_TRUE(startedBetween(probe.processID, first, last)) << probe.processID;
        processIDs.insert(probe.processID);
        pids.insert(probe.pid);
    }
    EXPECT_EQ(pids.size(), 200u);
    EXPECT_EQ(processIDs.size(), 201u);
    probes.end();
}

/// The machine id of a probe run in a mount namespace of its own whose
/// /etc/machine-id shows content; empty when the namespace cannot be made.
std::string machineIDWithFile(const std::string& content, std::string& why)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kyDistMachineID-" + std::to_string(::getpid()) + "-" + content);
    {
        std::ofstream out(file);
        out << content << "\n";
    }
    const std::string command = "unshare --mount sh -c 'mount --bind " + file.string() +
                                " /etc/machine-id && exec " + KY_DIST_IDENTITY_PROBE + " identity' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        for (int c; (c = std::fgetc(pipe)) != EOF;)
            output.push_back(static_cast<char>(c));
        ::pclose(pipe);
    }
    std::filesystem::remove(file);
    std::istringstream in(output);
    unsigned int processID = 0, machineID = 0;
    if (!(in >> processID >> machineID)) {
        why = output;
        return "";
    }
    return std::to_string(machineID);
}

TEST(kyDistCurrentInstance, OwnMachineIdFileIsAnotherMachine)
{
    // Processes that see other machine identifiers (each its own
    // /etc/machine-id, bound in a mount namespace) have other machine ids;
    // one that sees this machine's has ours.
    std::ifstream in("/etc/machine-id");
    std::string own;
    if (!(in >> own) || own.size() != 32)
        GTEST_SKIP() << "no /etc/machine-id on this machine";
    std::string why;
    const std::string same = machineIDWithFile(own, why);
    if (same.empty())
        GTEST_SKIP() << "no mount namespace: " << why;
    EXPECT_EQ(same, std::to_string(kyDistGetCurrentMachineID()));

    std::mt19937_64 random(std::random_device{}());
    std::set<std::string> machines = {same};
    for (int i = 0; i < 2; ++i) {
        char text[33];
        std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        const std::string machine = machineIDWithFile(text, why);
        ASSERT_FALSE(machine.empty()) << why;
        EXPECT_TRUE(machines.insert(machine).second) << text;
    }
}

} // namespace
