/*
 * Checks a recursive mutex and the scope guards built on it, from the holding thread and from
 * others. The state under test is the recursion count, the recorded owner thread id and whether
 * another thread can get in. Because the holder can lock again at will, a foreign view needs a
 * second thread: onOtherThread runs a short probe, and RemoteHolder keeps the mutex held elsewhere
 * while the test thread probes it. Expected warnings are read by capturing standard output around
 * the destructor that prints them.
 */
#include "kyMutex.h"

#include "kyRefPointer.h"
#include "kyString.h"
#include "kyTestSupport.h"
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Runs body on another thread and waits for it.
template <class F>
void onOtherThread(F body)
{
    // Joining before returning lets body capture the caller's locals by reference, and makes what
    // it wrote visible to the checks that follow.
    std::thread thread(body);
    thread.join();
}

/// Holds a mutex on a helper thread until release() is called.
class RemoteHolder
{
public:
    // The thread takes the mutex while the constructor waits on m_held, so the mutex is already
    // held elsewhere once construction is done. Locking and unlocking both happen inside the
    // lambda because only the holding thread can release.
    explicit RemoteHolder(const kyMutex& mutex)
        : m_thread([this, &mutex] {
              mutex.waitLock();
              // Stored before m_held is raised, so id() is valid for whoever has seen that signal.
              m_id = static_cast<unsigned int>(::gettid());
              m_held.raise();
              EXPECT_TRUE(m_release.waitFor());
              mutex.unLock();
          })
    {
        EXPECT_TRUE(m_held.waitFor());
    }
    ~RemoteHolder() { release(); }

    // May be called twice: a test calls it early and the destructor calls it again. The count
    // check keeps the signal from being raised a second time, and joinable() is false after the
    // first join.
    void release()
    {
        if (m_release.count() == 0)
            m_release.raise();
        if (m_thread.joinable())
            m_thread.join();
    }
    unsigned int id() const { return m_id; }

private:
    kyTestSupport::Signal m_held;
    kyTestSupport::Signal m_release;
    std::atomic<unsigned int> m_id{0};
    // Declared last because members are initialised in declaration order and the new thread uses
    // the signals and m_id at once.
    std::thread m_thread;
};

TEST(kyMutex, RecursiveLockingAndUnbalancedUnlock)
{
    kyMutex mutex;
    const unsigned int self = static_cast<unsigned int>(::gettid());
    EXPECT_EQ(mutex.getOwnerThreadID(), 0u);
    mutex.waitLock();
    mutex.waitLock();
    EXPECT_EQ(mutex.getSpinLockCount(), 2u);
    EXPECT_EQ(mutex.getOwnerThreadID(), self);
    mutex.unLock();
    EXPECT_EQ(mutex.getSpinLockCount(), 1u);
    EXPECT_EQ(mutex.getOwnerThreadID(), self);
    mutex.unLock();
    EXPECT_EQ(mutex.getSpinLockCount(), 0u);
    EXPECT_EQ(mutex.getOwnerThreadID(), 0u);
    // A third unlock is ignored and leaves the mutex usable by others.
    mutex.unLock();
    EXPECT_EQ(mutex.getSpinLockCount(), 0u);
    bool taken = false;
    onOtherThread([&] {
        taken = mutex.tryLock();
        if (taken)
            mutex.unLock();
    });
    EXPECT_TRUE(taken);
}

TEST(kyMutex, IsLockedAndTryLockSeenFromBothSides)
{
    kyMutex mutex;
    EXPECT_FALSE(mutex.isLocked());
    mutex.waitLock();
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_EQ(mutex.getSpinLockCount(), 1u) << "the probe must leave the state unchanged";
    bool lockedThere = false, triedThere = true;
    onOtherThread([&] {
        lockedThere = mutex.isLocked();
        triedThere = mutex.tryLock();
    });
    EXPECT_TRUE(lockedThere);
    EXPECT_FALSE(triedThere);
    // tryLock is recursive for the holder.
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_EQ(mutex.getSpinLockCount(), 2u);
    mutex.unLock();
    mutex.unLock();
    EXPECT_FALSE(mutex.isLocked());
}

TEST(kyMutex, UnlockFromAnotherThreadDoesNotReleaseTheHolder)
{
    kyMutex mutex;
    RemoteHolder holder(mutex);
    // These calls come from a thread that does not hold the mutex, so the count stays 1 instead of
    // falling to 0.
    mutex.unLock();
    mutex.unLock();
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_EQ(mutex.getSpinLockCount(), 1u);
    EXPECT_EQ(mutex.getOwnerThreadID(), holder.id());
    EXPECT_FALSE(mutex.tryLock());
    holder.release();
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_EQ(mutex.getOwnerThreadID(), 0u);
}

TEST(kyMutex, RecordOwnerOffStillCountsAndRefusesForeignUnlock)
{
    kyMutex mutex(false);
    mutex.waitLock();
    mutex.waitLock();
    EXPECT_EQ(mutex.getOwnerThreadID(), 0u);
    EXPECT_EQ(mutex.getSpinLockCount(), 2u);
    onOtherThread([&] { mutex.unLock(); });
    EXPECT_EQ(mutex.getSpinLockCount(), 2u);
    mutex.unLock();
    mutex.unLock();
    EXPECT_FALSE(mutex.isLocked());
}

TEST(kyMutex, CopiesTakeOnlyTheRecordingFlag)
{
    kyMutex recording(true), silent(false);
    recording.waitLock();
    kyMutex copy(recording);
    EXPECT_FALSE(copy.isLocked());
    EXPECT_EQ(copy.getSpinLockCount(), 0u);
    // copy was made with recording on; assignment from silent switches it off, which the zero
    // owner id under a lock shows.
    copy = silent;
    copy.waitLock();
    EXPECT_EQ(copy.getOwnerThreadID(), 0u);
    copy.unLock();
    recording.unLock();
}

