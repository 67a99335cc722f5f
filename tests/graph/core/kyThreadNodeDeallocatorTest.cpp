/*
 * Checks when and where the two background deallocators destroy the nodes handed to them. Probe
 * nodes report their own destruction to a journal, together with whether the node lock was held at
 * that moment, which tells a release under the edit hold from one after it. The deallocators are
 * static and shared by all tests, so the fixture stops them and restores their limits around each
 * one. The tests hand over nodes, drop their own references and then wake the thread until the
 * journal has the expected number of entries. Reference counts show whether a queue has taken a
 * node.
 */
#include "kyGroup.h"
#include "kyNode.h"
#include "kyNodeLock.h"
#include "kyRecursive.h"
#include "kyRefPointer.h"
#include "kyResourceGroup.h"
#include "kyTestSupport.h"
#include "kyThreadNodeDeallocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// What the destructors of the probe nodes saw: name and whether the node
/// lock (any hold) was taken at that moment; a signal per destruction.
class DeallocJournal
{
public:
    // Called from probe destructors on whichever thread releases the node, hence the mutex. The
    // lock state has to be read here, since it may have changed by the time a test looks.
    void destroyed(const kyString& name)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_names.push_back(name.getString());
            m_locked.push_back(kyNodeLock::isLocked());
        }
        // Raised after the entry is complete, so a test that has seen a count of n finds at least
        // n names in the journal.
        m_signal.raise();
    }
    // Returns a copy, because the deallocator thread may still be adding names while the caller
    // compares.
    std::vector<std::string> names() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_names;
    }
    /// Whether the lock was held when name was destroyed.
    bool lockedAt(const std::string& name) const
    {
        // The first entry of a name counts, so names should be unique within a test that asks. A
        // missing name is reported as a failure of its own; without that, the false returned would
        // satisfy an EXPECT_FALSE.
        std::lock_guard<std::mutex> guard(m_mutex);
        for (std::size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] == name)
                return m_locked[i];
        ADD_FAILURE() << name << " was not destroyed";
        return false;
    }
    // Reads the signal and not the name list, so polling it does not take the journal's mutex.
    int count() const { return m_signal.count(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::vector<bool> m_locked;
    kyTestSupport::Signal m_signal;
};

class DeallocNode : public kyNode
{
public:
    DeallocNode(const char* name, DeallocJournal& journal) : kyNode(name), m_journal(journal) {}
    // Runs before the base destructor, while the name can still be read. The journal is held by
    // reference and must outlive the node.
    ~DeallocNode() override { m_journal.destroyed(getName()); }

private:
    DeallocJournal& m_journal;
};

class DeallocGroup : public kyGroup
{
public:
    DeallocGroup(const char* name, DeallocJournal& journal) : kyGroup(name), m_journal(journal) {}
    // Reports before the base group lets go of its children, so a group destroyed whole comes
    // ahead of the children that die with it.
    ~DeallocGroup() override { m_journal.destroyed(getName()); }

private:
    DeallocJournal& m_journal;
};

// A probe for a group type that the deallocators do not take apart: one destroys it whole, the
// other does not queue it.
class DeallocResource : public kyResourceGroup
{
public:
    DeallocResource(const char* name, DeallocJournal& journal) : kyResourceGroup(name), m_journal(journal) {}
    ~DeallocResource() override { m_journal.destroyed(getName()); }

private:
    DeallocJournal& m_journal;
};

// A probe for a second group type that is destroyed whole, here together with ordinary groups
// below it.
class DeallocRecursive : public kyRecursive
{
public:
    DeallocRecursive(const char* name, DeallocJournal& journal) : kyRecursive(name), m_journal(journal) {}
    ~DeallocRecursive() override { m_journal.destroyed(getName()); }

private:
    DeallocJournal& m_journal;
};

/// Wakes the thread until count destructions have been seen. The thread is
/// started again each time: one that found its entries still held elsewhere
/// has stopped, and waits for the next start.
template <class Deallocator>
bool deallocWaitFor(const DeallocJournal& journal, int count)
{
    // Start and trigger are repeated on every poll. A single start could be used up by a thread
    // that finds nothing ready and stops before the node is released.
    return kyTestSupport::eventually([&] {
        Deallocator::startDeallocator();
        Deallocator::trigger();
        return journal.count() >= count;
    });
}

template <class Deallocator>
bool deallocWaitForSelfStop()
{
    // Only triggers and does not start: a start would bring back the very thread whose end is
    // awaited.
    return kyTestSupport::eventually([] {
        Deallocator::trigger();
        return !Deallocator::isDeallocatorRunning();
    });
}

/// Both deallocators stopped with the default limit before and after.
class kyThreadNodeDeallocatorTest : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    // Runs while m_journal still exists, so nodes released by the stop can report to it.
    void TearDown() override { reset(); }
    static void reset()
    {
        // Stopping comes first for each deallocator, so the limit is changed when its thread is no
        // longer working on the queue.
        kyThreadNodeDeallocator::stopDeallocator();
        kyThreadNodeDeallocator::setMaxPendingDeletes(1000);
        kyThreadNodeLockedDeallocator::stopDeallocator();
        kyThreadNodeLockedDeallocator::setMaxPendingDeletes(1000);
    }
    DeallocJournal m_journal;
};

