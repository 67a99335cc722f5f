/*
 * Samples chosen sections at intervals on a thread of its own, and prints or clears the recorded
 * profile on request. The sampling thread sleeps on m_wake; a time-out makes it fetch the figures
 * of each listed section and send them to the monitor, a fire sends it back to the stop test.
 * m_wake also guards the section list, and it is taken before the performance lock and the monitor
 * lock, so code that holds either of those must not wait for it. Dump and clear visit the thread
 * records with a small state object passed through the visitor's user pointer.
 */
#include "kyPerformanceTracer.h"

#include "kyDynamicType.h"
#include "kyMessage.h"
#include "kyTime.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// kyPerformanceTracer

kyPerformanceTracer::kyPerformanceTracer() : kyThread(KY_THREAD_PRIORITY_NORMAL), m_sleepTicks(100), m_startTime(0)
{
    setCopyMode(1);
}

kyPerformanceTracer::~kyPerformanceTracer()
{
    // The request comes before the fire: a fire seen without it would only send process into
    // another full wait.
    kyThread::stop(false);
    // The body tests the stop request under the event's lock before it
    // waits: with the lock taken here the fire finds it waiting, or it sees
    // the request.
    m_wake.waitLock();
    m_wake.unLock();
    m_wake.fire();
    kyThread::stop(true);
}

// A threadID of 0 stands for every thread and covers narrower entries. With A for thread 5 in the
// list, adding A for 0 widens that entry and returns true; with A for 0 in the list, adding A for
// 5 changes nothing and returns false.
bool kyPerformanceTracer::addSection(const kyString& name, unsigned int threadID)
{
    kyBodyGuard guard(m_wake);
    for (kyListNode<kySectionInfo>* n = m_sections.getFirstNode(); n; n = n->m_next) {
        kySectionInfo* entry = n->m_item;
        if (threadID == 0 || entry->m_threadID == 0) {
            if (entry->m_name == name) {
                if (entry->m_threadID != 0) {
                    entry->m_threadID = 0;
                    return true;
                }
                return false;
            }
        } else if (entry->m_threadID == threadID && entry->m_name == name) {
            return false;
        }
    }
    m_sections.append(new kySectionInfo(name, threadID));
    return true;
}

// With threadID 0 the first entry of that name goes, whichever thread it is for. An entry for
// every thread cannot be narrowed, so asking to remove A for 5 from it returns false.
bool kyPerformanceTracer::removeSection(const kyString& name, unsigned int threadID)
{
    kyBodyGuard guard(m_wake);
    kyListIterator<kySectionInfo> it(m_sections);
    while (kySectionInfo* entry = it.iterate()) {
        if (!(entry->m_name == name))
            continue;
        if (threadID == 0 || entry->m_threadID == 0) {
            if (threadID != 0)
                return false;
            it.removeCurrent();
            return true;
        }
        if (entry->m_threadID == threadID) {
            it.removeCurrent();
            return true;
        }
    }
    return false;
}

// Holds m_wake throughout while addSection locks it again, so the lock must allow that. A name
// already covered makes the result false but does not end the loop; with no sections found the
// result is true.
bool kyPerformanceTracer::addAll(unsigned int threadID)
{
    kyBodyGuard guard(m_wake);
    kyRefList<kySectionInfo> found;
    kyGetAllPerformanceSections(found, threadID);
    bool all = true;
    for (kyListNode<kySectionInfo>* n = found.getFirstNode(); n; n = n->m_next)
        if (!addSection(n->m_item->m_name, n->m_item->m_threadID))
            all = false;
    return all;
}

