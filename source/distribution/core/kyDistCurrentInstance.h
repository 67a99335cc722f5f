#ifndef KYDISTCURRENTINSTANCE_H
#define KYDISTCURRENTINSTANCE_H

#include "kyDistInstanceID.h"
#include "kyDistributionExport.h"

// This process's own distribution identity. Each part is computed on its
// first call (under its own lock, once) and then read without a lock from
// any thread; a child made by fork computes its own again.

/// This process's process id: the operating system's process id in the low
/// 22 bits, the second of the first call (since 1970, modulo 1,024) in the 10
/// bits above. Processes alive at the same time never share it.
KYDISTRIBUTION_EXPORT unsigned int kyDistGetCurrentProcessID();

/// This machine's machine id, the same in every process of the machine: the
/// base library's per-machine number (kyGUID::getMachineNumber, from
/// /etc/machine-id or else the number kept in the key store) folded to 32
/// bits, its high half XOR its low half.
KYDISTRIBUTION_EXPORT unsigned int kyDistGetCurrentMachineID();

/// This process's identity (kyDistGetCurrentProcessID, kyDistGetCurrentMachineID);
/// the reference stays valid while the library is loaded.
KYDISTRIBUTION_EXPORT const kyDistInstanceID& kyDistGetCurrentInstanceID();

#endif
