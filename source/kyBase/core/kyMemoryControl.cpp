// Allocation tracking, memory-report lines and the debug-string ring.
//
// Tracking keeps one flat table of 1,000,000 entries (block, size, description
// copy, thread, serial number, state tag, delta mark), filled at the
// high-water mark and searched backwards on release, so that recent blocks
// are found first. The table and the description copies come from the C
// runtime, never from ky_malloc, so the bookkeeping neither tracks itself nor
// depends on which memory manager is installed while it runs.
//
// Lock order: tracking lock, then state-table lock; debug-string lock, then
// tracking lock. Report and trace lines are sent after the tracking lock is
// released: sending formats, and formatting takes locks of its own (the
// recycled work records) under which it allocates, that is, takes the
// tracking lock.
#include "kyMemoryControl.h"

#include "implementation/kyMemoryTracking.h"
#include "kyCleanupReference.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyString.h"
#include "platform/kyPlatformThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

using kyMemoryImplementation::INTERNAL_STATE;

kyMemoryCheck::~kyMemoryCheck()
{
    m_marker = 0;
}

std::atomic<bool> kyMemoryImplementation::s_trackingOn{false};
std::atomic<bool> kyMemoryImplementation::s_tableExists{false};

namespace {

// The statics below are built before, and destroyed after, the library's
// other statics, so that code running during start-up or unload finds them
// (or finds their kyMemoryCheck markers cleared).
#define KY_MEMORY_STATIC __attribute__((init_priority(101)))

/// Report lines go out one at a time; the flag stops a line that allocates
/// while it is printed from printing again.
struct ReportState
{
    kyMemCheck<kyMutex> lock;
    bool lineInProgress = false;
};

ReportState s_report KY_MEMORY_STATIC;

/// The debug-string ring. The texts are declared before the lock, so that at
/// unload the lock is gone (and calls return null) before the texts are.
constexpr unsigned int DEBUG_STRING_SLOTS = 300;
kyString s_debugStrings[DEBUG_STRING_SLOTS] KY_MEMORY_STATIC;
unsigned int s_nextDebugString = 0;
unsigned int s_debugStringRecursion = 0;
kyMemCheck<kyMutex> s_debugStringLock KY_MEMORY_STATIC;

kyMemCheck<kyMutex> s_trackingLock KY_MEMORY_STATIC;
// The state-slot release runs when a thread ends, and a detached thread may
// still be ending while the process exits: this lock is therefore built early
// and never destroyed (its storage is a union whose destructor does nothing).
union StateLockStorage
{
    kyMemCheck<kyMutex> lock;
    StateLockStorage() : lock() {}
    ~StateLockStorage() {}
};
StateLockStorage s_stateLockStorage KY_MEMORY_STATIC;
kyMemCheck<kyMutex>& s_stateLock = s_stateLockStorage.lock;

// ---------------------------------------------------------------------------
// Per-thread state tags.
//
// A table of 1,000 (thread, tag) entries, so that one thread can read or set
// another's tag. A thread finds its own entry once and keeps its index in a
// thread-local slot, so reading and setting its own tag (which the formatter
// does on every call) takes no lock. When a thread ends, its entry leaves the
// table, so a thread that later gets the same identifier starts afresh and
// the table holds only live threads. A thread that finds the table full keeps
// its tag in thread-local storage only; other threads then see it as new.

constexpr unsigned int STATE_SLOTS = 1000;
constexpr int SLOT_UNKNOWN = -1;
constexpr int SLOT_NONE = -2;

/// One cache line each: threads set their own tags all the time.
struct alignas(64) StateSlot
{
    std::atomic<unsigned int> thread;
    std::atomic<unsigned int> state;
};

constinit StateSlot s_stateSlots[STATE_SLOTS] = {};
constinit unsigned int s_stateUsed = 0;
constinit unsigned int s_stateLast = 0;

/// The calling thread's entry, and its tag while it has none.
struct ThreadState
{
    int slot;
    unsigned int ownState;
};

constinit thread_local ThreadState t_state = {SLOT_UNKNOWN, 1};

/// Under the state-table lock: the entry of thread, or SLOT_NONE.
int findSlot(unsigned int thread)
{
    if (s_stateSlots[s_stateLast].thread.load(std::memory_order_relaxed) == thread)
        return static_cast<int>(s_stateLast);
    for (unsigned int i = 0; i < STATE_SLOTS; ++i) {
        if (s_stateSlots[i].thread.load(std::memory_order_relaxed) == thread) {
            s_stateLast = i;
            return static_cast<int>(i);
        }
    }
    return SLOT_NONE;
}

/// Under the state-table lock: a new entry for thread with state, or
/// SLOT_NONE when the table is full.
int enterSlot(unsigned int thread, unsigned int state)
{
    if (s_stateUsed >= STATE_SLOTS)
        return SLOT_NONE;
    for (unsigned int i = 0; i < STATE_SLOTS; ++i) {
        if (s_stateSlots[i].thread.load(std::memory_order_relaxed) == 0) {
            s_stateSlots[i].state.store(state, std::memory_order_relaxed);
            s_stateSlots[i].thread.store(thread, std::memory_order_relaxed);
            ++s_stateUsed;
            s_stateLast = i;
            return static_cast<int>(i);
        }
    }
    return SLOT_NONE;
}

/// Takes the calling thread's entry out of the table when the thread ends;
/// its tag stays readable for whatever the thread still allocates.
struct StateSlotRelease
{
    unsigned int thread = 0;

