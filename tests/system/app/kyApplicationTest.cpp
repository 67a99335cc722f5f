/*
 * Exercises the application's loop, its process-wide registration and its delivery of messages and
 * notifications. Several tests give a probe subclass an idle script; run calls it pass after pass
 * on the test's own thread, and the script reads the counts, moves the clock and ends the loop
 * with stop. Constructing an application registers it and gives the registry a reference, so the
 * lifetime tests follow deletion through a flag set in the destructor. The registration and the
 * window counters outlive a single test, so the fixture clears the one and each test window resets
 * the call count.
 */
#include "kyApplication.h"
#include "kyMessageQueue.h"
#include "kyNotifyManager.h"
#include "kyTestSupport.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

/// Empties the calling thread's queue, so that every test starts and ends
/// without messages left by another.
void drainAppTestQueue()
{
    // peekMessage takes the message off the queue and answers false once the queue is empty, so
    // the loop needs no body.
    kyWindowMessage message;
    while (kyMessageQueue::peekMessage(message)) {
    }
}

/// An application that counts its hooks, runs a script in onIdle and, when
/// the test sets one, ticks on a clock the test drives.
class ProbeApplication : public kyApplication
{
public:
    // A negative clock, the default, leaves the base class's time in use; zero or more freezes
    // time at that value until setClock moves it.
    explicit ProbeApplication(std::atomic<bool>* deleted = nullptr, double clock = -1)
        : kyApplication(kyString("probe")), m_deleted(deleted), m_clock(clock)
    {
    }
    // The flag is usually a local of the test body, so an application that holds one has to be
    // deleted before that body returns; the fixture's TearDown would come too late.
    ~ProbeApplication() override
    {
        if (m_deleted)
            *m_deleted = true;
    }

    void onTick() override { ++ticks; }
    // The count goes up before the script runs, so a script sees 1 in the first pass.
    void onIdle() override
    {
        ++idles;
        if (idleScript)
            idleScript(*this);
    }
    void setClock(double seconds) { m_clock = seconds; }

    std::atomic<int> ticks{0};
    std::atomic<int> idles{0};
    std::function<void(ProbeApplication&)> idleScript;

protected:
    double now() const override { return m_clock >= 0 ? m_clock.load() : kyApplication::now(); }

private:
    std::atomic<bool>* m_deleted;
    std::atomic<double> m_clock;
};

/// Starts and ends every test with no registered application and an empty
/// queue.
class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyApplication::clearTolvaneApplication();
        drainAppTestQueue();
    }
    // The test body's own references are gone by now, so clearing the registry drops the last one
    // to an application that is still registered.
    void TearDown() override
    {
        kyApplication::clearTolvaneApplication();
        drainAppTestQueue();
    }
};

std::atomic<int> s_appWindowCalls{0};
std::atomic<unsigned int> s_appWindowLastMessage{0};

long long countingAppWindow(void* /*window*/, unsigned int message, unsigned long long /*wParam*/,
                            long long /*lParam*/)
{
    ++s_appWindowCalls;
    s_appWindowLastMessage = message;
    return 7;
}

/// A window handle of the tests: any address that is unique while the test runs.
struct AppTestWindow
{
    // The object's own address serves as the window handle. The call count starts again here, but
    // the last message keeps its old value until the next call.
    explicit AppTestWindow(kyWindowProcedure procedure)
    {
        s_appWindowCalls = 0;
        kyMessageQueue::registerWindow(this, procedure);
    }
    // The address may be reused by a later object, so the registration must not outlast this one.
    ~AppTestWindow() { kyMessageQueue::unregisterWindow(this); }
    // A copy would have another address, which was never registered, yet its destructor would
    // unregister it.
    AppTestWindow(const AppTestWindow&) = delete;
    AppTestWindow& operator=(const AppTestWindow&) = delete;
};

TEST_F(ApplicationTest, RunIdlesWithoutTicksUntilAnotherThreadStopsIt)
{
    kyRefPointer<ProbeApplication> application = new ProbeApplication();
    kyTestSupport::Signal idling;
    // Testing for equality raises the signal once, in pass 50, and leaves the loop running so that
    // the stop has to come from the other thread.
    application->idleScript = [&](ProbeApplication& self) {
        if (self.idles == 50)
            idling.raise();
    };
    std::thread stopper([&] {
        ASSERT_TRUE(idling.waitFor());
        application->setTickInterval(0);
        application->stop();
    });
    application->run(false);
    stopper.join();
    // The loop may make further passes between the signal and the stop, so 50 is a lower bound.
    EXPECT_GE(application->idles.load(), 50);
    EXPECT_EQ(application->ticks.load(), 0);
    EXPECT_TRUE(application->isStopping());
    EXPECT_FALSE(application->isRunning());
}