TEST_F(kyThreadNodeDeallocatorTest, NullStartsTheThreadWhichStopsWhenIdle)
{
    EXPECT_FALSE(kyThreadNodeDeallocator::isDeallocatorRunning());
    // While the queue lock is held here the thread cannot look at the queue,
    // so it cannot decide to stop yet.
    kyThreadNodeDeallocator::waitLock();
    // A null node queues nothing but still starts the thread. The queue lock, held from before
    // this call, makes the running state certain at the next check.
    kyThreadNodeDeallocator::deallocNode(nullptr, false);
    EXPECT_TRUE(kyThreadNodeDeallocator::isDeallocatorRunning());
    kyThreadNodeDeallocator::unLock();
    EXPECT_TRUE(deallocWaitForSelfStop<kyThreadNodeDeallocator>());
}

TEST_F(kyThreadNodeDeallocatorTest, LimitRefusesUnlessForced)
{
    kyThreadNodeDeallocator::setMaxPendingDeletes(2);
    EXPECT_EQ(kyThreadNodeDeallocator::getMaxPendingDeletes(), 2u);
    // An array: copies of a kyRefPointer would clone the nodes.
    kyRefPointer<kyNode> nodes[] = {new DeallocNode("n1", m_journal), new DeallocNode("n2", m_journal),
                                    new DeallocNode("n3", m_journal)};

    // Held here too, so they stay pending.
    kyThreadNodeDeallocator::deallocNode(nodes[0].get(), false);
    kyThreadNodeDeallocator::deallocNode(nodes[1].get(), false);
    // One reference is the array's and one the queue's. A refused node stays at 1, which is how
    // the checks below tell the two apart.
    EXPECT_EQ(nodes[1]->getRef(), 2u);
    kyThreadNodeDeallocator::deallocNode(nodes[2].get(), false);
    EXPECT_EQ(nodes[2]->getRef(), 1u);
    // With two nodes pending the limit of 2 is reached; the force flag takes the third in all the
    // same.
    kyThreadNodeDeallocator::deallocNode(nodes[2].get(), true);
    EXPECT_EQ(nodes[2]->getRef(), 2u);

    // Leaves the queue as the last holder, and only then may the thread destroy the nodes. The
    // loop goes by reference so that no kyRefPointer is copied.
    for (kyRefPointer<kyNode>& node : nodes)
        node = nullptr;
    EXPECT_EQ(m_journal.count(), 0);
    kyThreadNodeDeallocator::startDeallocator();
    ASSERT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 3));
    // An ordinary node is let go after the edit hold has ended, so its destructor sees no lock.
    EXPECT_FALSE(m_journal.lockedAt("n3"));
}

TEST_F(kyThreadNodeDeallocatorTest, StopReleasesThePendingQueueOnTheCaller)
{
    kyRefPointer<kyNode> node(new DeallocNode("held", m_journal));
    kyThreadNodeDeallocator::deallocNode(node.get(), false);
    EXPECT_EQ(node->getRef(), 2u);
    kyThreadNodeDeallocator::stopDeallocator();
    EXPECT_FALSE(kyThreadNodeDeallocator::isDeallocatorRunning());
    // Either the stop released it, or the thread had already stopped itself
    // and it still waits for the next start.
    if (node->getRef() == 2u) {
        // Starting and stopping again lets the stop deal with an entry left behind by a thread
        // that ended by itself. On both paths the queue's reference is gone afterwards.
        kyThreadNodeDeallocator::startDeallocator();
        kyThreadNodeDeallocator::stopDeallocator();
    }
    EXPECT_EQ(node->getRef(), 1u);
    // The queue only gave up its reference; the test's own pointer still keeps the node alive.
    EXPECT_EQ(m_journal.count(), 0);
}

