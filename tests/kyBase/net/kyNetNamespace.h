#ifndef KYNETNAMESPACE_H
#define KYNETNAMESPACE_H

// Two network namespaces joined by a veth pair, for tests that broadcast,
// multicast, list interfaces or resolve names without touching the host's
// network. Side A holds 10.213.7.1/24 on its end, side B 10.213.7.2/24;
// both ends are up, with loopback up and the multicast range routed over
// the pair. The namespaces have names unique to the process and are removed
// when the object goes (also when a test fails); namespaces that an earlier,
// killed run of these tests left behind are removed first.
//
// Code runs inside a namespace on a thread of its own (run), which joins the
// namespace before the function is called; sockets made there stay in it.
// Usage:
//   kyNetNamespacePair pair;
//   if (!pair.ready())
//       GTEST_SKIP() << pair.why();

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

class kyNetNamespacePair
{
public:
    static constexpr const char* ADDRESS_A = "10.213.7.1";
    static constexpr const char* ADDRESS_B = "10.213.7.2";
    static constexpr const char* BROADCAST = "10.213.7.255";
    static constexpr const char* NETMASK = "255.255.255.0";

    enum Side
    {
        A,
        B
    };

    kyNetNamespacePair()
    {
        static std::atomic<int> counter{0};
        const std::string stem = prefix() + std::to_string(::getpid()) + "n" + std::to_string(counter++);
        m_names[A] = stem + "a";
        m_names[B] = stem + "b";
        removeStale();
        if (!shell("ip netns add " + m_names[A])) {
            m_why = "network namespaces cannot be created here (not root, or no ip command)";
            return;
        }
        m_created[A] = true;
        if (!shell("ip netns add " + m_names[B])) {
            m_why = "a second network namespace cannot be created";
            return;
        }
        m_created[B] = true;
        const std::string a = "ip -n " + m_names[A] + " ";
        const std::string b = "ip -n " + m_names[B] + " ";
        // Each end is made in its own namespace, so its name needs to be
        // unique there only.
        const std::string ifA = interfaceName(A);
        const std::string ifB = interfaceName(B);
        const bool linked = shell(a + "link add " + ifA + " type veth peer name " + ifB + " netns " + m_names[B]) &&
                            shell(a + "addr add " + ADDRESS_A + "/24 brd + dev " + ifA) &&
                            shell(b + "addr add " + ADDRESS_B + "/24 brd + dev " + ifB) &&
                            shell(a + "link set lo up") && shell(b + "link set lo up") &&
                            shell(a + "link set " + ifA + " up") && shell(b + "link set " + ifB + " up") &&
                            shell(a + "route add 224.0.0.0/4 dev " + ifA) &&
                            shell(b + "route add 224.0.0.0/4 dev " + ifB);
        if (!linked) {
            m_why = "the veth pair between the test namespaces cannot be set up";
            return;
        }
        m_ready = true;
    }
    ~kyNetNamespacePair()
    {
        for (int side = A; side <= B; ++side)
            if (m_created[side])
                shell("ip netns del " + m_names[side]);
    }
    kyNetNamespacePair(const kyNetNamespacePair&) = delete;
    kyNetNamespacePair& operator=(const kyNetNamespacePair&) = delete;

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    const std::string& name(Side side) const { return m_names[side]; }
    /// The name of the side's veth end.
    static std::string interfaceName(Side side) { return side == A ? "kyvethA" : "kyvethB"; }

    /// Runs an ip command inside a namespace ("link set ... alias ...").
    bool ip(Side side, const std::string& arguments) const
    {
        return shell("ip -n " + m_names[side] + " " + arguments);
    }

    /// Calls function on a new thread inside the side's namespace and waits
    /// for it; false when the thread could not join the namespace.
    bool run(Side side, const std::function<void()>& function) const
    {
        bool joined = false;
        std::thread thread([&] {
            const std::string path = "/var/run/netns/" + m_names[side];
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            joined = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (joined)
                function();
        });
        thread.join();
        return joined;
    }

    /// Runs command quietly; whether it succeeded.
    static bool shell(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    /// Removes the namespaces named prefix + process id + "n" ... whose
    /// process has gone (left behind by a killed test run).
    static void removeStale(const std::string& prefix = kyNetNamespacePair::prefix())
    {
        FILE* list = ::popen("ip netns list 2>/dev/null", "r");
        if (!list)
            return;
        char line[256];
        while (std::fgets(line, sizeof(line), list)) {
            std::string name(line);
            name = name.substr(0, name.find_first_of(" \n"));
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const size_t start = prefix.size();
            const size_t end = name.find('n', start);
            if (end == std::string::npos)
                continue;
            const std::string pid = name.substr(start, end - start);
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (::access(("/proc/" + pid).c_str(), F_OK) != 0)
                shell("ip netns del " + name);
        }
        ::pclose(list);
    }

    /// The stem of the namespaces' names: KY_NETNS_PREFIX when set (so that
    /// runs sharing a machine can tell theirs apart), else "kysock".
    static std::string prefix()
    {
        const char* chosen = std::getenv("KY_NETNS_PREFIX");
        return chosen && *chosen ? chosen : "kysock";
    }

private:

    std::string m_names[2];
    bool m_created[2] = {false, false};
    bool m_ready = false;
    std::string m_why;
};

#endif
