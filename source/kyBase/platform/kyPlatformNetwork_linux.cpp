/*
 * Lists the machine's network adapters and IPv4 addresses, reads its host name and resolves names.
 * Both listings walk the getifaddrs list: the adapter listing merges entries that share a name and
 * adds aliases fetched from the kernel over netlink, while the interface listing keeps one item
 * for each IPv4 entry. IPv4 addresses pass through hostOrder on their way out. The functions that
 * fill a vector clear it first, so it is empty after a failure.
 */
#include "kyPlatformNetwork.h"

#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

unsigned int hostOrder(const struct sockaddr* address)
{
    if (!address || address->sa_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr.s_addr);
}

/// NLMSG_OK with its comparisons between the header's unsigned length and
/// the bytes left written out, so that they compare without a sign mix.
bool netlinkMessageComplete(const struct nlmsghdr* header, int left)
{
    // The bytes left are tested first, so the header's length field is read only when a whole
    // header was received. The lower limit on that length keeps the walk moving forward.
    return left >= static_cast<int>(sizeof(struct nlmsghdr)) && header->nlmsg_len >= sizeof(struct nlmsghdr) &&
           header->nlmsg_len <= static_cast<unsigned int>(left);
}

/// The interface aliases (descriptions set by the administrator) by
/// interface name, read from the kernel's link table over a route socket.
/// An empty map when it cannot be read: the names alone still match.
std::map<std::string, std::string> interfaceAliases()
{
    std::map<std::string, std::string> aliases;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return aliases;
    struct
    {
        struct nlmsghdr header;
        struct ifinfomsg info;
    } request;
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    // The dump flag asks for all links in one request instead of a single named one.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    struct sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<struct sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        ::close(fd);
        return aliases;
    }
    // Aligned for the message headers laid over it.
    alignas(struct nlmsghdr) char buffer[32768];
    bool done = false;
    // The answer may span several datagrams, so reading goes on until the kernel sends its end or
    // error message. If recv fails first, the aliases gathered so far are still returned.
    while (!done) {
        const ssize_t length = ::recv(fd, buffer, sizeof(buffer), 0);
        if (length <= 0)
            break;
        int left = static_cast<int>(length);
        // NLMSG_NEXT also lowers left by the aligned message length, which is how the loop ends.
        for (struct nlmsghdr* header = reinterpret_cast<struct nlmsghdr*>(buffer); netlinkMessageComplete(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (header->nlmsg_type != RTM_NEWLINK)
                continue;
            struct ifinfomsg* info = static_cast<struct ifinfomsg*>(NLMSG_DATA(header));
            int attributesLeft = static_cast<int>(IFLA_PAYLOAD(header));
            std::string name;
            std::string alias;
            for (struct rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, attributesLeft);
                 attribute = RTA_NEXT(attribute, attributesLeft)) {
                const char* text = static_cast<const char*>(RTA_DATA(attribute));
                // The payload size bounds the scan, so a text without a terminator is not read
                // past its attribute, and a terminator is not copied.
                const size_t size = strnlen(text, RTA_PAYLOAD(attribute));
                if (attribute->rta_type == IFLA_IFNAME)
                    name.assign(text, size);
                else if (attribute->rta_type == IFLA_IFALIAS)
                    alias.assign(text, size);
            }
            if (!name.empty() && !alias.empty())
                aliases[name] = alias;
        }
    }
    ::close(fd);
    return aliases;
}

} // namespace

bool kyPlatformListAdapters(std::vector<kyPlatformAdapter>* adapters)
{
    adapters->clear();
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    // Read once for the whole listing. A failure only leaves the descriptions empty; the listing
    // itself still succeeds.
    const std::map<std::string, std::string> aliases = interfaceAliases();
    // getifaddrs gives one entry per interface and address family; an
    // adapter is listed once, at its first entry, with its first IPv4 address.
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        // Looked up afresh for each entry, because push_back may move the elements and leave an
        // older pointer dangling.
        kyPlatformAdapter* adapter = nullptr;
        for (kyPlatformAdapter& known : *adapters)
            if (known.description == entry->ifa_name)
                adapter = &known;
        if (!adapter) {
            // For "eth0:1" the colon is at 4, so the lookup uses "eth0"; without a colon find
            // gives npos and substr keeps the whole name.
            std::string name = entry->ifa_name;
            // A labelled address ("eth0:1") carries its interface's alias.
            const auto alias = aliases.find(name.substr(0, name.find(':')));
            // The description field receives the interface name and the alias field the
            // administrator's text.
            adapters->push_back(kyPlatformAdapter{name, alias == aliases.end() ? std::string() : alias->second, 0});
            adapter = &adapters->back();
        }
        // Zero means no IPv4 address found yet, so a later address of the same adapter doesn't
        // replace the first.
        if (adapter->address == 0)
            adapter->address = hostOrder(entry->ifa_addr);
    }
    ::freeifaddrs(list);
    return true;
}

bool kyPlatformListInterfaces(std::vector<kyPlatformInterface>* interfaces)
{
    interfaces->clear();
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address can have a null ifa_addr, so that is tested before the
        // family.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        kyPlatformInterface item;
        item.address = hostOrder(entry->ifa_addr);
        item.netmask = hostOrder(entry->ifa_netmask);
        item.broadcast = (entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr
                             ? hostOrder(entry->ifa_broadaddr)
                             : (item.address | ~item.netmask);
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        interfaces->push_back(item);
    }
    ::freeifaddrs(list);
    return true;
}

bool kyPlatformHostName(std::string* name)
{
    char buffer[512];
    if (::gethostname(buffer, sizeof(buffer)) != 0)
        return false;
    // A name cut to fit the buffer may come without a terminator, so one is forced into the last
    // byte.
    buffer[sizeof(buffer) - 1] = 0;
    name->assign(buffer);
    return true;
}

bool kyPlatformResolveHost(const std::string& name, std::vector<kyPlatformHostEntry>* entries)
{
    entries->clear();
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that the resolver lists each address once instead
    // of once per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) {
        if (list)
            ::freeaddrinfo(list);
        return false;
    }
    for (struct addrinfo* entry = list; entry; entry = entry->ai_next) {
        kyPlatformHostEntry item;
        // The length is checked along with the family, so hostOrder reads a complete IPv4 address
        // structure. Entries of other families stay in the list with address 0.
        item.ipv4 = entry->ai_family == AF_INET && entry->ai_addrlen == sizeof(struct sockaddr_in);
        item.address = item.ipv4 ? hostOrder(entry->ai_addr) : 0;
        if (entry->ai_canonname)
            item.canonicalName = entry->ai_canonname;
        entries->push_back(item);
    }
    ::freeaddrinfo(list);
    return true;
}