// The names carry the thread and the ids carry the index: section A on thread 7 at index 3 goes
// out as Tot_7 and Self_7 with id 3, and as A_7 with ids 3, 1003 and 2003. The three id ranges
// stay apart only while the index is below 1000.
void kyPerformanceTracer::present(const kyString& name, const kyPerformanceResult& result, unsigned int index)
{
    const double time = result.systemTime - m_startTime;
    const int thread = static_cast<int>(result.threadID);
    const kyString total = kyString::formatString("Tot_%d", thread);
    const kyString self = kyString::formatString("Self_%d", thread);
    const kyString section = kyString::formatString("%s_%d", name, thread);
    const unsigned int ids[] = {index, index + 1000, index + 2000};
    kyAddMonitorValue(total, kyDynamicType(static_cast<double>(result.execTotPercentage)), time, ids[0]);
    kyAddMonitorValue(self, kyDynamicType(static_cast<double>(result.execSelfPercentage)), time, ids[0]);
    kyAddMonitorValue(section, kyDynamicType(static_cast<double>(result.execTotPercentage)), time, ids[0]);
    kyAddMonitorValue(section, kyDynamicType(static_cast<double>(result.execSelfPercentage) + 0.01), time, ids[1]);
    kyAddMonitorValue(section, kyDynamicType(static_cast<double>(result.execParentPercentage) + 0.02), time, ids[2]);
}

void kyPerformanceTracer::setSleepTicks(const unsigned int& ticks)
{
    // Relaxed order is enough, since no other data is published with the value. A wait already
    // under way keeps its old length.
    m_sleepTicks.store(ticks, std::memory_order_relaxed);
}

unsigned int kyPerformanceTracer::getSleepTicks() const
{
    return m_sleepTicks.load(std::memory_order_relaxed);
}

// Hands out copies because addSection may change an entry's m_threadID later, under a lock the
// caller does not hold.
void kyPerformanceTracer::getSections(kyRefList<kySectionInfo>& list) const
{
    kyBodyGuard guard(m_wake);
    for (kyListNode<kySectionInfo>* n = m_sections.getFirstNode(); n; n = n->m_next)
        list.append(new kySectionInfo(n->m_item->m_name, n->m_item->m_threadID));
}

void kyPerformanceTracer::process()
{
    m_startTime = kyTime::systemSeconds();
    for (;;) {
        m_wake.waitLock();
        if (isStopping(true)) {
            m_wake.unLock();
            return;
        }
        // Comes back with the lock held either way, which the list walk and the unLock at the end
        // rely on.
        const bool fired = m_wake.waitAndLock(getSleepTicks(), true);
        if (!fired) {
            // Position in the list: the results of all threads for one entry share it, and
            // removing an entry shifts those after it.
            unsigned int index = 0;
            for (kyListNode<kySectionInfo>* n = m_sections.getFirstNode(); n; n = n->m_next, ++index) {
                const kySectionInfo* entry = n->m_item;
                if (entry->m_threadID != 0) {
                    present(entry->m_name, kyGetPerformanceResult(entry->m_name, entry->m_threadID), index);
                } else {
                    const kyArray<kyPerformanceResult> results = kyGetAllPerformanceResults(entry->m_name);
                    for (unsigned int i = 0; i < results.getSize(); ++i)
                        present(entry->m_name, results.get(i), index);
                }
            }
        }
        m_wake.unLock();
    }
}

// ---------------------------------------------------------------------------
// The dump and the clearing

kyPerformanceAccumSection::kyPerformanceAccumSection()
    : m_time(0), m_iterations(0), m_recursive(0), m_callers(0), m_inProgress(0)
{
}

kyPerformanceAccumSection::~kyPerformanceAccumSection() = default;

