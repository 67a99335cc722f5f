#ifndef KYPLATFORMNETWORK_H
#define KYPLATFORMNETWORK_H

#include <string>
#include <vector>

/// One network adapter: its description (the interface name on this
/// platform, such as "lo" or "eth0") and its first IPv4 address in host
/// order, the first byte most significant; 0 when it has none.
struct kyPlatformAdapter
{
    std::string description;
    unsigned int address;
};

/// The adapters in the order the system lists them; false when the list
/// cannot be read.
bool kyPlatformListAdapters(std::vector<kyPlatformAdapter>* adapters);

#endif
