/*
 * Exercises a lock that admits readers together, shared writers together, or one exclusive writer
 * that may lock again. The mode shows in an owner value: 0 for readers, 1 for shared writers, and
 * a value derived from the thread id for the writer. A holder gets in beside others when its value
 * matches theirs, and the spin lock count tells how many holds are open. Cases that must block run
 * on LockHolder threads, which signal once they have the lock and keep it until the test lets go.
 */
#include "kyReadWriteMutex.h"

#include "implementation/kyReadWriteOwner.h"
#include <unistd.h>

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

/// A thread that takes a lock with take() and holds it until release().
class LockHolder
{
public:
    // The thread uses both signals as soon as it starts, so m_thread must stay the last member:
    // the signals are then built before it and destroyed after it. The lock is used by reference
    // and must outlive the holder.
    template <class Take>
    LockHolder(const kyReadWriteMutex& lock, Take take, unsigned int threadIdHook = 0)
        : m_thread([this, &lock, take, threadIdHook] {
              // The hook has to be in place before take() runs, because a writer's owner value is
              // derived from the thread id.
              kyReadWriteSetThreadIdHook(threadIdHook);
              take(lock);
              m_held.raise();
              EXPECT_TRUE(m_release.waitFor());
              lock.kySemaphore::unLock();
              kyReadWriteSetThreadIdHook(0);
          })
    {
    }
    // Also covers a test that leaves early through a failed ASSERT: destroying a std::thread that
    // is still joinable would terminate the process.
    ~LockHolder() { release(); }

