/*
 * Drives a client's notification queue by hand to check what one dispatch pass does. The tests
 * queue notifications on the client, let the manager process its custom-thread clients, and
 * compare what the client recorded. The thread that makes the first pass counts as the dispatching
 * thread, and calls from that thread act at once where calls from others go through the queue. The
 * fixture therefore makes one pass before each test body.
 */
#include "kyDistManagerTestSupport.h"

#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace kyDistManagerTestSupport;

/// A started manager with one custom-thread client; the test thread is the
/// custom thread and dispatches it by hand.
class CustomClientDispatch : public ::testing::Test
{
protected:
    CustomClientDispatch() : m_manager("Dispatching"), m_client("dispatched") {}
    void SetUp() override
    {
        ASSERT_TRUE(m_client.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, m_manager.get()));
        // The first custom pass makes this thread the custom thread.
        m_manager->processCustomThreadClients(false);
    }
    void TearDown() override { m_client.uninitialize(false); }
    // Runs one manager pass and returns how many notifications this client received in it, taken
    // as the difference of its running total.
    std::size_t pass()
    {
        const std::size_t before = m_client.received();
        m_manager->processCustomThreadClients(false);
        return m_client.received() - before;
    }

    // Declared before the client, so it is destroyed after it.
    StartedManager m_manager;
    RecordingClient m_client;
};

// A long queue is worked off in portions: 400 queued notifications arrive as 151, 151 and 98, and
// a fourth pass finds nothing.
TEST_F(CustomClientDispatch, DeliversAtMost151PerCall)
{
    for (int i = 0; i < 400; ++i)
        queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    EXPECT_EQ(m_client.getPendingData(false), 400u);
    EXPECT_EQ(pass(), 151u);
    EXPECT_EQ(pass(), 151u);
    EXPECT_EQ(pass(), 98u);
    EXPECT_EQ(pass(), 0u);
}

TEST_F(CustomClientDispatch, HighPriorityGoesFirst)
{
    for (int i = 0; i < 3; ++i)
        queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    queueKind(m_client, KY_DIST_NOTIFY_NEW_SESSION, true);
    pass();
    // Kind 10, the new session, was queued last but with the priority flag, so it overtakes the
    // three removals of kind 11.
    EXPECT_EQ(m_client.kinds(), (std::vector<int>{10, 11, 11, 11}));
}

TEST_F(CustomClientDispatch, RefusedDispatchHoldsEverything)
{
    // Set on the dispatching thread, so it applies at once; with so short an interval a tick is
    // soon due, and the refusal must hold back ticks as well as notifications.
    m_client.setTickInterval(0.001);
    m_client.dispatchAllowed = false;
    queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    EXPECT_FALSE(m_manager->processCustomThreadClients(false));
    EXPECT_EQ(m_client.received(), 0u);
    EXPECT_TRUE(m_client.tickTimes().empty());
    EXPECT_EQ(m_client.getPendingData(false), 1u);
    m_client.dispatchAllowed = true;
    EXPECT_EQ(pass(), 1u);
    // The tick held back earlier comes in the same pass as the notification.
    EXPECT_EQ(m_client.tickTimes().size(), 1u);
}

TEST_F(CustomClientDispatch, ShutDownInTheMiddleOfABatch)
{
    queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    queueKind(m_client, KY_DIST_NOTIFY_SYSTEM_SHUTDOWN);
    queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    EXPECT_FALSE(m_manager->processCustomThreadClients(false));
    // The two removals before the shutdown, kind 12, are delivered, and the one queued after it is
    // not.
    EXPECT_EQ(m_client.kinds(), (std::vector<int>{11, 11, 12}));
    EXPECT_FALSE(m_client.isInitialized());
    // Initialized anew, it never dispatches again.
    ASSERT_TRUE(m_client.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, m_manager.get()));
    queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    EXPECT_EQ(pass(), 0u);
    EXPECT_FALSE(m_client.dispatch());
}

