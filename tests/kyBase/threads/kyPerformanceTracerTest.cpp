/*
 * Exercises the performance tracer and the performance dump against threads with a known section
 * tree, A containing B. A helper thread enters and leaves the two sections, names its record and
 * then parks, so a test can inspect the record as running, or release the thread and inspect it as
 * stopped. The dump tests overwrite the measured figures with fixed ones through the record
 * visitor, which lets the captured text be compared exactly. The tracer tests install a recording
 * monitor and compare the values that reach it. Records are found by name, so the names must
 * differ within the process.
 */
#include "kyPerformanceTracer.h"

#include "kyDynamicType.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kyTestSupport::eventually;

namespace {

/// Records every value sent to the monitor.
class TracerRecordingMonitor : public kyPerformanceMonitorInterface
{
public:
    // Holds one addValue call as plain copies, so an entry stays valid after the call's arguments
    // are gone.
    struct Value
    {
        std::string name;
        double value;
        double time;
        unsigned int id;
    };

    // The constructor installs the object as the performance monitor and the destructor installs
    // null, not the monitor that was there before. Nested instances would therefore leave no
    // monitor once the inner one ends.
    TracerRecordingMonitor() { setPerformanceMonitor(this); }
    ~TracerRecordingMonitor() { setPerformanceMonitor(nullptr); }

    void enter(const kyString&) override {}
    void leave(const kyString&) override {}
    // A running tracer delivers values while the test thread polls, so both sides take the mutex.
    void addValue(const kyString& name, const kyDynamicType& value, const double& time,
                  const unsigned int& id) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        values.push_back({name.getString(), value.getNumber(), time, id});
    }
    // Returns a copy made under the lock, so callers can index and iterate it while further values
    // arrive.
    std::vector<Value> snapshot()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return values;
    }
    bool has(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const Value& v : values)
            if (v.name == name)
                return true;
        return false;
    }

private:
    // Guards values.
    std::mutex mutex;
    std::vector<Value> values;
};

/// A record name not used before in this process (tests may be repeated).
std::string uniqueName(const char* base)
{
    // The counter is shared by all bases, so the number alone makes a name unique: "dumpAB" may
    // become "dumpAB#3" and the next "dumpZero" is then "dumpZero#4".
    static std::atomic<int> counter{0};
    return std::string(base) + "#" + std::to_string(++counter);
}

/// A thread that profiles A { B } and then stays alive (a running record)
/// until released.
class TracerProfiledThread
{
public:
    // Returns only after the thread has run both sections, set its record name and published its
    // ID. Tests can therefore look up the record and call id() straight away.
    explicit TracerProfiledThread(const std::string& name)
    {
        // The thread starts in the constructor body, when the mutex, the condition variable and
        // the flags it uses are already initialised.
        m_thread = std::thread([this, name] {
            kyEnterPerformanceSection("A");
            // B is entered while A is still open, which makes it a child of A. The figure helpers
            // rely on this shape.
            kyEnterPerformanceSection("B");
            kyLeavePerformanceSection();
            kyLeavePerformanceSection();
            kySetPerformanceThreadName(name.c_str(), kyThread::getThreadID());
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Both directions share one condition variable: the constructor waits for a
                // nonzero ID, this thread for m_release. Waiting gives up the mutex, which lets
                // the constructor go on.
                m_id = kyThread::getThreadID();
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_release; });
            }
            // Reached only after release(), so the record counts as running until then and as
            // stopped once the thread has been joined.
            kyStopPerformanceThread();
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_id != 0; });
    }
    ~TracerProfiledThread() { release(); }
    // May be called more than once: the flag just stays set, and a thread already joined is no
    // longer joinable. On return the thread has ended.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_release = true;
            m_changed.notify_all();
        }
        // The join must come after the guard's scope. The thread needs m_mutex to return from its
        // wait, so joining with the mutex held would deadlock.
        if (m_thread.joinable())
            m_thread.join();
    }
    // Needs no lock, because the ID is written once, before the constructor returns.
    unsigned int id() const { return m_id; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned int m_id = 0;
    bool m_release = false;
    std::thread m_thread;
};

