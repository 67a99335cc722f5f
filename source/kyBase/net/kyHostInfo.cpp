/*
 * Looks up host names, keeps this machine's own host record and chooses the one address by which
 * the machine is known. The network start-up runs once, on the first lookup, and stores the local
 * record; getLocalHostAddress then applies kyChooseLocalHostAddress to that record and keeps the
 * result. Both pieces of state are created on first use and have a lock of their own.
 */
#include "kyHostInfo.h"

#include "implementation/kyNetworkStartUp.h"
#include "kyBodyGuard.h"
#include "kyGUID.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyThread.h"
#include "platform/kyPlatformNetwork.h"

#include <string>
#include <vector>

namespace {

/// The start-up's state. Never destroyed, so that sockets and lookups made
/// while the process exits still find it.
struct StartUp
{
    // The start-up calls getHostInfo while it holds this lock, and that call enters the start-up
    // again on the same thread, so the mutex has to allow its holder to lock it twice.
    kyMutex lock{true};
    bool started = false;
    kyHostInfo localHost;
};

StartUp& startUp()
{
    static StartUp* state = new StartUp;
    return *state;
}

/// The local-address choice, made once.
struct LocalAddress
{
    kyMutex lock{true};
    bool resolved = false;
    kyHostAddress address;
};

LocalAddress& localAddress()
{
    static LocalAddress* state = new LocalAddress;
    return *state;
}

} // namespace

kyHostInfo::kyHostInfo() : name(), aliases(), addresses(), valid(false) {}

void kyStartUpNetwork()
{
    StartUp& state = startUp();
    kyBodyGuard guard(state.lock);
    if (state.started)
        return;
    // The system's sockets need no start of their own here. The flag is set
    // before the lookup below, which passes through this start-up again.
    state.started = true;
    std::string hostName;
    if (!kyPlatformHostName(&hostName)) {
        kyMessage::message(KY_MESSAGE_DEBUG, "Host name not found");
        return;
    }
    // Still under the lock: another thread that enters the start-up meanwhile waits until the
    // local record is complete.
    state.localHost = getHostInfo(kyString(hostName.c_str()));
}

kyHostInfo getHostInfo(const kyString& name)
{
    kyStartUpNetwork();
    kyHostInfo info;
    std::vector<kyPlatformHostEntry> entries;
    if (!kyPlatformResolveHost(name.getString(), &entries)) {
        kyMessage::message(KY_MESSAGE_DEBUG, "Host '%s' not found", name);
        return info;
    }
    info.valid = true;
    info.name = name;
    unsigned int ipv4 = 0;
    unsigned int named = 0;
    // The first pass only counts, so that both arrays get their final size once; the second pass
    // fills them. Both passes must use the same conditions, or an index would run past its array.
    for (const kyPlatformHostEntry& entry : entries) {
        if (entry.ipv4)
            ++ipv4;
        if (!entry.canonicalName.empty())
            ++named;
    }
    if (ipv4 == 0)
        return info;
    info.aliases.setSize(named);
    info.addresses.setSize(ipv4);
    unsigned int alias = 0;
    unsigned int address = 0;
    for (const kyPlatformHostEntry& entry : entries) {
        if (!entry.canonicalName.empty())
            info.aliases[alias++] = kyString(entry.canonicalName.c_str());
        if (entry.ipv4)
            info.addresses[address++] = kyHostAddress(entry.address);
    }
    return info;
}

kyHostInfo getHostInfo()
{
    kyStartUpNetwork();
    // Written only by the start-up, which has just run.
    return startUp().localHost;
}

kyHostAddress kyChooseLocalHostAddress(const kyHostInfo& info)
{
    if (!info.valid || info.addresses.getSize() == 0)
        return kyHostAddress(0u);
    const kyHostAddress loopback(127, 0, 0, 1);
    const kyHostAddress hostLoopback(127, 0, 1, 1);
    bool stored = false;
    kyHostAddress chosen;
    for (unsigned int i = 0; i < info.addresses.getSize(); ++i) {
        const kyHostAddress& candidate = info.addresses.get(i);
        if (candidate == loopback || candidate == hostLoopback)
            continue;
        chosen = candidate;
        stored = true;
        if (candidate.getHostAddressType() != KY_HOST_ADDRESS_TYPE_IPV4 || candidate.asULong() == 0xFFFFFFFFu)
            break;
        // Link-local (169) and private (192) addresses are a second choice:
        // kept only until a better one follows.
        const unsigned int first = candidate.asULong() >> 24;
        if (first != 169 && first != 192)
            break;
    }
    if (!stored) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "Local Host interface only resolved to 127.0.0.1");
        return loopback;
    }
    return chosen;
}

kyHostAddress getLocalHostAddress()
{
    LocalAddress& state = localAddress();
    kyBodyGuard guard(state.lock);
    if (!state.resolved) {
        state.address = kyChooseLocalHostAddress(getHostInfo());
        state.resolved = true;
    }
    return state.address;
}

kyString getNetworkClientID()
{
    const long long machine = static_cast<long long>(kyGUID::getMachineNumber());
    kyString text(machine, 10, 0);
    text += kyString(static_cast<long long>(kyThread::getThreadID()), 10, 0);
    return text;
}
