/*
 * Checks the section profiler, in which kyEnterPerformanceSection() and
 * kyLeavePerformanceSection(), or a kyPerformanceBody scope, build a tree of timed sections per
 * thread. Most cases run on a thread of their own through onFreshThread() and read the outcome
 * with kyGetPerformanceResult(), which gathers the figures of a name over the tree, or with
 * snapshot(), which looks at the thread's record itself. When a thread stops, its sections leave
 * the listing but its results can still be read, for a limited number of threads. The monitor test
 * covers a separate path that forwards events to an installed object.
 */
#include "kyPerformanceSection.h"

#include "kyDynamicType.h"
#include "kyThread.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

/// Runs work on a fresh thread that registers with the profiler and stops
/// its record at the end, so that every case starts with an empty tree.
void onFreshThread(const std::function<void(unsigned int)>& work)
{
    // The id is passed in because records and results are looked up by thread. A failed ASSERT
    // inside work returns from work alone, so the stop call still follows; the join keeps the
    // referenced work alive until the thread is done.
    std::thread t([&] {
        kyStartPerformanceThread();
        work(kyThread::getThreadID());
        kyStopPerformanceThread();
    });
    t.join();
}

// Values copied out of one thread's record during the visit, to be compared afterwards. Without a
// matching record the defaults remain, and currentIsNull is then false, the same as with a section
// open; found tells the two apart.
struct Snapshot
{
    unsigned int thread = 0;
    bool found = false;
    bool currentIsNull = false;
    unsigned int openCount = 0;
    std::vector<std::pair<std::string, unsigned int>> roots;
};

// user points to a Snapshot that carries the wanted thread id in and the values out. Stopped
// records are passed over, so a thread can be seen only until kyStopPerformanceThread().
void snapshotVisitor(kyPerformanceThreadData& record, bool stopped, void* user)
{
    Snapshot* s = static_cast<Snapshot*>(user);
    if (stopped || record.m_threadID != s->thread)
        return;
    s->found = true;
    s->currentIsNull = !record.m_currentSection;
    s->openCount = record.m_openSections.getSize();
    kyDictIterator<kyString, kyPerformanceData> it(record.m_rootSections);
    while (kyDictEntry<kyString, kyPerformanceData>* e = it.next())
        s->roots.emplace_back(e->m_key.getString(), e->m_item->m_count);
}

Snapshot snapshot(unsigned int thread)
{
    Snapshot s;
    s.thread = thread;
    kyVisitPerformanceThreads(snapshotVisitor, &s);
    return s;
}

void busy(double seconds)
{
    kyThread::kyMicroDelayFunction(static_cast<unsigned int>(seconds * 1e6));
}

TEST(kyPerformanceSection, NestedSectionsFormATreeAndCloseBackToTopLevel)
{
    onFreshThread([](unsigned int id) {
        kyEnterPerformanceSection("A");
        kyEnterPerformanceSection("B");
        busy(0.001);
        kyLeavePerformanceSection();
        kyLeavePerformanceSection();
        // The second entry at the same level reuses the existing node: one root with count 2, and
        // therefore one caller but two iterations below.
        kyEnterPerformanceSection("A");
        kyLeavePerformanceSection();

        const Snapshot s = snapshot(id);
        ASSERT_TRUE(s.found);
        EXPECT_TRUE(s.currentIsNull);
        EXPECT_EQ(0u, s.openCount);
        ASSERT_EQ(1u, s.roots.size());
        EXPECT_EQ("A", s.roots[0].first);
        EXPECT_EQ(2u, s.roots[0].second);

        const kyPerformanceResult a = kyGetPerformanceResult("A", id);
        const kyPerformanceResult b = kyGetPerformanceResult("B", id);
        EXPECT_EQ(1u, a.callers);
        EXPECT_EQ(2u, a.iterations);
        EXPECT_EQ(1u, b.iterations);
        EXPECT_GT(b.execTotTime, 0.0);
        EXPECT_GE(a.execTotTime, b.execTotTime);
        EXPECT_DOUBLE_EQ(a.execTotTime - b.execTotTime, a.execSelfTime);
        EXPECT_EQ(id, a.threadID);
    });
}