    ~StateSlotRelease()
    {
        ThreadState& own = t_state;
        const int slot = own.slot;
        own.slot = SLOT_NONE;
        if (slot < 0)
            return;
        own.ownState = s_stateSlots[slot].state.load(std::memory_order_relaxed);
        if (!s_stateLock.isValidMemory())
            return;
        kyBodyGuard guard(s_stateLock);
        if (s_stateSlots[slot].thread.load(std::memory_order_relaxed) == thread) {
            s_stateSlots[slot].thread.store(0, std::memory_order_relaxed);
            s_stateSlots[slot].state.store(0, std::memory_order_relaxed);
            --s_stateUsed;
        }
    }
};

thread_local StateSlotRelease t_stateSlotRelease;

/// The calling thread's entry, found or entered on first use.
int ownSlot(ThreadState& own)
{
    int slot = own.slot;
    if (slot != SLOT_UNKNOWN)
        return slot;
    if (!s_stateLock.isValidMemory())
        return SLOT_NONE;
    const unsigned int thread = kyPlatformCurrentThreadId();
    {
        kyBodyGuard guard(s_stateLock);
        slot = findSlot(thread);
        if (slot == SLOT_NONE)
            slot = enterSlot(thread, 1);
    }
    own.slot = slot;
    if (slot >= 0)
        t_stateSlotRelease.thread = thread; // arms the release at thread end
    return slot;
}

unsigned int ownState()
{
    ThreadState& own = t_state;
    const int slot = ownSlot(own);
    return slot >= 0 ? s_stateSlots[slot].state.load(std::memory_order_relaxed) : own.ownState;
}

unsigned int setOwnState(unsigned int state)
{
    ThreadState& own = t_state;
    const int slot = ownSlot(own);
    if (slot < 0) {
        const unsigned int previous = own.ownState;
        own.ownState = state ? state : previous + 1;
        return previous;
    }
    std::atomic<unsigned int>& tag = s_stateSlots[slot].state;
    const unsigned int previous = tag.load(std::memory_order_relaxed);
    tag.store(state ? state : previous + 1, std::memory_order_relaxed);
    return previous;
}

// ---------------------------------------------------------------------------
// The tracking table

constexpr unsigned int TABLE_SIZE = 1000000;
constexpr unsigned int COMPACT_AFTER = 10000;
constexpr unsigned int MAX_DESCRIPTION = 1023;

struct Entry
{
    void* address;
    unsigned long long size;
    char* description;
    unsigned int thread;
    unsigned int serial;
    unsigned int state;
    unsigned int delta;
};
static_assert(sizeof(Entry) == sizeof(kyMemInfoItem), "kyMemInfoItem copies a table entry");

/// Everything here is guarded by the tracking lock.
struct Tracking
{
    Entry* table;
    unsigned int high;     // entries in use up to the last occupied one
    unsigned int hint;     // no free entry lies below it
    unsigned int allocations;
    unsigned int releases; // since the last compaction
    unsigned int deltas;
    unsigned long long total;
    unsigned long long totalInternal;
    bool trace;
    bool formatOutput;
};

constinit Tracking s_tracking = {};

/// Report and trace lines are formatted and sent after the tracking lock is
/// released (formatting takes locks of its own that may allocate, so it must
/// not run inside the tracking lock). While a thread sends report lines its
/// own allocations are not tracked; while it sends a trace line they are
/// tracked but raise no trace line of their own.
constinit thread_local bool t_reporting = false;
constinit thread_local bool t_tracing = false;

bool createTable()
{
    s_tracking.table = static_cast<Entry*>(std::calloc(TABLE_SIZE, sizeof(Entry)));
    kyMemoryImplementation::s_tableExists.store(s_tracking.table != nullptr, std::memory_order_relaxed);
    return s_tracking.table != nullptr;
}

/// Frees the table (the description copies must be gone already).
void freeTable()
{
    kyMemoryImplementation::s_tableExists.store(false, std::memory_order_relaxed);
    std::free(s_tracking.table);
    s_tracking.table = nullptr;
    s_tracking.high = 0;
    s_tracking.hint = 0;
}

char* copyDescription(const char* text)
{
    if (!text)
        return nullptr;
    const std::size_t length = std::min<std::size_t>(std::strlen(text), MAX_DESCRIPTION);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

/// Lowers the high-water count past trailing free entries, the hint with it.
void lowerHighWater()
{
    Tracking& t = s_tracking;
    while (t.high > 0 && !t.table[t.high - 1].address)
        --t.high;
    if (t.hint > t.high)
        t.hint = t.high;
}

/// Slides the occupied entries above the hint down over the free ones,
/// keeping their order.
void compact()
{
    Tracking& t = s_tracking;
    unsigned int to = t.hint;
    for (unsigned int from = t.hint; from < t.high; ++from) {
        if (!t.table[from].address)
            continue;
        if (from != to) {
            t.table[to] = t.table[from];
            t.table[from] = Entry{};
        }
        ++to;
    }
    t.releases = 0;
    t.hint = t.high;
}

void subtractSize(const Entry& e)
{
    if (e.state == INTERNAL_STATE)
        s_tracking.totalInternal -= e.size;
    else
        s_tracking.total -= e.size;
}

/// What a line shows of an entry, copied under the tracking lock (while the
/// block cannot be released) so that the line can be sent after it.
struct LineData
{
    const void* address;
    unsigned long long size;
    unsigned int thread;
    unsigned int serial;
    unsigned int state;
    unsigned int delta;
    unsigned int index;
    bool described;
    std::string description;
    /// The first min(size, 32) bytes: 0x80 and above as '+', control bytes as '.'.
    std::string data;
    unsigned long long total;
    unsigned long long totalInternal;
};

LineData lineData(const Entry& e, bool withData)
{
    LineData d;
    d.address = e.address;
    d.size = e.size;
    d.thread = e.thread;
    d.serial = e.serial;
    d.state = e.state;
    d.delta = e.delta;
    d.index = 0;
    d.described = e.description != nullptr;
    if (e.description)
        d.description = e.description;
    if (withData) {
        const unsigned int count = static_cast<unsigned int>(std::min<unsigned long long>(e.size, 32));
        const unsigned char* bytes = static_cast<const unsigned char*>(e.address);
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned char c = bytes[i];
            d.data += c >= 0x80 ? '+' : c < 0x20 ? '.' : static_cast<char>(c);
        }
    }
    d.total = s_tracking.total;
    d.totalInternal = s_tracking.totalInternal;
    return d;
}

/// Holds a flag for a scope.
class FlagScope
{
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

void allocationLine(const LineData& d, bool formatOutput)
{
    const kyString description(d.description.c_str());
    if (formatOutput) {
        if (d.described)
            kyMemoryControl::memprintf(true, "M %u %u %u %u %u %u %u %s\n", d.thread, d.size, d.address, d.index,
                                       d.serial, d.total, d.totalInternal, description);
        else
            kyMemoryControl::memprintf(true, "M %u %u %u %u %u %u ?\n", d.thread, d.size, d.address, d.index, d.serial,
                                       d.total);
    } else if (d.described) {
        kyMemoryControl::memprintf(
            true, "--!! (Thread:0x%x) Malloc %u bytes at 0x%x (index:%u) (count:%u) (tot:%u) (tot_i:%u) ->%s\n",
            d.thread, d.size, d.address, d.index, d.serial, d.total, d.totalInternal, description);
    } else {
        kyMemoryControl::memprintf(
            true, "--!! (Thread:0x%x) Malloc %u bytes at 0x%x (index:%u) (count:%u) (total:%u) (total_i:%u)\n",
            d.thread, d.size, d.address, d.index, d.serial, d.total, d.totalInternal);
    }
}

/// thread: the releasing thread.
void releaseLine(const LineData& d, unsigned int thread, bool formatOutput)
{
    const kyString description(d.description.c_str());
    if (formatOutput) {
        if (d.described)
            kyMemoryControl::memprintf(true, "F %u %u %u %u %u %u %s\n", thread, d.size, d.address, d.index, d.serial,
                                       d.total, description);
        else
            kyMemoryControl::memprintf(true, "F %u %u %u %u %u %u ?\n", thread, d.size, d.address, d.index, d.serial,
                                       d.total);
    } else if (d.described) {
        kyMemoryControl::memprintf(true,
                                   "--!! (Thread:0x%x) Free %u bytes at 0x%x (index:%u) (count:%u) (tot:%u) ->%s\n",
                                   thread, d.size, d.address, d.index, d.serial, d.total, description);
    } else {
        kyMemoryControl::memprintf(true, "--!! (Thread:0x%x) Free %u bytes at 0x%x (index:%u) (count:%u) (tot:%u)\n",
                                   thread, d.size, d.address, d.index, d.serial, d.total);
    }
}

/// Whether a report with these filters lists the entry (the class, state and
/// thread tests of reports).
bool selected(const Entry& e, unsigned int state, unsigned int thread, bool includeInternal)
{
    if (!includeInternal && e.state == INTERNAL_STATE)
        return false;
    if (state != 0 && e.state != state)
        return false;
    if (thread != 0 && e.thread != thread)
        return false;
    return true;
}

/// Header and footer forms, indexed by (state given) + 2 * (thread given).
const char* const REPORT_HEADERS[4] = {
    "-- Alloc Memory Report (alloc:%u) (alloc:%u) ----------------------------------------------\n",
    "-- Alloc Memory Report (alloc:%u) (alloc:%u) (state:%d) -----------------------------------\n",
    "-- Alloc Memory Report (alloc:%u) (alloc:%u) (thread:0x%x) --------------------------------\n",
    "-- Alloc Memory Report (alloc:%u) (alloc:%u) (state:%d) (thread:0x%x) ---------------------\n",
};
const char* const DELTA_HEADERS[4] = {
    "-- Delta Alloc Memory Report (delta:%d) (alloc:%u) (alloc_i:%u) ----------------------------------------------\n",
    "-- Delta Alloc Memory Report (delta:%d) (alloc:%u) (alloc_i:%u) (state:%d) -----------------------------------\n",
    "-- Delta Alloc Memory Report (delta:%d) (alloc:%u) (alloc_i:%u) (thread:0x%x) --------------------------------\n",
    "-- Delta Alloc Memory Report (delta:%d) (alloc:%u) (alloc_i:%u) (state:%d) (thread:0x%x) ---------------------\n",
};
const char* const REPORT_FOOTERS[4] = {
    "-- End of Alloc Memory Report (total alloc:%d) -----------------------------------------------\n",
    "-- End of Alloc Memory Report (total alloc:%d) (state:%d) -----------------------------------\n",
    "-- End of Alloc Memory Report (total alloc:%d) (thread:0x%x) ---------------------------------\n",
    "-- End of Alloc Memory Report (total alloc:%d) (state:%d) (thread:0x%x) ---------------------\n",
};
const char* const DELTA_FOOTERS[4] = {
    "-- End of Delta Alloc Memory Report (delta:%d) (delta alloc:%d) -----------------------------------------------\n",
    "-- End of Delta Alloc Memory Report (delta:%d) (delta alloc:%d) (state:%d) -----------------------------------\n",
    "-- End of Delta Alloc Memory Report (delta:%d) (delta alloc:%d) (thread:0x%x) ---------------------------------\n",
    "-- End of Delta Alloc Memory Report (delta:%d) (delta alloc:%d) (state:%d) (thread:0x%x) ---------------------\n",
};

/// Sends a header or footer: the leading values, then the state and the
/// thread when the form names them.
void filteredLine(const char* format, std::initializer_list<kyArgument> leading, unsigned int state,
                  unsigned int thread)
{
    kyArgument args[5];
    int next = 0;
    for (const kyArgument& value : leading)
        args[next++] = value;
    if (state)
        args[next++] = kyArgument(state);
    if (thread)
        args[next++] = kyArgument(thread);
    kyMemoryControl::memprintf(false, format, args[0], args[1], args[2], args[3], args[4]);
}

void entryLine(const LineData& d, bool formatOutput)
{
    const kyString data(d.data.c_str());
    const kyString description(d.description.c_str());
    if (formatOutput) {
        if (d.described)
            kyMemoryControl::memprintf(false, "A %u %u %u %u %u %u %d %d %s %s\n", d.thread, d.size, d.address,
                                       d.serial, d.total, d.totalInternal, d.state, d.delta, description, data);
        else
            kyMemoryControl::memprintf(false, "A %u %u %u %u %u %u %d %d * %s\n", d.thread, d.size, d.address,
                                       d.serial, d.total, d.totalInternal, d.state, d.delta, data);
    } else if (d.described) {
        kyMemoryControl::memprintf(false,
                                   "!! (thread:0x%x) Alloc mem %u bytes at 0x%x (data:%s) (count:%u) (total:%u) "
                                   "(total_i:%u) (state:%d) (delta:%d) -> %s\n",
                                   d.thread, d.size, d.address, data, d.serial, d.total, d.totalInternal, d.state,
                                   d.delta, description);
    } else {
        kyMemoryControl::memprintf(false,
                                   "!! (thread:0x%x) Alloc mem %u bytes at 0x%x (data:%s) (count:%u) (total:%u) "
                                   "(total_i:%u) (state:%d) (delta:%d)\n",
                                   d.thread, d.size, d.address, data, d.serial, d.total, d.totalInternal, d.state,
                                   d.delta);
    }
}

void lostLine(const LineData& d, bool formatOutput)
{
    const kyString data(d.data.c_str());
    const kyString description(d.description.c_str());
    if (formatOutput) {
        if (d.described)
            kyMemoryControl::memprintf(false, "L %u %u %u %u %u %u %d %s %s\n", d.thread, d.size, d.address, d.serial,
                                       d.total, d.totalInternal, d.state, description, data);
        else
            kyMemoryControl::memprintf(false, "L %u %u %u %u %u %u %d * %s\n", d.thread, d.size, d.address, d.serial,
                                       d.total, d.totalInternal, d.state, data);
    } else if (d.described) {
        kyMemoryControl::memprintf(false,
                                   "!! (thread:0x%x) Lost mem %u bytes at 0x%x (data:%s) (count:%u) (total:%u) "
                                   "(total_i:%u) (state:%d) -> %s\n",
                                   d.thread, d.size, d.address, data, d.serial, d.total, d.totalInternal, d.state,
                                   description);
    } else {
        kyMemoryControl::memprintf(false,
                                   "!! (thread:0x%x) Lost mem %u bytes at 0x%x (data:%s) (count:%u) (total:%u) "
                                   "(total_i:%u) (state:%d)\n",
                                   d.thread, d.size, d.address, data, d.serial, d.total, d.totalInternal, d.state);
    }
}

/// The lost-memory report: every block still tracked, except internal ones,
/// then the table is freed.
void reportLostMemory()
{
    if (!s_trackingLock.isValidMemory() || !s_debugStringLock.isValidMemory() || t_reporting)
        return;
    std::vector<LineData> lines;
    unsigned long long lost = 0;
    bool formatOutput;
    {
        kyBodyGuard guard(s_trackingLock);
        Tracking& t = s_tracking;
        if (!t.table)
            return;
        formatOutput = t.formatOutput;
        for (unsigned int i = 0; i < t.high; ++i) {
            Entry& e = t.table[i];
            if (!e.address)
                continue;
            if (e.state != INTERNAL_STATE)
                lines.push_back(lineData(e, true));
            std::free(e.description);
            subtractSize(e);
            lost += e.size;
            e = Entry{};
        }
        freeTable();
    }
    FlagScope reporting(t_reporting);
    kyMemoryControl::memprintf(false,
                               "-- Tolvane3D Lost Memory Report ----------------------------------------------\n");
    for (const LineData& line : lines)
        lostLine(line, formatOutput);
    kyMemoryControl::memprintf(
        false, "-- End of Lost Memory Report (total lost:%d) -----------------------------------------------\n", lost);
}

/// Sends the lost-memory report when it is released: by a clean-up of level 2
/// (or of every level), or else when the library unloads.
class MemInfoCheckerCleanup : public kyReference
{
public:
    ~MemInfoCheckerCleanup() override { reportLostMemory(); }
};

/// Registers the report the first time tracking is switched on. Registered
/// then, rather than at load, the holder is destroyed before the library's
/// other statics at exit, while the message hub and the formatter still work.
void registerLostMemoryReport()
{
    static kyCleanupReference holder(new MemInfoCheckerCleanup, 2);
    (void)holder;
}

} // namespace

// ---------------------------------------------------------------------------
// Hooks of the allocator

void kyMemoryImplementation::switchTrackingOn()
{
    if (s_trackingOn.load(std::memory_order_relaxed))
        return;
    registerLostMemoryReport();
    if (!s_trackingLock.isValidMemory())
        return;
    kyBodyGuard guard(s_trackingLock);
    s_trackingOn.store(true, std::memory_order_relaxed);
}

void kyMemoryImplementation::trackAllocation(void* block, unsigned long long size, const char* text)
{
    if (!block || !s_trackingLock.isValidMemory() || t_reporting)
        return;
    LineData line;
    bool trace = false;
    bool formatOutput = false;
    {
        kyBodyGuard guard(s_trackingLock);
        Tracking& t = s_tracking;
        const unsigned int state = ownState();
        if (state == INTERNAL_STATE)
            t.totalInternal += size;
        else
            t.total += size;
        if (!t.table && !createTable())
            return;
        unsigned int index;
        if (t.high < TABLE_SIZE) {
            index = t.high;
            if (t.hint == t.high)
                ++t.hint;
            ++t.high;
        } else {
            index = t.hint;
            while (index < TABLE_SIZE && t.table[index].address)
                ++index;
            if (index == TABLE_SIZE)
                return; // full: the block stays counted in the total, unrecorded
            t.hint = index + 1;
        }
        Entry& e = t.table[index];
        e.address = block;
        e.size = size;
        e.description = copyDescription(text);
        e.thread = kyPlatformCurrentThreadId();
        e.serial = t.allocations++;
        e.state = state;
        e.delta = 0;
        if (t.trace && !t_tracing) {
            trace = true;
            formatOutput = t.formatOutput;
            line = lineData(e, false);
            line.index = index;
        }
    }
    if (trace) {
        FlagScope tracing(t_tracing);
        allocationLine(line, formatOutput);
    }
}

void kyMemoryImplementation::trackRelease(void* block)
{
    if (!block || !s_trackingLock.isValidMemory())
        return;
    LineData line;
    bool trace = false;
    bool formatOutput = false;
    {
        kyBodyGuard guard(s_trackingLock);
        Tracking& t = s_tracking;
        if (!t.table)
            return;
        for (unsigned int i = t.high; i-- > 0;) {
            Entry& e = t.table[i];
            if (e.address != block)
                continue;
            if (t.trace && !t_tracing && !t_reporting) {
                trace = true;
                formatOutput = t.formatOutput;
                line = lineData(e, false);
                line.index = i;
            }
            if (i < t.hint)
                t.hint = i;
            std::free(e.description);
            subtractSize(e);
            e = Entry{};
            ++t.releases;
            break;
        }
        if (t.releases > COMPACT_AFTER)
            compact();
        lowerHighWater();
    }
    if (trace) {
        FlagScope tracing(t_tracing);
        releaseLine(line, kyPlatformCurrentThreadId(), formatOutput);
    }
}

void* kyMemoryImplementation::rawAllocate(unsigned long long size)
{
    kyMemoryManagerInterface* manager = kyMemoryControl::s_currentMemoryManager;
    if (manager)
        return manager->allocate(size);
    if (size > SIZE_MAX)
        return nullptr;
    return std::malloc(static_cast<std::size_t>(size));
}

void kyMemoryImplementation::rawRelease(void* p)
{
    kyMemoryManagerInterface* manager = kyMemoryControl::s_currentMemoryManager;
    if (manager)
        manager->release(p);
    else
        std::free(p);
}

kyMemoryImplementation::InternalStateScope::InternalStateScope()
    : m_previous(kyMemoryControl::updateState(INTERNAL_STATE, 0)), m_active(true)
{
}

void kyMemoryImplementation::InternalStateScope::restore()
{
    if (m_active) {
        m_active = false;
        kyMemoryControl::updateState(m_previous, 0);
    }
}

// ---------------------------------------------------------------------------
// kyMemoryControl

void kyMemoryControl::debugMem(bool on)
{
    if (on) {
        kyMemoryImplementation::switchTrackingOn();
        return;
    }
    if (!s_trackingLock.isValidMemory())
        return;
    kyBodyGuard guard(s_trackingLock);
    kyMemoryImplementation::s_trackingOn.store(false, std::memory_order_relaxed);
}

void kyMemoryControl::traceAlloc(bool on)
{
    if (!s_trackingLock.isValidMemory())
        return;
    kyBodyGuard guard(s_trackingLock);
    s_tracking.trace = on;
}

void kyMemoryControl::useFormatOutput(bool on)
{
    if (!s_trackingLock.isValidMemory())
        return;
    kyBodyGuard guard(s_trackingLock);
    s_tracking.formatOutput = on;
}

unsigned int kyMemoryControl::getState(unsigned int thread)
{
    if (!s_trackingLock.isValidMemory())
        return 1;
    if (thread == 0 || thread == kyPlatformCurrentThreadId())
        return ownState();
    if (!s_stateLock.isValidMemory())
        return 1;
    kyBodyGuard guard(s_stateLock);
    int slot = findSlot(thread);
    if (slot == SLOT_NONE)
        slot = enterSlot(thread, 1);
    return slot >= 0 ? s_stateSlots[slot].state.load(std::memory_order_relaxed) : 1;
}

unsigned int kyMemoryControl::updateState(unsigned int state, unsigned int thread)
{
    if (!s_trackingLock.isValidMemory())
        return 1;
    if (thread == 0 || thread == kyPlatformCurrentThreadId())
        return setOwnState(state);
    if (!s_stateLock.isValidMemory())
        return 1;
    kyBodyGuard guard(s_stateLock);
    int slot = findSlot(thread);
    if (slot == SLOT_NONE)
        slot = enterSlot(thread, 1);
    if (slot < 0)
        return 1;
    std::atomic<unsigned int>& tag = s_stateSlots[slot].state;
    const unsigned int previous = tag.load(std::memory_order_relaxed);
    tag.store(state ? state : previous + 1, std::memory_order_relaxed);
    return previous;
}

unsigned long long kyMemoryControl::getAllocMem(unsigned int state, unsigned int thread, bool ordinary, bool internal,
                                                bool newDelta)
{
    if (!s_trackingLock.isValidMemory())
        return 0;
    kyBodyGuard guard(s_trackingLock);
    Tracking& t = s_tracking;
    const unsigned int delta = newDelta ? ++t.deltas : 0;
    if (state == 0 && thread == 0 && !newDelta)
        return (ordinary ? t.total : 0) + (internal ? t.totalInternal : 0);
    unsigned long long sum = 0;
    if (!t.table)
        return 0;
    for (unsigned int i = 0; i < t.high; ++i) {
        Entry& e = t.table[i];
        if (!e.address)
            continue;
        if (newDelta) {
            if (e.delta)
                continue;
            e.delta = delta;
        }
        const bool isInternal = e.state == INTERNAL_STATE;
        if (!((ordinary && !isInternal) || (internal && isInternal)))
            continue;
        if (state != 0 && e.state != state)
            continue;
        if (thread != 0 && e.thread != thread)
            continue;
        sum += e.size;
    }
    return sum;
}

unsigned int kyMemoryControl::getMemInfo(kyMemInfoItem* items, unsigned int maximum)
{
    if (!s_trackingLock.isValidMemory() || !items)
        return 0;
    kyBodyGuard guard(s_trackingLock);
    const Tracking& t = s_tracking;
    unsigned int count = 0;
    for (unsigned int i = 0; t.table && i < t.high && count < maximum; ++i) {
        const Entry& e = t.table[i];
        if (e.address)
            std::memcpy(&items[count++], &e, sizeof(Entry));
    }
    return count;
}

void kyMemoryControl::dumpAllocMem(bool newDelta, unsigned int state, unsigned int thread, bool includeInternal)
{
    if (!s_trackingLock.isValidMemory() || t_reporting)
        return;
    std::vector<LineData> lines;
    unsigned int delta;
    unsigned long long total, totalInternal, sum = 0;
    bool formatOutput;
    {
        kyBodyGuard guard(s_trackingLock);
        Tracking& t = s_tracking;
        delta = newDelta ? ++t.deltas : 0;
        if ((!includeInternal && state == INTERNAL_STATE) || !t.table)
            return;
        total = t.total;
        totalInternal = t.totalInternal;
        formatOutput = t.formatOutput;
        for (unsigned int i = 0; i < t.high; ++i) {
            Entry& e = t.table[i];
            if (!e.address || !selected(e, state, thread, includeInternal) || (delta && e.delta))
                continue;
            lines.push_back(lineData(e, true));
            sum += e.size;
            if (delta)
                e.delta = delta;
        }
    }
    FlagScope reporting(t_reporting);
    const int form = (state ? 1 : 0) + (thread ? 2 : 0);
    if (delta)
        filteredLine(DELTA_HEADERS[form], {delta, total, totalInternal}, state, thread);
    else
        filteredLine(REPORT_HEADERS[form], {total, totalInternal}, state, thread);
    for (const LineData& line : lines)
        entryLine(line, formatOutput);
    if (delta)
        filteredLine(DELTA_FOOTERS[form], {delta, sum}, state, thread);
    else
        filteredLine(REPORT_FOOTERS[form], {sum}, state, thread);
}

void kyMemoryControl::resetDebugMem(unsigned int state, unsigned int thread, bool includeInternal)
{
    if (!s_trackingLock.isValidMemory())
        return;
    kyBodyGuard guard(s_trackingLock);
    Tracking& t = s_tracking;
    if ((!includeInternal && state == INTERNAL_STATE) || !t.table)
        return;
    for (unsigned int i = 0; i < t.high; ++i) {
        Entry& e = t.table[i];
        if (!e.address || !selected(e, state, thread, includeInternal))
            continue;
        std::free(e.description);
        subtractSize(e);
        e = Entry{};
        if (i < t.hint)
            t.hint = i;
    }
    lowerHighWater();
    t.allocations = 0;
}

void kyMemoryControl::cleanAllocMem()
{
    if (!s_trackingLock.isValidMemory())
        return;
    kyBodyGuard guard(s_trackingLock);
    Tracking& t = s_tracking;
    if (!t.table)
        return;
    for (unsigned int i = 0; i < t.high; ++i)
        std::free(t.table[i].description);
    freeTable();
}

void kyMemoryControl::memprintf(bool trace, const char* format, KY_ARGUMENTS_16_DEF)
{
    if (!s_report.lock.isValidMemory())
        return;
    kyBodyGuard guard(s_report.lock);
    if (s_report.lineInProgress)
        return;
    FlagScope line(s_report.lineInProgress);
    kyMessage::message(trace ? 0x1A80 : 0x1A00, format, KY_ARGUMENTS_16_PASS);
}

// ---------------------------------------------------------------------------
// Debug strings

namespace {

// Formatted in place, so a ring slot of the same length keeps its buffer.
void formatLocation(kyString& into, const char* file, int line, const char* version)
{
    into.format("File: %s  Line: %d  Ver: %s", kyString(file), line, kyString(version));
}

} // namespace

const char* kyGenerateDebugString(const char* file, int line, const char* version)
{
    if (!s_debugStringLock.isValidMemory())
        return nullptr;
    kyBodyGuard guard(s_debugStringLock);
    if (s_debugStringRecursion != 0)
        return nullptr;
    ++s_debugStringRecursion;
    const char* result = nullptr;
    // The ring's buffers are the library's own: internal allocations.
    const unsigned int previousState = kyMemoryControl::updateState(INTERNAL_STATE, 0);
    try {
        kyString& slot = s_debugStrings[s_nextDebugString];
        formatLocation(slot, file, line, version);
        s_nextDebugString = (s_nextDebugString + 1) % DEBUG_STRING_SLOTS;
        result = slot.getString();
    } catch (...) {
        // Formatting failed (no memory): the report goes out without a location.
    }
    // A previous tag of 0 comes back as 100000: updateState(0) counts on.
    kyMemoryControl::updateState(previousState, 0);
    --s_debugStringRecursion;
    return result;
}

kyString kyDebugLocationText(const char* file, int line, const char* version)
{
    kyString text;
    formatLocation(text, file, line, version);
    return text;
}

void kyReportBadAlloc(const char* file, int line)
{
    try {
        const char* where = kyGenerateDebugString(file, line, KY_BASE_VERSION_TEXT);
        kyString whereText(where ? where : "");
        kyMemoryControl::memprintf(false, "Bad Alloc:%s", whereText);
    } catch (...) {
        // Reporting must not hide the allocation failure itself.
    }
    throw std::bad_alloc();
}
