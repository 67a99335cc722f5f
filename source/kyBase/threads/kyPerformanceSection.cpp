/*
 * Times named sections per thread and hands monitor events to one installed receiver. Entering a
 * section goes one step down the calling thread's tree, to a child found or made by name; leaving
 * adds the elapsed time to that node and steps back up through the saved parents. A record starts
 * in the running table, made on first use, and moves to a bounded list when its thread stops. The
 * queries walk these trees under the lock that enter and leave take, and sum the nodes that share
 * a name. Monitor events have their own lock and state.
 */
#include "kyPerformanceSection.h"

#include "kyMemory.h"
#include "kyMemoryControl.h"
#include "kyMutex.h"
#include "kyTime.h"
#include "platform/kyPlatformThread.h"

#include <algorithm>
#include <atomic>

KY_DEFINE_TYPE(kyPerformanceData, kyReference);
KY_DEFINE_TYPE(kyPerformanceThreadData, kyReference);
KY_DEFINE_TYPE(kySectionInfo, kyReference);

kyPerformanceData::kyPerformanceData() : m_enterTime(0), m_totalTime(0), m_count(0), m_children(1, true) {}

kyPerformanceData::~kyPerformanceData() = default;

kyPerformanceThreadData::kyPerformanceThreadData(unsigned int threadID, double startTime)
    : m_startTime(startTime), m_executionTime(0), m_threadID(threadID), m_rootSections(1, true)
{
}

kyPerformanceThreadData::~kyPerformanceThreadData() = default;

kySectionInfo::kySectionInfo(const kyString& name, unsigned int threadID) : m_name(name), m_threadID(threadID) {}

kySectionInfo::kySectionInfo(const kySectionInfo& other)
    : kyReference(other), m_name(other.m_name), m_threadID(other.m_threadID)
{
}

kySectionInfo& kySectionInfo::operator=(const kySectionInfo& other)
{
    kyReference::operator=(other);
    m_name = other.m_name;
    m_threadID = other.m_threadID;
    return *this;
}

kySectionInfo::~kySectionInfo() = default;

