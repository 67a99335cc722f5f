#ifndef KYMEMORYCONTROL_H
#define KYMEMORYCONTROL_H

#include "kyArgument.h"
#include "kyBaseExport.h"
#include "kyMemory.h"

/// A copy of one entry of the allocation tracking table
/// (kyMemoryControl::getMemInfo). The description points at the tracking
/// copy of the text and is valid only while the block is tracked.
struct kyMemInfoItem
{
    void* m_address;
    unsigned long long m_size;
    const char* m_description;
    unsigned int m_threadID;
    /// Serial number from the allocation counter.
    unsigned int m_count;
    /// The allocating thread's state tag (99999: internal allocation).
    unsigned int m_state;
    /// The delta identifier that marked the entry, 0 while unmarked.
    unsigned int m_delta;
};

/// Static interface of the allocator: the installed memory manager, and the
/// allocation tracking that records every ky_malloc block with its size,
/// thread, the thread's state tag and an optional description, for
/// allocation, delta and lost-memory reports. Report lines are messages at
/// level 0x1A00 (0x1A80 for trace lines): internal memory messages, shown when
/// the message threshold is 0x1800 or another value that carries 0x800 and
/// masks to at most 0x1000.
class KYBASE_EXPORT kyMemoryControl
{
public:
    /// The installed allocator, null for the C runtime. Install it before the
    /// first allocation and leave it until the last block is freed.
    static kyMemoryManagerInterface* s_currentMemoryManager;

    static void setMemoryManager(kyMemoryManagerInterface* manager) { s_currentMemoryManager = manager; }
    static kyMemoryManagerInterface* getMemoryManagerInterface() { return s_currentMemoryManager; }

    /// Switches tracking on or off. While it is off no new block is
    /// recorded, but blocks in the table still leave it when they are
    /// released, until cleanAllocMem drops the table.
    static void debugMem(bool on);
    /// Switches the per-allocation trace lines on or off.
    static void traceAlloc(bool on);
    /// Selects the terse, space-separated forms of trace and report lines.
    static void useFormatOutput(bool on);

    /// The state tag of a thread (0: the calling thread); a thread not seen
    /// before is entered with state 1.
    static unsigned int getState(unsigned int thread = 0);
    /// Sets a thread's state tag (0: the calling thread) to state, or to the
    /// previous tag + 1 when state is 0; returns the previous tag.
    static unsigned int updateState(unsigned int state = 0, unsigned int thread = 0);

    /// Sum of tracked sizes. Without state, thread and new delta: the totals
    /// of the classes asked for (ordinary, internal). Otherwise the sum over
    /// the table's entries of the classes asked for, of that state tag (when
    /// not 0) and thread (when not 0); with newDelta a new delta identifier
    /// marks every unmarked entry and marked entries are left out.
    static unsigned long long getAllocMem(unsigned int state = 0, unsigned int thread = 0, bool ordinary = true,
                                          bool internal = false, bool newDelta = false);
    /// Copies up to maximum occupied entries, in table order; returns how many.
    static unsigned int getMemInfo(kyMemInfoItem* items, unsigned int maximum);
    /// Prints an allocation report, or with newDelta a delta report of the
    /// blocks not listed by an earlier delta report.
    static void dumpAllocMem(bool newDelta = false, unsigned int state = 0, unsigned int thread = 0,
                             bool includeInternal = false);
    /// Forgets the selected entries (their blocks stay allocated) and restarts
    /// the serial numbers.
    static void resetDebugMem(unsigned int state = 0, unsigned int thread = 0, bool includeInternal = false);
    /// Frees the tracking table and the description copies; the tracked blocks
    /// themselves stay allocated.
    static void cleanAllocMem();

    /// Sends one memory-report line (level 0x1A80 with trace, else 0x1A00).
    /// Dropped before the report lock exists, after it is gone, and while
    /// another report line is being sent.
    static void memprintf(bool trace, const char* format, KY_ARGUMENTS_16_DECL);
};

#endif