// Replacement values for one record, times in seconds. The fields stand in the order used by the
// brace lists in the tests: {4.0, 2.0, 4, 0.5, 1} is a 4 s thread with A at 2 s in 4 entries and B
// at 0.5 s in 1.
struct Figures
{
    double threadTime;
    double aTotal;
    unsigned int aCount;
    double bTotal;
    unsigned int bCount;
};

/// Finds the record named name (running or stopped) and sets its figures.
void setFigures(const std::string& recordName, bool stopped, const Figures& f)
{
    const char* name = recordName.c_str();
    // The visitor's callback captures nothing, so its inputs and its result travel through the
    // user pointer in this struct.
    struct Walk
    {
        const char* name;
        bool stopped;
        const Figures& figures;
        bool found;
    } walk{name, stopped, f, false};
    kyVisitPerformanceThreads(
        [](kyPerformanceThreadData& record, bool isStopped, void* user) {
            Walk& w = *static_cast<Walk*>(user);
            if (isStopped != w.stopped || !(record.m_name == kyString(w.name)))
                return;
            w.found = true;
            // The thread time is set for stopped records only. For a running record the threadTime
            // passed in is ignored.
            if (isStopped)
                record.m_executionTime = w.figures.threadTime;
            // Requires a record with A at the root and B below it, as TracerProfiledThread builds
            // it. That thread is parked or finished by now, so it does not change the figures at
            // the same time.
            kyPerformanceData* a = record.m_rootSections.find("A");
            a->m_totalTime = w.figures.aTotal;
            a->m_count = w.figures.aCount;
            kyPerformanceData* b = a->m_children.find("B");
            b->m_totalTime = w.figures.bTotal;
            b->m_count = w.figures.bCount;
        },
        &walk);
    // A fatal assertion leaves only this helper. The calling test records the failure and carries
    // on with its next statement.
    ASSERT_TRUE(walk.found) << name;
}

struct NodeFigures
{
    double total;
    unsigned int count;
    /// The record's start time.
    double start;
};

/// The figures of node path ("A" or "B", the child of A) in the record
/// named recordName.
NodeFigures readNode(const std::string& record, const char* path)
{
    const char* recordName = record.c_str();
    struct Walk
    {
        const char* name;
        const char* path;
        // A total of -1 remains when no record has the name, so a failed lookup cannot pass for a
        // cleared section with a total of 0.
        NodeFigures figures;
    } walk{recordName, path, {-1, 0, 0}};
    kyVisitPerformanceThreads(
        [](kyPerformanceThreadData& record, bool, void* user) {
            Walk& w = *static_cast<Walk*>(user);
            if (!(record.m_name == kyString(w.name)))
                return;
            kyPerformanceData* a = record.m_rootSections.find("A");
            // Any path other than "A" is read as B.
            kyPerformanceData* node = std::string(w.path) == "A" ? a : a->m_children.find("B");
            w.figures = {node->m_totalTime, node->m_count, record.m_startTime};
        },
        &walk);
    return walk.figures;
}

/// The lines of the thread block of the thread named name.
std::vector<std::string> threadBlock(const std::vector<kyMessageCapture::Line>& lines, const std::string& name)
{
    std::vector<std::string> block;
    bool inside = false;
    for (const kyMessageCapture::Line& line : lines) {
        // A header line switches collecting on or off by whether it ends with name, and a matching
        // header becomes element 0 of the block. Passing "Name: dumpAB#1" rather than the bare
        // name keeps the match to the whole name. The size check keeps the unsigned subtraction
        // from wrapping on short lines.
        const bool header = line.text.find("  - Thread ID: ") == 0;
        if (header)
            inside = line.text.size() >= name.size() &&
                     line.text.compare(line.text.size() - name.size(), name.size(), name) == 0;
        else if (line.text.find("- Stopped threads") == 0 || line.text.find("-------------------- End") == 0)
            inside = false;
        if (inside)
            block.push_back(line.text);
    }
    return block;
}

