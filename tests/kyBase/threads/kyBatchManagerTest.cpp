/*
 * Checks how kyBatchManager spreads work over its workers and how kyBatchFence lets callers wait
 * for it. addWork gives an item an ID, counts it on a fence and queues it for a worker picked by
 * index or by type; finishing the item takes it off the fence, which wakes waiters. Many tests
 * hold a worker inside an item blocked at a Gate, so that queues and waits can be observed in a
 * known state. The gate has to open before a wait for that work can succeed.
 */
#include "kyBatchManager.h"

#include "kyTestSupport.h"
#include "kyThreadDeallocator.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using kyTestSupport::eventually;

namespace {

/// Blocks work items until opened.
class Gate
{
public:
    // The gate is one-way: once open it stays open, and later calls to pass return at once. The
    // flag changes under the mutex, so a waiter cannot miss the notification between testing the
    // flag and going to sleep.
    void open()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

/// A work item that records where it ran and, optionally, waits at a gate.
class Item : public kyBatchWork
{
public:
    // Both pointers are borrowed and may be null: without a gate the item does not block, and
    // without a counter it reports no start. The pointed-to objects must live until the item has
    // run.
    explicit Item(Gate* gate = nullptr, std::atomic<int>* started = nullptr) : m_gate(gate), m_started(started) {}
    void work() override
    {
        ranOn = kyThread::getThreadID();
        // Counted before the gate, so a test can tell that the worker is occupied while the item
        // is still blocked. done, by contrast, is set only once the gate has been passed.
        if (m_started)
            ++*m_started;
        if (m_gate)
            m_gate->pass();
        done = true;
    }
    std::atomic<unsigned int> ranOn{0};
    std::atomic<bool> done{false};

private:
    Gate* m_gate;
    std::atomic<int>* m_started;
};

/// A manager whose workers all sit in a blocked item, so that queued items
/// stay queued until the gate opens.
struct BlockedManager
{
    explicit BlockedManager(unsigned int workers) : manager(new kyBatchManager(workers))
    {
        // The explicit index gives each worker exactly one blocking item; the loop's end is
        // followed by a wait until every one of them has started.
        for (unsigned int i = 0; i < workers; ++i)
            manager->addWork(new Item(&gate, &started), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, i);
        // Running items are not counted as pending.
        waited = eventually([&] { return started == static_cast<int>(workers); });
    }
    // Opening the gate first lets the blocked items finish. The members are then destroyed in
    // reverse order, so the manager reference is released before the counter and the gate that the
    // items point to.
    ~BlockedManager() { gate.open(); }

    Gate gate;
    std::atomic<int> started{0};
    kyRefPointer<kyBatchManager> manager;
    // Stays false if the workers did not all start in time; check it before relying on the queue
    // lengths.
    bool waited = false;
};

} // namespace

TEST(kyBatchManager, DefaultManagerHasFourWorkers)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager);
    EXPECT_EQ(4u, manager->getThreadCount());
}

TEST(kyBatchManager, WorkerIndexWinsOverTheType)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(4));
    kyRefPointer<Item> on2(new Item);
    EXPECT_TRUE(manager->addWork(on2, true, KY_BATCH_WORK_LEAST_LOADED, nullptr, 2));
    // This is the index of the chosen worker, not the thread ID that Item stores in ranOn.
    EXPECT_EQ(2u, on2->getThreadID());
    EXPECT_EQ(1u, on2->getID());
    // A null fence argument makes the manager use its default fence.
    EXPECT_EQ(manager->getDefaultFence().get(), on2->getFences());

    // An index beyond the workers leaves the choice to the type.
    kyRefPointer<Item> byType(new Item);
    EXPECT_TRUE(manager->addWork(byType, true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 4));
    // With 4 workers the valid indexes are 0 to 3, so index 4 falls back to round robin. The cycle
    // starts at worker 0, which shows that the earlier placement by index did not advance it.
    EXPECT_EQ(0u, byType->getThreadID());
    EXPECT_EQ(2u, byType->getID());
    EXPECT_TRUE(manager->wait(20000, 0));
}