namespace {

typedef kyCompareInterface<unsigned int> ThreadKey;

/// The profiler's process-wide state. The performance lock guards all of it,
/// the trees of every record included: enter and leave change a tree only
/// while they hold the lock, so readers on other threads never see a tree
/// in the middle of a change.
///
/// Threads end while the process unloads (the deallocation thread, threads
/// of other libraries), in any order relative to the destruction of
/// statics: the state is therefore made once and never destroyed.
struct PerformanceState
{
    // Must be lockable again by the thread that holds it: kyGetAllPerformanceResults keeps it
    // while it calls kyGetPerformanceResult, which locks it too.
    kyMutex lock{true};
    bool enabled = true;
    kyRefDict<ThreadKey, kyPerformanceThreadData> running{10, true};
    kyRefList<kyPerformanceThreadData> stopped;
};

PerformanceState& performanceState()
{
    static PerformanceState* s_state = new PerformanceState;
    return *s_state;
}

/// Valid from start-up until the library's statics are destroyed; a trivial
/// value, so that it can still be read afterwards.
std::atomic<bool> s_alive{true};

struct AliveMarker
{
    ~AliveMarker() { s_alive.store(false); }
} s_aliveMarker;

// Kept apart from the performance lock, so a slow monitor does not hold up threads that enter and
// leave sections.
struct MonitorState
{
    kyMutex lock{true};
    kyPerformanceMonitorInterface* monitor = nullptr;
};

MonitorState& monitorState()
{
    static MonitorState* s_monitor = new MonitorState;
    return *s_monitor;
}

/// The record of id, made when missing; the caller holds the performance lock.
kyPerformanceThreadData* findOrCreate(PerformanceState& s, unsigned int id)
{
    kyPerformanceThreadData* record = s.running.find(ThreadKey(id));
    if (!record) {
        record = new kyPerformanceThreadData(id, kyTime::systemSeconds());
        s.running.enter(ThreadKey(id), record);
    }
    return record;
}

/// Sets the calling thread's memory-tracking tag to 1 for the records made
/// while it lives and puts the previous tag back afterwards.
class ProfilerMemoryTag
{
public:
    explicit ProfilerMemoryTag(unsigned int thread) : m_thread(thread)
    {
        m_previous = kyMemoryControl::updateState(1, thread);
    }
    ~ProfilerMemoryTag()
    {
        // Tags start at 1; 0 cannot be written back through updateState
        // (it asks for "previous + 1"), so a 0 leaves the profiler's tag.
        if (m_previous != 0)
            kyMemoryControl::updateState(m_previous, m_thread);
    }

private:
    unsigned int m_thread;
    unsigned int m_previous;
};

struct ResultWalk
{
    const kyString& name;
    kyPerformanceResult& result;
};

// Adds one node to the figures, then its children. parentTime is the total of the node above, and
// inside tells that a node of the sought name lies further up. Example for A: an outer A with 10 s
// and one entry holds B with 5 s and an inner A with 4 s and two entries. The result is
// execTotTime 10, iterations 1, recursive 2, execSelfTime 5 and callers 2.
void visit(ResultWalk& walk, const kyString& nodeName, kyPerformanceData* node, double parentTime, bool inside)
{
    const bool matched = nodeName == walk.name;
    if (matched) {
        walk.result.callers += 1;
        if (inside) {
            // The inner time is already part of the outer node's total; adding it here would count
            // it twice.
            walk.result.recursive += node->m_count;
        } else {
            walk.result.execTotTime += node->m_totalTime;
            walk.result.iterations += node->m_count;
            double self = node->m_totalTime;
            kyDictIterator<kyString, kyPerformanceData> it(node->m_children);
            while (kyDictEntry<kyString, kyPerformanceData>* child = it.next()) {
                // A child of the same name is not subtracted: its time is still time spent in the
                // sought section.
                if (!(child->m_key == walk.name) && child->m_item)
                    self -= child->m_item->m_totalTime;
            }
            walk.result.execSelfTime += self;
            walk.result.execParentTime += parentTime;
        }
        // A by-value parameter, so this reaches the whole subtree below but not the node's
        // siblings.
        inside = true;
    }
    kyDictIterator<kyString, kyPerformanceData> it(node->m_children);
    while (kyDictEntry<kyString, kyPerformanceData>* child = it.next()) {
        if (child->m_item)
            visit(walk, child->m_key, child->m_item, node->m_totalTime, inside);
    }
}

// A root has no parent, so its own total is passed as parent time; a section found only at top
// level therefore gets an execParentPercentage of 100 once it has time.
void visitRecord(ResultWalk& walk, kyPerformanceThreadData* record)
{
    kyDictIterator<kyString, kyPerformanceData> it(record->m_rootSections);
    while (kyDictEntry<kyString, kyPerformanceData>* root = it.next()) {
        if (root->m_item)
            visit(walk, root->m_key, root->m_item, root->m_item->m_totalTime, false);
    }
}

/// Pre-order walk that appends every name not yet appended for the record.
void listSections(kyRefList<kySectionInfo>& list, kyRefList<kySectionInfo>& seen,
                  const kyRefDict<kyString, kyPerformanceData>& nodes, unsigned int threadID)
{
    kyDictIterator<kyString, kyPerformanceData> it(nodes);
    while (kyDictEntry<kyString, kyPerformanceData>* entry = it.next()) {
        bool known = false;
        // seen covers one record, while list may already hold names from other threads or from the
        // caller, so the test must use seen.
        for (kyList<kySectionInfo>::Node* n = seen.getFirstNode(); n && !known; n = n->m_next)
            known = n->m_item->m_name == entry->m_key;
        if (!known) {
            kySectionInfo* info = new kySectionInfo(entry->m_key, threadID);
            seen.append(info);
            list.append(info);
        }
        // The children are walked even when the name is known, since the same name under another
        // parent can hold new names.
        if (entry->m_item)
            listSections(list, seen, entry->m_item->m_children, threadID);
    }
}

} // namespace

void kyEnablePerformanceSections(bool on)
{
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    s.enabled = on;
}

bool kyEnabledPerformanceSections()
{
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    return s.enabled;
}

