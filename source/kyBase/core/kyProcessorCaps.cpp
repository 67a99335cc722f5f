/*
 * Answers processor questions by decoding raw CPUID registers into vendor codes, processor codes
 * and 0/1 flags. GetCPUCaps reads three leaves and hands them to decodeCPUCaps, which touches no
 * hardware itself and so gives the same answer for the same register values. A processor code
 * depends on the vendor, because the same family number means different chips for different
 * makers. Separately, a load-time constructor uses one leaf 1 bit to choose the memory functions.
 */
#include "kyProcessorCaps.h"

#include "implementation/kyMemoryFunctions.h"
#include "implementation/kyProcessorDecode.h"
#include "platform/kyPlatformProcessor.h"

#include <cstring>

namespace {

enum { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

unsigned int bit(unsigned int value, unsigned int index)
{
    return (value >> index) & 1u;
}

unsigned int vendorCode(const unsigned int leaf0[4])
{
    // The identification text is EBX, EDX, ECX in that order.
    char vendor[13];
    std::memcpy(vendor, &leaf0[EBX], 4);
    std::memcpy(vendor + 4, &leaf0[EDX], 4);
    std::memcpy(vendor + 8, &leaf0[ECX], 4);
    vendor[12] = 0;
    // strcmp needs the zero stored in the thirteenth byte, since the twelve register bytes carry
    // no terminator.
    if (std::strcmp(vendor, "GenuineIntel") == 0)
        return KY_CPU_VENDOR_INTEL;
    if (std::strcmp(vendor, "AuthenticAMD") == 0)
        return KY_CPU_VENDOR_AMD;
    if (std::strcmp(vendor, "CyrixInstead") == 0)
        return KY_CPU_VENDOR_CYRIX;
    if (std::strcmp(vendor, "CentaurHauls") == 0)
        return KY_CPU_VENDOR_CENTAUR;
    return KY_CPU_VENDOR_UNKNOWN;
}

unsigned int intelFamily4(unsigned int model)
{
    switch (model) {
    case 0:
    case 1: return KY_CPU_INTEL_486DX;
    case 2: return KY_CPU_INTEL_486SX;
    case 3: return KY_CPU_INTEL_486DX2;
    case 4: return KY_CPU_INTEL_486SL;
    case 5: return KY_CPU_INTEL_486SX2;
    case 7: return KY_CPU_INTEL_486DX2WB;
    case 8: return KY_CPU_INTEL_486DX4;
    default: return KY_CPU_UNKNOWN;
    }
}

unsigned int intelFamily6(unsigned int model)
{
    switch (model) {
    case 1: return KY_CPU_INTEL_PENTIUM_PRO;
    case 3:
    case 5: return KY_CPU_INTEL_PENTIUM_II;
    case 6: return KY_CPU_INTEL_CELERON;
    case 7: return KY_CPU_INTEL_PENTIUM_III;
    case 44: return KY_CPU_INTEL_WESTMERE;
    default: return KY_CPU_UNKNOWN;
    }
}

unsigned int processorCode(unsigned int vendor, unsigned int signature)
{
    // Leaf 1 EAX: model in bits 4-7, family in 8-11, extended model in 16-19,
    // extended family in 20-27; each extended part goes above its base part.
    const unsigned int family = (((signature >> 20) & 0xffu) << 4) | ((signature >> 8) & 0xfu);
    // Signature 0x206C2 has extended model 2 and base model 12, so the model is 2 * 16 + 12 = 44;
    // its family is 6, which intelFamily6 maps to KY_CPU_INTEL_WESTMERE.
    const unsigned int model = (((signature >> 16) & 0xfu) << 4) | ((signature >> 4) & 0xfu);
    if (vendor == KY_CPU_VENDOR_AMD) {
        switch (family) {
        case 4: return KY_CPU_AMD_FAMILY4;
        case 5: return KY_CPU_AMD_FAMILY5;
        case 6: return KY_CPU_AMD_FAMILY6;
        default: return KY_CPU_UNKNOWN;
        }
    }
    if (vendor == KY_CPU_VENDOR_INTEL) {
        switch (family) {
        case 4: return intelFamily4(model);
        case 5:
            if (model >= 1 && model <= 3)
                return KY_CPU_INTEL_PENTIUM;
            // Model 0 and models above 4 end up as unknown.
            return model == 4 ? KY_CPU_INTEL_PENTIUM_MMX : KY_CPU_UNKNOWN;
        case 6: return intelFamily6(model);
        default: return KY_CPU_UNKNOWN;
        }
    }
    return KY_CPU_UNKNOWN;
}

/// Start-up selection of the processor-dependent memory functions. It runs
/// as the library's first static initialiser, before any other code of the
/// library can call them.
__attribute__((constructor(101))) void selectMemoryFunctions()
{
    // CPUID is read directly here because no CPUCAPS query exposes a flag from leaf 1 ECX.
    unsigned int leaf1[4];
    kyPlatformCpuid(1, leaf1);
    kyInstallMemoryFunctions(bit(leaf1[ECX], 23) != 0);
}

} // namespace

unsigned int kyProcessorImplementation::decodeCPUCaps(CPUCAPS query, const unsigned int leaf0[4],
                                                      const unsigned int leaf1[4], const unsigned int extended1[4])
{
    switch (query) {
    case KY_CPU_VENDOR: return vendorCode(leaf0);
    // The vendor is decoded first; any vendor but AMD and Intel yields KY_CPU_UNKNOWN.
    case KY_CPU_PROCESSOR: return processorCode(vendorCode(leaf0), leaf1[EAX]);
    case KY_CPU_HAS_CPUID: return 1;
    case KY_CPU_HAS_FPU:
    case KY_CPU_HAS_VME:
    case KY_CPU_HAS_DE:
    case KY_CPU_HAS_PSE:
    case KY_CPU_HAS_TSC:
    case KY_CPU_HAS_MSR:
    case KY_CPU_HAS_PAE:
    // The enumerators from FPU to MCE follow the order of EDX bits 0 to 7, so the offset is the
    // bit number: KY_CPU_HAS_PAE gives 9 - 3 = 6. Inserting or reordering a value in that run
    // would make these queries test the wrong bits.
    case KY_CPU_HAS_MCE: return bit(leaf1[EDX], query - KY_CPU_HAS_FPU);
    case KY_CPU_HAS_MMX: return bit(leaf1[EDX], 23);
    case KY_CPU_HAS_3DNOW: return bit(extended1[EDX], 31);
    case KY_CPU_HAS_SSE: return bit(leaf1[EDX], 25);
    }
    // Reached by a query value that matches no enumerator.
    return 0;
}

unsigned int GetCPUCaps(CPUCAPS query)
{
    unsigned int extended1[4];
    unsigned int leaf1[4];
    unsigned int leaf0[4];
    // Each call reads all three leaves afresh, whatever the query, and keeps no cache, so
    // concurrent callers share no state here.
    kyPlatformCpuid(0x80000001u, extended1);
    kyPlatformCpuid(1, leaf1);
    kyPlatformCpuid(0, leaf0);
    return kyProcessorImplementation::decodeCPUCaps(query, leaf0, leaf1, extended1);
}