TEST_F(kyThreadNodeDeallocatorTest, SharedChildSurvivesWithOneParentLess)
{
    // Gives the child a second parent, which keeps it alive and makes the group under test not the
    // only owner of its subtree.
    kyRefPointer<kyGroup> keeper(new kyGroup("keeper"));
    kyNode* child = new DeallocNode("child", m_journal);
    keeper->addNode(child);
    kyGroup* group = new DeallocGroup("group", m_journal);
    group->addNode(child);
    ASSERT_EQ(child->getNumberOfParents(), 2u);

    // The group is handed over as a plain pointer, so the queue's reference is the only one and
    // the thread may destroy it at once.
    kyThreadNodeDeallocator::deallocNode(group, false);
    ASSERT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 1));
    EXPECT_EQ(m_journal.names(), std::vector<std::string>{"group"});
    // Not taken apart: destroyed whole, under the edit hold.
    EXPECT_TRUE(m_journal.lockedAt("group"));
    // The journal entry comes from the test group's destructor, before the
    // base group's destructor unlinks the child, still under the thread's
    // edit hold: the parent list is read once that hold is over.
    kyNodeLock::waitLockEdit();
    const unsigned int parents = child->getNumberOfParents();
    kyNodeLock::unLock();
    EXPECT_EQ(parents, 1u);
    // The reference left is the keeper's; the one held by the destroyed group has been given back.
    EXPECT_EQ(child->getRef(), 1u);
}

// Nothing outside the subtree refers to its nodes, so it can be taken apart under the hold and
// destroyed afterwards. The expected order is depth first: the root, then each child followed by
// its own children, which puts "deep" between "inner" and "b".
TEST_F(kyThreadNodeDeallocatorTest, OwnedSubtreeDiesAfterTheHoldParentsFirst)
{
    kyGroup* root = new DeallocGroup("root", m_journal);
    kyGroup* inner = new DeallocGroup("inner", m_journal);
    root->addNode(new DeallocNode("a", m_journal));
    root->addNode(inner);
    root->addNode(new DeallocNode("b", m_journal));
    inner->addNode(new DeallocNode("deep", m_journal));

    kyThreadNodeDeallocator::deallocNode(root, false);
    ASSERT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 5));
    EXPECT_EQ(m_journal.names(), (std::vector<std::string>{"root", "a", "inner", "deep", "b"}));
    for (const char* name : {"root", "a", "inner", "deep", "b"})
        EXPECT_FALSE(m_journal.lockedAt(name)) << name;
}

TEST_F(kyThreadNodeDeallocatorTest, RefusingGroupDiesWholeUnderTheHold)
{
    // Owned by the queue alone, like the subtree that was taken apart, yet its type makes it die
    // in one piece with the lock held.
    kyGroup* resource = new DeallocResource("resource", m_journal);
    resource->addNode(new DeallocNode("member", m_journal));
    kyThreadNodeDeallocator::deallocNode(resource, false);
    ASSERT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 2));
    EXPECT_TRUE(m_journal.lockedAt("resource"));
    EXPECT_TRUE(m_journal.lockedAt("member"));
}

TEST_F(kyThreadNodeDeallocatorTest, RecursiveGroupDiesWholeUnderTheHold)
{
    kyGroup* recursive = new DeallocRecursive("recursive", m_journal);
    // An ordinary group, which would be taken apart if it were queued by itself. Below a recursive
    // group it has to die under the hold with the rest.
    kyGroup* inner = new DeallocGroup("inner", m_journal);
    inner->addNode(new DeallocNode("member", m_journal));
    recursive->addNode(inner);
    kyThreadNodeDeallocator::deallocNode(recursive, false);
    ASSERT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 3));
    for (const char* name : {"recursive", "inner", "member"})
        EXPECT_TRUE(m_journal.lockedAt(name)) << name;
}

TEST_F(kyThreadNodeDeallocatorTest, PendingNodeWaitsWhileTheThreadStopsAndRestarts)
{
    kyRefPointer<kyNode> node(new DeallocNode("pending", m_journal));
    kyThreadNodeDeallocator::deallocNode(node.get(), false);
    // The test still holds the node, so the thread finds nothing ready and ends. The entry stays
    // in the queue, as the count of 2 shows.
    ASSERT_TRUE(deallocWaitForSelfStop<kyThreadNodeDeallocator>());
    EXPECT_EQ(m_journal.count(), 0);
    EXPECT_EQ(node->getRef(), 2u);

    node = nullptr;
    // Starts the thread again without adding an entry. The waiting node now has the queue as its
    // only holder and can go.
    kyThreadNodeDeallocator::deallocNode(nullptr, false);
    EXPECT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 1));
}