    // Looks without waiting, so a thread that has not yet reached the lock also reads as not held.
    // Tests that expect blocking therefore sleep first.
    bool held() const { return m_held.count() != 0; }
    bool waitHeld() { return m_held.waitFor(); }
    void release()
    {
        // Tests call release() and the destructor calls it again, so the signal is raised once and
        // the thread joined once. Because of the join, the lock is already given up when release()
        // returns.
        if (m_release.count() == 0)
            m_release.raise();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    kyTestSupport::Signal m_held;
    kyTestSupport::Signal m_release;
    std::thread m_thread;
};

void takeRead(const kyReadWriteMutex& lock) { lock.waitLockRead(); }
void takeWrite(const kyReadWriteMutex& lock) { lock.waitLockWrite(); }
void takeSharedWrite(const kyReadWriteMutex& lock) { lock.waitLockSharedWrite(); }

TEST(kyReadWriteMutex, OwnerValuesOfReadersSharedWritersAndWriter)
{
    kyReadWriteMutex lock;
    const unsigned int self = static_cast<unsigned int>(::gettid());
    // Ids 0 and 1 are mapped to other values, so comparing the writer value with the plain id
    // works just for larger ids.
    ASSERT_GT(self, 1u) << "this test expects an ordinary thread identifier";
    EXPECT_EQ(kyReadWriteMutex::getWriterValue(), self);

    lock.waitLockRead();
    EXPECT_EQ(lock.getOwnerValue(), 0u);
    lock.kySemaphore::unLock();
    lock.waitLockSharedWrite();
    EXPECT_EQ(lock.getOwnerValue(), 1u);
    lock.kySemaphore::unLock();
    lock.waitLockWrite();
    EXPECT_EQ(lock.getOwnerValue(), self);
    lock.kySemaphore::unLock();
    // A free lock shows 0, the same as one held by readers; the spin lock count is what tells the
    // two apart.
    EXPECT_EQ(lock.getOwnerValue(), 0u);
    EXPECT_EQ(lock.getSpinLockCount(), 0u);
}

TEST(kyReadWriteMutex, ReadersShareAndAWriterWaitsForBoth)
{
    kyReadWriteMutex lock;
    LockHolder first(lock, takeRead);
    LockHolder second(lock, takeRead);
    ASSERT_TRUE(first.waitHeld());
    ASSERT_TRUE(second.waitHeld());
    EXPECT_EQ(lock.getSpinLockCount(), 2u);

    LockHolder writer(lock, takeWrite);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(writer.held());
    first.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(writer.held()) << "one reader still holds";
    second.release();
    EXPECT_TRUE(writer.waitHeld());
    EXPECT_FALSE(lock.tryLockRead());
    writer.release();
    EXPECT_EQ(lock.getSpinLockCount(), 0u);
}

TEST(kyReadWriteMutex, WriterLocksAgainForWritingAndReading)
{
    kyReadWriteMutex lock;
    lock.waitLockWrite();
    lock.waitLockWrite();
    lock.waitLockRead(); // the write holder reads with its own value
    EXPECT_EQ(lock.getSpinLockCount(), 3u);
    EXPECT_EQ(lock.getOwnerValue(), kyReadWriteMutex::getWriterValue());
    // The try form asks for the readers' value and so fails here.
    EXPECT_FALSE(lock.tryLockRead());
    EXPECT_TRUE(lock.tryLockWrite());
    bool otherRead = true, otherWrite = true;
    // The attempts need another thread, since this thread's own write attempt would match the
    // owner and succeed. Both flags start as true so that a result that was never stored fails the
    // test.
    std::thread([&] {
        otherRead = lock.tryLockRead();
        otherWrite = lock.tryLockWrite();
    }).join();
    EXPECT_FALSE(otherRead);
    EXPECT_FALSE(otherWrite);
    // Four holds are open: two waitLockWrite, one waitLockRead and one tryLockWrite. The failed
    // tryLockRead added none.
    for (int i = 0; i < 4; ++i)
        lock.kySemaphore::unLock();
    EXPECT_EQ(lock.getSpinLockCount(), 0u);
}

TEST(kyReadWriteMutex, SharedWritersProceedTogetherWhileAReaderWaits)
{
    kyReadWriteMutex lock;
    LockHolder first(lock, takeSharedWrite);
    LockHolder second(lock, takeSharedWrite);
    ASSERT_TRUE(first.waitHeld());
    ASSERT_TRUE(second.waitHeld());
    EXPECT_EQ(lock.getOwnerValue(), 1u);
    EXPECT_FALSE(lock.tryLockWrite());

    LockHolder reader(lock, takeRead);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(reader.held());
    first.release();
    second.release();
    EXPECT_TRUE(reader.waitHeld());
    EXPECT_EQ(lock.getOwnerValue(), 0u);
}

TEST(kyReadWriteMutex, TryLockWriteOnAReadHeldLockFails)
{
    kyReadWriteMutex lock;
    lock.waitLockRead();
    const kyTestSupport::Clock::time_point start = kyTestSupport::Clock::now();
    EXPECT_FALSE(lock.tryLockWrite()) << "a reader must release before writing";
    // The failing try form does not answer at once: it keeps trying for at least 10 milliseconds.
    EXPECT_GE(kyTestSupport::Clock::now() - start, std::chrono::milliseconds(10));
    EXPECT_FALSE(lock.tryLockSharedWrite());
    // The failed write attempts must leave the owner value at 0, or this second reader would be
    // refused. Two unlocks then balance the two reads.
    EXPECT_TRUE(lock.tryLockRead());
    lock.kySemaphore::unLock();
    lock.kySemaphore::unLock();
}

TEST(kyReadWriteMutex, GuardsHoldTheirValueForTheScope)
{
    kyReadWriteMutex lock;
    {
        kyBodyReadGuard reading(lock);
        EXPECT_EQ(lock.getOwnerValue(), 0u);
        EXPECT_EQ(lock.getSpinLockCount(), 1u);
    }
    {
        kyBodySharedWriteGuard sharing(lock);
        EXPECT_EQ(lock.getOwnerValue(), 1u);
    }
    {
        kyBodyWriteGuard writing(lock);
        // The inner read guard joins under the writer's value, so the owner does not change while
        // the count rises to 2.
        kyBodyReadGuard readingInside(lock);
        EXPECT_EQ(lock.getOwnerValue(), kyReadWriteMutex::getWriterValue());
        EXPECT_EQ(lock.getSpinLockCount(), 2u);
    }
    EXPECT_EQ(lock.getSpinLockCount(), 0u);
}

// A thread whose identifier is 1 (a container's first process) must not be
// taken for the shared writers, nor 0 for the readers.
TEST(kyReadWriteMutex, WriterValueAvoidsTheSharedValues)
{
    const unsigned int cases[][2] = {{2, 2}, {12345, 12345}, {4194304, 4194304}};
    for (const auto& c : cases)
        EXPECT_EQ(kyReadWriteOwnerValue(c[0]), c[1]);
    for (unsigned int id : {0u, 1u}) {
        const unsigned int value = kyReadWriteOwnerValue(id);
        EXPECT_NE(value, 0u);
        EXPECT_NE(value, 1u);
    }
    // If both ids mapped to one value, two such threads would count as the same writer and could
    // hold the lock together.
    EXPECT_NE(kyReadWriteOwnerValue(0), kyReadWriteOwnerValue(1));
}

TEST(kyReadWriteMutex, ThreadWithIdOneIsAnExclusiveWriter)
{
    kyReadWriteMutex lock;
    {
        LockHolder writer(lock, takeWrite, 1);
        ASSERT_TRUE(writer.waitHeld());
        EXPECT_NE(lock.getOwnerValue(), 1u);
        EXPECT_FALSE(lock.tryLockSharedWrite()) << "a shared writer joined the exclusive writer";
        EXPECT_FALSE(lock.tryLockRead());
    }
    {
        LockHolder shared(lock, takeSharedWrite);
        ASSERT_TRUE(shared.waitHeld());
        // Starts as true so that the check below fails unless the thread really stored a refusal.
        bool wrote = true;
        std::thread([&] {
            kyReadWriteSetThreadIdHook(1);
            wrote = lock.tryLockWrite();
            kyReadWriteSetThreadIdHook(0);
        }).join();
        EXPECT_FALSE(wrote) << "the writer with id 1 joined the shared writers";

        // Reading on that thread is not the write holder's exception either:
        // it waits for the shared writers like any reader.
        LockHolder reader(lock, takeRead, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(reader.held());
        // The one hold is the shared writer's; a waiting reader is not counted.
        EXPECT_EQ(lock.getSpinLockCount(), 1u);
        shared.release();
        EXPECT_TRUE(reader.waitHeld());
        EXPECT_EQ(lock.getOwnerValue(), 0u);
    }
    EXPECT_EQ(lock.getSpinLockCount(), 0u);
}

TEST(kyReadWriteMutex, ReadersAndWritersUnderContention)
{
    kyReadWriteMutex lock;
    // The counters are atomic because threads inspect them across modes. The data variable is
    // plain on purpose here: the lock alone has to order its accesses.
    std::atomic<int> readers{0}, writers{0}, sharedWriters{0}, violations{0};
    long long data = 0;
    std::vector<std::thread> threads;
    const int rounds = 400;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // For a given i the six threads spread evenly over the modes, two in each case,
                // and every thread moves on to the next mode each round.
                switch ((t + i) % 3) {
                case 0: {
                    kyBodyReadGuard guard(lock);
                    ++readers;
                    if (writers.load() || sharedWriters.load())
                        ++violations;
                    volatile long long seen = data;
                    (void)seen;
                    --readers;
                    break;
                }
                case 1: {
                    kyBodyWriteGuard guard(lock);
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // that another writer was already inside.
                    if (writers.fetch_add(1) != 0 || readers.load() || sharedWriters.load())
                        ++violations;
                    {
                        kyBodyReadGuard inner(lock); // reading inside the write lock must not block
                        ++data;
                    }
                    --writers;
                    break;
                }
                default: {
                    kyBodySharedWriteGuard guard(lock);
                    ++sharedWriters;
                    // Other shared writers are allowed here, so their counter is not checked.
                    if (writers.load() || readers.load())
                        ++violations;
                    --sharedWriters;
                    break;
                }
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    // Two of the six threads write for each i, which gives 2 * 400 = 800 increments; a smaller
    // number would mean lost updates.
    EXPECT_EQ(data, 6 * rounds / 3);
    EXPECT_EQ(lock.getSpinLockCount(), 0u);
}

} // namespace
