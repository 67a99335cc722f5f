#ifndef KYPLATFORMPROCESSOR_H
#define KYPLATFORMPROCESSOR_H

/// Runs the processor's CPUID instruction for leaf and stores EAX, EBX, ECX and
/// EDX in registers[0..3]. Returns false, with all four set to 0, when the
/// processor does not offer that leaf.
bool kyPlatformCpuid(unsigned int leaf, unsigned int registers[4]);

#endif