void kyEnterPerformanceSection(const kyString& name)
{
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    if (!s.enabled)
        return;
    const unsigned int id = kyPlatformCurrentThreadId();
    ProfilerMemoryTag tag(id);
    kyPerformanceThreadData* record = findOrCreate(s, id);
    // Top-level sections live in the record, nested ones in their parent node. Entering A inside A
    // thus makes a second node below the first, so a node is open at most once at a time and one
    // m_enterTime per node is enough.
    kyRefDict<kyString, kyPerformanceData>& siblings =
        record->m_currentSection ? record->m_currentSection->m_children : record->m_rootSections;
    kyPerformanceData* section = siblings.find(name);
    if (!section) {
        section = new kyPerformanceData();
        siblings.enter(name, section);
    }
    // Pushes null at top level as well, so that each recorded enter adds exactly one entry for its
    // leave to take off.
    record->m_openSections.insert(record->m_currentSection.get());
    record->m_currentSection = section;
    section->m_count += 1;
    // Read last, so that the search and the allocation above are not charged to the section.
    section->m_enterTime = kyTime::systemSeconds();
}

void kyLeavePerformanceSection()
{
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    if (!s.enabled)
        return;
    const double now = kyTime::systemSeconds();
    kyPerformanceThreadData* record = s.running.find(ThreadKey(kyPlatformCurrentThreadId()));
    if (!record || !record->m_currentSection)
        return;
    kyPerformanceData* section = record->m_currentSection.get();
    section->m_totalTime += now - section->m_enterTime;
    // A clear while the section is open sets the count to 0; the entry that ends here then counts
    // as one, so the time just added does not stand beside a count of 0.
    if (section->m_count == 0)
        section->m_count = 1;
    // The pointer goes into the current section before the list drops its reference.
    record->m_currentSection = record->m_openSections.getFirst();
    record->m_openSections.removeFirst();
}

void kyStartPerformanceThread()
{
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    const unsigned int id = kyPlatformCurrentThreadId();
    ProfilerMemoryTag tag(id);
    findOrCreate(s, id);
}

void kyStopPerformanceThread()
{
    // Must stay the first step: a thread that ends after the library's statics are gone may call
    // this, and has to return before the lock and the clock are used.
    if (!s_alive.load())
        return;
    PerformanceState& s = performanceState();
    // Read before the lock, so waiting for it does not lengthen the run time.
    const double now = kyTime::systemSeconds();
    kyBodyGuard guard(s.lock);
    const ThreadKey key(kyPlatformCurrentThreadId());
    // Holds its own reference, so the record stays valid while it changes containers.
    kyRefPointer<kyPerformanceThreadData> record = s.running.find(key);
    if (!record)
        return;
    record->m_executionTime = now - record->m_startTime;
    s.stopped.append(record.get());
    s.running.remove(key, record.get());
    // Threads come and go for the life of a process: keep the newest records only.
    while (s.stopped.getSize() > kyMaxStoppedPerformanceThreads)
        s.stopped.removeFirst();
}

void kySetPerformanceThreadName(const kyString& name, unsigned int threadID)
{
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    // The tag goes to the calling thread because the allocation happens there, whichever threadID
    // is being named.
    ProfilerMemoryTag tag(kyPlatformCurrentThreadId());
    // A record made here stays in the running table until the thread with that id calls
    // kyStopPerformanceThread.
    findOrCreate(s, threadID)->m_name = name;
}

// Adds up each record with this id, running and stopped, since ids may be reused. An entry still
// open counts in iterations, but its time joins only when it is left.
kyPerformanceResult kyGetPerformanceResult(const kyString& name, unsigned int threadID)
{
    kyPerformanceResult result;
    result.systemTime = kyTime::systemSeconds();
    double threadTime = 0;
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    ResultWalk walk{name, result};
    kyDictIterator<ThreadKey, kyPerformanceThreadData> it(s.running);
    while (kyDictEntry<ThreadKey, kyPerformanceThreadData>* entry = it.next()) {
        kyPerformanceThreadData* record = entry->m_item;
        if (!record || record->m_threadID != threadID)
            continue;
        result.threadID = record->m_threadID;
        threadTime += kyTime::systemSeconds() - record->m_startTime;
        visitRecord(walk, record);
    }
    for (kyList<kyPerformanceThreadData>::Node* n = s.stopped.getFirstNode(); n; n = n->m_next) {
        kyPerformanceThreadData* record = n->m_item;
        if (!record || record->m_threadID != threadID)
            continue;
        result.threadID = record->m_threadID;
        threadTime += record->m_executionTime;
        visitRecord(walk, record);
    }
    if (result.execParentTime != 0)
        result.execParentPercentage = static_cast<float>(result.execTotTime / result.execParentTime) * 100.0f;
    if (threadTime != 0) {
        // For example, 2 s of section in 8 s of thread time give 25. The cap covers totals above
        // the thread time, as when a clear restarts the thread clock inside an open section.
        result.execTotPercentage = std::min(100.0f, static_cast<float>(result.execTotTime / threadTime) * 100.0f);
        result.execSelfPercentage = std::min(100.0f, static_cast<float>(result.execSelfTime / threadTime) * 100.0f);
    }
    return result;
}