TEST_F(kyThreadNodeDeallocatorTest, LongRenderHoldDelaysTheRelease)
{
    kyTestSupport::Signal held;
    kyTestSupport::Signal release;
    std::thread renderer([&] {
        // A render hold on another thread keeps the deallocator from getting its edit hold. The
        // first signal tells the test that the hold is in place, the second ends it.
        kyNodeLock::waitLockRender();
        held.raise();
        release.waitFor();
        kyNodeLock::unLock();
    });
    ASSERT_TRUE(held.waitFor());

    kyThreadNodeDeallocator::deallocNode(new DeallocNode("delayed", m_journal), false);
    // Several cycles fail to take the edit hold; the node is kept, and the
    // thread keeps running because something is ready.
    for (int i = 0; i < 20; ++i) {
        // Twenty rounds of 20 ms give the thread at least 400 ms of attempts, each of which must
        // fail without losing the node.
        kyThreadNodeDeallocator::trigger();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(m_journal.count(), 0);
    EXPECT_TRUE(kyThreadNodeDeallocator::isDeallocatorRunning());

    release.raise();
    // The join proves that the render hold has been given back before the release is awaited.
    renderer.join();
    ASSERT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 1));
    EXPECT_FALSE(m_journal.lockedAt("delayed"));
}

TEST_F(kyThreadNodeDeallocatorTest, NodesQueuedWhileTheThreadStopsAreNeverStranded)
{
    constexpr int kThreads = 4;
    // Four threads with 150 nodes each make 600 entries, below the limit of 1000. No node is
    // refused even if the thread releases none of them meanwhile.
    constexpr int kNodes = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < kNodes; ++i) {
                kyThreadNodeDeallocator::deallocNode(new DeallocNode("racing", m_journal), false);
                // Gaps long enough for the thread to find nothing and stop.
                if (i % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // All 600 must arrive. A node queued just as the thread decided to stop would leave the count
    // short.
    EXPECT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, kThreads * kNodes));
}

TEST_F(kyThreadNodeDeallocatorTest, BatchHandedOverUnderTheQueueLock)
{
    kyRefPointer<kyGroup> loader(new kyGroup("loader"));
    for (const char* name : {"b0", "b1", "b2"})
        loader->addNode(new DeallocNode(name, m_journal));
    // Held over the whole batch, so the thread cannot look at the queue while the loader still
    // refers to some of the nodes. The deallocator calls in between are made by the holder of this
    // lock.
    kyThreadNodeDeallocator::waitLock();
    for (unsigned int i = 0; i < loader->getNumberOfNodes(); ++i)
        kyThreadNodeDeallocator::deallocNode(loader->getNode(i), false);
    // Has to follow the queueing. The loader's references are the only others, so removing the
    // nodes first would destroy them here and leave nothing to queue.
    loader->removeAllNodes(false);
    kyThreadNodeDeallocator::unLock();
    EXPECT_TRUE(deallocWaitFor<kyThreadNodeDeallocator>(m_journal, 3));

    // A holder of the queue lock may stop the thread.
    kyThreadNodeDeallocator::waitLock();
    kyThreadNodeDeallocator::startDeallocator();
    // If the stop waited for a thread that was itself waiting for this lock, the test would hang
    // here.
    kyThreadNodeDeallocator::stopDeallocator();
    kyThreadNodeDeallocator::unLock();
    EXPECT_FALSE(kyThreadNodeDeallocator::isDeallocatorRunning());
}

TEST_F(kyThreadNodeDeallocatorTest, LockedDeallocatorDestroysUnderTheEditHold)
{
    // A refusing object is not queued.
    kyRefPointer<kyGroup> refusing(new kyResourceGroup("refusing"));
    // The locked deallocator destroys objects whole under the hold and turns away a type that
    // refuses this. The count of 1 shows that no reference was taken.
    kyThreadNodeLockedDeallocator::deallocObject(refusing.get(), false);
    EXPECT_EQ(refusing->getRef(), 1u);

    kyThreadNodeLockedDeallocator::deallocObject(new DeallocNode("locked", m_journal), false);
    ASSERT_TRUE(deallocWaitFor<kyThreadNodeLockedDeallocator>(m_journal, 1));
    EXPECT_TRUE(m_journal.lockedAt("locked"));

    // With a limit of 0 each unforced request is refused, even on an empty queue.
    kyThreadNodeLockedDeallocator::setMaxPendingDeletes(0);
    kyRefPointer<kyNode> kept(new DeallocNode("kept", m_journal));
    kyThreadNodeLockedDeallocator::deallocObject(kept.get(), false);
    EXPECT_EQ(kept->getRef(), 1u);
    kyThreadNodeLockedDeallocator::deallocObject(kept.get(), true);
    EXPECT_EQ(kept->getRef(), 2u);
    // The forced entry becomes the last holder. The count of 2 awaited next includes the node
    // named "locked".
    kept = nullptr;
    EXPECT_TRUE(deallocWaitFor<kyThreadNodeLockedDeallocator>(m_journal, 2));
}

} // namespace
