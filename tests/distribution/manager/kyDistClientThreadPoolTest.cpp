/*
 * Checks which thread runs a client's callbacks and how long that thread lives. Clients with the
 * same pool number share one dispatch thread, while CUSTOM_THREAD clients get their callbacks only
 * when the application calls processCustomThreadClients, on the calling thread. Tests covering
 * both kinds therefore queue an invoke, pump by hand if the pool is the custom one, and then wait
 * for the effect.
 */
#include "kyDistManagerTestSupport.h"

#include "kyError.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace kyDistManagerTestSupport;

/// The identifier of the thread that answers client's invoke.
unsigned int poolAnsweringThread(RecordingClient& client)
{
    // Passing true waits for the answer, so callbackThread has been set by this very call when it
    // is read.
    client.invoke(kyDistInvokeMessage(3, kyDynamicType(0.0)), true);
    return client.callbackThread.load();
}

TEST(kyDistClientThreadPool, ClientsOfOnePoolShareAThreadThatEndsWithThem)
{
    StartedManager manager("SharedThread");
    RecordingClient first("first");
    RecordingClient second("second");
    ASSERT_TRUE(first.initialize(0.0, 5, false, manager.get()));
    ASSERT_TRUE(second.initialize(0.0, 5, false, manager.get()));
    // Both clients asked for pool 5, so they are given the same dispatch thread object, not merely
    // similar ones.
    EXPECT_EQ(first.getDispatchThread(), second.getDispatchThread());
    const unsigned int shared = poolAnsweringThread(first);
    EXPECT_EQ(poolAnsweringThread(second), shared);
    EXPECT_NE(shared, kyThread::getThreadID());
    EXPECT_TRUE(first.uninitialize(false));
    // The shared thread ends only when its last client has left, so both must go before the third
    // client can show that pool 5 starts a new one.
    EXPECT_TRUE(second.uninitialize(false));

    RecordingClient third("third");
    ASSERT_TRUE(third.initialize(0.0, 5, false, manager.get()));
    EXPECT_NE(poolAnsweringThread(third), shared);
}

TEST(kyDistClientThreadPool, CustomClientsWaitForTheApplicationThread)
{
    StartedManager manager("CustomThread");
    RecordingClient client("custom");
    ASSERT_TRUE(client.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, manager.get()));
    // Without waiting, invoke answers 1.0 at once, although the callback has not run yet.
    EXPECT_EQ(client.invoke(kyDistInvokeMessage(2, kyDynamicType(0.0)), false).getNumber(), 1.0);
    kyRefList<kyDistQueueInfo> rows;
    ASSERT_TRUE(manager->getQueueInfo(rows)); // the manager ran rounds meanwhile
    EXPECT_EQ(client.received(), 0u);
    // Delivers the queued invoke on this thread: received goes from 0 to 1, and the recorded
    // callback thread is the test's own.
    EXPECT_TRUE(manager->processCustomThreadClients(false));
    EXPECT_EQ(client.received(), 1u);
    EXPECT_EQ(client.callbackThread.load(), kyThread::getThreadID());
    EXPECT_EQ(client.getDispatchThread()->getThreadID(), kyThread::getThreadID());
    // Nothing to deliver: false after the short wait.
    EXPECT_FALSE(manager->processCustomThreadClients(true));
    EXPECT_TRUE(client.uninitialize(false));
}

TEST(kyDistClientThreadPool, UninitializingFromOwnCallbackDoesNotBlock)
{
    for (unsigned int pool : {5u, kyDistClientThreadPool::CUSTOM_THREAD}) {
        StartedManager manager("OwnCallback");
        RecordingClient client("leaver");
        RecordingClient other("other");
        ASSERT_TRUE(client.initialize(0.0, pool, false, manager.get()));
        ASSERT_TRUE(other.initialize(0.0, pool, false, manager.get()));
        std::atomic<bool> left{false};
        client.invokeHook = [&](const kyDistInvokeMessage&) {
            // Runs on the dispatch thread itself. If uninitialize waited there for that thread to
            // finish its callbacks, it would wait for itself and left would never become true.
            left = client.uninitialize(false);
            return kyDynamicType(0.0);
        };
        // Sent without waiting, since with the custom pool this same thread has to deliver the
        // message afterwards.
        client.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), false);
        if (pool == kyDistClientThreadPool::CUSTOM_THREAD)
            manager->processCustomThreadClients(false);
        ASSERT_TRUE(waitUntil([&] { return left.load(); }));
        EXPECT_FALSE(client.isInitialized());
        // The remaining client of that thread is still served.
        other.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), false);
        if (pool == kyDistClientThreadPool::CUSTOM_THREAD)
            manager->processCustomThreadClients(false);
        ASSERT_TRUE(waitUntil([&] { return other.received() == 1; }));
        other.uninitialize(false);
    }
}

TEST(kyDistClientThreadPool, AThrowingCallbackIsReportedAndDispatchGoesOn)
{
    struct Row
    {
        const char* name;
        unsigned int pool;
        bool baseError;
        const char* text;
    };
    // Texts are compared whole, so a change of wording in the report breaks these rows. For a
    // kyBaseError the exception's own text, boom, is appended; other exceptions have none to add.
    const Row rows[] = {
        {"client thread, kyBaseError", 5, true, "Exception in kyDistClientThread (custom thread) client (thrower), boom"},
        {"client thread, other", 5, false, "Exception in kyDistClientThread client (thrower)"},
        {"custom thread, other", kyDistClientThreadPool::CUSTOM_THREAD, false,
         "Exception in kyDistClientThread (custom thread) client (thrower)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartedManager manager("Throwing");
        RecordingClient client("thrower");
        ASSERT_TRUE(client.initialize(0.0, row.pool, false, manager.get()));
        // Starts after initialize, so start-up messages are not captured and the first captured
        // line below can be expected to be the report.
        kyMessageCapture capture(KY_MESSAGE_DEBUG);
        std::atomic<int> calls{0};
        client.invokeHook = [&](const kyDistInvokeMessage&) -> kyDynamicType {
            // Only the first callback throws; the second returns normally and so shows that
            // dispatch survived. The thrown 7 is a plain int, which reaches the handling for
            // exceptions of unknown type.
            if (++calls == 1) {
                if (row.baseError)
                    throw kyWarningError("boom");
                throw 7;
            }
            return kyDynamicType(0.0);
        };
        client.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), false);
        client.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), false);
        if (row.pool == kyDistClientThreadPool::CUSTOM_THREAD) {
            manager->processCustomThreadClients(false);
            // A second pass gives the second invoke its turn even if the throw cut the first pass
            // short.
            manager->processCustomThreadClients(false);
        }
        // Two calls mean the first exception has already been dealt with, so its report can be
        // looked for now.
        ASSERT_TRUE(waitUntil([&] { return calls.load() == 2; }));
        const std::vector<std::string> reports = capture.linesWith("Exception in");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], row.text);
        EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_FATAL);
        EXPECT_TRUE(client.uninitialize(false));
    }
}

} // namespace
