#include "kyEvent.h"

#include "kyError.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include <unistd.h>

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

/// Threads that each take the event's lock, announce themselves, and wait.
/// Once all have announced, taking the event's lock proves that all of them
/// are asleep: each gives the lock up only inside its wait.
class Waiters
{
public:
    Waiters(kyEvent& event, int count, unsigned int milliseconds) : m_event(event), m_results(count)
    {
        for (auto& result : m_results)
            result = -1;
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, i, milliseconds] {
                m_event.waitLock();
                m_ready.raise();
                m_results[i] = m_event.wait(milliseconds, true) ? 1 : 0;
                m_done.raise();
            });
            // One at a time, so that the arrival order is the index order.
            EXPECT_TRUE(m_ready.waitFor(i + 1));
        }
        kyBodyGuard sleeping(m_event);
    }
    ~Waiters() { join(); }

    void join()
    {
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }
    int done() const { return m_done.count(); }
    /// Waits until count waiters have returned from their wait.
    bool waitDone(int count) { return m_done.waitFor(count); }
    int result(int i) const { return m_results[i]; }

private:
    kyEvent& m_event;
    std::vector<std::atomic<int>> m_results;
    kyTestSupport::Signal m_ready;
    kyTestSupport::Signal m_done;
    std::vector<std::thread> m_threads;
};

/// Counts its own destruction.
class CountedEvent : public kyEvent
{
public:
    explicit CountedEvent(int* deaths) : m_deaths(deaths) {}
    ~CountedEvent() override { ++*m_deaths; }

private:
    int* m_deaths;
};

TEST(kyEvent, WaitWithoutFireTimesOutAndUnlocks)
{
    kyEvent event;
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.isLocked());
    const kyTestSupport::Clock::time_point start = kyTestSupport::Clock::now();
    EXPECT_FALSE(event.wait(30));
    EXPECT_GE(kyTestSupport::Clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_FALSE(event.isLocked());

    // A fire with nobody waiting leaves nothing behind.
    event.fire();
    event.fireOnlyOne();
    EXPECT_FALSE(event.wait(20));
}

