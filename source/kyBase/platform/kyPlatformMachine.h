#ifndef KYPLATFORMMACHINE_H
#define KYPLATFORMMACHINE_H

/// A stable number of this machine (the same for every process and across
/// restarts), folded to 64 bits; false when the system keeps none.
bool kyPlatformMachineNumber(unsigned long long& number);

/// A 64-bit random number from the system's entropy source; false when it
/// cannot be read.
bool kyPlatformRandomNumber(unsigned long long& number);

#endif
