#ifndef KYDISTPROCESSNUMBER_H
#define KYDISTPROCESSNUMBER_H

// How this process's distribution process id is made.

namespace kyDistProcessNumber {

/// The bits of the operating system's process id kept in the low bits; Linux
/// process ids stay below 2^22 (its largest pid_max is 4,194,304).
constexpr unsigned int kPidBits = 22;
/// The start second, modulo 1,024, fills the ten bits above them.
constexpr unsigned long long kSecondsModulo = 1024;

/// The process id of a process with system process id pid whose identity
/// was first asked for at second seconds (since 1970). Two processes alive
/// at once have different system process ids and so never share it; the
/// time part tells apart a later process that reuses a pid.
constexpr unsigned int make(unsigned long long seconds, unsigned int pid)
{
    return static_cast<unsigned int>((seconds % kSecondsModulo) << kPidBits) | (pid & ((1u << kPidBits) - 1u));
}

/// The machine id folded from a per-machine 64-bit number: its high half
/// XOR its low half.
constexpr unsigned int foldMachine(unsigned long long number)
{
    return static_cast<unsigned int>(number >> 32) ^ static_cast<unsigned int>(number);
}

} // namespace kyDistProcessNumber

#endif
