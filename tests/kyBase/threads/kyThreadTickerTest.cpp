#include "kyThreadTicker.h"

#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using kyTestSupport::eventually;

namespace {

/// Counts its hooks, records when it ticked and on which thread.
class CountingTicker : public kyThreadTicker
{
public:
    explicit CountingTicker(unsigned int pool, kyThreadPriority priority = KY_THREAD_PRIORITY_NORMAL)
        : kyThreadTicker(pool, priority)
    {
    }
    ~CountingTicker() override { deleteThreadTicker(); }

    void onInitialize() override { ++inits; }
    void onTerminate() override { ++terms; }
    void onTick() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        tickTimes.push_back(kyTime::systemSeconds());
        tickThread = kyThread::getThreadID();
        ++ticks;
    }
    std::vector<double> times()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return tickTimes;
    }

    std::atomic<int> inits{0};
    std::atomic<int> terms{0};
    std::atomic<int> ticks{0};
    std::atomic<unsigned int> tickThread{0};

private:
    std::mutex mutex;
    std::vector<double> tickTimes;
};

/// Waits on the clock (there is no event for time passing).
void waitUntil(double seconds)
{
    while (kyTime::systemSeconds() < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Pool IDs of their own per test, so that tests do not share a pool thread.
enum : unsigned int
{
    POOL_SHARED = 2801,
    POOL_PERIOD = 2802,
    POOL_TRIGGER = 2803,
    POOL_RESTART = 2804,
    POOL_INTERVAL = 2805,
    POOL_STRESS = 2806,
    POOL_RESTART_RACE = 2807,
    POOL_SELF_DELETE = 2808,
    POOL_DELETE_WAITS = 2809
};

} // namespace

TEST(kyThreadTicker, GuiPoolTicksOnlyWhenGuiTickIsCalled)
{
    CountingTicker ticker(0);
    ticker.setTickInterval(0.01);
    EXPECT_TRUE(ticker.isEnabled());
    waitUntil(kyTime::systemSeconds() + 0.05);
    // Nobody ticked pool 0: no thread serves it.
    EXPECT_EQ(0, ticker.inits.load());
    EXPECT_EQ(0, ticker.ticks.load());
    EXPECT_FALSE(kyThreadPoolTicker::getPool(0)->isRunning(false));

    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.inits.load());
    EXPECT_EQ(1, ticker.ticks.load());
    EXPECT_EQ(kyThread::getThreadID(), ticker.tickThread.load());
    // Not due again yet: the pass returns without ticking (and without waiting).
    ticker.setTickInterval(100);
    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.ticks.load());
}

TEST(kyThreadTicker, OnePoolPerIdWithThePriorityOfTheFirst)
{
    CountingTicker first(POOL_SHARED, KY_THREAD_PRIORITY_BELOW_NORMAL);
    CountingTicker second(POOL_SHARED, KY_THREAD_PRIORITY_HIGHEST);
    kyRefPointer<kyThreadPoolTicker> pool = kyThreadPoolTicker::getPool(POOL_SHARED, KY_THREAD_PRIORITY_LOWEST);
    ASSERT_TRUE(pool.valid());
    EXPECT_EQ(KY_THREAD_PRIORITY_BELOW_NORMAL, pool->getThreadPriority());
    EXPECT_EQ(POOL_SHARED, pool->getPoolID());

    first.triggerTick(0);
    second.triggerTick(0);
    ASSERT_TRUE(eventually([&] { return first.ticks == 1 && second.ticks == 1; }));
    // Both ticked on the pool's one thread, not on this one.
    EXPECT_EQ(first.tickThread.load(), second.tickThread.load());
    EXPECT_NE(kyThread::getThreadID(), first.tickThread.load());
    EXPECT_EQ(pool->getThreadInfo().threadID, first.tickThread.load());
}

TEST(kyThreadTicker, PeriodFollowsTheShortestIntervalAndTheTickerCount)
{
    CountingTicker fast(POOL_PERIOD);
    CountingTicker slow(POOL_PERIOD);
    kyRefPointer<kyThreadPoolTicker> pool = kyThreadPoolTicker::getPool(POOL_PERIOD);
    fast.setTickInterval(0.1);
    slow.setTickInterval(0.5);
    ASSERT_TRUE(eventually([&] { return pool->getActiveCount() == 2; }));
    EXPECT_NEAR(0.1 * 0.334 / 2, pool->getPeriod(), 1e-12);
    EXPECT_NEAR(0.0167, pool->getPeriod(), 1e-12);

    // Without intervals a ticker is looked at every 3.34 s.
    fast.deleteThreadTicker();
    slow.setTickInterval(0);
    ASSERT_TRUE(eventually([&] { return pool->getActiveCount() == 1; }));
    EXPECT_NEAR(3.34, pool->getPeriod(), 1e-12);
}

