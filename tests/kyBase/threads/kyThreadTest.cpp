#include "kyThread.h"

#include "kyEvent.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

/// A body that loops until asked to stop, ticking its watchdog, and records
/// which thread ran it.
class LoopThread : public kyThread
{
public:
    explicit LoopThread(kyThreadPriority priority = KY_THREAD_PRIORITY_NORMAL) : kyThread(priority) {}
    ~LoopThread() override { stop(true); }

    std::atomic<unsigned int> bodyThread{0};
    std::atomic<int> passes{0};
    std::atomic<bool> tick{true};
    std::atomic<bool> stopSelf{false};

protected:
    void process() override
    {
        bodyThread = getThreadID();
        if (stopSelf) {
            stop(true); // must not wait for itself
            return;
        }
        while (!isStopping(tick)) {
            ++passes;
            kyDelayFunction(1);
        }
    }
};

/// Sets a flag when destroyed, also when its thread is cancelled.
struct Witness
{
    std::atomic<bool>* flag;
    ~Witness() { *flag = true; }
};

/// A body that never ticks and sleeps (reaching cancellation points).
class SilentThread : public kyThread
{
public:
    ~SilentThread() override { stop(true); }
    std::atomic<bool> left{false};

protected:
    void process() override
    {
        Witness w{&left};
        for (;;)
            kyDelayFunction(5);
    }
};