namespace {

typedef kyRefDict<kyString, kyPerformanceData> SectionDict;
typedef kyDictEntry<kyString, kyPerformanceData> SectionEntry;

/// part × 100 / base, or 0 for a base of 0 (a thread or parent without time).
double percent(double part, double base)
{
    return base != 0 ? part * 100.0 / base : 0.0;
}

void line(const char* format, const kyArgument& a1 = kyArgument(), const kyArgument& a2 = kyArgument(),
          const kyArgument& a3 = kyArgument(), const kyArgument& a4 = kyArgument())
{
    kyMessage::message(KY_MESSAGE_PERFORMANCE, format, a1, a2, a3, a4);
}

// Sums the tree by name over every path. m_inProgress marks the names open between the root and
// this node. Take A with 10 s and one entry, holding B with 6 s and two entries, which holds A
// with 3 s and four entries: A ends with m_time 10, m_iterations 1, m_recursive 4 and m_callers 2.
void accumulate(kyRefDict<kyString, kyPerformanceAccumSection>& dict, const kyString& name, kyPerformanceData* node)
{
    kyPerformanceAccumSection* entry = dict.find(name);
    if (!entry) {
        entry = new kyPerformanceAccumSection;
        dict.enter(name, entry);
    }
    if (entry->m_inProgress) {
        entry->m_recursive += node->m_count;
    } else {
        entry->m_time += node->m_totalTime;
        entry->m_iterations += node->m_count;
    }
    entry->m_callers += 1;
    // Kept alive by the dictionary; the flag is cleared on the way back up.
    const unsigned char wasInProgress = entry->m_inProgress;
    entry->m_inProgress = 1;
    kyDictIterator<kyString, kyPerformanceData> it(node->m_children);
    while (SectionEntry* child = it.next())
        if (child->m_item)
            accumulate(dict, child->m_key, child->m_item);
    // Restores the old value and does not simply clear it: on return from an inner A the outer A
    // is still open, and a further A below it must still count as recursive.
    entry->m_inProgress = wasInProgress;
}

// Prints a node, then its children two spaces further in. With 4 s in 2 entries, a parent of 8 s
// and a thread of 16 s, Exec Time shows 50 % and tot 25 %, and the average is 2 s with 25 % and
// 12.5 %.
void nodeLines(double threadTime, double parentTime, const kyString& prefix, const kyString& name,
               kyPerformanceData* node)
{
    // Children of the same name are subtracted too, unlike in kyGetPerformanceResult, because here
    // each child gets lines of its own.
    double self = node->m_totalTime;
    {
        kyDictIterator<kyString, kyPerformanceData> it(node->m_children);
        while (SectionEntry* child = it.next())
            if (child->m_item)
                self -= child->m_item->m_totalTime;
    }
    const double total = node->m_totalTime;
    // The count is 0 after a clear, and 1 avoids the division by 0.
    const double count = static_cast<double>(std::max(node->m_count, 1u));
    line("");
    line("     %s - Section       : %s", prefix, name);
    line("     %s   Exec Time     : %.8f seconds (%.4f %%) (tot %.4f %%)", prefix, total, percent(total, parentTime),
         percent(total, threadTime));
    line("     %s   Self Time     : %.8f seconds (%.4f %%) (tot %.4f %%)", prefix, self, percent(self, parentTime),
         percent(self, threadTime));
    line("     %s   Iterations    : %d", prefix, node->m_count);
    line("     %s   Avg Exec Time : %.8f seconds (%.4f %%) (tot %.4f %%)", prefix, total / count,
         percent(total, parentTime) / count, percent(total, threadTime) / count);
    const kyString inner = prefix + "  ";
    kyDictIterator<kyString, kyPerformanceData> it(node->m_children);
    while (SectionEntry* child = it.next())
        if (child->m_item)
            nodeLines(threadTime, total, inner, child->m_key, child->m_item);
}

void threadBlock(kyPerformanceThreadData& record, double threadTime, kyPerformanceDumpFlags flags)
{
    line("");
    line("  - Thread ID: 0x%x  Name: %s", record.m_threadID, record.m_name);
    line("");
    line("    Exec Time: %f seconds", threadTime);
    if (flags & KY_PERFORMANCE_DUMP_ACCUMULATED) {
        line("");
        line("    - Accumulated sections");
        kyRefDict<kyString, kyPerformanceAccumSection> dict(100, true);
        {
            kyDictIterator<kyString, kyPerformanceData> it(record.m_rootSections);
            while (SectionEntry* root = it.next())
                if (root->m_item)
                    accumulate(dict, root->m_key, root->m_item);
        }
        kyDictIterator<kyString, kyPerformanceAccumSection> it(dict);
        while (kyDictEntry<kyString, kyPerformanceAccumSection>* entry = it.next()) {
            const kyPerformanceAccumSection* s = entry->m_item;
            const double iterations = static_cast<double>(std::max(s->m_iterations, 1u));
            line("");
            line("      - Section       : %s", entry->m_key);
            line("        Exec Time     : %.8f seconds (%.4f %%)", s->m_time, percent(s->m_time, threadTime));
            line("        Iterations    : %d (rec:%d)", s->m_iterations, s->m_recursive);
            line("        Avg Exec Time : %.8f seconds (%.4f %%)", s->m_time / iterations,
                 percent(s->m_time, threadTime) / iterations);
            line("        Callers       : %d", s->m_callers);
        }
    }
    if (flags & KY_PERFORMANCE_DUMP_HIERARCHICAL) {
        line("");
        line("    - Hierarchical sections");
        const kyString prefix;
        // A root has no parent section, so the thread time serves as its parent time and both
        // percentages come out equal.
        kyDictIterator<kyString, kyPerformanceData> it(record.m_rootSections);
        while (SectionEntry* root = it.next())
            if (root->m_item)
                nodeLines(threadTime, threadTime, prefix, root->m_key, root->m_item);
    }
}

struct DumpWalk
{
    kyPerformanceDumpFlags flags;
    double now;
    bool stoppedHeading;
};

void dumpVisitor(kyPerformanceThreadData& record, bool stopped, void* user)
{
    DumpWalk& walk = *static_cast<DumpWalk*>(user);
    if (!stopped) {
        if (walk.flags & KY_PERFORMANCE_DUMP_RUNNING)
            threadBlock(record, walk.now - record.m_startTime, walk.flags);
        return;
    }
    if (!(walk.flags & KY_PERFORMANCE_DUMP_STOPPED))
        return;
    if (!walk.stoppedHeading) {
        walk.stoppedHeading = true;
        line("");
        line("- Stopped threads");
    }
    threadBlock(record, record.m_executionTime, walk.flags);
}

struct ClearWalk
{
    const kyString& name;
    unsigned int threadID;
    double now;
};

// Zeroes the figures but keeps the nodes: a thread may have one open, and its next leave writes to
// it. The walk goes on below nodes that do not match, as the name can occur at any depth.
void clearNodes(SectionDict& nodes, const kyString& name)
{
    kyDictIterator<kyString, kyPerformanceData> it(nodes);
    while (SectionEntry* entry = it.next()) {
        if (!entry->m_item)
            continue;
        if (name.isEmpty() || entry->m_key == name) {
            entry->m_item->m_totalTime = 0;
            entry->m_item->m_count = 0;
        }
        clearNodes(entry->m_item->m_children, name);
    }
}

void clearVisitor(kyPerformanceThreadData& record, bool stopped, void* user)
{
    const ClearWalk& walk = *static_cast<const ClearWalk*>(user);
    // Stopped records keep their figures and run time. A threadID of 0 takes in every running
    // record.
    if (stopped || (walk.threadID != 0 && record.m_threadID != walk.threadID))
        return;
    clearNodes(record.m_rootSections, walk.name);
    record.m_startTime = walk.now;
    record.m_executionTime = 0;
}

} // namespace