TEST(kyThreadTicker, FixedRateCatchesUpWhereFromTickTicksOnce)
{
    // Pool 0: the passes happen exactly when this test calls guiTick.
    CountingTicker fixed(0);
    CountingTicker fromTick(0);
    fixed.setTickPolicy(KY_TICK_POLICY_FIXED_RATE);
    EXPECT_EQ(KY_TICK_POLICY_FROM_TICK, fromTick.getTickPolicy());
    const double interval = 0.2;
    fixed.setTickInterval(interval);
    fromTick.setTickInterval(interval);
    const double due = kyTime::systemSeconds() + interval;
    // First looked at three and a half intervals after the tick was due.
    waitUntil(due + 3.5 * interval);

    for (int pass = 1; pass <= 4; ++pass) {
        kyThreadPoolTicker::guiTick();
        // Due times T, T + 1, T + 2, T + 3 intervals have all passed.
        EXPECT_EQ(pass, fixed.ticks.load()) << "pass " << pass;
    }
    // From-tick: one tick, and any next one at least an interval after it.
    const std::vector<double> times = fromTick.times();
    ASSERT_GE(times.size(), 1u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], interval - 1e-9);
}

struct TriggerCase
{
    const char* name;
    double firstDelay;
    double secondDelay;
    bool secondAccepted;
};

class kyThreadTickerTrigger : public ::testing::TestWithParam<TriggerCase>
{
};

TEST_P(kyThreadTickerTrigger, TheEarlierTriggerWins)
{
    const TriggerCase& c = GetParam();
    CountingTicker ticker(POOL_TRIGGER);
    const double start = kyTime::systemSeconds();
    EXPECT_TRUE(ticker.triggerTick(c.firstDelay));
    EXPECT_EQ(c.secondAccepted, ticker.triggerTick(c.secondDelay));
    ASSERT_TRUE(eventually([&] { return ticker.ticks == 1; }));
    const double earlier = std::min(c.firstDelay, c.secondDelay);
    const double later = std::max(c.firstDelay, c.secondDelay);
    const double tick = ticker.times().at(0);
    // Never early; and the later request is gone (the tick came before it).
    EXPECT_GE(tick, start + earlier);
    EXPECT_LT(tick, start + later);
    // One tick only: nothing is left pending for the later time.
    waitUntil(start + later + 0.2);
    EXPECT_EQ(1, ticker.ticks.load());
}

const TriggerCase triggerCases[] = {
    {"EarlierFirst", 0.1, 0.8, false},
    {"LaterFirst", 0.8, 0.1, true},
};

INSTANTIATE_TEST_SUITE_P(Orders, kyThreadTickerTrigger, ::testing::ValuesIn(triggerCases),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(kyThreadTicker, IntervalZeroKeepsTheTickerForTriggeredTicks)
{
    CountingTicker ticker(POOL_INTERVAL);
    kyRefPointer<kyThreadPoolTicker> pool = kyThreadPoolTicker::getPool(POOL_INTERVAL);
    ticker.setTickInterval(0.005);
    ASSERT_TRUE(eventually([&] { return ticker.ticks >= 3; }));
    ticker.setTickInterval(0);
    EXPECT_TRUE(ticker.isEnabled());
    // A tick in progress held the ticker's lock, which the change waited for.
    const int settled = ticker.ticks;
    waitUntil(kyTime::systemSeconds() + 0.1);
    EXPECT_EQ(settled, ticker.ticks.load());
    EXPECT_EQ(1u, pool->getActiveCount());

    EXPECT_TRUE(ticker.triggerTick(0));
    EXPECT_TRUE(eventually([&] { return ticker.ticks == settled + 1; }));
    EXPECT_EQ(0, ticker.terms.load());
}

TEST(kyThreadTicker, PoolThreadEndsWithItsLastTickerAndRestarts)
{
    kyRefPointer<kyThreadPoolTicker> pool = kyThreadPoolTicker::getPool(POOL_RESTART);
    {
        CountingTicker ticker(POOL_RESTART);
        ticker.triggerTick(0);
        ASSERT_TRUE(eventually([&] { return ticker.ticks == 1; }));
        EXPECT_TRUE(pool->isRunning(false));
        ticker.deleteThreadTicker();
        // Deleted tickers get no onTerminate.
        EXPECT_EQ(0, ticker.terms.load());
    }
    EXPECT_TRUE(eventually([&] { return !pool->isRunning(false); }));
    EXPECT_EQ(0u, pool->getActiveCount());

    CountingTicker later(POOL_RESTART);
    later.triggerTick(0);
    EXPECT_TRUE(eventually([&] { return later.ticks == 1; }));
    EXPECT_EQ(pool.get(), kyThreadPoolTicker::getPool(POOL_RESTART).get());
}

TEST(kyThreadTicker, DisableAndEnableBetweenPassesChangesNothing)
{
    CountingTicker ticker(0);
    ticker.enableThreadTicker();
    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.inits.load());

    ticker.disableThreadTicker();
    EXPECT_FALSE(ticker.isEnabled());
    ticker.enableThreadTicker();
    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.inits.load());
    EXPECT_EQ(0, ticker.terms.load());

    ticker.disableThreadTicker();
    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.terms.load());
    EXPECT_EQ(0u, kyThreadPoolTicker::getPool(0)->getActiveCount());

    // Enabled and disabled again before any pass: it never joined, so it
    // hears neither hook.
    ticker.enableThreadTicker();
    ticker.disableThreadTicker();
    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.inits.load());
    EXPECT_EQ(1, ticker.terms.load());
}

