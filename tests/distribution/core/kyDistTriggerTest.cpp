#include "kyDistTrigger.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

typedef std::chrono::steady_clock DistTriggerClock;

TEST(kyDistTrigger, FireWithoutWaiterIsKeptUntilCleared)
{
    kyDistTrigger trigger;
    EXPECT_FALSE(trigger.isFired());
    trigger.fire();
    // Each wait returns at once while the flag stays set: with an hour's
    // time-out a lost flag would hang the test.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(trigger.wait(3600u * 1000u));
    EXPECT_TRUE(trigger.isFired());
    trigger.clear();
    EXPECT_FALSE(trigger.isFired());
}

TEST(kyDistTrigger, WaitTimesOutWithoutFire)
{
    kyDistTrigger trigger;
    const DistTriggerClock::time_point start = DistTriggerClock::now();
    EXPECT_FALSE(trigger.wait(20));
    EXPECT_GE(DistTriggerClock::now() - start, std::chrono::milliseconds(20));
    EXPECT_FALSE(trigger.wait(0));
}

TEST(kyDistTrigger, FireWakesAWaiter)
{
    // The worker's pattern: wait, and clear after a wake-up. Each round the
    // producer fires once the worker is about to wait; the worker's hour-long
    // wait must return through that fire, wherever it falls.
    kyDistTrigger trigger;
    constexpr int rounds = 200;
    kyTestSupport::Signal waiting;
    kyTestSupport::Signal woken;
    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i) {
            waiting.raise();
            if (trigger.wait(3600u * 1000u)) {
                trigger.clear();
                woken.raise();
            }
        }
    });
    for (int i = 1; i <= rounds; ++i) {
        ASSERT_TRUE(waiting.waitFor(i));
        trigger.fire();
        ASSERT_TRUE(woken.waitFor(i));
    }
    worker.join();
    EXPECT_EQ(woken.count(), rounds);
}

TEST(kyDistTrigger, OneFireWakesEveryWaiter)
{
    // Several workers wait on one trigger; a single fire must end every
    // wait, wherever it falls (a wait begun after it finds the flag set).
    // The flag is cleared only once all of them are through.
    kyDistTrigger trigger;
    constexpr int waiters = 4;
    constexpr int rounds = 100;
    kyTestSupport::Signal nextRound;
    kyTestSupport::Signal waiting;
    kyTestSupport::Signal woken;
    std::atomic<int> missed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < waiters; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                if (!nextRound.waitFor(i)) {
                    ++missed;
                    return;
                }
                waiting.raise();
                // Twenty seconds, so that a waiter left asleep fails the
                // test instead of hanging it.
                if (!trigger.wait(20000))
                    ++missed;
                woken.raise();
            }
        });
    for (int i = 1; i <= rounds; ++i) {
        ASSERT_TRUE(waiting.waitFor(i * waiters));
        trigger.fire();
        ASSERT_TRUE(woken.waitFor(i * waiters));
        trigger.clear();
        nextRound.raise();
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(missed.load(), 0);
}

TEST(kyDistTrigger, UnlimitedWaitEndsWithAFire)
{
    kyDistTrigger trigger;
    trigger.fire();
    EXPECT_TRUE(trigger.wait(kyDistTrigger::INFINITE_WAIT));
    trigger.clear();
    kyTestSupport::Signal waiting;
    std::atomic<bool> result{false};
    std::thread worker([&] {
        waiting.raise();
        result = trigger.wait(kyDistTrigger::INFINITE_WAIT);
    });
    ASSERT_TRUE(waiting.waitFor(1));
    trigger.fire();
    worker.join();
    EXPECT_TRUE(result.load());
}