TEST(kyPerformanceSection, RecursiveEntriesCountOnceAsIterations)
{
    onFreshThread([](unsigned int id) {
        kyEnterPerformanceSection("A");
        // The inner A is a tree node of its own below the outer one, which makes two callers. It
        // counts as recursive and not as a further iteration, and its time is already part of the
        // outer one.
        kyEnterPerformanceSection("A");
        busy(0.0005);
        kyLeavePerformanceSection();
        kyLeavePerformanceSection();
        const kyPerformanceResult r = kyGetPerformanceResult("A", id);
        EXPECT_EQ(2u, r.callers);
        EXPECT_EQ(1u, r.iterations);
        EXPECT_EQ(1u, r.recursive);
        // Only the outermost occurrence counts, and the inner A is not "another name".
        EXPECT_DOUBLE_EQ(r.execTotTime, r.execSelfTime);
        EXPECT_DOUBLE_EQ(r.execTotTime, r.execParentTime);
    });
}

TEST(kyPerformanceSection, ChildShareOfItsParent)
{
    onFreshThread([](unsigned int id) {
        kyEnterPerformanceSection("A");
        for (int i = 0; i < 2; ++i) {
            kyEnterPerformanceSection("B");
            // With exact waits B takes 1 ms in its two rounds and A 0.5 ms more by itself, so B's
            // share of its parent is about 67 %.
            busy(0.0005);
            kyLeavePerformanceSection();
        }
        busy(0.0005);
        kyLeavePerformanceSection();
        const kyPerformanceResult a = kyGetPerformanceResult("A", id);
        const kyPerformanceResult b = kyGetPerformanceResult("B", id);
        EXPECT_EQ(2u, b.iterations);
        EXPECT_DOUBLE_EQ(a.execTotTime, b.execParentTime);
        EXPECT_FLOAT_EQ(static_cast<float>(b.execTotTime / a.execTotTime) * 100.0f, b.execParentPercentage);
        // A top-level section is its own parent.
        EXPECT_FLOAT_EQ(100.0f, a.execParentPercentage);
        EXPECT_LE(a.execTotPercentage, 100.0f);
        EXPECT_GT(a.execTotPercentage, 0.0f);
    });
}

TEST(kyPerformanceSection, LeaveWithoutEntryAndUnknownNamesChangeNothing)
{
    onFreshThread([](unsigned int id) {
        kyLeavePerformanceSection();
        EXPECT_TRUE(snapshot(id).roots.empty());
        // An unknown name still gets the thread id and system time filled in, because the thread
        // has a record; the unknown thread below gives id 0.
        const kyPerformanceResult r = kyGetPerformanceResult("never", id);
        EXPECT_EQ(0u, r.callers);
        EXPECT_EQ(0u, r.iterations);
        EXPECT_EQ(0.0, r.execTotTime);
        EXPECT_EQ(0.0f, r.execTotPercentage);
        EXPECT_EQ(id, r.threadID);
        EXPECT_GT(r.systemTime, 0.0);
    });
    EXPECT_EQ(0u, kyGetPerformanceResult("never", 0xfffffff0u).threadID);
}

TEST(kyPerformanceSection, DisablingKeepsTheOpenSection)
{
    onFreshThread([](unsigned int id) {
        kyEnterPerformanceSection("A");
        // While sections are disabled, both the leave and the enter below are ignored: A stays
        // open and no second root appears. The leave after enabling closes A, which ends with one
        // iteration.
        kyEnablePerformanceSections(false);
        EXPECT_FALSE(kyEnabledPerformanceSections());
        kyLeavePerformanceSection();
        kyEnterPerformanceSection("ignored");
        // Enabled again before the ASSERT, which on failure would return early with sections still
        // off.
        kyEnablePerformanceSections(true);
        Snapshot s = snapshot(id);
        EXPECT_FALSE(s.currentIsNull);
        ASSERT_EQ(1u, s.roots.size());
        kyLeavePerformanceSection();
        EXPECT_TRUE(snapshot(id).currentIsNull);
        EXPECT_EQ(1u, kyGetPerformanceResult("A", id).iterations);
    });
}

