/*
 * Checks kyNodeLock, a lock shared by the whole process that admits one editing thread or several
 * rendering threads at a time, and then the reference counts and ID registries that threads share.
 * Edit holds nest on their thread, and each needs its own unLock(). The state is static, so a hold
 * left behind by one test would spoil the next. Where the main thread inspects another thread's
 * hold, that thread raises held once it has the lock and keeps it until release is raised.
 */
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(kyNodeLock, EditHoldsNestOnOneThread)
{
    ASSERT_FALSE(kyNodeLock::isLocked());
    kyNodeLock::waitLockEdit();
    kyNodeLock::waitLockEdit();
    EXPECT_EQ(kyNodeLock::getThreadLockCount(), 2u);
    EXPECT_EQ(kyNodeLock::getLockCount(), 2u);
    EXPECT_EQ(kyNodeLock::getLockedEditThreadID(), kyThread::getThreadID());
    kyNodeLock::unLock();
    EXPECT_TRUE(kyNodeLock::isLockedEdit());
    EXPECT_FALSE(kyNodeLock::isLockedRender());
    EXPECT_EQ(kyNodeLock::getThreadLockCount(), 1u);
    kyNodeLock::unLock();
    EXPECT_FALSE(kyNodeLock::isLocked());
    EXPECT_FALSE(kyNodeLock::isLockedByMe());
    EXPECT_EQ(kyNodeLock::getLockedEditThreadID(), 0u);
}

TEST(kyNodeLock, RenderHoldsAreSharedAcrossThreads)
{
    kyTestSupport::Signal held;
    kyTestSupport::Signal release;
    std::atomic<int> byMe{0};
    auto renderer = [&] {
        kyNodeLock::waitLockRender();
        // Counted before held is raised, so both increments are in when waitFor(2) returns.
        if (kyNodeLock::isLockedByMe())
            ++byMe;
        held.raise();
        release.waitFor();
        kyNodeLock::unLock();
    };
    std::thread a(renderer);
    std::thread b(renderer);
    ASSERT_TRUE(held.waitFor(2));
    EXPECT_EQ(byMe.load(), 2);
    EXPECT_EQ(kyNodeLock::getLockCount(), 2u);
    EXPECT_TRUE(kyNodeLock::isLockedRender());
    EXPECT_FALSE(kyNodeLock::isLockedEdit());
    EXPECT_EQ(kyNodeLock::getLockedEditThreadID(), 0u);
    // Both start as true, the wrong answer, so the checks fail if the thread does not overwrite
    // them. Reading them after join() needs no atomic.
    bool thirdByMe = true;
    bool thirdEdit = true;
    std::thread c([&] {
        thirdByMe = kyNodeLock::isLockedByMe();
        thirdEdit = kyNodeLock::tryLockEdit(5);
    });
    c.join();
    EXPECT_FALSE(thirdByMe);
    EXPECT_FALSE(thirdEdit);
    release.raise();
    a.join();
    b.join();
    EXPECT_FALSE(kyNodeLock::isLocked());
}

TEST(kyNodeLock, TryLockEditGivesUpAfterItsAttempts)
{
    kyTestSupport::Signal held;
    kyTestSupport::Signal release;
    std::thread renderer([&] {
        kyNodeLock::waitLockRender();
        held.raise();
        release.waitFor();
        kyNodeLock::unLock();
    });
    ASSERT_TRUE(held.waitFor());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(kyNodeLock::tryLockEdit(25));
    // Attempts at 0, 10 and 20 ms fit into 25, so about 20 ms pass; the bound of 15 leaves room
    // for timer error.
    const auto waited = std::chrono::steady_clock::now() - start;
    // The immediate attempt and two more 10 ms apart.
    EXPECT_GE(waited, std::chrono::milliseconds(15));
    // 5 ms is less than one retry step, and a failed try must leave no hold behind.
    EXPECT_FALSE(kyNodeLock::tryLockEdit(5));
    EXPECT_EQ(kyNodeLock::getThreadLockCount(), 0u);
    // Render holds still pass.
    EXPECT_TRUE(kyNodeLock::tryLockRender(0));
    EXPECT_EQ(kyNodeLock::getThreadLockCount(), 1u);
    kyNodeLock::unLock();
    release.raise();
    renderer.join();
    EXPECT_TRUE(kyNodeLock::tryLockEdit(0));
    kyNodeLock::unLock();
}

TEST(kyNodeLock, EditorIDIsVisibleToOtherThreads)
{
    kyTestSupport::Signal held;
    kyTestSupport::Signal release;
    // Needs no atomic: it is written before held is raised and read after the wait for it.
    unsigned int editor = 0;
    std::thread a([&] {
        editor = kyThread::getThreadID();
        kyNodeLock::waitLockEdit();
        held.raise();
        release.waitFor();
        kyNodeLock::unLock();
    });
    ASSERT_TRUE(held.waitFor());
    EXPECT_EQ(kyNodeLock::getLockedEditThreadID(), editor);
    EXPECT_NE(editor, 0u);
    EXPECT_TRUE(kyNodeLock::isLockedEdit());
    EXPECT_FALSE(kyNodeLock::isLockedByMe());
    EXPECT_FALSE(kyNodeLock::tryLockRender(0));
    release.raise();
    a.join();
}

TEST(kyNodeLock, UnbalancedUnlockWarns)
{
    // The warning is internal: it passes a threshold that carries 0x800.
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyNodeLock::unLock();
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Unbalansed kyNodeLock::unLock()");
    EXPECT_EQ(static_cast<unsigned int>(lines[0].level), 0x4800u);
    // The stray call must leave the lock free, with no hold counted for it.
    EXPECT_FALSE(kyNodeLock::isLocked());
}

