/*
 * Exercises a counting lock whose simultaneous holders must all have asked with the same value,
 * optionally up to a maximum number. A table drives the non-blocking take rule on one thread;
 * separate tests cover release, copying and timeouts. In the tests with a blocked taker, the main
 * thread fills the semaphore, a second thread waits in waitLock and raises a Signal once through,
 * and the main thread checks the Signal before and after making room. The last test lets nine
 * threads with three values compete and counts broken rules.
 */
#include "kySemaphore.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct TakeCase : kyTestSupport::NamedRow
{
    // 0 means no limit: in SameValueJoins two holders of 5 are joined by a third.
    unsigned int maximum;
    std::vector<unsigned int> held; ///< values already holding, in order
    unsigned int value;             ///< value asked for next
    bool taken;
};

// A take must pass both rules, value and maximum. In MaximumReached the value 3 matches, but two
// holders already fill the maximum of 2, so the third is refused.
const TakeCase kTakeCases[] = {
    {"FreeTakesAnyValue", 0, {}, 77, true},
    {"SameValueJoins", 0, {5, 5}, 5, true},
    {"OtherValueRefused", 0, {5}, 6, false},
    {"ZeroIsAValueLikeAnyOther", 0, {0}, 1, false},
    {"BelowMaximumJoins", 2, {3}, 3, true},
    {"MaximumReached", 2, {3, 3}, 3, false},
    {"MaximumOneIsExclusive", 1, {9}, 9, false},
};

class kySemaphoreTake : public ::testing::TestWithParam<TakeCase>
{
};

TEST_P(kySemaphoreTake, Rule)
{
    const TakeCase& row = GetParam();
    kySemaphore semaphore(0, 0, row.maximum);
    // ASSERT rather than EXPECT, because the count checked below assumes that every listed value
    // really got in.
    for (unsigned int value : row.held)
        ASSERT_TRUE(semaphore.tryLock(value, 0));
    // A refused take must leave the owner alone: with 5 held and 6 refused, the value stays 5 and
    // the count stays 1.
    const unsigned int before = semaphore.getOwnerValue();
    EXPECT_EQ(semaphore.tryLock(row.value, 0), row.taken);
    EXPECT_EQ(semaphore.getSpinLockCount(), row.held.size() + (row.taken ? 1 : 0));
    EXPECT_EQ(semaphore.getOwnerValue(), row.taken ? row.value : before);
}

INSTANTIATE_TEST_SUITE_P(kySemaphore, kySemaphoreTake, ::testing::ValuesIn(kTakeCases), kyTestSupport::RowName());

TEST(kySemaphore, ConstructionAndRelease)
{
    kySemaphore held(7, 2, 0);
    EXPECT_EQ(held.getOwnerValue(), 7u);
    EXPECT_EQ(held.getSpinLockCount(), 2u);
    EXPECT_FALSE(held.tryLock(8, 0));
    held.unLock();
    EXPECT_EQ(held.getOwnerValue(), 7u) << "a release that leaves holders keeps the value";
    held.unLock();
    // A free semaphore reports 0, which is also a legal value, so only the count tells free from
    // held with 0.
    EXPECT_EQ(held.getOwnerValue(), 0u);
    EXPECT_EQ(held.getSpinLockCount(), 0u);
    // An extra release of a free semaphore changes nothing.
    held.unLock();
    EXPECT_EQ(held.getSpinLockCount(), 0u);
    EXPECT_TRUE(held.waitLock(8));
    EXPECT_EQ(held.getOwnerValue(), 8u);
    held.unLock();
}

TEST(kySemaphore, CopyIsFreeAndKeepsTheMaximum)
{
    kySemaphore original(4, 1, 3);
    kySemaphore copy(original);
    EXPECT_EQ(copy.getSpinLockCount(), 0u);
    EXPECT_EQ(copy.getOwnerValue(), 0u);
    // setMaxLockCount returns the previous maximum, so the call that sets 0 also reveals the
    // copied 3.
    EXPECT_EQ(copy.setMaxLockCount(0), 3u);
    kySemaphore assigned;
    assigned = original;
    EXPECT_EQ(assigned.setMaxLockCount(5), 3u);
    EXPECT_EQ(assigned.setMaxLockCount(0), 5u);
}