kyArray<kyPerformanceResult> kyGetAllPerformanceResults(const kyString& name)
{
    kyArray<kyPerformanceResult> results;
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    auto add = [&](unsigned int id) {
        kyPerformanceResult r = kyGetPerformanceResult(name, id);
        // callers decides, not time: a section that was entered but not yet left may have no time
        // and still belongs in the results.
        if (r.callers != 0) {
            // kyArray discards its contents when it grows: copy them over.
            const unsigned int n = results.getSize();
            kyArray<kyPerformanceResult> grown(n + 1);
            for (unsigned int i = 0; i < n; ++i)
                grown[i] = results[i];
            grown[n] = r;
            results = grown;
        }
    };
    kyDictIterator<ThreadKey, kyPerformanceThreadData> it(s.running);
    while (kyDictEntry<ThreadKey, kyPerformanceThreadData>* entry = it.next()) {
        if (entry->m_item)
            add(entry->m_item->m_threadID);
    }
    for (kyList<kyPerformanceThreadData>::Node* n = s.stopped.getFirstNode(); n; n = n->m_next) {
        if (n->m_item)
            add(n->m_item->m_threadID);
    }
    return results;
}

void kyGetAllPerformanceSections(kyRefList<kySectionInfo>& list, unsigned int threadID)
{
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    kyDictIterator<ThreadKey, kyPerformanceThreadData> it(s.running);
    while (kyDictEntry<ThreadKey, kyPerformanceThreadData>* entry = it.next()) {
        kyPerformanceThreadData* record = entry->m_item;
        if (!record || (threadID != 0 && record->m_threadID != threadID))
            continue;
        kyRefList<kySectionInfo> seen;
        listSections(list, seen, record->m_rootSections, record->m_threadID);
    }
}

// The visitor runs with the lock held: other threads wait in enter and leave until it returns. It
// must not add or remove records, since the iteration over them is under way.
void kyVisitPerformanceThreads(void (*visitor)(kyPerformanceThreadData& record, bool stopped, void* user), void* user)
{
    if (!visitor)
        return;
    PerformanceState& s = performanceState();
    kyBodyGuard guard(s.lock);
    kyDictIterator<ThreadKey, kyPerformanceThreadData> it(s.running);
    while (kyDictEntry<ThreadKey, kyPerformanceThreadData>* entry = it.next()) {
        if (entry->m_item)
            visitor(*entry->m_item, false, user);
    }
    for (kyList<kyPerformanceThreadData>::Node* n = s.stopped.getFirstNode(); n; n = n->m_next) {
        if (n->m_item)
            visitor(*n->m_item, true, user);
    }
}

void kyPerformanceMonitorInterface::setPerformanceMonitor(kyPerformanceMonitorInterface* monitor)
{
    MonitorState& m = monitorState();
    kyBodyGuard guard(m.lock);
    // The lock waits for a call in progress on another thread, so once this returns, no other
    // thread is still inside the old monitor and its owner may destroy it.
    m.monitor = monitor;
}

void kyEnterMonitor(const kyString& name)
{
    MonitorState& m = monitorState();
    kyBodyGuard guard(m.lock);
    if (m.monitor)
        m.monitor->enter(name);
}

void kyLeaveMonitor(const kyString& name)
{
    MonitorState& m = monitorState();
    kyBodyGuard guard(m.lock);
    if (m.monitor)
        m.monitor->leave(name);
}

void kyAddMonitorValue(const kyString& name, const kyDynamicType& value, const double& time, const unsigned int& id)
{
    MonitorState& m = monitorState();
    kyBodyGuard guard(m.lock);
    if (m.monitor)
        m.monitor->addValue(name, value, time, id);
}

void kyAddMonitorValueOpt(bool send, const kyString& name, const kyDynamicType& value, const double& time,
                          const unsigned int& id)
{
    // With send false the monitor lock is not taken at all.
    if (send)
        kyAddMonitorValue(name, value, time, id);
}