TEST(kyPerformanceSection, SectionsOfSeveralThreadsAreKeptApart)
{
    // Two threads enter A (and B inside it) while both run; the listing has A
    // once per thread, the results stay per thread after both ended.
    kyTestSupport::Signal entered;
    kyTestSupport::Signal release;
    std::vector<unsigned int> ids(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            ids[t] = kyThread::getThreadID();
            kyStartPerformanceThread();
            {
                kyPerformanceBody a("A");
                // Thread 0 enters B once and thread 1 twice, which gives the i + 1 iterations
                // expected at the end.
                for (int i = 0; i <= t; ++i) {
                    kyPerformanceBody b("B");
                }
                entered.raise();
                EXPECT_TRUE(release.waitFor());
            }
            kyStopPerformanceThread();
        });
    }
    ASSERT_TRUE(entered.waitFor(2));
    kyRefList<kySectionInfo> all;
    kyGetAllPerformanceSections(all, 0);
    int aEntries = 0;
    for (kyList<kySectionInfo>::Node* n = all.getFirstNode(); n; n = n->m_next) {
        EXPECT_NE(0u, n->m_item->m_threadID);
        if (n->m_item->m_name == "A" && (n->m_item->m_threadID == ids[0] || n->m_item->m_threadID == ids[1]))
            ++aEntries;
    }
    EXPECT_EQ(2, aEntries);
    kyRefList<kySectionInfo> one;
    kyGetAllPerformanceSections(one, ids[1]);
    // Thread 1 entered B twice, but both entries share one node, so the listing has A and B once
    // each, parent first.
    ASSERT_EQ(2u, one.getSize());
    EXPECT_EQ(kyString("A"), one.getFirst()->m_name);
    EXPECT_EQ(kyString("B"), one.getLast()->m_name);

    release.raise();
    for (std::thread& t : threads)
        t.join();
    // Stopped records are no longer listed; their results stay.
    for (unsigned int i = 0; i < 2; ++i) {
        kyRefList<kySectionInfo> after;
        kyGetAllPerformanceSections(after, ids[i]);
        EXPECT_EQ(0u, after.getSize());
        EXPECT_EQ(i + 1, kyGetPerformanceResult("B", ids[i]).iterations);
    }
}

class ProfiledThread : public kyThread
{
public:
    explicit ProfiledThread(int inner) : m_inner(inner) {}
    // Stops the thread while the derived part still exists; process() reads m_inner, which is gone
    // by the time the base destructor runs.
    ~ProfiledThread() override { stop(true); }

protected:
    // Makes no registration call of its own; the results the test reads depend on kyThread doing
    // that around process().
    void process() override
    {
        kyPerformanceBody outer("Outer");
        for (int i = 0; i < m_inner; ++i) {
            kyPerformanceBody inner("Inner");
        }
    }

private:
    int m_inner;
};

TEST(kyPerformanceSection, ThreadBodiesAreRegisteredAndMovedToStoppedRecords)
{
    ProfiledThread first(1), second(3);
    first.run(true);
    second.run(true);
    first.stop(true);
    second.stop(true);
    const unsigned int a = first.getThreadInfo().threadID;
    const unsigned int b = second.getThreadInfo().threadID;
    EXPECT_EQ(1u, kyGetPerformanceResult("Inner", a).iterations);
    EXPECT_EQ(3u, kyGetPerformanceResult("Inner", b).iterations);

    const kyArray<kyPerformanceResult> all = kyGetAllPerformanceResults("Inner");
    int seen = 0;
    // The array can hold results from other threads that used the name, so the two ids are counted
    // instead of the array's size.
    for (unsigned int i = 0; i < all.getSize(); ++i) {
        if (all.get(i).threadID == a || all.get(i).threadID == b)
            ++seen;
        EXPECT_NE(0u, all.get(i).callers);
    }
    EXPECT_EQ(2, seen);
    // Stopped threads are not listed as running sections.
    kyRefList<kySectionInfo> list;
    kyGetAllPerformanceSections(list, a);
    EXPECT_EQ(0u, list.getSize());
}