TEST_F(ApplicationTest, StalledLoopCatchesUpOneTickPerCheck)
{
    // Interval 0.125 s from t = 1000 (values exact in binary): the first tick
    // is due at 1000.125. The first pass stalls until 2.5 intervals past it.
    kyRefPointer<ProbeApplication> application = new ProbeApplication(nullptr, 1000.0);
    application->setTickInterval(0.125);
    std::vector<int> ticksSeen;
    application->idleScript = [&](ProbeApplication& self) {
        // Each entry is the tick count that one pass's onIdle sees, so the differences between
        // entries show how many ticks fell between two passes.
        ticksSeen.push_back(self.ticks);
        if (ticksSeen.size() == 1)
            self.setClock(1000.125 + 0.3125);
        // The clock still stands at 1000.4375 here, short of the due time 1000.5, which is why 3
        // appears twice. Setting it to exactly 1000.5 then yields the fourth tick, so a due time
        // counts as reached on equality.
        if (ticksSeen.size() == 5)
            self.setClock(1000.5);
        if (ticksSeen.size() == 6)
            self.stop();
    };
    application->run(false);
    // Due times 1000.125, 1000.25 and 1000.375 fire at the next three checks;
    // 1000.5 only once the clock reaches it.
    EXPECT_EQ(ticksSeen, (std::vector<int>{0, 1, 2, 3, 3, 4}));
}

TEST_F(ApplicationTest, UnsetOrNaNIntervalNeverTicks)
{
    for (const double interval : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        kyRefPointer<ProbeApplication> application = new ProbeApplication(nullptr, 1000.0);
        application->setTickInterval(interval);
        application->idleScript = [&](ProbeApplication& self) {
            // Time jumps to 1100, 1200 and so on, far enough for an ordinary short interval to
            // fall due in each pass.
            self.setClock(1000.0 + self.idles * 100.0);
            if (self.idles == 5)
                self.stop();
        };
        application->run(false);
        EXPECT_EQ(application->ticks.load(), 0) << interval;
        // NaN is unequal to itself, so the getter is compared by whether it is NaN.
        EXPECT_EQ(std::isnan(application->getTickInterval()), std::isnan(interval));
    }
}

TEST_F(ApplicationTest, PollDropsAMessageUnlessAskedToDispatchWhileStopped)
{
    AppTestWindow window(countingAppWindow);
    kyRefPointer<ProbeApplication> application = new ProbeApplication();
    // The application never runs in this test. poll answers 0 for an empty queue, 1 for a
    // dispatched message and -1 for one it removed without dispatching.
    EXPECT_EQ(application->poll(false), 0);

    ASSERT_TRUE(kyMessageQueue::postMessage(&window, KY_WM_PAINT, 0, 0));
    EXPECT_EQ(application->poll(false), -1);
    EXPECT_EQ(kyMessageQueue::getPendingCount(), 0u);
    EXPECT_EQ(s_appWindowCalls.load(), 0);

    ASSERT_TRUE(kyMessageQueue::postMessage(&window, KY_WM_TIMER, 0, 0));
    // The procedure returns 7, so the 1 is poll's own answer and not the procedure's result.
    EXPECT_EQ(application->poll(true), 1);
    EXPECT_EQ(s_appWindowCalls.load(), 1);
    EXPECT_EQ(s_appWindowLastMessage.load(), static_cast<unsigned int>(KY_WM_TIMER));
    EXPECT_EQ(application->poll(true), 0);
}

