#include "kyThreadDeallocator.h"

#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyThreadSafeReference.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

kyTestSupport::Signal s_destroyed;
std::atomic<unsigned int> s_destroyedOn{0};

class Tracked : public kyThreadSafeReference
{
public:
    explicit Tracked(bool releasable = true, kyReference* handOver = nullptr)
        : m_releasable(releasable), m_handOver(handOver)
    {
    }
    ~Tracked() override
    {
        s_destroyedOn = kyThread::getThreadID();
        s_destroyed.raise();
        // A destructor may hand further objects over.
        if (m_handOver)
            kyThreadDeallocator::deallocObject(m_handOver, true);
    }
    bool releaseRefs() override { return m_releasable; }

private:
    bool m_releasable;
    kyReference* m_handOver;
};

/// Waits until the thread has ended by itself.
bool deallocatorIdle()
{
    return kyTestSupport::eventually([] { return !kyThreadDeallocator::isDeallocatorRunning(); });
}

TEST(kyThreadDeallocator, LastReferenceIsDroppedOnTheDeallocationThread)
{
    s_destroyed.reset();
    kyRefPointer<Tracked> object = new Tracked;
    kyThreadDeallocator::deallocObject(object.get());
    EXPECT_TRUE(kyThreadDeallocator::isDeallocatorRunning());
    // Still held by its creator: it stays queued and the thread ends.
    ASSERT_TRUE(deallocatorIdle());
    EXPECT_EQ(0, s_destroyed.count());
    EXPECT_EQ(2u, object->getRef());

    object = nullptr;
    kyThreadDeallocator::deallocObject(nullptr); // any later hand-over restarts the thread
    EXPECT_TRUE(s_destroyed.waitFor(1));
    EXPECT_EQ(1, s_destroyed.count());
    EXPECT_NE(kyThread::getThreadID(), s_destroyedOn.load());
    EXPECT_NE(0u, s_destroyedOn.load());
    EXPECT_TRUE(deallocatorIdle());
}

TEST(kyThreadDeallocator, AnObjectHandedOverAgainIsReleasedOnceItsHolderLetsGo)
{
    // As a connection is, after each reply it sends and again when it ends.
    ASSERT_TRUE(deallocatorIdle());
    s_destroyed.reset();
    kyRefPointer<Tracked> object = new Tracked;
    for (int i = 0; i < 3; ++i)
        kyThreadDeallocator::deallocObject(object.get(), i == 2);
    EXPECT_EQ(2u, object->getRef()); // its holder and the queue
    ASSERT_TRUE(deallocatorIdle());
    object = nullptr;
    kyThreadDeallocator::deallocObject(nullptr);
    EXPECT_TRUE(s_destroyed.waitFor(1));
    EXPECT_NE(kyThread::getThreadID(), s_destroyedOn.load());
    EXPECT_TRUE(deallocatorIdle());
}

TEST(kyThreadDeallocator, FullQueueRefusesUnlessForced)
{
    EXPECT_EQ(1000u, kyThreadDeallocator::getMaxPendingDeletes());
    ASSERT_TRUE(deallocatorIdle());
    kyThreadDeallocator::stopDeallocator();
    s_destroyed.reset();
    kyThreadDeallocator::setMaxPendingDeletes(2);
    EXPECT_EQ(2u, kyThreadDeallocator::getMaxPendingDeletes());
    kyRefPointer<Tracked> objects[4] = {new Tracked, new Tracked, new Tracked, new Tracked};
    kyThreadDeallocator::deallocObject(objects[0].get());
    kyThreadDeallocator::deallocObject(objects[1].get());
    kyThreadDeallocator::deallocObject(objects[2].get());
    kyThreadDeallocator::deallocObject(objects[3].get(), true);
    EXPECT_EQ(2u, objects[0]->getRef());
    EXPECT_EQ(2u, objects[1]->getRef());
    EXPECT_EQ(1u, objects[2]->getRef()); // refused: only its holder keeps it
    EXPECT_EQ(2u, objects[3]->getRef());
    kyThreadDeallocator::setMaxPendingDeletes(1000);

    // Objects that refuse to be released are never queued.
    kyRefPointer<Tracked> keeper = new Tracked(false);
    kyThreadDeallocator::deallocObject(keeper.get());
    EXPECT_EQ(1u, keeper->getRef());

    objects[2] = nullptr;
    EXPECT_EQ(1, s_destroyed.count()); // the refused one, by its holder
    for (kyRefPointer<Tracked>& o : objects)
        o = nullptr;
    // The hand-overs above restarted the thread, which may be ending by
    // itself right now and would then miss a restart: stopping it releases
    // the queue here, and a thread not running is started afresh.
    kyThreadDeallocator::stopDeallocator();
    kyThreadDeallocator::deallocObject(nullptr);
    EXPECT_TRUE(s_destroyed.waitFor(4));
    EXPECT_EQ(4, s_destroyed.count());
}

TEST(kyThreadDeallocator, StopReleasesTheQueueOnlyWhileRunning)
{
    ASSERT_TRUE(deallocatorIdle());
    s_destroyed.reset();
    kyRefPointer<Tracked> held = new Tracked;
    kyThreadDeallocator::deallocObject(held.get());
    ASSERT_TRUE(deallocatorIdle());
    kyThreadDeallocator::stopDeallocator(); // not running: the queue stays
    EXPECT_EQ(2u, held->getRef());

    // Running: the queue loses its references, held objects survive.
    Tracked* unheld = new Tracked;
    kyThreadDeallocator::deallocObject(unheld); // count 1: the queue's only
    ASSERT_TRUE(kyThreadDeallocator::isDeallocatorRunning());
    kyThreadDeallocator::trigger();
    kyThreadDeallocator::stopDeallocator();
    EXPECT_FALSE(kyThreadDeallocator::isDeallocatorRunning());
    EXPECT_EQ(1u, held->getRef());
    EXPECT_EQ(1, s_destroyed.count());
    held = nullptr;
    EXPECT_EQ(2, s_destroyed.count());
}

TEST(kyThreadDeallocator, DestructorsMayHandObjectsOver)
{
    ASSERT_TRUE(deallocatorIdle());
    s_destroyed.reset();
    Tracked* inner = new Tracked;
    Tracked* outer = new Tracked(true, inner);
    kyThreadDeallocator::waitLock(); // the queue holds still while both are handed over
    kyThreadDeallocator::deallocObject(outer);
    kyThreadDeallocator::unLock();
    EXPECT_TRUE(s_destroyed.waitFor(2));
    EXPECT_EQ(2, s_destroyed.count());
}

} // namespace