TEST(kyBatchManager, RoundRobinCyclesThroughTheWorkers)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(3));
    std::vector<unsigned int> placed;
    for (int i = 0; i < 7; ++i) {
        // The reference keeps the item alive after the manager is done with it, so its worker
        // index can still be read.
        kyRefPointer<Item> item(new Item);
        manager->addWork(item, true, KY_BATCH_WORK_ROUND_ROBIN);
        placed.push_back(item->getThreadID());
    }
    EXPECT_EQ((std::vector<unsigned int>{0, 1, 2, 0, 1, 2, 0}), placed);
    EXPECT_TRUE(manager->wait(20000, 0));
}

struct LoadCase
{
    const char* name;
    // One entry per worker, holding the number of items to queue there; the length of the list is
    // also the number of workers.
    std::vector<unsigned int> queued;
    unsigned int expected;
};

class kyBatchManagerLeastLoaded : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(kyBatchManagerLeastLoaded, ChoosesTheFirstShortestQueue)
{
    const LoadCase& c = GetParam();
    BlockedManager blocked(static_cast<unsigned int>(c.queued.size()));
    ASSERT_TRUE(blocked.waited);
    for (unsigned int worker = 0; worker < c.queued.size(); ++worker)
        for (unsigned int n = 0; n < c.queued[worker]; ++n)
            blocked.manager->addWork(new Item, false, KY_BATCH_WORK_ROUND_ROBIN, nullptr, worker);
    kyRefPointer<Item> item(new Item);
    blocked.manager->addWork(item, true, KY_BATCH_WORK_LEAST_LOADED);
    // Ties go to the lowest index: with queues of 2, 1 and 1 items, workers 1 and 2 are equally
    // short and worker 1 is chosen.
    EXPECT_EQ(c.expected, item->getThreadID());
}

const LoadCase loadCases[] = {
    {"EmptyInTheMiddle", {2, 0, 1}, 1},
    {"AllEqual", {1, 1, 1}, 0},
    {"ShortestLast", {3, 2, 1}, 2},
    {"FirstOfEqualShortest", {2, 1, 1}, 1},
};

// The lambda turns the case name into part of the test name, so names must be unique and made only
// of characters allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Queues, kyBatchManagerLeastLoaded, ::testing::ValuesIn(loadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(kyBatchManager, ItemsOfOneWorkerRunInTheirOrder)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(3));
    std::mutex mutex;
    std::vector<int> order[3];
    class Numbered : public kyBatchWork
    {
    public:
        Numbered(int n, std::vector<int>* out, std::mutex* m) : m_n(n), m_out(out), m_mutex(m) {}
        void work() override
        {
            std::lock_guard<std::mutex> guard(*m_mutex);
            m_out->push_back(m_n);
        }

    private:
        int m_n;
        std::vector<int>* m_out;
        std::mutex* m_mutex;
    };
    // Worker w receives w, w + 3, w + 6 and so on, so its item at position k is 3k + w. For worker
    // 2, position 4 holds 14.
    for (int i = 0; i < 300; ++i) {
        const unsigned int worker = static_cast<unsigned int>(i % 3);
        manager->addWork(new Numbered(i, &order[worker], &mutex), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, worker);
    }
    ASSERT_TRUE(manager->wait(20000, 0));
    std::lock_guard<std::mutex> guard(mutex);
    for (unsigned int w = 0; w < 3; ++w) {
        ASSERT_EQ(100u, order[w].size());
        for (int k = 0; k < 100; ++k)
            EXPECT_EQ(k * 3 + static_cast<int>(w), order[w][k]);
    }
}

