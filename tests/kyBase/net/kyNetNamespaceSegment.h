#ifndef KYNETNAMESPACESEGMENT_H
#define KYNETNAMESPACESEGMENT_H

// Several network namespaces on one Ethernet segment: a hub namespace holds a
// bridge (multicast snooping off, so every group reaches every port), and
// each member namespace is joined to it by a veth pair. Member k holds
// 10.213.8.(k + 1)/24 on its end "kyseg0", with loopback up and the
// multicast range routed over the segment. Names are unique to the process
// and removed with the object; namespaces an earlier, killed run left
// behind are removed first. Usage:
//   kyNetNamespaceSegment segment(4);
//   if (!segment.ready())
//       GTEST_SKIP() << segment.why();
//   ... ip netns exec segment.name(k) ...

#include "net/kyNetNamespace.h"

#include <atomic>
#include <string>
#include <vector>

class kyNetNamespaceSegment
{
public:
    static constexpr const char* INTERFACE = "kyseg0";

    explicit kyNetNamespaceSegment(unsigned int members)
    {
        static std::atomic<int> counter{0};
        const std::string stem = kPrefix + std::to_string(::getpid()) + "n" + std::to_string(counter++);
        removeStale();
        m_hub = stem + "h";
        if (!shell("ip netns add " + m_hub)) {
            m_why = "network namespaces cannot be created here (not root, or no ip command)";
            return;
        }
        m_names.push_back(m_hub);
        const std::string hub = "ip -n " + m_hub + " ";
        if (!shell(hub + "link add kybr0 type bridge mcast_snooping 0") || !shell(hub + "link set kybr0 up")) {
            m_why = "no bridge can be made in a network namespace";
            return;
        }
        for (unsigned int k = 0; k < members; ++k) {
            const std::string name = stem + "m" + std::to_string(k);
            if (!shell("ip netns add " + name)) {
                m_why = "a member namespace cannot be created";
                return;
            }
            m_names.push_back(name);
            m_members.push_back(name);
            const std::string port = "kyport" + std::to_string(k);
            const std::string member = "ip -n " + name + " ";
            const bool linked = shell(hub + "link add " + port + " type veth peer name " + INTERFACE + " netns " + name) &&
                                shell(hub + "link set " + port + " master kybr0") &&
                                shell(hub + "link set " + port + " up") &&
                                shell(member + "addr add " + address(k) + "/24 brd + dev " + INTERFACE) &&
                                shell(member + "link set lo up") && shell(member + "link set " + INTERFACE + " up") &&
                                shell(member + "route add 224.0.0.0/4 dev " + INTERFACE);
            if (!linked) {
                m_why = "a member of the test segment cannot be joined to its bridge";
                return;
            }
        }
        m_ready = true;
    }
    ~kyNetNamespaceSegment()
    {
        for (const std::string& name : m_names)
            shell("ip netns del " + name);
    }
    kyNetNamespaceSegment(const kyNetNamespaceSegment&) = delete;
    kyNetNamespaceSegment& operator=(const kyNetNamespaceSegment&) = delete;

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    /// The namespace of member k.
    const std::string& name(unsigned int k) const { return m_members.at(k); }
    /// The address of member k.
    static std::string address(unsigned int k) { return "10.213.8." + std::to_string(k + 1); }

private:
    static constexpr const char* kPrefix = "kyseg";

    static bool shell(const std::string& command) { return kyNetNamespaceShell(command); }
    static void removeStale() { kyNetNamespaceRemoveStale(kPrefix); }

    std::string m_hub;
    std::vector<std::string> m_names;
    std::vector<std::string> m_members;
    bool m_ready = false;
    std::string m_why;
};

#endif
