#ifndef KYHOSTINFO_H
#define KYHOSTINFO_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyHostAddress.h"
#include "kyString.h"

/// The result of a name lookup: the name as it was asked for, the canonical
/// names and IPv4 addresses the resolver returned (in its order, duplicates
/// kept) and whether the name resolved. The default record is empty and
/// invalid.
class KYBASE_EXPORT kyHostInfo
{
public:
    kyHostInfo();

    kyString name;
    kyArray<kyString> aliases;
    kyArray<kyHostAddress> addresses;
    bool valid;
};

/// Resolves a name (or a numeric address). When the resolver fails or finds
/// nothing: the debug message "Host '%s' not found" and an invalid record. A
/// name with only addresses of other families (IPv6) is valid with empty
/// lists.
KYBASE_EXPORT kyHostInfo getHostInfo(const kyString& name);
/// This machine's host information: its host name resolved once by the
/// network start-up (invalid when the host name could not be read).
KYBASE_EXPORT kyHostInfo getHostInfo();

/// The one address by which this machine is known: the choice of
/// kyChooseLocalHostAddress over getHostInfo(), made once per process and
/// then served from memory (under its own lock, which is taken before the
/// start-up's).
KYBASE_EXPORT kyHostAddress getLocalHostAddress();
/// The rule of getLocalHostAddress over a given host record: its addresses in
/// order, skipping 127.0.0.1 and 127.0.1.1; the first address that does not
/// start with 169 or 192 wins, else the last that does. Only loopback
/// addresses: 127.0.0.1, with the warning "Local Host interface only resolved
/// to 127.0.0.1" (level 0x4800). An invalid record or no addresses: 0.0.0.0,
/// without a message.
KYBASE_EXPORT kyHostAddress kyChooseLocalHostAddress(const kyHostInfo& info);

/// A text naming this machine and the calling thread: the machine number of
/// kyGUID::getMachineNumber as a signed decimal, followed at once by the
/// thread's identifier in decimal.
KYBASE_EXPORT kyString getNetworkClientID();

#endif