TEST(kyMutex, MutualExclusionUnderContention)
{
    kyMutex mutex;
    const int threads = 6, rounds = 4000;
    // Not atomic, so the mutex alone protects it; a lost update would leave less than 6 * 4000 =
    // 24000.
    long long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Every third round takes the mutex by polling tryLock instead of waiting. Adding
                // t shifts the pattern: thread 0 polls at i = 0, 3, 6 and thread 1 at i = 2, 5, 8,
                // so both ways of entry compete.
                if ((i + t) % 3 == 0) {
                    while (!mutex.tryLock())
                        std::this_thread::yield();
                } else {
                    mutex.waitLock();
                }
                mutex.waitLock(); // recursion inside the hold
                // fetch_add returns the value before the increment, so anything but 0 means
                // another thread is inside as well.
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                if (mutex.getOwnerThreadID() != static_cast<unsigned int>(::gettid()) || mutex.getSpinLockCount() != 2)
                    ++overlaps;
                ++counter;
                // Must come before the unlocks, or the next holder could still find a 1 here and
                // count a false overlap.
                inside.fetch_sub(1);
                mutex.unLock();
                mutex.unLock();
            }
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(counter, static_cast<long long>(threads) * rounds);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_FALSE(mutex.isLocked());
}

TEST(kyMutexDeathTest, HoldTakenWhileAloneIsHandedToALaterThread)
{
    // In a fresh process the first hold is taken while the process has a
    // single thread; a thread started afterwards must still be woken by the
    // release (a hang here ends in the alarm).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test binary again for the child, which gives the
    // single-threaded start. The exit code is 0 only if the waiter was still blocked before the
    // unlock, got the mutex afterwards and left it free. The alarm signal ends a stuck child,
    // which is not an exit with 0.
    EXPECT_EXIT(
        {
            ::alarm(10);
            kyMutex mutex;
            mutex.waitLock();
            std::atomic<bool> started{false};
            std::atomic<bool> got{false};
            std::thread waiter([&] {
                started = true;
                mutex.waitLock();
                got = true;
                mutex.unLock();
            });
            while (!started)
                std::this_thread::yield();
            // Let the waiter reach its sleep on the lock word; nothing to wait on for that.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const bool early = got.load();
            mutex.unLock();
            waiter.join();
            std::exit(!early && got && !mutex.isLocked() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(kyMutex, DeletedWhileHeldWarnsWithItsAddress)
{
    kyMutex* mutex = new kyMutex;
    mutex->waitLock();
    kyString expected;
    expected.format("kyMutex (%x) deleted with unbalanced Lock/unLock", kyArgument(static_cast<const void*>(mutex)));
    testing::internal::CaptureStdout();
    delete mutex;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("Warning::") + expected.getString()), std::string::npos) << out;
}

// ---------------------------------------------------------------------------

TEST(kyBodyGuard, HoldsForTheScopeAndPauseReleasesInside)
{
    kyMutex mutex;
    {
        kyBodyGuard guard(mutex);
        EXPECT_EQ(mutex.getSpinLockCount(), 1u);
        {
            kyBodyGuardPause pause(mutex);
            EXPECT_EQ(mutex.getSpinLockCount(), 0u);
            // Inside the pause another thread can take the mutex.
            bool taken = false;
            onOtherThread([&] {
                taken = mutex.tryLock();
                if (taken)
                    mutex.unLock();
            });
            EXPECT_TRUE(taken);
        }
        // Leaving the pause takes the mutex back for this thread, so the guard's own release at
        // the end of the outer scope is balanced.
        EXPECT_EQ(mutex.getSpinLockCount(), 1u);
        EXPECT_EQ(mutex.getOwnerThreadID(), static_cast<unsigned int>(::gettid()));
    }
    EXPECT_FALSE(mutex.isLocked());
}

TEST(kyRecursiveBodyGuard, CountsDepthAndWarnsOnMismatch)
{
    volatile unsigned int depth = 0;
    {
        kyRecursiveBodyGuard outer(depth);
        kyRecursiveBodyGuard inner(depth);
        EXPECT_EQ(inner.getRecursionDepth(), 2u);
    }
    EXPECT_EQ(depth, 0u);

    testing::internal::CaptureStdout();
    {
        kyRecursiveBodyGuard guard(depth);
        depth = 0; // someone reset the counter inside the recursion
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The guard leaves a zero counter at zero; one more decrement would wrap the unsigned value to
    // its maximum.
    EXPECT_EQ(depth, 0u);
    EXPECT_NE(out.find("Warning::RECURSIVE MISMATCH ! Left recursion with zero recursion count."), std::string::npos)
        << out;
}

TEST(kyRefBodyGuard, HeldWhileAnyPointerLives)
{
    kyMutex mutex;
    {
        // The guard locks the mutex when it is created and the reference count decides when it is
        // destroyed, so the mutex stays held until the last pointer goes.
        kyRefPointer<kyRefBodyGuard> first(new kyRefBodyGuard(mutex));
        EXPECT_EQ(mutex.getSpinLockCount(), 1u);
        {
            // Pointer copies share the guard rather than cloning it.
            kyRefPointer<kyRefBodyGuard> second(first);
            EXPECT_EQ(second.get(), first.get());
            EXPECT_EQ(first->getRef(), 2u);
        }
        EXPECT_TRUE(mutex.isLocked());
    }
    EXPECT_FALSE(mutex.isLocked());
}

} // namespace
