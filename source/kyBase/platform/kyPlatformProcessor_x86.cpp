#include "kyPlatformProcessor.h"

#include <cpuid.h>

bool kyPlatformCpuid(unsigned int leaf, unsigned int registers[4])
{
    // __get_cpuid checks the highest leaf of the leaf's range first, so an
    // absent leaf reads as zeros instead of returning another leaf's data.
    if (__get_cpuid(leaf, &registers[0], &registers[1], &registers[2], &registers[3]))
        return true;
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
    return false;
}
