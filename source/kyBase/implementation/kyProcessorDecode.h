#ifndef KYPROCESSORDECODE_H
#define KYPROCESSORDECODE_H

#include "kyProcessorCaps.h"

namespace kyProcessorImplementation {

/// The answer of GetCPUCaps for the given CPUID registers (EAX, EBX, ECX, EDX
/// of leaf 0, leaf 1 and leaf 0x80000001); exported so that tests can feed
/// the registers of processors other than the one they run on.
KYBASE_EXPORT unsigned int decodeCPUCaps(CPUCAPS query, const unsigned int leaf0[4], const unsigned int leaf1[4],
                                         const unsigned int extended1[4]);

} // namespace kyProcessorImplementation

#endif
