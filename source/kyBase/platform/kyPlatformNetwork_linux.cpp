#include "kyPlatformNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

bool kyPlatformListAdapters(std::vector<kyPlatformAdapter>* adapters)
{
    adapters->clear();
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    // getifaddrs gives one entry per interface and address family; an
    // adapter is listed once, at its first entry, with its first IPv4 address.
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        kyPlatformAdapter* adapter = nullptr;
        for (kyPlatformAdapter& known : *adapters)
            if (known.description == entry->ifa_name)
                adapter = &known;
        if (!adapter) {
            adapters->push_back(kyPlatformAdapter{entry->ifa_name, 0});
            adapter = &adapters->back();
        }
        if (adapter->address == 0 && entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            const struct sockaddr_in* inet = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
            adapter->address = ntohl(inet->sin_addr.s_addr);
        }
    }
    ::freeifaddrs(list);
    return true;
}