TEST(kyPerformanceSection, StoppedRecordsAreBounded)
{
    // Runs 20 threads more than the limit, so the count can equal the limit only if surplus
    // records are dropped.
    for (unsigned int i = 0; i < kyMaxStoppedPerformanceThreads + 20; ++i)
        onFreshThread([](unsigned int) { kyEnterPerformanceSection("x"); kyLeavePerformanceSection(); });
    unsigned int stopped = 0;
    kyVisitPerformanceThreads(
        [](kyPerformanceThreadData&, bool isStopped, void* user) {
            if (isStopped)
                ++*static_cast<unsigned int*>(user);
        },
        &stopped);
    EXPECT_EQ(kyMaxStoppedPerformanceThreads, stopped);
}

TEST(kyPerformanceSection, ThreadNamesMayBeSetForAnyThread)
{
    const unsigned int other = 0x7ffffff1u;
    // This test starts no thread with that id; setting the name has to be enough for the visit to
    // find a record.
    kySetPerformanceThreadName("worker", other);
    kyString name;
    kyVisitPerformanceThreads(
        [](kyPerformanceThreadData& record, bool, void* user) {
            if (record.m_threadID == 0x7ffffff1u)
                *static_cast<kyString*>(user) = record.m_name;
        },
        &name);
    EXPECT_EQ(kyString("worker"), name);
}

class RecordingMonitor : public kyPerformanceMonitorInterface
{
public:
    void enter(const kyString& name) override { events.push_back(std::string("enter ") + name.getString()); }
    void leave(const kyString& name) override { events.push_back(std::string("leave ") + name.getString()); }
    // std::to_string() prints a double with six decimals, so a time of 1.5 is expected as
    // 1.500000. The value itself is not recorded.
    void addValue(const kyString& name, const kyDynamicType&, const double& time, const unsigned int& id) override
    {
        events.push_back(std::string("value ") + name.getString() + " " + std::to_string(time) + " " +
                         std::to_string(id));
    }
    std::vector<std::string> events;
};

TEST(kyPerformanceSection, MonitorEventsReachTheInstalledMonitorOnly)
{
    const kyDynamicType value(2.5);
    kyEnterMonitor("nobody"); // no monitor: nothing happens
    RecordingMonitor monitor;
    kyPerformanceMonitorInterface::setPerformanceMonitor(&monitor);
    try {
        // The scope object is destroyed while the exception leaves the try block, so its leave
        // event comes after the two values and before the catch.
        kyMonitorBody body("scope");
        kyAddMonitorValue("v", value, 1.5, 7u);
        kyAddMonitorValueOpt(false, "hidden", value, 0.0, 0u);
        kyAddMonitorValueOpt(true, "shown", value, 0.0, 1u);
        throw std::runtime_error("leave by exception");
    } catch (const std::runtime_error&) {
    }
    // Uninstalled before monitor goes out of scope, so that no pointer to it is left behind; the
    // leave that follows is not recorded.
    kyPerformanceMonitorInterface::setPerformanceMonitor(nullptr);
    kyLeaveMonitor("after");
    const std::vector<std::string> expected = {"enter scope", "value v 1.500000 7", "value shown 0.000000 1",
                                               "leave scope"};
    EXPECT_EQ(expected, monitor.events);
}

TEST(kyPerformanceSection, ScopeObjectLeavesOnException)
{
    onFreshThread([](unsigned int id) {
        // Caught inside the thread function, because an exception escaping it would end the
        // process through std::terminate(). The unwinding destroys body first, which closes the
        // section and completes its iteration.
        try {
            kyPerformanceBody body("Throws");
            throw std::runtime_error("x");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(snapshot(id).currentIsNull);
        EXPECT_EQ(1u, kyGetPerformanceResult("Throws", id).iterations);
    });
}

} // namespace