TEST(kyDistTrigger, WaitReadableEndsWithAFireOrAReadableDescriptor)
{
    // The session engine's idle wait: each round the producer either fires
    // or makes the worker's descriptor readable once the worker is about to
    // wait; the worker's hour-long wait must return through either.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    kyDistTrigger trigger;
    EXPECT_FALSE(trigger.waitReadable(ends[0], 0));
    EXPECT_FALSE(trigger.waitReadable(ends[0], 20));
    constexpr int rounds = 200;
    kyTestSupport::Signal waiting;
    kyTestSupport::Signal woken;
    std::atomic<int> readable{0};
    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i) {
            waiting.raise();
            if (!trigger.waitReadable(ends[0], 3600u * 1000u))
                continue;
            if (trigger.isFired()) {
                trigger.clear();
            } else {
                char byte;
                if (read(ends[0], &byte, 1) == 1)
                    ++readable;
            }
            woken.raise();
        }
    });
    for (int i = 1; i <= rounds; ++i) {
        ASSERT_TRUE(waiting.waitFor(i));
        if (i % 2) {
            trigger.fire();
        } else {
            const char byte = 1;
            ASSERT_EQ(write(ends[1], &byte, 1), 1);
        }
        ASSERT_TRUE(woken.waitFor(i));
    }
    worker.join();
    EXPECT_EQ(woken.count(), rounds);
    EXPECT_EQ(readable.load(), rounds / 2);
    // Without a descriptor it is the plain wait.
    trigger.fire();
    EXPECT_TRUE(trigger.waitReadable(-1, 3600u * 1000u));
    trigger.clear();
    EXPECT_FALSE(trigger.waitReadable(-1, 0));
    close(ends[0]);
    close(ends[1]);
}

TEST(kyDistTrigger, OneFireWakesBothKindsOfSleeper)
{
    // A fire makes only the system call each kind of sleeper needs (a futex
    // wake for a thread asleep on the word, a signal of the wake descriptor
    // for one asleep in waitReadable's poll); with one of each asleep on the
    // same trigger, a single fire must still end both waits.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    kyDistTrigger trigger;
    constexpr int rounds = 100;
    kyTestSupport::Signal nextRound;
    kyTestSupport::Signal waiting;
    kyTestSupport::Signal woken;
    std::atomic<int> missed{0};
    const auto worker = [&](bool readable) {
        for (int i = 0; i < rounds; ++i) {
            if (!nextRound.waitFor(i)) {
                ++missed;
                return;
            }
            waiting.raise();
            // Twenty seconds: a sleeper left asleep fails the test.
            const bool fired = readable ? trigger.waitReadable(ends[0], 20000) : trigger.wait(20000);
            if (!fired)
                ++missed;
            woken.raise();
        }
    };
    std::thread onWord(worker, false);
    std::thread onDescriptor(worker, true);
    for (int i = 1; i <= rounds; ++i) {
        ASSERT_TRUE(waiting.waitFor(i * 2));
        // Now and then both are surely asleep, not only about to be.
        if (i % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        trigger.fire();
        ASSERT_TRUE(woken.waitFor(i * 2));
        trigger.clear();
        nextRound.raise();
    }
    onWord.join();
    onDescriptor.join();
    EXPECT_EQ(missed.load(), 0);
    close(ends[0]);
    close(ends[1]);
}

TEST(kyDistTrigger, FiresFromManyProducersAreNotLost)
{
    // Producers queue a count and fire; the worker takes what is queued
    // after each wake-up, the pattern of the manager and client threads
    // (clear, then look at the queue). Every count must arrive without the
    // worker's waits running out.
    kyDistTrigger trigger;
    constexpr int producers = 3;
    constexpr int perProducer = 2000;
    std::atomic<int> queued{0};
    std::atomic<int> timeouts{0};
    int taken = 0;
    std::thread worker([&] {
        while (taken < producers * perProducer) {
            const int now = queued.load(std::memory_order_acquire);
            if (now != taken) {
                taken = now;
                continue;
            }
            if (trigger.wait(20000))
                trigger.clear();
            else
                ++timeouts;
            if (timeouts.load() > 0)
                return;
        }
    });
    std::vector<std::thread> senders;
    for (int p = 0; p < producers; ++p)
        senders.emplace_back([&] {
            for (int i = 0; i < perProducer; ++i) {
                queued.fetch_add(1, std::memory_order_release);
                trigger.fire();
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    worker.join();
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(taken, producers * perProducer);
}

} // namespace
