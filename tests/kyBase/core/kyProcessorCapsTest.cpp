/*
 * Checks the decoding of CPUID registers into a vendor, a processor code and feature bits.
 * Registers builds the raw leaves for an invented processor and passes them to the decoder, so
 * those results do not depend on the machine running the tests. The family and model rows run as
 * one parameterised test, vendors and flags as plain tests. The last test asks the real processor
 * and therefore expects only what holds on x86-64 in general.
 */
#include "implementation/kyProcessorDecode.h"
#include "kyProcessorCaps.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

/// The CPUID registers of a made-up processor.
struct Registers
{
    // Each array holds EAX, EBX, ECX and EDX at indexes 0 to 3, the order used by the assignments
    // below.
    unsigned int leaf0[4] = {};
    unsigned int leaf1[4] = {};
    unsigned int extended1[4] = {};

    // vendor must have at least 12 characters, because 12 bytes are copied without looking for an
    // end.
    Registers(const char* vendor, unsigned int signature = 0, unsigned int edx1 = 0, unsigned int edxExtended = 0)
    {
        // The vendor text is stored in EBX, EDX, ECX order.
        std::memcpy(&leaf0[1], vendor, 4);
        // For "GenuineIntel" EBX gets "Genu", EDX "ineI" and ECX "ntel", so index 3 is filled
        // before index 2.
        std::memcpy(&leaf0[3], vendor + 4, 4);
        std::memcpy(&leaf0[2], vendor + 8, 4);
        leaf1[0] = signature;
        leaf1[3] = edx1;
        extended1[3] = edxExtended;
    }
    // Takes a plain number so that loops can count through the queries and values such as
    // 0xffffffff can be passed.
    unsigned int ask(unsigned int query) const
    {
        return kyProcessorImplementation::decodeCPUCaps(static_cast<CPUCAPS>(query), leaf0, leaf1, extended1);
    }
};

/// Leaf 1 EAX from the four family and model fields.
unsigned int signature(unsigned int family, unsigned int model, unsigned int extendedFamily = 0,
                       unsigned int extendedModel = 0)
{
    // signature(6, 0xc, 0, 2) gives 0x20000 | 0x600 | 0xc0 = 0x206c0. The fields are not masked,
    // so a model above 0xf would spill into the family. The low four bits, the stepping, stay 0.
    return (extendedFamily << 20) | (extendedModel << 16) | (family << 8) | (model << 4);
}

struct ProcessorCase : kyTestSupport::NamedRow
{
    const char* vendor;
    unsigned int signature;
    unsigned int code;
};

// The first string of each row fills the NamedRow base. Rows with KY_CPU_UNKNOWN mark gaps between
// known models, such as 486 model 6, and vendors whose numbers must not be looked up among
// Intel's: the Cyrix row has the same signature as the Pentium MMX row.
const ProcessorCase kProcessorCases[] = {
    {"AmdFamily4", "AuthenticAMD", signature(4, 3), KY_CPU_AMD_FAMILY4},
    {"AmdFamily5", "AuthenticAMD", signature(5, 8), KY_CPU_AMD_FAMILY5},
    {"AmdFamily6", "AuthenticAMD", signature(6, 2), KY_CPU_AMD_FAMILY6},
    {"AmdZen", "AuthenticAMD", signature(0xf, 1, 8, 0), KY_CPU_UNKNOWN},
    {"Intel486Model0", "GenuineIntel", signature(4, 0), KY_CPU_INTEL_486DX},
    {"Intel486Model1", "GenuineIntel", signature(4, 1), KY_CPU_INTEL_486DX},
    {"Intel486Model2", "GenuineIntel", signature(4, 2), KY_CPU_INTEL_486SX},
    {"Intel486Model3", "GenuineIntel", signature(4, 3), KY_CPU_INTEL_486DX2},
    {"Intel486Model4", "GenuineIntel", signature(4, 4), KY_CPU_INTEL_486SL},
    {"Intel486Model5", "GenuineIntel", signature(4, 5), KY_CPU_INTEL_486SX2},
    {"Intel486Model6", "GenuineIntel", signature(4, 6), KY_CPU_UNKNOWN},
    {"Intel486Model7", "GenuineIntel", signature(4, 7), KY_CPU_INTEL_486DX2WB},
    {"Intel486Model8", "GenuineIntel", signature(4, 8), KY_CPU_INTEL_486DX4},
    {"IntelPentiumModel1", "GenuineIntel", signature(5, 1), KY_CPU_INTEL_PENTIUM},
    {"IntelPentiumModel3", "GenuineIntel", signature(5, 3), KY_CPU_INTEL_PENTIUM},
    {"IntelPentiumMmx", "GenuineIntel", signature(5, 4), KY_CPU_INTEL_PENTIUM_MMX},
    {"IntelFamily5Model0", "GenuineIntel", signature(5, 0), KY_CPU_UNKNOWN},
    {"IntelPentiumPro", "GenuineIntel", signature(6, 1), KY_CPU_INTEL_PENTIUM_PRO},
    {"IntelPentiumIIModel3", "GenuineIntel", signature(6, 3), KY_CPU_INTEL_PENTIUM_II},
    {"IntelPentiumIIModel5", "GenuineIntel", signature(6, 5), KY_CPU_INTEL_PENTIUM_II},
    {"IntelCeleron", "GenuineIntel", signature(6, 6), KY_CPU_INTEL_CELERON},
    {"IntelPentiumIII", "GenuineIntel", signature(6, 7), KY_CPU_INTEL_PENTIUM_III},
    // Model 44 needs the extended model: 0x2c.
    {"IntelWestmere", "GenuineIntel", signature(6, 0xc, 0, 2), KY_CPU_INTEL_WESTMERE},
    {"IntelModel12WithoutExtension", "GenuineIntel", signature(6, 0xc), KY_CPU_UNKNOWN},
    // The extended family goes above the family: 0x16 is no family 6.
    {"IntelExtendedFamily", "GenuineIntel", signature(6, 7, 1), KY_CPU_UNKNOWN},
    {"IntelFamily15", "GenuineIntel", signature(0xf, 2), KY_CPU_UNKNOWN},
    {"Cyrix", "CyrixInstead", signature(5, 4), KY_CPU_UNKNOWN},
    {"Centaur", "CentaurHauls", signature(6, 7), KY_CPU_UNKNOWN},
    {"UnknownVendor", "SomeoneElse!", signature(6, 7), KY_CPU_UNKNOWN},
};