// Runs the same stall with and without accumulated ticks, using a separate client for each mode on
// the fixture's manager.
TEST_F(CustomClientDispatch, TicksAfterAStall)
{
    for (bool accumulate : {false, true}) {
        SCOPED_TRACE(accumulate ? "accumulating" : "skipping");
        RecordingClient ticker(accumulate ? "accumulating" : "skipping");
        ASSERT_TRUE(ticker.initialize(0.1, kyDistClientThreadPool::CUSTOM_THREAD, false, m_manager.get()));
        ticker.setAccumulateTick(accumulate);
        m_manager->processCustomThreadClients(false);
        // The first pass ticks at once, so ticks[0] lies before the stall and ticks[1] is the
        // first one after it.
        ASSERT_EQ(ticker.tickTimes().size(), 1u);
        // The dispatching thread stalls for a second, then calls every 10 ms.
        kyThread::kyDelayFunction(1000);
        std::vector<int> ticksPerCall;
        for (int call = 0; call < 20; ++call) {
            const std::size_t before = ticker.tickTimes().size();
            m_manager->processCustomThreadClients(false);
            ticksPerCall.push_back(static_cast<int>(ticker.tickTimes().size() - before));
            kyThread::kyDelayFunction(10);
        }
        const std::vector<double> ticks = ticker.tickTimes();
        // Ten intervals of 0.1 s were missed, yet in either mode the first call after the stall
        // makes a single tick.
        EXPECT_EQ(ticksPerCall[0], 1);
        if (!accumulate) {
            // One tick, then the schedule restarts from now: no burst (later
            // ticks keep their phase, so a gap may be a little under 0.1 s).
            ASSERT_GE(ticks.size(), 3u);
            // Starts at index 2 because the gap between ticks 0 and 1 is the stall itself.
            for (std::size_t i = 2; i < ticks.size(); ++i)
                EXPECT_GE(ticks[i] - ticks[i - 1], 0.05);
            EXPECT_LT(ticks[2] - ticks[1], 0.3);
        } else {
            // One tick per call until the schedule caught up (about ten).
            int rising = 0;
            // Counts the unbroken run of calls, from the first after the stall, that made exactly
            // one tick each.
            while (rising < 20 && ticksPerCall[rising] == 1)
                ++rising;
            EXPECT_GE(rising, 7);
            // One tick before the stall, about ten made up and about two for the 200 ms of calls
            // give some 13, so 16 leaves room for slow timing but not for endless ticking.
            EXPECT_LE(ticks.size(), 16u);
        }
        ticker.uninitialize(false);
    }
}

TEST_F(CustomClientDispatch, InvokeOnOwnAndForeignThreads)
{
    // On the dispatching thread with wait: at once.
    EXPECT_EQ(m_client.invoke(kyDistInvokeMessage(21, kyDynamicType(0.0)), true).getNumber(), 42.0);
    // The count rises without a pass, so the message was handled inside invoke. The client answers
    // with twice the number it is sent: 21 gives 42 here, and 8 gives 16 below.
    EXPECT_EQ(m_client.received(), 1u);
    // Without wait: queued, answered 1.
    EXPECT_EQ(m_client.invoke(kyDistInvokeMessage(5, kyDynamicType(0.0)), false).getNumber(), 1.0);
    EXPECT_EQ(pass(), 1u);
    // From another thread with wait: blocks until this thread dispatched.
    std::atomic<bool> answered{false};
    std::atomic<double> answer{0.0};
    std::thread asker([&] {
        answer = m_client.invoke(kyDistInvokeMessage(8, kyDynamicType(0.0)), true).getNumber();
        answered = true;
    });
    // Waits until the question is in the queue; otherwise the next check could pass merely because
    // the other thread had not asked yet.
    ASSERT_TRUE(waitUntil([&] { return m_client.getPendingData(false) == 1; }));
    EXPECT_FALSE(answered.load());
    pass();
    asker.join();
    EXPECT_EQ(answer.load(), 16.0);

    RecordingClient idle("idle");
    // A client that was never initialized answers 0 at once and queues nothing, even when asked to
    // wait.
    EXPECT_EQ(idle.invoke(kyDistInvokeMessage(8, kyDynamicType(0.0)), true).getNumber(), 0.0);
    EXPECT_EQ(idle.getPendingData(false), 0u);
}

TEST_F(CustomClientDispatch, TickIntervalFromAnotherThreadTravelsThroughTheQueue)
{
    std::thread setter([&] { m_client.setTickInterval(0.25); });
    setter.join();
    // The setter thread has finished, but the old interval stands until the dispatching thread
    // takes the change from the queue in the next pass.
    EXPECT_EQ(m_client.getTickInterval(), 0.0);
    pass();
    EXPECT_EQ(m_client.getTickInterval(), 0.25);
}

TEST_F(CustomClientDispatch, OneHeavyLoadMessageAtTenThousand)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // No pass runs in this test, so the queue keeps growing: 9999 entries stay silent, the 10000th
    // brings the message and the 10001st does not repeat it.
    for (int i = 0; i < 9999; ++i)
        queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    EXPECT_TRUE(capture.linesWith("Heavy load").empty());
    queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    queueKind(m_client, KY_DIST_NOTIFY_REMOVE_SESSION);
    const std::vector<std::string> lines = capture.linesWith("Heavy load");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Heavy load on client (dispatched) buffer");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_DEBUG);
}

TEST_F(CustomClientDispatch, FlushWithoutPendingValuesQueuesNothing)
{
    // No attribute update was stored beforehand, so the flush has nothing to turn into a
    // notification.
    m_client.flushPendingNotifications(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, nullptr);
    EXPECT_EQ(m_client.getPendingData(false), 0u);
}

} // namespace
