#ifndef KYPROCESSORCAPS_H
#define KYPROCESSORCAPS_H

#include "kyBaseExport.h"

/// The questions GetCPUCaps answers. Any other value answers 0.
enum CPUCAPS : unsigned int {
    KY_CPU_VENDOR = 0,        ///< a KY_CPU_VENDOR_* code
    KY_CPU_PROCESSOR = 1,     ///< a KY_CPU_AMD_* / KY_CPU_INTEL_* code, 0 when unknown
    KY_CPU_HAS_CPUID = 2,     ///< always 1
    KY_CPU_HAS_FPU = 3,       ///< floating-point unit
    KY_CPU_HAS_VME = 4,       ///< virtual-8086 mode extensions
    KY_CPU_HAS_DE = 5,        ///< debugging extensions
    KY_CPU_HAS_PSE = 6,       ///< page size extension
    KY_CPU_HAS_TSC = 7,       ///< time-stamp counter
    KY_CPU_HAS_MSR = 8,       ///< model-specific registers
    KY_CPU_HAS_PAE = 9,       ///< physical address extension
    KY_CPU_HAS_MCE = 10,      ///< machine-check exception
    KY_CPU_HAS_MMX = 11,
    KY_CPU_HAS_3DNOW = 12,
    KY_CPU_HAS_SSE = 13,
};

/// Vendor codes (query KY_CPU_VENDOR).
enum : unsigned int {
    KY_CPU_VENDOR_UNKNOWN = 0,
    KY_CPU_VENDOR_AMD = 1,     ///< "AuthenticAMD"
    KY_CPU_VENDOR_INTEL = 2,   ///< "GenuineIntel"
    KY_CPU_VENDOR_CYRIX = 3,   ///< "CyrixInstead"
    KY_CPU_VENDOR_CENTAUR = 4, ///< "CentaurHauls"
};

/// Processor codes (query KY_CPU_PROCESSOR), from the family and model.
enum : unsigned int {
    KY_CPU_UNKNOWN = 0,
    KY_CPU_AMD_FAMILY4 = 1,
    KY_CPU_AMD_FAMILY5 = 3,
    KY_CPU_AMD_FAMILY6 = 6,
    KY_CPU_INTEL_486DX = 7,
    KY_CPU_INTEL_486SX = 8,
    KY_CPU_INTEL_486DX2 = 9,
    KY_CPU_INTEL_486SL = 10,
    KY_CPU_INTEL_486SX2 = 11,
    KY_CPU_INTEL_486DX2WB = 12,
    KY_CPU_INTEL_486DX4 = 13,
    KY_CPU_INTEL_PENTIUM = 14,
    KY_CPU_INTEL_PENTIUM_MMX = 15,
    KY_CPU_INTEL_PENTIUM_PRO = 16,
    KY_CPU_INTEL_PENTIUM_II = 17,
    KY_CPU_INTEL_CELERON = 18,
    KY_CPU_INTEL_PENTIUM_III = 19,
    KY_CPU_INTEL_WESTMERE = 20,
};

/// Answers a question about the running processor from its CPUID leaves.
/// Flags answer 0 or 1. Stateless and safe from any thread.
KYBASE_EXPORT unsigned int GetCPUCaps(CPUCAPS query);

#endif
