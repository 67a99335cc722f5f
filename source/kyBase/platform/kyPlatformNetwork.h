#ifndef KYPLATFORMNETWORK_H
#define KYPLATFORMNETWORK_H

#include <string>
#include <vector>

/// One network adapter: its name (such as "lo" or "eth0"; an address label
/// such as "eth0:1" is an adapter of its own), the description the
/// administrator gave its interface (the interface alias; empty when none)
/// and its first IPv4 address in host order, the first byte most
/// significant; 0 when it has none.
struct kyPlatformAdapter
{
    std::string description;
    std::string alias;
    unsigned int address;
};

/// The adapters in the order the system lists them; false when the list
/// cannot be read. Like every call here, it reads the network of the
/// calling thread.
bool kyPlatformListAdapters(std::vector<kyPlatformAdapter>* adapters);

/// One IPv4 address of an interface, all values in host order: the address,
/// its network mask and broadcast address (address | ~mask when the
/// interface has none), and whether the interface is up and is a loopback.
struct kyPlatformInterface
{
    unsigned int address;
    unsigned int netmask;
    unsigned int broadcast;
    bool up;
    bool loopback;
};

/// Every IPv4 address of every interface, in the system's order; false when
/// the list cannot be read (the system's error is then the thread's last
/// socket error, kyPlatformSocketGetLastError).
bool kyPlatformListInterfaces(std::vector<kyPlatformInterface>* interfaces);

/// The machine's host name; false when it cannot be read.
bool kyPlatformHostName(std::string* name);

/// One result of a name lookup: an IPv4 address (host order), or an entry of
/// another family (ipv4 false), with the canonical name the resolver gave
/// it (empty when none).
struct kyPlatformHostEntry
{
    bool ipv4;
    unsigned int address;
    std::string canonicalName;
};

/// Resolves a host name (or a numeric address) for stream use, so that each
/// address comes once, in the resolver's order; false when it fails or
/// finds nothing.
bool kyPlatformResolveHost(const std::string& name, std::vector<kyPlatformHostEntry>* entries);

#endif