TEST(kyBatchManager, FinishedItemsAreDestroyedOnTheDeallocationThread)
{
    // A local class cannot use the automatic variables of its enclosing function, so the IDs are
    // static. destroyedOn is reset because a static keeps its value if the test runs again in the
    // same process; 0 means not destroyed yet.
    static std::atomic<unsigned int> destroyedOn{0};
    static std::atomic<unsigned int> ranOn{0};
    destroyedOn = 0;
    class Traced : public kyBatchWork
    {
    public:
        ~Traced() override { destroyedOn = kyThread::getThreadID(); }
        void work() override { ranOn = kyThread::getThreadID(); }
    };
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(1));
    manager->addWork(new Traced);
    ASSERT_TRUE(manager->wait(20000, 0));
    // wait covers the running of the item, not its destruction, which may come later on another
    // thread. Hence the polling.
    EXPECT_TRUE(eventually([] { return destroyedOn != 0; }));
    EXPECT_NE(ranOn.load(), destroyedOn.load());
    EXPECT_NE(kyThread::getThreadID(), destroyedOn.load());
}

TEST(kyBatchManager, ManagerWithoutWorkersRefusesButCountsTheItem)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(0));
    kyRefPointer<kyBatchFence> fence(new kyBatchFence);
    kyRefPointer<Item> item(new Item);
    // The refusal comes after the bookkeeping: the item already has ID 1 and the fence counts it,
    // although no worker will run it.
    EXPECT_FALSE(manager->addWork(item, true, KY_BATCH_WORK_ROUND_ROBIN, fence));
    EXPECT_EQ(1u, item->getID());
    EXPECT_EQ(1u, fence->getFences());
    // Counting on leaves the last added ID alone.
    EXPECT_EQ(0u, fence->getLastAddedFence());
}

TEST(kyBatchManager, WaitCases)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(2));
    // Nothing added yet.
    EXPECT_FALSE(manager->wait(50, 5));

    manager->addWork(new Item);
    // The finished item leaves a removed mark. Without such a mark, as in the first wait above, an
    // empty manager runs into the time-out and returns false.
    ASSERT_TRUE(manager->wait(20000, 0));
    // limit min(0, 5) = 0, count 0, removed mark set: true at once.
    EXPECT_TRUE(manager->wait(1000, 5));
    // A time-out of 0 never looks.
    EXPECT_FALSE(manager->wait(0, 5));

    // A new epoch: nothing added since.
    manager->clearWork();
    EXPECT_FALSE(manager->wait(50, 5));
}

TEST(kyBatchManager, WaitEndsAtItsTimeOutWhileTheFenceKeepsChanging)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(1));
    Gate gate;
    std::atomic<int> started{0};
    manager->addWork(new Item(&gate, &started));
    ASSERT_TRUE(eventually([&] { return started == 1; }));
    kyRefPointer<kyBatchFence> fence = manager->getDefaultFence();

    std::atomic<bool> waiting{true};
    std::thread churn([&] {
        // Every change wakes the waiter without meeting its condition.
        while (waiting) {
            // The count goes from 1 to 2 and back to 1. The blocked item keeps it above the limit
            // of 0, so each wake-up finds the condition unmet and the wait must go on with the
            // time it has left.
            fence->addFence(0);
            fence->removeFence(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const double start = kyTime::systemSeconds();
    // Runs on its own thread so that a wait which never ends shows up as a failed 20-second limit.
    std::future<bool> result = std::async(std::launch::async, [&] { return manager->wait(300, 0); });
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The churn thread is stopped and joined before the assertion, because a failed ASSERT returns
    // from the test and destroying a joinable std::thread terminates the program.
    waiting = false;
    churn.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(result.get());
    // The clock was read before the wait was launched, so at least 300 ms must have passed; 1 ms
    // is allowed for clock rounding.
    EXPECT_GE(kyTime::systemSeconds() - start, 0.3 - 1e-3);
    gate.open();
    EXPECT_TRUE(manager->wait(20000, 0));
}

TEST(kyBatchManager, WaitDoesNotHoldBackAddWork)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(2));
    Gate gate;
    std::atomic<int> started{0};
    manager->addWork(new Item(&gate, &started), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 0);
    ASSERT_TRUE(eventually([&] { return started == 1; }));
    std::future<bool> waited = std::async(std::launch::async, [&] { return manager->wait(20000, 0); });

    // While the wait runs, another item is added and runs on the free worker.
    kyRefPointer<Item> other(new Item);
    EXPECT_TRUE(manager->addWork(other, true, KY_BATCH_WORK_ROUND_ROBIN, nullptr, 1));
    EXPECT_TRUE(eventually([&] { return other->done.load(); }));
    // A zero wait only polls the future. The time-out status shows that the manager's wait is
    // still in progress, held by the item at the gate.
    EXPECT_EQ(std::future_status::timeout, waited.wait_for(std::chrono::milliseconds(0)));

    gate.open();
    EXPECT_TRUE(waited.get());
}

TEST(kyBatchManager, StopAndStartAgain)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(2));
    manager->stop(true);
    kyRefPointer<Item> item(new Item);
    // Added between stop and start, the item is kept and runs once the workers are started again.
    manager->addWork(item, true);
    manager->start();
    EXPECT_TRUE(manager->wait(20000, 0));
    EXPECT_TRUE(item->done.load());
}