/// The thread sanitizer does not follow the locks a cancelled thread takes
/// while it unwinds, and reports them as races. gcc names the sanitizer with
/// __SANITIZE_THREAD__, clang through __has_feature.
bool cancellationIsTraced()
{
#if defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

TEST(kyThread, RunStopAndRunAgain)
{
    LoopThread t;
    EXPECT_FALSE(t.isRunning(false));
    EXPECT_TRUE(t.run(false));
    // Running at once, before the body has started.
    EXPECT_TRUE(t.isRunning(false));
    EXPECT_TRUE(kyTestSupport::eventually([&] { return t.passes > 0; }));
    EXPECT_EQ(t.getThreadInfo().threadID, t.bodyThread.load());
    EXPECT_NE(kyThread::getThreadID(), t.bodyThread.load());
    EXPECT_NE(nullptr, t.getThreadInfo().handle);

    t.stop(true);
    EXPECT_FALSE(t.isRunning(false));
    EXPECT_TRUE(t.isStopping(false));

    const unsigned int first = t.bodyThread;
    t.passes = 0;
    EXPECT_TRUE(t.run(true));
    EXPECT_FALSE(t.isStopping(false));
    EXPECT_TRUE(kyTestSupport::eventually([&] { return t.passes > 0; }));
    EXPECT_NE(first, t.bodyThread.load());
    t.stop(true);
    EXPECT_FALSE(t.isRunning(false));
}

TEST(kyThread, RunOnRunningStartsNothingAndChainRefuses)
{
    LoopThread t;
    ASSERT_TRUE(t.run(true));
    const kyThreadInfo info = t.getThreadInfo();
    EXPECT_TRUE(t.run(true));
    EXPECT_EQ(info.handle, t.getThreadInfo().handle);
    EXPECT_FALSE(t.chain());
    t.stop(true);
}

TEST(kyThread, StopOfANeverStartedThreadReturns)
{
    LoopThread t;
    t.stop(true);
    EXPECT_TRUE(t.isStopping(false));
    EXPECT_FALSE(t.isRunning(false));
}

TEST(kyThread, ChainRunsTheBodyOnTheCaller)
{
    class Once : public kyThread
    {
    public:
        unsigned int ranOn = 0;
        bool wasRunning = false;

    protected:
        void process() override
        {
            ranOn = getThreadID();
            wasRunning = isRunning(false);
        }
    } t;
    EXPECT_TRUE(t.chain());
    EXPECT_EQ(kyThread::getThreadID(), t.ranOn);
    EXPECT_TRUE(t.wasRunning);
    EXPECT_FALSE(t.isRunning(false));
    EXPECT_TRUE(t.isStopping(false));
    EXPECT_EQ(nullptr, t.getThreadInfo().handle);
}

TEST(kyThread, BodyStoppingItselfDoesNotWaitForItself)
{
    LoopThread t;
    t.stopSelf = true;
    ASSERT_TRUE(t.run(false));
    EXPECT_TRUE(kyTestSupport::eventually([&] { return !t.isRunning(false); }));
}

TEST(kyThread, AutoDeleteDestroysOnTheBodysThread)
{
    static std::atomic<unsigned int> destroyedOn{0};
    static std::atomic<unsigned int> ranOn{0};
    destroyedOn = 0;
    class SelfDeleting : public kyThread
    {
    public:
        ~SelfDeleting() override
        {
            stop(true);
            destroyedOn = getThreadID();
        }

    protected:
        void process() override { ranOn = getThreadID(); }
    };
    SelfDeleting* t = new SelfDeleting;
    t->setAutoDelete(true);
    EXPECT_TRUE(t->getAutoDelete());
    t->run(false);
    EXPECT_TRUE(kyTestSupport::eventually([] { return destroyedOn != 0; }));
    EXPECT_EQ(ranOn.load(), destroyedOn.load());
}

TEST(kyThread, WatchdogKillsASilentThreadFromOutside)
{
    if (!cancellationIsTraced())
        GTEST_SKIP() << "cancellation under the thread sanitizer";
    SilentThread t;
    t.setTickLimit(0.2);
    ASSERT_TRUE(t.run(true));
    // The body's own start counts as a sign of life; until the limit passes
    // checks from outside leave it alone.
    EXPECT_TRUE(t.isRunning(true));
    EXPECT_TRUE(kyTestSupport::eventually([&] { return !t.isRunning(true); }));
    EXPECT_TRUE(t.isStopping(false));
    // The cancelled body left through its destructors.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return t.left.load(); }));
}

TEST(kyThread, WatchdogSparesATickingThread)
{
    LoopThread t;
    t.setTickLimit(0.05);
    ASSERT_TRUE(t.run(true));
    const int target = t.passes + 100; // well beyond the limit
    ASSERT_TRUE(kyTestSupport::eventually([&] { return t.passes > target; }));
    EXPECT_TRUE(t.isRunning(true));
    t.stop(true);
}

TEST(kyThread, KillEndsABlockedBody)
{
    if (!cancellationIsTraced())
        GTEST_SKIP() << "cancellation under the thread sanitizer";
    SilentThread t;
    ASSERT_TRUE(t.run(true));
    t.kill();
    EXPECT_FALSE(t.isRunning(false));
    EXPECT_TRUE(kyTestSupport::eventually([&] { return t.left.load(); }));
    // The object can be started again after a kill.
    t.left = false;
    ASSERT_TRUE(t.run(true));
    t.kill();
    EXPECT_TRUE(kyTestSupport::eventually([&] { return t.left.load(); }));
}

struct TickLimitCase : kyTestSupport::NamedRow
{
    double given;
    double stored;
};

const TickLimitCase kTickLimitCases[] = {
    {"Negative", -1.0, 0.0},
    {"Zero", 0.0, 0.0},
    {"NotANumber", std::nan(""), 0.0},
    {"Positive", 2.5, 2.5},
};

class kyThreadTickLimit : public ::testing::TestWithParam<TickLimitCase>
{
};

TEST_P(kyThreadTickLimit, NonPositiveSwitchesOff)
{
    LoopThread t;
    t.setTickLimit(3.0);
    t.setTickLimit(GetParam().given);
    EXPECT_EQ(GetParam().stored, t.getTickLimit());
}

INSTANTIATE_TEST_SUITE_P(kyThread, kyThreadTickLimit, ::testing::ValuesIn(kTickLimitCases), kyTestSupport::RowName());

TEST(kyThread, PrioritiesAreAppliedAsNiceValues)
{
    const int base = getpriority(PRIO_PROCESS, 0);
    LoopThread low(KY_THREAD_PRIORITY_LOWEST);
    ASSERT_TRUE(low.run(true));
    const unsigned int tid = low.getThreadInfo().threadID;
    EXPECT_TRUE(kyTestSupport::eventually([&] { return getpriority(PRIO_PROCESS, tid) == 10; }));
    // Out-of-range values are stored and not applied.
    low.setThreadPriority(static_cast<kyThreadPriority>(7));
    EXPECT_EQ(7, low.getThreadPriority());
    EXPECT_EQ(10, getpriority(PRIO_PROCESS, tid));
    low.stop(true);

    LoopThread odd(static_cast<kyThreadPriority>(7));
    ASSERT_TRUE(odd.run(true));
    EXPECT_EQ(base, getpriority(PRIO_PROCESS, odd.getThreadInfo().threadID));
    odd.stop(true);
}

TEST(kyThread, ThreadEnumerationProbesAFixedTable)
{
    const unsigned int a = kyThread::getThreadEnum(123456789u);
    ASSERT_LT(a, 10000u);
    EXPECT_EQ(a, kyThread::getThreadEnum(123456789u));
    EXPECT_NE(a, kyThread::getThreadEnum(123456790u));
    // A multiple of 10000 probes slot 0 first; the next id with the same
    // first slot moves 99 slots on.
    const unsigned int first = kyThread::getThreadEnum(4000000000u);
    if (first == 0) {
        EXPECT_EQ(99u, kyThread::getThreadEnum(4000010000u));
    }
    EXPECT_EQ(kyThread::getThreadEnum(0), kyThread::getThreadEnum(kyThread::getThreadID()));
}

TEST(kyThread, CopiesTakeSettingsNotTheThread)
{
    LoopThread original(KY_THREAD_PRIORITY_BELOW_NORMAL);
    original.setTickLimit(4.0);
    ASSERT_TRUE(original.run(true));
    {
        LoopThread copy;
        static_cast<kyThread&>(copy) = original;
        EXPECT_FALSE(copy.isRunning(false));
        EXPECT_EQ(4.0, copy.getTickLimit());
        EXPECT_EQ(KY_THREAD_PRIORITY_BELOW_NORMAL, copy.getThreadPriority());
        EXPECT_EQ(nullptr, copy.getThreadInfo().handle);
    } // the copy's destructor does not wait for the original's body
    EXPECT_TRUE(original.isRunning(false));
    original.stop(true);
}

TEST(kyThread, FailedStartIsReportedAndStopDoesNotHang)
{
    // A default stack size no system can map makes thread creation fail.
    pthread_attr_t saved, huge;
    ASSERT_EQ(0, pthread_getattr_default_np(&saved));
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, static_cast<size_t>(1) << 46);
    ASSERT_EQ(0, pthread_setattr_default_np(&huge));
    LoopThread t;
    bool started;
    {
        kyMessageCapture capture;
        started = t.run(true);
        pthread_setattr_default_np(&saved);
        EXPECT_EQ(1u, capture.linesWith("kyThread could not start a thread").size());
    }
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_FALSE(started);
    EXPECT_FALSE(t.isRunning(false));
    t.stop(true);
    ASSERT_TRUE(t.run(true));
    t.stop(true);
}

TEST(kyThread, DelayHelpers)
{
    kyEvent* event = new kyEvent;
    event->ref();
    std::atomic<bool> woken{false};
    std::thread firing([&] {
        // A fire before the wait began is lost: keep firing until it is seen.
        while (!woken) {
            kyThread::kyDelayFunction(5);
            event->fire();
        }
    });
    const auto start = kyTestSupport::Clock::now();
    kyThread::kyDelayFunction(60000, event); // returns early when the event fires
    woken = true;
    EXPECT_LT(kyTestSupport::Clock::now() - start, std::chrono::seconds(30));
    firing.join();
    event->unref();

    const double before = kyTime::systemSeconds();
    kyThread::kyMicroDelayFunction(2000);
    EXPECT_GE((kyTime::systemSeconds() - before) * 1e6, 2000.0);
}

} // namespace