TEST_F(ApplicationTest, QuitEndsPollAndRunWithRunningLeftTrue)
{
    kyRefPointer<ProbeApplication> application = new ProbeApplication();
    kyMessageQueue::postQuitMessage(0);
    // A quit message gives -1 even when dispatching is asked for. This poll consumes it, so run
    // needs a quit message of its own below.
    EXPECT_EQ(application->poll(true), -1);

    kyMessageQueue::postQuitMessage(3);
    application->run(false);
    // Leaving the loop through a quit message does not clear the running state; stop does that,
    // and until then run refuses to start again.
    EXPECT_TRUE(application->isRunning());
    EXPECT_FALSE(application->isStopping());
    // Already running: a second run returns at once, without a pass.
    const int idles = application->idles;
    application->run(false);
    EXPECT_EQ(application->idles.load(), idles);
    application->stop();
    EXPECT_FALSE(application->isRunning());
}

TEST_F(ApplicationTest, RefreshMakesTheApplicationAndAnswersFalseOnceStopping)
{
    EXPECT_TRUE(kyApplication::refresh());
    const kyRefPointer<kyApplication> application = kyApplication::getTolvaneApplication();
    EXPECT_EQ(kyTestSupport::text(application->getName()), "TOLVANE APPLICATION");
    EXPECT_TRUE(kyApplication::refresh());
    // Stopping leaves the application registered, so the next refresh finds it stopping and
    // answers false instead of making a new one.
    kyApplication::stopTolvaneApplication();
    EXPECT_TRUE(application->isStopping());
    EXPECT_FALSE(kyApplication::refresh());
    EXPECT_EQ(kyApplication::getTolvaneApplication().get(), application.get());
}

long long clearingAppWindow(void* /*window*/, unsigned int /*message*/, unsigned long long /*wParam*/,
                            long long /*lParam*/)
{
    // Drops the registry's reference in the middle of the dispatch that refresh started.
    ++s_appWindowCalls;
    kyApplication::clearTolvaneApplication();
    return 0;
}

TEST_F(ApplicationTest, RefreshKeepsTheApplicationWhileAHandlerClearsIt)
{
    std::atomic<bool> deleted{false};
    new ProbeApplication(&deleted); // held by the registry only
    AppTestWindow window(clearingAppWindow);
    ASSERT_TRUE(kyMessageQueue::postMessage(&window, KY_WM_PAINT, 0, 0));
    // refresh has to hold a reference of its own while the handler runs. The flag checked below
    // shows that it has let go of it by the time it returns.
    EXPECT_FALSE(kyApplication::refresh());
    EXPECT_EQ(s_appWindowCalls.load(), 1);
    EXPECT_TRUE(deleted.load());
}

TEST_F(ApplicationTest, SecondApplicationReplacesTheFirstWhichDiesWithItsLastReference)
{
    std::atomic<bool> firstDeleted{false};
    std::atomic<bool> secondDeleted{false};
    kyRefPointer<ProbeApplication> first = new ProbeApplication(&firstDeleted);
    EXPECT_EQ(kyApplication::getTolvaneApplication().get(), first.get());
    // One reference belongs to the local pointer and one to the registry. Registering the second
    // application takes the registry's away, leaving 1, and clearing the pointer then deletes the
    // object.
    EXPECT_EQ(first->getRef(), 2u);

    new ProbeApplication(&secondDeleted); // held by the registry only
    EXPECT_FALSE(firstDeleted.load());
    EXPECT_EQ(first->getRef(), 1u);
    EXPECT_NE(kyApplication::getTolvaneApplication().get(), first.get());
    first = nullptr;
    EXPECT_TRUE(firstDeleted.load());

    // Replacing an application the registry alone holds deletes it.
    kyRefPointer<ProbeApplication> third = new ProbeApplication();
    EXPECT_TRUE(secondDeleted.load());
    EXPECT_EQ(kyApplication::getTolvaneApplication().get(), third.get());
}

TEST_F(ApplicationTest, ApplicationDestroyedDirectlyLeavesTheRegistryEmpty)
{
    {
        ProbeApplication onStack;
        // The temporary reference taken here does not delete the stack object, because the
        // registry's reference keeps the count above zero.
        EXPECT_EQ(kyApplication::getTolvaneApplication().get(), &onStack);
    }
    std::atomic<bool> deleted{false};
    // Registering a new application releases the one registered before, so the destroyed stack
    // object must already have left the registry.
    new ProbeApplication(&deleted);
    EXPECT_FALSE(deleted.load());
    kyApplication::clearTolvaneApplication();
    EXPECT_TRUE(deleted.load());
    // Clearing again, with nothing registered, does nothing.
    kyApplication::clearTolvaneApplication();
    kyApplication::stopTolvaneApplication();
}

