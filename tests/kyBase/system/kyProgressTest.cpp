/*
 * Checks where progress reports go and how they look on the console. A report passed to
 * kyProgress::progress reaches the calling thread's own sink if it has one, otherwise the
 * process-wide default. Activating a sink puts it on top of the one in force, routeProgress hands
 * a report to the sink beneath, and deactivating brings that one back. Sinks are registered by raw
 * pointer, so the tests that replace the default put the previous one back before their own sink
 * is destroyed.
 */
#include "kyProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kyProgressImplementation {
// The tests compare this count with one taken beforehand, so entries that already exist do not
// matter.
unsigned int threadSinkCount();
} // namespace kyProgressImplementation

namespace {

/// Records every report it gets.
class RecordingSink : public kyProgressInterface
{
public:
    void onProgress(unsigned char percentage, const char* text) override
    {
        // std::to_string promotes the unsigned char to int, so 10 is stored as "10" and not as a
        // control character. Null text gets a visible marker because a std::string must not be
        // built from a null pointer.
        reports.push_back(std::to_string(percentage) + ":" + (text ? text : "(null)"));
    }
    std::vector<std::string> reports;
};

/// Makes a recording sink the process-wide default for the scope.
class DefaultSinkScope
{
public:
    // sink is declared before m_previous, so it is fully constructed by the time its address is
    // installed. The destructor body restores the old default before the members are destroyed,
    // which leaves no pointer to a dead sink.
    DefaultSinkScope() : m_previous(kyProgress::setDefaultProgressInterface(&sink)) {}
    ~DefaultSinkScope() { kyProgress::setDefaultProgressInterface(m_previous); }
    RecordingSink sink;

private:
    kyProgressInterface* m_previous;
};

TEST(kyDefaultProgressInterface, DisplayLine)
{
    kyDefaultProgressInterface display;
    testing::internal::CaptureStdout();
    display.onProgress(10, "Load");
    display.onProgress(10, "Load");   // repeated: not shown
    // The text is unchanged, but the percentage moved from 10 to 20, and that alone is enough for
    // a new line.
    display.onProgress(20, "Load");
    display.onProgress(20, "Lxxx");   // same percentage, same first character: not shown
    display.onProgress(20, "Other");  // another first character: shown
    display.onProgress(100, "Other"); // ends the line
    // Null text is printed as empty, and a lower percentage after 100 starts a fresh line.
    display.onProgress(50, nullptr);
    const std::string blanks(31, ' ');
    // Adjacent literals are joined before the + applies, so the blanks follow the 100% text
    // directly. Only that line ends in a newline; the others end in a carriage return so that the
    // next report overwrites them.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\rLoad:Progress 10%\t\t\r"
              "\rLoad:Progress 20%\t\t\r"
              "\rOther:Progress 20%\t\t\r"
              "\rOther:Progress 100%\t\t" +
                  blanks + "\n" + "\r:Progress 50%\t\t\r");
}

TEST(kyDefaultProgressInterface, EmptyLastTextShowsAgain)
{
    kyDefaultProgressInterface display;
    testing::internal::CaptureStdout();
    display.onProgress(0, "");
    display.onProgress(0, "");
    // Both identical calls print here, whereas the repeated "Load" at 10% did not: an empty
    // remembered text does not suppress the repeat.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r:Progress 0%\t\t\r\r:Progress 0%\t\t\r");
}

TEST(kyProgress, ThreadSinkAndDefault)
{
    DefaultSinkScope defaults;
    RecordingSink mine;
    // The getter looks only at this thread's own sink, so it returns null although a default is
    // installed.
    EXPECT_EQ(kyProgress::getProgressInterface(), nullptr);
    kyProgress::progress(1, "to default");
    // The setter returns the sink it replaces: null here, and &mine when the sink is cleared
    // below.
    EXPECT_EQ(kyProgress::setProgressInterface(&mine), nullptr);
    EXPECT_EQ(kyProgress::getProgressInterface(), &mine);
    kyProgress::progress(2, "to mine");
    // Another thread without a sink still reaches the default.
    std::thread([] { kyProgress::progress(3, "other thread"); }).join();
    EXPECT_EQ(kyProgress::setProgressInterface(nullptr), &mine);
    EXPECT_EQ(kyProgress::getProgressInterface(), nullptr);
    kyProgress::progress(4, "default again");
    EXPECT_EQ(mine.reports, (std::vector<std::string>{"2:to mine"}));
    // Report 3 arrives here although the main thread had its own sink at that moment, so a
    // thread's sink does not catch reports from other threads.
    EXPECT_EQ(defaults.sink.reports,
              (std::vector<std::string>{"1:to default", "3:other thread", "4:default again"}));
}

