#ifndef KYNETNAMESPACESEGMENT_H
#define KYNETNAMESPACESEGMENT_H

// Several network namespaces on one Ethernet segment, for tests of three or
// more machines: a hub namespace holds a bridge (multicast snooping off, so
// that multicast floods like on a plain switch), and each member namespace
// has a veth end joined to it, with the address 10.213.8.<n + 1>/24,
// loopback up and the multicast range routed over the segment. Everything
// is removed when the object goes; segments that an earlier, killed run
// left behind are removed first.
//
// Usage:
//   kyNetNamespaceSegment segment(3);
//   if (!segment.ready())
//       GTEST_SKIP() << segment.why();
//   ... ip netns exec segment.name(0) program ...

#include "kyNetNamespace.h"

#include <atomic>
#include <string>
#include <vector>

#include <unistd.h>

class kyNetNamespaceSegment
{
public:
    explicit kyNetNamespaceSegment(unsigned int members)
    {
        static std::atomic<int> counter{0};
        const std::string stem = kPrefix + std::to_string(::getpid()) + "n" + std::to_string(counter++);
        kyNetNamespacePair::removeStale(kPrefix);
        m_hub = stem + "h";
        if (!shell("ip netns add " + m_hub)) {
            m_why = "network namespaces cannot be created here (not root, or no ip command)";
            return;
        }
        m_created.push_back(m_hub);
        const std::string hub = "ip -n " + m_hub + " ";
        if (!(shell(hub + "link add kybr type bridge") && shell(hub + "link set kybr type bridge mcast_snooping 0") &&
              shell(hub + "link set lo up") && shell(hub + "link set kybr up"))) {
            m_why = "the bridge of the test segment cannot be set up";
            return;
        }
        for (unsigned int i = 0; i < members; ++i) {
            const std::string name = stem + "m" + std::to_string(i);
            if (!shell("ip netns add " + name)) {
                m_why = "a member namespace cannot be created";
                return;
            }
            m_created.push_back(name);
            m_members.push_back(name);
            const std::string port = "kyport" + std::to_string(i);
            const std::string member = "ip -n " + name + " ";
            const bool linked = shell(hub + "link add " + port + " type veth peer name kyeth0 netns " + name) &&
                                shell(hub + "link set " + port + " master kybr") &&
                                shell(hub + "link set " + port + " up") &&
                                shell(member + "addr add " + address(i) + "/24 brd + dev kyeth0") &&
                                shell(member + "link set lo up") && shell(member + "link set kyeth0 up") &&
                                shell(member + "route add 224.0.0.0/4 dev kyeth0");
            if (!linked) {
                m_why = "a member of the test segment cannot be linked";
                return;
            }
        }
        m_ready = true;
    }
    ~kyNetNamespaceSegment()
    {
        for (const std::string& name : m_created)
            shell("ip netns del " + name);
    }
    kyNetNamespaceSegment(const kyNetNamespaceSegment&) = delete;
    kyNetNamespaceSegment& operator=(const kyNetNamespaceSegment&) = delete;

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    /// The namespace of member index.
    const std::string& name(unsigned int index) const { return m_members[index]; }
    /// The address of member index on the segment.
    static std::string address(unsigned int index) { return "10.213.8." + std::to_string(index + 1); }

private:
    static constexpr const char* kPrefix = "kyseg";

    static bool shell(const std::string& command) { return kyNetNamespacePair::shell(command); }

    std::string m_hub;
    std::vector<std::string> m_members;
    std::vector<std::string> m_created;
    bool m_ready = false;
    std::string m_why;
};

#endif
