/*
 * Checks the bridge's node lock calls between threads: an edit hold refuses every try from another
 * thread, while render holds are shared and refuse only editors. Holder keeps a hold on a second
 * thread while the test thread makes its own tries, and the counts in kyNodeLock confirm who holds
 * what. Each test gives back all its holds, since the lock is shared by the whole process.
 */
#include "kyBridgeNodeLock.h"
#include "kyNodeLock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

/// A thread that takes a hold through take, reports it, and gives it back
/// when told to: the other side's tries run while the hold is certainly held,
/// whatever the time-outs, and nothing depends on timing.
class Holder
{
public:
    // Returns only after take() has come back on the worker and the state was reported, so the
    // hold exists before the test goes on.
    explicit Holder(void (*take)())
    {
        m_thread = std::thread([this, take] {
            take();
            m_state.set_value({NodeLock_isLockedByMe(), NodeLock_isLockedEdit(), NodeLock_isLockedRender()});
            m_release.get_future().wait();
            // The unlock runs on the worker because a hold belongs to the thread that took it.
            NodeLock_unLock();
            m_done.set_value(NodeLock_isLockedByMe());
        });
        m_seen = m_state.get_future().get();
    }
    ~Holder()
    {
        // A promise can be set only once. After release() the thread is no longer joinable, which
        // keeps the destructor from releasing a second time.
        if (m_thread.joinable())
            release();
    }
    /// Gives the hold back; what isLockedByMe answered on the thread after.
    int release()
    {
        m_release.set_value();
        const int after = m_done.get_future().get();
        m_thread.join();
        return after;
    }
    struct Seen
    {
        int byMe, edit, render;
    };
    Seen seen() const { return m_seen; }

private:
    std::promise<Seen> m_state;
    std::promise<void> m_release;
    std::promise<int> m_done;
    Seen m_seen{};
    std::thread m_thread;
};

} // namespace

TEST(kyGraphBridgeNodeLock, EditHoldOfAnotherThreadRefusesTriesAndLeavesNothingToUnlock)
{
    ASSERT_EQ(NodeLock_isLocked(), 0);
    Holder editor(NodeLock_waitLockEdit);
    EXPECT_EQ(editor.seen().byMe, 1);
    EXPECT_EQ(editor.seen().edit, 1);
    EXPECT_EQ(editor.seen().render, 0);

    EXPECT_EQ(NodeLock_isLocked(), 1);
    EXPECT_EQ(NodeLock_isLockedEdit(), 1);
    EXPECT_EQ(NodeLock_isLockedByMe(), 0);
    EXPECT_EQ(NodeLock_tryLockEdit(30), 0);
    EXPECT_EQ(NodeLock_tryLockRender(0), 0);
    EXPECT_EQ(NodeLock_isLockedByMe(), 0) << "a failed try holds nothing";
    // The thread count covers the caller's own holds and the lock count those of all threads, so
    // the 1 is the editor's.
    EXPECT_EQ(kyNodeLock::getThreadLockCount(), 0u);
    EXPECT_EQ(kyNodeLock::getLockCount(), 1u);

    EXPECT_EQ(editor.release(), 0);
    EXPECT_EQ(NodeLock_isLocked(), 0);
    EXPECT_EQ(NodeLock_tryLockEdit(0), 1);
    EXPECT_EQ(NodeLock_isLockedByMe(), 1);
    EXPECT_EQ(NodeLock_isLockedEdit(), 1);
    // Edit holds nest on their thread.
    NodeLock_waitLockEdit();
    EXPECT_EQ(kyNodeLock::getThreadLockCount(), 2u);
    // One unlock for each nested hold; the lock is free only after the second.
    NodeLock_unLock();
    NodeLock_unLock();
    EXPECT_EQ(NodeLock_isLocked(), 0);
}

TEST(kyGraphBridgeNodeLock, RenderHoldsAreSharedAndKeepEditorsOut)
{
    Holder first(NodeLock_waitLockRender);
    // A lambda without captures converts to the plain function pointer that Holder takes.
    Holder second([] { ASSERT_EQ(NodeLock_tryLockRender(1000), 1); });
    EXPECT_EQ(first.seen().render, 1);
    EXPECT_EQ(second.seen().byMe, 1);
    EXPECT_EQ(NodeLock_isLockedRender(), 1);
    EXPECT_EQ(NodeLock_isLockedEdit(), 0);
    EXPECT_EQ(kyNodeLock::getLockCount(), 2u);

    EXPECT_EQ(NodeLock_tryLockEdit(20), 0);
    EXPECT_EQ(NodeLock_isLockedByMe(), 0);
    EXPECT_EQ(NodeLock_tryLockRender(0), 1) << "a third reader joins";
    EXPECT_EQ(NodeLock_isLockedByMe(), 1);
    // This thread's own render hold must go first, so that the refusal further down can only come
    // from the remaining reader.
    NodeLock_unLock();

    first.release();
    EXPECT_EQ(NodeLock_tryLockEdit(0), 0) << "one reader still holds";
    second.release();
    EXPECT_EQ(NodeLock_isLocked(), 0);
    NodeLock_waitLockEdit();
    EXPECT_EQ(NodeLock_isLockedEdit(), 1);
    NodeLock_unLock();
}
