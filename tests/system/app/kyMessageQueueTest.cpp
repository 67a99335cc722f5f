/*
 * Checks that each thread has its own message queue, which hands messages out in posting order and
 * never blocks. A post to a window lands in the queue of the thread that registered it, and that
 * thread must peek the message and dispatch it before the window's procedure runs. The fixture
 * empties the test thread's queue around each test, because messages left there would reach the
 * next one.
 */
#include "kyMessageQueue.h"
#include "kyTestSupport.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

void drainQueueTestQueue()
{
    kyWindowMessage message;
    while (kyMessageQueue::peekMessage(message)) {
    }
}

// Filled by the window procedure during dispatch, which happens on the test's thread, so it needs
// no lock.
std::vector<unsigned long long> s_queueWindowParameters;

long long recordingQueueWindow(void* /*window*/, unsigned int message, unsigned long long wParam, long long lParam)
{
    s_queueWindowParameters.push_back(wParam);
    // The result combines the message and lParam, so checking what dispatchMessage returns shows
    // that both arrived and that the result was passed back.
    return static_cast<long long>(message) + lParam;
}

class MessageQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drainQueueTestQueue();
        s_queueWindowParameters.clear();
    }
    void TearDown() override { drainQueueTestQueue(); }
};

TEST_F(MessageQueueTest, MessagesComeOutInPostingOrderAndTheQueueNeverWaits)
{
    kyWindowMessage message;
    EXPECT_FALSE(kyMessageQueue::peekMessage(message));
    ASSERT_TRUE(kyMessageQueue::postMessage(nullptr, KY_WM_TIMER, 1, -1));
    kyMessageQueue::postQuitMessage(5);
    ASSERT_TRUE(kyMessageQueue::postThreadMessage(kyThread::getThreadID(), KY_WM_PAINT, 3, 4));
    EXPECT_EQ(kyMessageQueue::getPendingCount(), 3u);

    // The quit message carries its exit code 5 in wParam and keeps its place in line, ahead of the
    // paint message posted after it.
    const unsigned int expected[][2] = {{KY_WM_TIMER, 1}, {KY_WM_QUIT, 5}, {KY_WM_PAINT, 3}};
    for (const auto& row : expected) {
        ASSERT_TRUE(kyMessageQueue::peekMessage(message));
        EXPECT_EQ(message.window, nullptr);
        EXPECT_EQ(message.message, row[0]);
        EXPECT_EQ(message.wParam, row[1]);
        // A thread message reaches no procedure.
        EXPECT_EQ(kyMessageQueue::dispatchMessage(message), 0);
    }
    EXPECT_FALSE(kyMessageQueue::peekMessage(message));
}

TEST_F(MessageQueueTest, WindowMessagesPostedFromAnotherThreadReachTheWindowsThread)
{
    int window = 0;
    // Registering on this thread makes its queue the target of the poster's messages.
    kyMessageQueue::registerWindow(&window, recordingQueueWindow);
    std::thread poster([&] {
        for (unsigned long long i = 0; i < 100; ++i)
            ASSERT_TRUE(kyMessageQueue::postMessage(&window, KY_WM_PAINT, i, 1));
    });
    // With the poster finished, all 100 messages are queued, so the loop below cannot run dry
    // early.
    poster.join();
    kyWindowMessage message;
    while (kyMessageQueue::peekMessage(message)) {
        EXPECT_EQ(message.window, &window);
        kyMessageQueue::translateMessage(message);
        EXPECT_EQ(kyMessageQueue::dispatchMessage(message), static_cast<long long>(KY_WM_PAINT) + 1);
    }
    ASSERT_EQ(s_queueWindowParameters.size(), 100u);
    for (unsigned long long i = 0; i < 100; ++i)
        EXPECT_EQ(s_queueWindowParameters[i], i);

    // Unregistered, the window takes no posts, and a message already queued
    // reaches no procedure.
    ASSERT_TRUE(kyMessageQueue::postMessage(&window, KY_WM_PAINT, 0, 0));
    // Unregistering does not purge the queue: the peek below still finds the message, and
    // dispatching it returns 0.
    kyMessageQueue::unregisterWindow(&window);
    EXPECT_FALSE(kyMessageQueue::postMessage(&window, KY_WM_PAINT, 0, 0));
    ASSERT_TRUE(kyMessageQueue::peekMessage(message));
    EXPECT_EQ(kyMessageQueue::dispatchMessage(message), 0);
    EXPECT_EQ(s_queueWindowParameters.size(), 100u);
}

TEST_F(MessageQueueTest, ThreadMessagesNeedTheTargetsQueue)
{
    // A thread that has used its queue takes posts until it ends; after
    // that, and for a thread that never used one, posting fails.
    kyTestSupport::Signal ready;
    kyTestSupport::Signal posted;
    unsigned int threadID = 0;
    unsigned int received = 0;
    std::thread owner([&] {
        threadID = kyThread::getThreadID();
        // The result is ignored; the call is there because using the queue creates it, which must
        // happen before ready is raised.
        kyMessageQueue::getPendingCount();
        ready.raise();
        // Keeps the thread, and with it the queue, alive until the main thread has posted.
        ASSERT_TRUE(posted.waitFor());
        kyWindowMessage message;
        while (kyMessageQueue::peekMessage(message))
            received = message.message;
    });
    ASSERT_TRUE(ready.waitFor());
    EXPECT_TRUE(kyMessageQueue::postThreadMessage(threadID, KY_WM_TIMER, 0, 0));
    posted.raise();
    owner.join();
    EXPECT_EQ(received, static_cast<unsigned int>(KY_WM_TIMER));
    EXPECT_FALSE(kyMessageQueue::postThreadMessage(threadID, KY_WM_TIMER, 0, 0));

    unsigned int silentID = 0;
    // Asking for the thread ID does not create a queue, so there is nothing to post to.
    std::thread silent([&] { silentID = kyThread::getThreadID(); });
    silent.join();
    EXPECT_FALSE(kyMessageQueue::postThreadMessage(silentID, KY_WM_TIMER, 0, 0));
}

} // namespace