TEST(kySemaphore, ThirdTakerBlocksUntilAPlaceIsFree)
{
    kySemaphore semaphore(0, 0, 2);
    ASSERT_TRUE(semaphore.waitLock(0));
    ASSERT_TRUE(semaphore.waitLock(0));
    kyTestSupport::Signal taken;
    std::thread third([&] {
        semaphore.waitLock(0);
        taken.raise();
    });
    // Gives the thread time to reach waitLock. A slow start cannot make the next check fail, it
    // only makes it less strict.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(taken.count(), 0);
    semaphore.unLock(); // one holder left: the place below the maximum must be given out
    EXPECT_TRUE(taken.waitFor());
    third.join();
    // The main thread's remaining hold plus the third taker's. Both are released from here, as a
    // release is not tied to the thread that took the lock.
    EXPECT_EQ(semaphore.getSpinLockCount(), 2u);
    semaphore.unLock();
    semaphore.unLock();
}

TEST(kySemaphore, RaisingTheMaximumLetsAWaiterIn)
{
    kySemaphore semaphore(0, 0, 1);
    semaphore.waitLock(2);
    kyTestSupport::Signal taken;
    std::thread second([&] {
        semaphore.waitLock(2);
        taken.raise();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(taken.count(), 0);
    // No unLock comes before the wait below, so the change of maximum itself has to wake the
    // waiter.
    EXPECT_EQ(semaphore.setMaxLockCount(2), 1u);
    EXPECT_TRUE(taken.waitFor());
    second.join();
    semaphore.unLock();
    semaphore.unLock();
}

TEST(kySemaphore, ReleaseHandsOverToAnotherValue)
{
    kySemaphore semaphore;
    semaphore.waitLock(5);
    semaphore.waitLock(5);
    kyTestSupport::Signal taken;
    std::thread other([&] {
        semaphore.waitLock(7);
        taken.raise();
    });
    semaphore.unLock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(taken.count(), 0) << "a release that leaves holders must not let another value in";
    semaphore.unLock();
    EXPECT_TRUE(taken.waitFor());
    other.join();
    EXPECT_EQ(semaphore.getOwnerValue(), 7u);
    semaphore.unLock();
}

TEST(kySemaphore, TryLockTimesOutOrSucceedsOnRelease)
{
    kySemaphore semaphore;
    semaphore.waitLock(1);
    // Below 10 ms: one attempt only.
    EXPECT_FALSE(semaphore.tryLock(2, 9));
    const kyTestSupport::Clock::time_point start = kyTestSupport::Clock::now();
    EXPECT_FALSE(semaphore.tryLock(2, 35));
    // 35 ms makes three 10 ms steps: it must not give up before 30 ms.
    EXPECT_GE(kyTestSupport::Clock::now() - start, std::chrono::milliseconds(30));

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        semaphore.unLock();
    });
    // The minute is only an upper bound; the take should succeed soon after the release at about
    // 20 ms.
    EXPECT_TRUE(semaphore.tryLock(2, 60000));
    releaser.join();
    EXPECT_EQ(semaphore.getOwnerValue(), 2u);
    semaphore.unLock();
}

TEST(kySemaphore, ValuesNeverMixUnderContention)
{
    kySemaphore semaphore(0, 0, 3);
    const unsigned int values = 3;
    const int threadsPerValue = 3, rounds = 300;
    std::atomic<int> active[values] = {};
    std::atomic<int> violations{0};
    std::vector<std::thread> workers;
    for (unsigned int v = 0; v < values; ++v)
        for (int t = 0; t < threadsPerValue; ++t)
            workers.emplace_back([&, v, t] {
                for (int i = 0; i < rounds; ++i) {
                    // Mixes blocking and timed takes; adding t puts neighbouring threads of one
                    // value out of step. A timed take may expire under contention, so it is
                    // repeated until it succeeds.
                    if ((i + t) % 2 == 0)
                        semaphore.waitLock(v);
                    else
                        while (!semaphore.tryLock(v, 10))
                            ;
                    // Counted only after the take and uncounted before the release, so a nonzero
                    // count for another value proves that two values held at once.
                    const int mine = active[v].fetch_add(1) + 1;
                    if (mine > 3)
                        ++violations;
                    for (unsigned int other = 0; other < values; ++other)
                        if (other != v && active[other].load() != 0)
                            ++violations;
                    if (semaphore.getOwnerValue() != v)
                        ++violations;
                    active[v].fetch_sub(1);
                    semaphore.unLock();
                }
            });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(semaphore.getSpinLockCount(), 0u);
}

} // namespace