TEST(kyProgressInterface, ActivationStackOfDefaults)
{
    DefaultSinkScope defaults;
    RecordingSink first, second;
    first.activateProgressInterface();
    EXPECT_TRUE(first.isActive());
    kyProgress::progress(10, "a");
    second.activateProgressInterface();
    second.activateProgressInterface(); // already active: nothing changes
    kyProgress::progress(20, "b");
    // second is on top, so its routed report skips itself and lands in first, the sink activated
    // before it.
    second.routeProgress(25, "routed");
    first.routeProgress(5, "down to the scope's sink");
    // One deactivation undoes both activation calls, because the second call added nothing. Report
    // 30 therefore goes to first again.
    second.deactivateProgressInterface();
    kyProgress::progress(30, "c");
    first.deactivateProgressInterface();
    kyProgress::progress(40, "d");
    second.routeProgress(50, "inactive: dropped");
    EXPECT_EQ(first.reports, (std::vector<std::string>{"10:a", "25:routed", "30:c"}));
    EXPECT_EQ(second.reports, (std::vector<std::string>{"20:b"}));
    EXPECT_EQ(defaults.sink.reports, (std::vector<std::string>{"5:down to the scope's sink", "40:d"}));
    // None of this touched the thread table.
    EXPECT_EQ(kyProgress::getProgressInterface(), nullptr);
}

TEST(kyProgressInterface, ActivationOverThreadSink)
{
    DefaultSinkScope defaults;
    RecordingSink base, top;
    kyProgress::setProgressInterface(&base);
    // With a thread sink set, activation takes over the thread's slot instead of the default. This
    // is why the getter now returns &top and the default sink stays empty to the end.
    top.activateProgressInterface();
    EXPECT_EQ(kyProgress::getProgressInterface(), &top);
    kyProgress::progress(1, "x");
    top.routeProgress(2, "y");
    top.deactivateProgressInterface();
    EXPECT_EQ(kyProgress::getProgressInterface(), &base);
    // base is a local object, so its pointer has to leave the thread's slot before the test
    // returns.
    kyProgress::setProgressInterface(nullptr);
    EXPECT_EQ(top.reports, (std::vector<std::string>{"1:x"}));
    EXPECT_EQ(base.reports, (std::vector<std::string>{"2:y"}));
    EXPECT_TRUE(defaults.sink.reports.empty());
}

TEST(kyProgressInterface, DestroyedSinkDeactivates)
{
    DefaultSinkScope defaults;
    {
        RecordingSink temporary;
        temporary.activateProgressInterface();
        // A copy of an active sink starts inactive.
        RecordingSink copy(temporary);
        EXPECT_FALSE(copy.isActive());
    }
    // temporary was still active when the block ended. This report reaches the scope's sink only
    // if the destructor took temporary out and restored the default beneath it.
    kyProgress::progress(7, "after");
    EXPECT_EQ(defaults.sink.reports, (std::vector<std::string>{"7:after"}));
}

TEST(kyProgress, EndedThreadLeavesTable)
{
    DefaultSinkScope defaults;
    const unsigned int before = kyProgressImplementation::threadSinkCount();
    {
        // The sink dies with its thread; the thread's entry must go too, so
        // that a later thread with the same identifier never reaches it.
        std::thread([] {
            RecordingSink local;
            kyProgress::setProgressInterface(&local);
            kyProgress::progress(1, "local");
            EXPECT_EQ(local.reports.size(), 1u);
        }).join();
    }
    EXPECT_EQ(kyProgressImplementation::threadSinkCount(), before);
    // Many short threads do not grow the table either.
    for (int i = 0; i < 20; ++i)
        std::thread([] {
            RecordingSink local;
            kyProgress::setProgressInterface(&local);
            kyProgress::progress(2, "reused");
            // Clearing and setting again leaves the thread with a registered sink at its end, so
            // the exit cleanup must also handle an entry that was removed and made anew.
            kyProgress::setProgressInterface(nullptr);
            kyProgress::setProgressInterface(&local);
        }).join();
    EXPECT_EQ(kyProgressImplementation::threadSinkCount(), before);
    // This thread sets no sink. Its report would miss the default if an entry of an ended thread
    // were still matched to it.
    std::thread([] { kyProgress::progress(3, "fresh thread"); }).join();
    EXPECT_EQ(defaults.sink.reports, (std::vector<std::string>{"3:fresh thread"}));
}

TEST(kyProgress, ConcurrentReports)
{
    struct Counter : kyProgressInterface
    {
        // Four threads call onProgress on this one object with no lock around it, so the count has
        // to be atomic to reach exactly 4 * 100 = 400.
        std::atomic<int> count{0};
        void onProgress(unsigned char, const char*) override { ++count; }
    };
    Counter counter;
    kyProgressInterface* previous = kyProgress::setDefaultProgressInterface(&counter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i)
                kyProgress::progress(static_cast<unsigned char>(i), "work");
        });
    for (std::thread& thread : threads)
        thread.join();
    // Runs after the joins, so no thread is still reporting to counter when it stops being the
    // default.
    kyProgress::setDefaultProgressInterface(previous);
    EXPECT_EQ(counter.count.load(), 400);
}

} // namespace