TEST(kyBatchFence, MarksAndLastIds)
{
    kyRefPointer<kyBatchFence> fence(new kyBatchFence);
    fence->addFence(7);
    fence->addFence(9);
    EXPECT_EQ(2u, fence->getFences());
    // Only the first ID added since the last reset is kept, so 9 does not replace 7.
    EXPECT_EQ(7u, fence->getLastAddedFence());
    unsigned int added = 0;
    unsigned int removed = 123;
    // The count of 2 is above the limit of 0, but the third argument lets an added mark end the
    // wait as well. The 123 in removed shows that the output is overwritten even when nothing was
    // removed.
    EXPECT_TRUE(fence->wait(1000, 0, true, false, &added, &removed));
    EXPECT_EQ(7u, added);
    EXPECT_EQ(0u, removed);

    // Clears the marks and their IDs but not the count. The next added ID is therefore recorded
    // again, while the count goes on from 2 to 3.
    fence->resetTriggers();
    EXPECT_EQ(0u, fence->getLastAddedFence());
    EXPECT_EQ(2u, fence->getFences());
    fence->addFence(9);
    EXPECT_EQ(9u, fence->getLastAddedFence());

    // IDs 4 and 5 were not added before: removal does not match IDs, it just lowers the count from
    // 3 to 1. As with adding, the first ID sticks.
    fence->removeFence(4);
    fence->removeFence(5);
    EXPECT_EQ(4u, fence->getLastRemovedFence());
    EXPECT_EQ(1u, fence->getFences());
}

TEST(kyBatchFence, RemoveAtZeroStaysAtZeroButMarks)
{
    kyRefPointer<kyBatchFence> fence(new kyBatchFence);
    // No removed mark yet: the count condition alone does not hold.
    EXPECT_FALSE(fence->wait(30, 0));
    // The unsigned count stops at 0 instead of wrapping round. The mark is set even for ID 0, so
    // it is tracked apart from the ID.
    fence->removeFence(0);
    EXPECT_EQ(0u, fence->getFences());
    EXPECT_TRUE(fence->wait(1000, 0));
    EXPECT_TRUE(fence->wait(1000, 5, false, true));
    // A time-out of 0 returns false without looking.
    EXPECT_FALSE(fence->wait(0, 5, true, true));
}

TEST(kyBatchFence, WaitWakesOnAChangeFromAnotherThread)
{
    kyRefPointer<kyBatchFence> fence(new kyBatchFence);
    fence->addFence(1);
    std::future<bool> waited = std::async(std::launch::async, [&] { return fence->wait(20000, 0); });
    // May run before or after the other thread starts waiting. Both orders work, because the zero
    // count and the removed mark persist until a wait looks at them.
    fence->removeFence(1);
    EXPECT_TRUE(waited.get());
}