TEST(kyThreadTicker, DeletedTickerCannotBeEnabledAgain)
{
    CountingTicker ticker(0);
    ticker.triggerTick(0);
    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.ticks.load());
    ticker.deleteThreadTicker();
    ticker.enableThreadTicker();
    EXPECT_FALSE(ticker.isEnabled());
    ticker.triggerTick(0);
    kyThreadPoolTicker::guiTick();
    EXPECT_EQ(1, ticker.ticks.load());
    EXPECT_EQ(0u, kyThreadPoolTicker::getPool(0)->getActiveCount());
}

TEST(kyThreadTicker, DeleteWaitsForATickInProgress)
{
    std::atomic<bool> inTick{false};
    std::atomic<bool> release{false};
    std::atomic<bool> tickEnded{false};
    class SlowTicker : public kyThreadTicker
    {
    public:
        SlowTicker(std::atomic<bool>& in, std::atomic<bool>& go, std::atomic<bool>& ended)
            : kyThreadTicker(POOL_DELETE_WAITS), m_in(in), m_go(go), m_ended(ended)
        {
        }
        ~SlowTicker() override { deleteThreadTicker(); }
        void onTick() override
        {
            m_in = true;
            while (!m_go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_ended = true;
        }

    private:
        std::atomic<bool>& m_in;
        std::atomic<bool>& m_go;
        std::atomic<bool>& m_ended;
    } ticker(inTick, release, tickEnded);
    ticker.triggerTick(0);
    ASSERT_TRUE(eventually([&] { return inTick.load(); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    ticker.deleteThreadTicker();
    // deleteThreadTicker returned only after the tick had ended.
    EXPECT_TRUE(tickEnded.load());
    releaser.join();
}

TEST(kyThreadTicker, HookMayDestroyItsOwnTicker)
{
    static std::atomic<int> destroyed{0};
    destroyed = 0;
    class OneShot : public kyThreadTicker
    {
    public:
        OneShot() : kyThreadTicker(POOL_SELF_DELETE) {}
        ~OneShot() override
        {
            deleteThreadTicker();
            ++destroyed;
        }
        void onTick() override { delete this; }
    };
    for (int i = 0; i < 3; ++i)
        (new OneShot)->triggerTick(0);
    EXPECT_TRUE(eventually([] { return destroyed == 3; }));
    kyRefPointer<kyThreadPoolTicker> pool = kyThreadPoolTicker::getPool(POOL_SELF_DELETE);
    EXPECT_TRUE(eventually([&] { return pool->getActiveCount() == 0; }));
}

// Tickers made, enabled and deleted from several threads while the pool
// ticks them; run under the thread sanitizer too (-DKY_TSAN=ON).
TEST(kyThreadTicker, ConcurrentTickersNeverTickAfterDeletion)
{
    std::atomic<int> lateTicks{0};
    class GuardedTicker : public kyThreadTicker
    {
    public:
        explicit GuardedTicker(std::atomic<int>& late) : kyThreadTicker(POOL_STRESS), m_late(late) {}
        ~GuardedTicker() override { deleteThreadTicker(); }
        void onTick() override
        {
            if (deleted)
                ++m_late;
            ++ticks;
        }
        std::atomic<bool> deleted{false};
        std::atomic<int> ticks{0};

    private:
        std::atomic<int>& m_late;
    };

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                GuardedTicker* ticker = new GuardedTicker(lateTicks);
                if ((i + t) % 2)
                    ticker->setTickInterval(0.001);
                else
                    ticker->triggerTick(0);
                if (!eventually([&] { return ticker->ticks > 0; }))
                    ++failures;
                if (i % 3 == 0)
                    ticker->triggerTick(0.0005);
                ticker->deleteThreadTicker();
                ticker->deleted = true;
                // Still alive: a tick now would be counted as late.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                delete ticker;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, lateTicks.load());
}

// The pool's thread ends whenever its only ticker goes, so each new ticker
// meets a thread that is ending or has ended; it must be ticked either way.
TEST(kyThreadTicker, TickerEnabledWhileThePoolThreadEndsIsTicked)
{
    for (int i = 0; i < 150; ++i) {
        CountingTicker ticker(POOL_RESTART_RACE);
        ticker.triggerTick(0);
        ASSERT_TRUE(eventually([&] { return ticker.ticks == 1; })) << "iteration " << i;
    }
}