class kyProcessorCode : public ::testing::TestWithParam<ProcessorCase>
{
};

TEST_P(kyProcessorCode, FromFamilyAndModel)
{
    const ProcessorCase& c = GetParam();
    EXPECT_EQ(Registers(c.vendor, c.signature).ask(KY_CPU_PROCESSOR), c.code);
}

INSTANTIATE_TEST_SUITE_P(kyProcessorCaps, kyProcessorCode, ::testing::ValuesIn(kProcessorCases),
                         kyTestSupport::RowName());

TEST(kyProcessorCaps, Vendors)
{
    EXPECT_EQ(Registers("GenuineIntel").ask(KY_CPU_VENDOR), KY_CPU_VENDOR_INTEL);
    EXPECT_EQ(Registers("AuthenticAMD").ask(KY_CPU_VENDOR), KY_CPU_VENDOR_AMD);
    EXPECT_EQ(Registers("CyrixInstead").ask(KY_CPU_VENDOR), KY_CPU_VENDOR_CYRIX);
    EXPECT_EQ(Registers("CentaurHauls").ask(KY_CPU_VENDOR), KY_CPU_VENDOR_CENTAUR);
    // One wrong letter at the very end must spoil the match, so the last register counts too.
    EXPECT_EQ(Registers("GenuineIntex").ask(KY_CPU_VENDOR), KY_CPU_VENDOR_UNKNOWN);
}

TEST(kyProcessorCaps, FeatureFlags)
{
    // Bits 0..7 of leaf 1 EDX alternate, MMX (23) and SSE (25) set; 3DNow! is
    // bit 31 of the extended leaf.
    const Registers on("GenuineIntel", 0, 0x55u | (1u << 23) | (1u << 25), 1u << 31);
    // 0x55 is binary 01010101, so the even bits, counted from 0, are set and give 1.
    const unsigned int expected[] = {1, 0, 1, 0, 1, 0, 1, 0};
    // Relies on the eight queries from FPU to MCE being consecutive numbers, which makes q -
    // KY_CPU_HAS_FPU an index from 0 to 7.
    for (unsigned int q = KY_CPU_HAS_FPU; q <= KY_CPU_HAS_MCE; ++q)
        EXPECT_EQ(on.ask(q), expected[q - KY_CPU_HAS_FPU]) << "query " << q;
    EXPECT_EQ(on.ask(KY_CPU_HAS_MMX), 1u);
    EXPECT_EQ(on.ask(KY_CPU_HAS_SSE), 1u);
    EXPECT_EQ(on.ask(KY_CPU_HAS_3DNOW), 1u);

    // Neighbouring bits do not leak into the answers.
    const Registers off("GenuineIntel", 0, ~(0x55u | (1u << 23) | (1u << 25)), ~(1u << 31));
    for (unsigned int q = KY_CPU_HAS_FPU; q <= KY_CPU_HAS_MCE; ++q)
        EXPECT_EQ(off.ask(q), 1u - expected[q - KY_CPU_HAS_FPU]) << "query " << q;
    EXPECT_EQ(off.ask(KY_CPU_HAS_MMX), 0u);
    EXPECT_EQ(off.ask(KY_CPU_HAS_SSE), 0u);
    EXPECT_EQ(off.ask(KY_CPU_HAS_3DNOW), 0u);

    // This answer is 1 even with the tested feature bits cleared, while the two numbers below give
    // 0.
    EXPECT_EQ(off.ask(KY_CPU_HAS_CPUID), 1u);
    EXPECT_EQ(on.ask(14), 0u);
    EXPECT_EQ(on.ask(0xffffffffu), 0u);
}

TEST(kyProcessorCaps, RunningProcessor)
{
    EXPECT_EQ(GetCPUCaps(KY_CPU_HAS_CPUID), 1u);
    EXPECT_EQ(GetCPUCaps(static_cast<CPUCAPS>(14)), 0u);
    // The vendor depends on the machine, so only its range is checked.
    EXPECT_LE(GetCPUCaps(KY_CPU_VENDOR), 4u);
    // Every x86-64 processor has these.
    EXPECT_EQ(GetCPUCaps(KY_CPU_HAS_FPU), 1u);
    EXPECT_EQ(GetCPUCaps(KY_CPU_HAS_TSC), 1u);
    EXPECT_EQ(GetCPUCaps(KY_CPU_HAS_MMX), 1u);
    EXPECT_EQ(GetCPUCaps(KY_CPU_HAS_SSE), 1u);
}

} // namespace