TEST(kyNodeLock, NoRendererSeesAnEditInProgress)
{
    // Editors change a small graph (a group whose children and a pair of
    // values must agree) under the edit hold; renderers check it under the
    // render hold.
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    std::atomic<bool> editing{false};
    std::atomic<int> violations{0};
    // Not atomic: the lock alone guards them. They differ from ++first until ++second, with the
    // graph change in between, so a reader let in too early can see them unequal.
    long first = 0, second = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int e = 0; e < 2; ++e) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                kyNodeLock::waitLockEdit();
                // Nested, as code called from an edit does.
                if (kyNodeLock::getLockedEditThreadID() == kyThread::getThreadID())
                    kyNodeLock::waitLockEdit();
                // exchange() returns the old value, so true means that another editor is inside.
                if (editing.exchange(true))
                    ++violations;
                ++first;
                kyRefPointer<kyNode> child(new kyNode("c"));
                root->addNode(child.get());
                // Adding a fifth child pushes out the first, so the group holds at most four
                // between edits.
                if (root->getNumberOfNodes() > 4)
                    root->removeNode(root->getFirstNode());
                root->updateNodeData(false);
                ++second;
                // Cleared while the hold is still on; after the last unLock() a renderer or the
                // other editor could find it set and count a violation.
                editing = false;
                kyNodeLock::unLock();
                kyNodeLock::unLock();
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                kyNodeLock::waitLockRender();
                if (editing || first != second)
                    ++violations;
                for (unsigned int i = 0; i < root->getNumberOfNodes(); ++i)
                    if (root->getNode(i)->getParentGroupList().getFirst() != root.get())
                        ++violations;
                kyNodeLock::unLock();
            }
        });
    }
    // The two editors are first in the vector. Stop is set after they end, so the renderers are
    // told to keep checking through all the edits.
    for (int e = 0; e < 2; ++e)
        threads[e].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(violations.load(), 0);
    // Two editors with 300 rounds each; a lost increment would give less.
    EXPECT_EQ(first, 600);
    EXPECT_FALSE(kyNodeLock::isLocked());
    root->removeAllNodes();
}

/// Counts reference events from any thread.
class NodeLockRefCounter : public kyNodeActionInterface
{
public:
    void onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider*, kyTraverseAction*, void*) override
    {
        if (event == KY_NODE_ACTION_REF)
            ++refs;
        else if (event == KY_NODE_ACTION_UNREF)
            ++unrefs;
    }
    std::atomic<int> refs{0};
    std::atomic<int> unrefs{0};
};

TEST(kyNodeLock, SharedNodesAndStatesCountAcrossThreads)
{
    kyRefPointer<kyNode> node(new kyNode("shared"));
    kyRefPointer<kyState> state(new kyState);
    kyRefPointer<NodeLockRefCounter> counter(new NodeLockRefCounter);
    node->addActionInterface(counter.get(), KY_NODE_ACTION_REF, nullptr);
    node->addActionInterface(counter.get(), KY_NODE_ACTION_UNREF, nullptr);
    const int perThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // A render hold is shared, so all four threads can run their loops at the same time.
            kyNodeLock::waitLockRender();
            for (int i = 0; i < perThread; ++i) {
                node->ref();
                state->ref();
                state->unref();
                node->unref();
            }
            kyNodeLock::unLock();
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(node->getRef(), 1u);
    EXPECT_EQ(state->getRef(), 1u);
    EXPECT_EQ(counter->refs.load(), 4 * perThread);
    EXPECT_EQ(counter->unrefs.load(), 4 * perThread);
    // One reference from counter itself and one for each of its two handles.
    EXPECT_EQ(counter->getRef(), 3u);
    node->removeAllActionInterfaces(nullptr);

    // The last release on whichever thread deletes the node exactly once.
    for (int round = 0; round < 50; ++round) {
        // Held by raw pointer with two references and no others, so the count goes 2, 1, 0 and
        // either thread may be the one that deletes it.
        kyNode* last = new kyNode;
        last->ref();
        last->ref();
        std::thread a([&] { last->unref(); });
        std::thread b([&] { last->unref(); });
        a.join();
        b.join();
    }
}

TEST(kyNodeLock, RegistriesServeSeveralThreads)
{
    kyNode::clearAllNodeID(true);
    kyState::clearAllStateID(1);
    std::vector<std::thread> threads;
    std::atomic<int> misses{0};
    for (unsigned int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned int i = 0; i < 200; ++i) {
                kyRefPointer<kyNode> node(new kyNode);
                kyRefPointer<kyState> state(new kyState);
                // Thread t uses t * 1000 to t * 1000 + 199, for example 2000 to 2199 for t = 2, so
                // no two threads share one of these IDs.
                const unsigned int id = t * 1000 + i;
                node->registerNodeID(id);
                state->registerStateID(id);
                if (kyNode::findNode(id) != node.get() || kyState::findState(id) != state.get())
                    ++misses;
                // A contested ID: every thread takes it in turn.
                node->registerNodeID(99999);
                state->registerStateID(99999, 1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(misses.load(), 0);
    // ID 0 was used by the first round of thread 0; its node and state are gone, so the registries
    // must not return them.
    EXPECT_EQ(kyNode::findNode(0), nullptr);
    EXPECT_EQ(kyState::findState(0), nullptr);
    // The highest ID used is remembered after its holders are destroyed.
    EXPECT_GE(kyNode::getMaxUsedNodeID(), 99999u);
    kyNode::clearAllNodeID(true);
    kyState::clearAllStateID(1);
}

} // namespace