/// The lines following the first line equal to start (count of them).
std::vector<std::string> after(const std::vector<std::string>& block, const std::string& start, std::size_t count)
{
    // The result begins with the start line itself, so a count of 5 gives that line and the four
    // after it. It is shorter when the block ends early, and empty when start does not occur,
    // which makes the comparison in the test fail.
    for (std::size_t i = 0; i < block.size(); ++i)
        if (block[i] == start)
            return std::vector<std::string>(block.begin() + static_cast<long>(i),
                                            block.begin() + static_cast<long>(std::min(block.size(), i + count)));
    return {};
}

} // namespace

TEST(kyPerformanceTracer, AddSectionWidensToEveryThread)
{
    kyRefPointer<kyPerformanceTracer> tracer(new kyPerformanceTracer);
    EXPECT_EQ(100u, tracer->getSleepTicks());
    EXPECT_TRUE(tracer->addSection("A", 5));
    EXPECT_FALSE(tracer->addSection("A", 5));
    // Thread 0 stands for every thread. Adding it changes the entry made for thread 5 instead of
    // creating a second one, hence true here and a single entry with ID 0 below.
    EXPECT_TRUE(tracer->addSection("A", 0));
    kyRefList<kySectionInfo> sections;
    tracer->getSections(sections);
    ASSERT_EQ(1u, sections.getSize());
    EXPECT_EQ(0u, sections.getFirst()->m_threadID);
    // Already traced for every thread.
    EXPECT_FALSE(tracer->addSection("A", 7));
    EXPECT_FALSE(tracer->addSection("A", 0));
    // Entries for different threads stand side by side as long as no entry covers every thread.
    EXPECT_TRUE(tracer->addSection("B", 7));
    EXPECT_TRUE(tracer->addSection("B", 8));
}

TEST(kyPerformanceTracer, RemoveSectionCases)
{
    kyRefPointer<kyPerformanceTracer> tracer(new kyPerformanceTracer);
    tracer->addSection("A", 0);
    // A thread's removal does not cut a thread out of an every-thread entry.
    EXPECT_FALSE(tracer->removeSection("A", 5));
    EXPECT_TRUE(tracer->removeSection("A", 0));
    EXPECT_FALSE(tracer->removeSection("A", 0));

    tracer->addSection("B", 3);
    tracer->addSection("B", 4);
    EXPECT_FALSE(tracer->removeSection("B", 9));
    EXPECT_TRUE(tracer->removeSection("B", 4));
    // With 0, only the first entry of the name goes.
    tracer->addSection("B", 6);
    // The entries of B are now those for threads 3 and 6, since 4 was removed above. The call
    // takes 3 and leaves 6.
    EXPECT_TRUE(tracer->removeSection("B", 0));
    kyRefList<kySectionInfo> sections;
    tracer->getSections(sections);
    ASSERT_EQ(1u, sections.getSize());
    EXPECT_EQ(6u, sections.getFirst()->m_threadID);
}

TEST(kyPerformanceTracer, AddAllIsFalseOnceEverythingIsTraced)
{
    TracerProfiledThread thread(uniqueName("addAll"));
    kyRefPointer<kyPerformanceTracer> tracer(new kyPerformanceTracer);
    EXPECT_TRUE(tracer->addAll(thread.id()));
    EXPECT_FALSE(tracer->addAll(thread.id()));
    kyRefList<kySectionInfo> sections;
    tracer->getSections(sections);
    // One entry each for A and B, the two sections in the thread's record; the repeated call added
    // none.
    EXPECT_EQ(2u, sections.getSize());
    // A thread without a record lists nothing: true.
    EXPECT_TRUE(tracer->addAll(0xfffffff0u));
}

