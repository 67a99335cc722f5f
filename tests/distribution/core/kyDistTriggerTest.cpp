#include "kyDistTrigger.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

} // namespace