TEST_F(ApplicationTest, RegistrationIsSafeAgainstLookupsOnOtherThreads)
{
    // One thread keeps replacing the registered application (each replaced
    // one dies with the registry's reference) while others look it up,
    // stop it and pump through it; every application seen is whole.
    std::atomic<bool> replacing{true};
    std::vector<std::thread> users;
    for (int u = 0; u < 3; ++u)
        users.emplace_back([&replacing, u] {
            while (replacing) {
                // The local reference keeps this application alive for the whole pass, even if the
                // main thread replaces it meanwhile.
                const kyRefPointer<kyApplication> seen = kyApplication::getTolvaneApplication();
                EXPECT_FALSE(seen->getName().isEmpty());
                if (u == 1)
                    kyApplication::stopTolvaneApplication();
                if (u == 2)
                    kyApplication::refresh();
            }
        });
    for (int i = 0; i < 200; ++i)
        new kyApplication(kyString("replacement"));
    // The users loop until this flag falls, so it must be cleared before the joins.
    replacing = false;
    for (std::thread& user : users)
        user.join();
}

/// Records the thread of every notification and stops the application
/// after the expected number.
class ThreadRecordingSubscriber : public kyNotifyInterface
{
public:
    // The application is kept as a plain pointer and must outlive the subscriber. The test
    // declares the subscriber second, so it is destroyed first.
    ThreadRecordingSubscriber(kyApplication* application, int expected)
        : m_application(application), m_expected(expected)
    {
    }
    // Leaves the masters while the object is still whole, so that none goes on notifying a
    // destroyed subscriber.
    ~ThreadRecordingSubscriber() override { leaveAllMasters(); }

    void onNotify(kyNotifyManager* /*manager*/, kyRefPointer<kyNotifyMessage>& message,
                  unsigned long long /*sender*/) override
    {
        // The vectors have no lock; they rely on what the test checks, that notifications arrive
        // on the loop thread alone.
        threads.push_back(kyThread::getThreadID());
        commands.push_back(kyTestSupport::text(message->getCommand()));
        if (static_cast<int>(threads.size()) == m_expected)
            m_application->stop();
    }

    std::vector<unsigned int> threads;
    std::vector<std::string> commands;

private:
    kyApplication* m_application;
    int m_expected;
};

TEST_F(ApplicationTest, NotificationsPostedFromOtherThreadsArriveOnTheLoopThread)
{
    kyRefPointer<ProbeApplication> application = new ProbeApplication();
    ThreadRecordingSubscriber subscriber(application.get(), 40);
    // Subscribing comes before the posters start, so none of their 4 × 10 = 40 notifications can
    // precede it; the fortieth stops the loop.
    subscriber.subscribe(application.get());
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&application, p] {
            for (int i = 0; i < 10; ++i)
                application->notify(kyString(("poster" + std::to_string(p)).c_str()), 0, 0.0, nullptr);
        });
    application->run(false);
    for (std::thread& poster : posters)
        poster.join();
    ASSERT_EQ(subscriber.threads.size(), 40u);
    for (const unsigned int thread : subscriber.threads)
        EXPECT_EQ(thread, kyThread::getThreadID());
}

TEST_F(ApplicationTest, ProgramExecutionGuardRunsTheLoop)
{
    kyRefPointer<ProbeApplication> application = new ProbeApplication();
    application->idleScript = [](ProbeApplication& self) { self.stop(); };
    kyExecuteProgram(application.get());
    // A stop made in the first pass ends the loop before onIdle is called again.
    EXPECT_EQ(application->idles.load(), 1);
    EXPECT_TRUE(application->isStopping());
}

TEST_F(ApplicationTest, ContextHoldsTheExecutableAndTheDisplay)
{
    int display = 0;
    kyRefPointer<kyApplication> application = new kyApplication(kyString("context"), 0, nullptr, &display);
    const kyAppContext context = application->getAppContext();
    // dlopen with a null name gives the handle of the main program. Each successful call adds a
    // reference, which dlclose gives back.
    void* executable = dlopen(nullptr, RTLD_LAZY);
    EXPECT_EQ(context.instance, executable);
    dlclose(executable);
    EXPECT_EQ(context.display, &display);
}

} // namespace