TEST(kyPerformanceTracer, PresentSendsFiveValues)
{
    TracerRecordingMonitor monitor;
    kyRefPointer<kyPerformanceTracer> tracer(new kyPerformanceTracer);
    kyPerformanceResult result;
    // present() is called directly, so the ID need not belong to a real thread. It only shows up
    // as the suffix of the value names.
    result.threadID = 12;
    result.execTotPercentage = 40.0f;
    result.execSelfPercentage = 30.0f;
    result.execParentPercentage = 50.0f;
    result.systemTime = 123.5;
    tracer->present("A", result, 3);
    const std::vector<TracerRecordingMonitor::Value> values = monitor.snapshot();
    ASSERT_EQ(5u, values.size());
    // The total and self percentages go out first under names without the section, then total,
    // self and parent under the section's name. The last two carry the given ID plus 1000 and
    // 2000, and their values are raised by 0.01 and 0.02: self 30 arrives as 30.01 with ID 1003.
    const char* names[] = {"Tot_12", "Self_12", "A_12", "A_12", "A_12"};
    const unsigned int ids[] = {3, 3, 3, 1003, 2003};
    const double numbers[] = {40.0, 30.0, 40.0, 30.01, 50.02};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(names[i], values[i].name) << i;
        EXPECT_EQ(ids[i], values[i].id) << i;
        EXPECT_DOUBLE_EQ(numbers[i], values[i].value) << i;
        // The tracer thread never ran: the time is counted from 0.
        EXPECT_EQ(123.5, values[i].time) << i;
    }
}

TEST(kyPerformanceTracer, RunningTracerSamplesItsSections)
{
    TracerProfiledThread thread(uniqueName("sampled"));
    TracerRecordingMonitor monitor;
    {
        kyRefPointer<kyPerformanceTracer> tracer(new kyPerformanceTracer);
        tracer->setSleepTicks(5);
        // A is traced for one thread and B for every thread, yet both reach the monitor under a
        // name ending in the sampled thread's ID.
        tracer->addSection("A", thread.id());
        tracer->addSection("B", 0);
        tracer->run(false);
        const std::string a = "A_" + std::to_string(thread.id());
        const std::string b = "B_" + std::to_string(thread.id());
        EXPECT_TRUE(eventually([&] { return monitor.has(a) && monitor.has(b); }));
        tracer->stop(false);
    }
    // Sampled after the tracer began: the times are not negative.
    for (const TracerRecordingMonitor::Value& v : monitor.snapshot())
        EXPECT_GE(v.time, 0.0);
}

TEST(kyPerformanceTracer, DestroyingARunningTracerStopsIt)
{
    kyRefPointer<kyPerformanceTracer> tracer(new kyPerformanceTracer);
    tracer->setSleepTicks(60000);
    tracer->run(true);
    EXPECT_TRUE(tracer->isRunning(false));
    // The destructor wakes the long wait instead of sitting it out.
    tracer = nullptr;
}