TEST(kyEvent, LockBookkeepingOfWaitAndWaitAndLock)
{
    kyEvent event;
    const unsigned int self = static_cast<unsigned int>(::gettid());
    EXPECT_FALSE(event.waitAndLock(0));
    EXPECT_EQ(event.getSpinLockCount(), 1u);
    EXPECT_EQ(event.getOwnerThreadID(), self);
    EXPECT_FALSE(event.waitAndLock(5, true));
    EXPECT_EQ(event.getSpinLockCount(), 1u);
    // Held twice, a wait still sleeps with the lock given up entirely.
    event.waitLock();
    std::atomic<bool> released{false};
    std::thread probe([&] {
        released = kyTestSupport::eventually([&] { return !event.isLocked(); });
        event.fire();
    });
    EXPECT_TRUE(event.wait(60000, true));
    probe.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(event.getSpinLockCount(), 1u);
    EXPECT_EQ(event.getOwnerThreadID(), self);
    EXPECT_FALSE(event.wait(0, true));
    EXPECT_FALSE(event.isLocked());
    // Claiming a hold the caller does not have: the wait takes the lock
    // itself and gives back only that hold.
    event.waitLock();
    std::atomic<bool> returned{false};
    std::thread claimer([&] {
        EXPECT_FALSE(event.wait(0, true));
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(event.getSpinLockCount(), 1u);
    EXPECT_EQ(event.getOwnerThreadID(), self);
    event.unLock();
    claimer.join();
    EXPECT_FALSE(event.isLocked());
}

TEST(kyEvent, FireWakesEveryWaiter)
{
    kyEvent event;
    Waiters waiters(event, 4, kyEvent::INFINITE_WAIT);
    event.fire();
    waiters.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(waiters.result(i), 1) << i;
}

TEST(kyEvent, FireOnlyOneWakesTheLongestWaiter)
{
    kyEvent event;
    Waiters waiters(event, 3, 60000);
    event.fireOnlyOne();
    ASSERT_TRUE(waiters.waitDone(1));
    EXPECT_EQ(waiters.result(0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(waiters.done(), 1);
    event.fireOnlyOne();
    ASSERT_TRUE(waiters.waitDone(2));
    EXPECT_EQ(waiters.result(1), 1);
    event.fire();
    waiters.join();
    EXPECT_EQ(waiters.result(2), 1);
}

TEST(kyEvent, WaitersThatTimeOutReportNoFire)
{
    kyEvent event;
    Waiters waiters(event, 3, 40);
    waiters.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(waiters.result(i), 0) << i;
}

TEST(kyEvent, StateChangedUnderTheLockIsNeverMissed)
{
    // A consumer tests a flag under the event's lock and waits; the producer
    // sets it under the lock and fires. No round may hang.
    kyEvent event;
    const int rounds = 200;
    int produced = 0, consumed = 0;
    kyTestSupport::Signal consumedRounds;
    std::thread consumer([&] {
        for (int i = 0; i < rounds; ++i) {
            event.waitLock();
            while (produced == consumed)
                event.waitAndLock(kyEvent::INFINITE_WAIT, true);
            ++consumed;
            event.unLock();
            consumedRounds.raise();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        // The consumer has taken the previous round before the next is produced.
        ASSERT_TRUE(consumedRounds.waitFor(i));
        kyBodyGuard guard(event);
        ++produced;
        event.fire();
    }
    consumer.join();
    EXPECT_EQ(consumed, rounds);
}

TEST(kyEvent, FiresRacingTimeOutsNeverInventAWakeUp)
{
    // Waiters with 1 ms waits keep timing out while a thread keeps firing one
    // waiter at a time: each fireOnlyOne wakes at most one of them, so the
    // waits that report a fire never outnumber the fires, and a record that a
    // fire marks just as its wait runs out is neither lost nor used after
    // its waiter has returned (the sanitizer build sees such a use).
    kyEvent event;
    std::atomic<bool> quit{false};
    std::atomic<long long> woken{0};
    std::atomic<long long> waits{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            while (!quit) {
                if (event.wait(1))
                    woken.fetch_add(1);
                waits.fetch_add(1);
            }
        });
    long long fires = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Enough rounds for both outcomes, bounded by the deadline.
    while ((woken.load() < 200 || waits.load() - woken.load() < 200) && std::chrono::steady_clock::now() < deadline) {
        event.fireOnlyOne();
        ++fires;
        if (fires % 4 == 0)
            std::this_thread::yield();
        // A quiet stretch longer than the waits now and then, so waits run
        // out however the scheduler interleaves the threads; the fires around
        // it race the ends of those waits.
        if (fires % 256 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    quit = true;
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_GE(woken.load(), 200);
    EXPECT_GE(waits.load() - woken.load(), 200);
    EXPECT_LE(woken.load(), fires);
}

// ---------------------------------------------------------------------------

TEST(kyEvent, ReferenceCountingUnderItsLock)
{
    int deaths = 0;
    kyEvent* event = new CountedEvent(&deaths);
    event->ref();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([event] {
            for (int i = 0; i < 2000; ++i) {
                event->ref();
                event->unref();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(event->getRef(), 1u);
    EXPECT_EQ(event->unrefNoDelete(), 0u);
    EXPECT_EQ(deaths, 0);
    try {
        event->unref();
        FAIL();
    } catch (const kyFatalError& e) {
        EXPECT_STREQ(e.getErrorString().getString(), "REFRENCE MISMATCH ! Unref an object with zero reference count.");
    }
    EXPECT_THROW(event->unrefNoDelete(), kyFatalError);
    EXPECT_TRUE(event->checkDelete());
    EXPECT_EQ(deaths, 1);

    kyRefPointer<kyEvent> held(new CountedEvent(&deaths));
    held = nullptr;
    EXPECT_EQ(deaths, 2);
}

TEST(kyEvent, CopyIsAFreshEventWithTheCopyMode)
{
    kyEvent original;
    original.setCopyMode(3);
    original.ref();
    original.waitLock();
    kyEvent copy(original);
    EXPECT_EQ(copy.getCopyMode(), 3u);
    EXPECT_EQ(copy.getRef(), 0u);
    EXPECT_FALSE(copy.isLocked());
    original.unLock();
    original.unrefNoDelete();
}

// ---------------------------------------------------------------------------

TEST(kyEvent, MultiWaitReturnsTheEventThatFired)
{
    kyRefList<kyEvent> events;
    kyEvent* first = new kyEvent;
    kyEvent* second = new kyEvent;
    events.append(first);
    events.append(second);
    std::atomic<kyEvent*> result{first};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        result = kyEvent::wait(events, 60000);
        returned = true;
    });
    // The waiter sees only fires after it began; keep firing until it returns.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        second->fire();
        return returned.load();
    }));
    waiter.join();
    EXPECT_EQ(result.load(), second);
}

TEST(kyEvent, MultiWaitTimesOutWithNull)
{
    kyRefList<kyEvent> events;
    events.append(new kyEvent);
    events.append(new kyEvent);
    EXPECT_EQ(kyEvent::wait(events, 0), nullptr);
    const kyTestSupport::Clock::time_point start = kyTestSupport::Clock::now();
    EXPECT_EQ(kyEvent::wait(events, 40), nullptr);
    EXPECT_GE(kyTestSupport::Clock::now() - start, std::chrono::milliseconds(40));
    kyRefList<kyEvent> none;
    EXPECT_EQ(kyEvent::wait(none, 10), nullptr);
}

TEST(kyEvent, MultiWaitStopsAtTheFirstNullItem)
{
    kyRefList<kyEvent> events;
    kyEvent* listed = new kyEvent;
    kyEvent* hidden = new kyEvent;
    events.append(listed);
    events.append(nullptr);
    events.append(hidden);
    std::atomic<bool> stop{false};
    std::thread firer([&] {
        while (!stop) {
            hidden->fire();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(kyEvent::wait(events, 40), nullptr);
    stop = true;
    firer.join();
}

TEST(kyEvent, EndingAMultiWaitDoesNotWakeOtherWaiters)
{
    kyEvent* shared = new kyEvent;
    kyEvent* other = new kyEvent;
    kyRefList<kyEvent> events;
    events.append(shared);
    events.append(other);
    // A plain waiter on the shared event, which nobody fires.
    Waiters bystander(*shared, 1, 1000);
    std::atomic<bool> returned{false};
    kyEvent* result = nullptr;
    std::thread waiter([&] {
        result = kyEvent::wait(events, 60000);
        returned = true;
    });
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        other->fire();
        return returned.load();
    }));
    waiter.join();
    EXPECT_EQ(result, other);
    bystander.join();
    EXPECT_EQ(bystander.result(0), 0) << "the bystander reported a fire that never happened";
}

TEST(kyEvent, MultiWaitTakesOneOfFireOnlyOne)
{
    kyEvent* event = new kyEvent;
    kyRefList<kyEvent> events;
    events.append(event);
    std::atomic<bool> returned{false};
    kyEvent* result = nullptr;
    std::thread waiter([&] {
        result = kyEvent::wait(events, 60000);
        returned = true;
    });
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        event->fireOnlyOne();
        return returned.load();
    }));
    waiter.join();
    EXPECT_EQ(result, event);
}

} // namespace
