#ifndef KYBENCHHEAP_H
#define KYBENCHHEAP_H

// The allocator's start state for benchmarks whose working set grows and
// shrinks with every burst, and the page faults a run takes.
//
// glibc gives the top of a heap (the main one, or a thread's arena) back to
// the system when more than its trim threshold lies free there: 128 KiB
// until the process first frees a block large enough to have been mapped on
// its own, after which the threshold follows twice that block's size (and
// blocks up to that size come from the heap instead of a mapping of their
// own). A fresh process in the first state faults the pages of each burst in
// afresh (about 30 us a fault on a virtual machine), whichever library does
// the work; an application that has freed a decoded image or a file's buffer
// is in the second. kyBenchSettleAllocator puts a process in that state: an
// 8 MiB block freed. Benchmarks call it on both sides, in every process they
// start.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

inline void kyBenchSettleAllocator()
{
    // Mapped on its own (past 128 KiB) and given back whole: its pages are
    // never touched.
    char* block = static_cast<char*>(std::malloc(std::size_t(8) << 20));
    if (!block)
        return;
    // The block escapes: the allocation and its release are not left out.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

/// Minor page faults of this process so far.
inline long kyBenchMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/// Minor page faults of process pid so far (from /proc); -1 when it cannot
/// be read.
inline long kyBenchMinorFaults(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return -1;
    char line[1024];
    const std::size_t length = std::fread(line, 1, sizeof(line) - 1, file);
    std::fclose(file);
    line[length] = '\0';
    // The fields after the command's name (which may hold spaces) in its
    // parentheses: state, ppid, pgrp, session, tty, tpgid, flags, minflt.
    const char* rest = std::strrchr(line, ')');
    long faults = -1;
    if (!rest || std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %ld", &faults) != 1)
        return -1;
    return faults;
}

#endif