TEST(kyPerformanceDump, ExampleLinesAtThePerformanceLevel)
{
    const std::string name = uniqueName("dumpAB");
    {
        // Leaving this scope releases and joins the thread, which turns its record into a stopped
        // one before the figures are set.
        TracerProfiledThread thread(name);
    }
    setFigures(name, true, {4.0, 2.0, 4, 0.5, 1});
    kyMessageCapture capture(KY_MESSAGE_PERFORMANCE);
    kyDumpPerformanceInfo(KY_PERFORMANCE_DUMP_STOPPED | KY_PERFORMANCE_DUMP_ACCUMULATED |
                          KY_PERFORMANCE_DUMP_HIERARCHICAL);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    for (const kyMessageCapture::Line& line : lines)
        EXPECT_EQ(KY_MESSAGE_PERFORMANCE, line.level) << line.text;
    EXPECT_EQ(0u, lines.front().text.find("----------- Performance Dump ("));
    EXPECT_EQ("-------------------- End Performance Dump ---------------------", lines.back().text);
    // Only stopped threads were asked for.
    EXPECT_TRUE(capture.linesWith("- Running threads").empty());
    EXPECT_EQ(1u, capture.linesWith("- Stopped threads").size());

    // The dump can also contain stopped records of other tests in this process, so the block is
    // picked by its unique name.
    const std::vector<std::string> block = threadBlock(lines, "Name: " + name);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(std::vector<std::string>({"", "    Exec Time: 4 seconds", "", "    - Accumulated sections"}),
              std::vector<std::string>(block.begin() + 1, block.begin() + 5));
    EXPECT_EQ(std::vector<std::string>({"      - Section       : A",
                                        "        Exec Time     : 2.00000000 seconds (50.0000 %)",
                                        "        Iterations    : 4 (rec:0)",
                                        "        Avg Exec Time : 0.50000000 seconds (12.5000 %)",
                                        "        Callers       : 1"}),
              after(block, "      - Section       : A", 5));
    EXPECT_EQ(std::vector<std::string>({"      - Section       : B",
                                        "        Exec Time     : 0.50000000 seconds (12.5000 %)",
                                        "        Iterations    : 1 (rec:0)",
                                        "        Avg Exec Time : 0.50000000 seconds (12.5000 %)",
                                        "        Callers       : 1"}),
              after(block, "      - Section       : B", 5));
    // The first percentage is relative to the parent, the "tot" one to the thread. B's 0.5 s is 25
    // % of A's 2 s but 12.5 % of the thread's 4 s; for the root section A both are equal. A's self
    // time is its total less its child's, 2 - 0.5 = 1.5 s.
    EXPECT_EQ(std::vector<std::string>({
                  "    - Hierarchical sections",
                  "",
                  "      - Section       : A",
                  "        Exec Time     : 2.00000000 seconds (50.0000 %) (tot 50.0000 %)",
                  "        Self Time     : 1.50000000 seconds (37.5000 %) (tot 37.5000 %)",
                  "        Iterations    : 4",
                  "        Avg Exec Time : 0.50000000 seconds (12.5000 %) (tot 12.5000 %)",
                  "",
                  "        - Section       : B",
                  "          Exec Time     : 0.50000000 seconds (25.0000 %) (tot 12.5000 %)",
                  "          Self Time     : 0.50000000 seconds (25.0000 %) (tot 12.5000 %)",
                  "          Iterations    : 1",
                  "          Avg Exec Time : 0.50000000 seconds (25.0000 %) (tot 12.5000 %)",
              }),
              after(block, "    - Hierarchical sections", 13));
}

TEST(kyPerformanceDump, ThreadWithoutTimeStillGetsItsReport)
{
    const std::string name = uniqueName("dumpZero");
    {
        TracerProfiledThread thread(name);
    }
    // A has time although its thread has none, so its average is still 1.0 / 2 = 0.5 s while its
    // percentages have a zero divisor. B has no entries, which gives its average a zero divisor
    // too.
    setFigures(name, true, {0.0, 1.0, 2, 0.0, 0});
    kyMessageCapture capture(KY_MESSAGE_PERFORMANCE);
    kyDumpPerformanceInfo(KY_PERFORMANCE_DUMP_ALL);
    const std::vector<std::string> block = threadBlock(capture.lines(), "Name: " + name);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ("    Exec Time: 0 seconds", block.at(2));
    // Percentages of a thread time of 0 are written as 0.
    EXPECT_EQ(std::vector<std::string>({"      - Section       : A",
                                        "        Exec Time     : 1.00000000 seconds (0.0000 %)",
                                        "        Iterations    : 2 (rec:0)",
                                        "        Avg Exec Time : 0.50000000 seconds (0.0000 %)"}),
              after(block, "      - Section       : A", 4));
    EXPECT_EQ(std::vector<std::string>({"    - Hierarchical sections", "", "      - Section       : A",
                                        "        Exec Time     : 1.00000000 seconds (0.0000 %) (tot 0.0000 %)"}),
              after(block, "    - Hierarchical sections", 4));
    // A child without entries averages over one iteration.
    EXPECT_EQ(std::vector<std::string>({"          Iterations    : 0",
                                        "          Avg Exec Time : 0.00000000 seconds (0.0000 %) (tot 0.0000 %)"}),
              after(block, "          Iterations    : 0", 2));
    // The header is part of the block, so the record's name must not itself contain "nan" or
    // "inf".
    for (const std::string& line : block) {
        EXPECT_EQ(std::string::npos, line.find("nan")) << line;
        EXPECT_EQ(std::string::npos, line.find("inf")) << line;
    }
}