void kyDumpPerformanceInfo(kyPerformanceDumpFlags flags)
{
    DumpWalk walk{flags, kyTime::systemSeconds(), false};
    const kyString stamp = kyTime::now(false).asString("%4d-%02d-%02d %02d:%02d:%02d");
    line("----------- Performance Dump (%s) ------------", stamp);
    if (flags & KY_PERFORMANCE_DUMP_RUNNING) {
        line("");
        line("- Running threads");
    }
    // The visit holds the performance lock: running records come first,
    // then the stopped ones in stop order.
    kyVisitPerformanceThreads(&dumpVisitor, &walk);
    // dumpVisitor prints this heading only when it meets a stopped record; with none, it is
    // printed here.
    if ((flags & KY_PERFORMANCE_DUMP_STOPPED) && !walk.stoppedHeading) {
        line("");
        line("- Stopped threads");
    }
    line("-------------------- End Performance Dump ---------------------");
}

// An empty name clears every section, and a threadID of 0 every running thread.
void kyClearPerformanceSection(const kyString& name, unsigned int threadID)
{
    ClearWalk walk{name, threadID, kyTime::systemSeconds()};
    kyVisitPerformanceThreads(&clearVisitor, &walk);
}

// Joins file and line with a colon: a.cpp and 42 become a.cpp:42, and a null file gives :42.
kyString kyCreatePerfLineInfo(const char* file, unsigned int line)
{
    return kyString(file ? file : "") + ":" + kyString(static_cast<long long>(line), 10, 0);
}