TEST(kyPerformanceDump, RunningThreadsAreListedFirst)
{
    const std::string name = uniqueName("dumpRunning");
    TracerProfiledThread thread(name);
    kyMessageCapture capture(KY_MESSAGE_PERFORMANCE);
    kyDumpPerformanceInfo(KY_PERFORMANCE_DUMP_RUNNING);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("", lines.at(1).text);
    EXPECT_EQ("- Running threads", lines.at(2).text);
    EXPECT_TRUE(capture.linesWith("- Stopped threads").empty());
    const std::vector<std::string> block = threadBlock(lines, "Name: " + name);
    ASSERT_GE(block.size(), 3u);
    // The thread is still running, so its time is not a fixed number and only the label is
    // compared.
    EXPECT_EQ(0u, block.at(2).find("    Exec Time: "));
    // Neither section part was asked for.
    EXPECT_TRUE(capture.linesWith("- Accumulated sections").empty());
    EXPECT_TRUE(capture.linesWith("- Hierarchical sections").empty());
}

TEST(kyPerformanceDump, ClearingZeroesSectionsAndRestartsTheThreadTime)
{
    const std::string running = uniqueName("clearMe");
    const std::string stoppedName = uniqueName("clearStopped");
    TracerProfiledThread thread(running);
    {
        TracerProfiledThread stopped(stoppedName);
    }
    setFigures(running, false, {0, 3.0, 5, 1.0, 2});
    setFigures(stoppedName, true, {4.0, 3.0, 5, 1.0, 2});
    // Taken after both threads were started, so a start time at or past it shows that clearing A
    // moved the record's start.
    const double before = kyTime::systemSeconds();

    kyClearPerformanceSection("A", thread.id());
    NodeFigures a = readNode(running, "A");
    NodeFigures b = readNode(running, "B");
    EXPECT_EQ(0.0, a.total);
    EXPECT_EQ(0u, a.count);
    // Clearing A by name does not reach down to its child.
    EXPECT_EQ(1.0, b.total);
    EXPECT_EQ(2u, b.count);
    EXPECT_GE(a.start, before);

    // The second call reaches B, which the first one left alone.
    kyClearPerformanceSection("", 0);
    b = readNode(running, "B");
    EXPECT_EQ(0.0, b.total);
    EXPECT_EQ(0u, b.count);
    // The tree keeps its shape; stopped threads are not touched.
    kyRefList<kySectionInfo> sections;
    kyGetAllPerformanceSections(sections, thread.id());
    EXPECT_EQ(2u, sections.getSize());
    a = readNode(stoppedName, "A");
    EXPECT_EQ(3.0, a.total);
    EXPECT_EQ(5u, a.count);
}

TEST(kyPerformanceDump, PerfLineInfo)
{
    // The text is the file as given, directories included, then a colon and the line, with 0
    // written like other numbers.
    EXPECT_EQ(kyString("a.cpp:12"), kyCreatePerfLineInfo("a.cpp", 12));
    EXPECT_EQ(kyString("dir/b.h:0"), kyCreatePerfLineInfo("dir/b.h", 0));
}
