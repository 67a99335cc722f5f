/*
 * Tests how the manager's own thread takes client requests in rounds, refuses bad or repeated
 * ones, defers what it cannot finish yet and winds down. Where a check depends on what is queued
 * at a given moment, ManagerHold or a blocked callback stops one thread while the test sets the
 * scene, then lets it go. Results that come from other threads are polled with waitUntil. In the
 * client requests a last argument of 0 only queues, while -1 waits for the outcome.
 */
#include "kyDistManagerTestSupport.h"

#include "kyDistClientMessage.h"
#include "kyDistError.h"
#include "kyDistObject.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace kyDistManagerTestSupport;

const kyMessageLevel kThreadTestAll = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

} // namespace

namespace {

/// Records, at each report of the refused requests, how many of the
/// client's requests were still queued.
class RoundCapture : public kyMessageCapture
{
public:
    // client is kept by reference and must outlive the capture.
    explicit RoundCapture(kyDistClientInterface& client) : kyMessageCapture(kThreadTestAll), m_client(client) {}
    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override
    {
        kyMessageCapture::onMessage(sender, level, text);
        // The report comes after a round has taken its requests, so the count read here is what
        // that round left in the queue.
        if (text && std::string(text) == "Object not in session. (orphan)") {
            std::lock_guard<std::mutex> guard(m_roundMutex);
            m_left.push_back(m_client.getPendingData(true));
        }
    }
    std::vector<unsigned int> left()
    {
        std::lock_guard<std::mutex> guard(m_roundMutex);
        return m_left;
    }

private:
    kyDistClientInterface& m_client;
    std::mutex m_roundMutex;
    std::vector<unsigned int> m_left;
};

// 120 requests in rounds of 51 leave 120 - 51 = 69, then 69 - 51 = 18, then 0. Refusals with the
// same text share one report per round, so three rounds give three entries.
TEST(kyDistManagerThread, RoundsExecuteAtMost51MessagesOfAClient)
{
    StartedManager manager("Rounds");
    RecordingClient client("flooder");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    kyRefPointer<kyDistObject> orphan(new kyDistObject(kyString("orphan")));
    RoundCapture capture(client);
    {
        // Stops the manager thread, so that all 120 requests are queued before the first round
        // begins; otherwise some would be taken early and the remainders would vary.
        ManagerHold hold(manager.get());
        // Queuing succeeds although the object is in no session; the refusal shows only when a
        // round runs the request.
        for (int i = 0; i < 120; ++i)
            ASSERT_TRUE(client.unsubscribeAttributes(orphan, 0));
        EXPECT_EQ(client.getPendingData(true), 120u);
        hold.release();
        ASSERT_TRUE(waitUntil([&] { return capture.left().size() == 3; }));
    }
    EXPECT_EQ(capture.left(), (std::vector<unsigned int>{69, 18, 0}));
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    for (const kyMessageCapture::Line& line : lines)
        if (line.text == "Object not in session. (orphan)") {
            EXPECT_EQ(line.sender, "TolvaneDistribution");
            EXPECT_EQ(line.level, KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        }
}

TEST(kyDistManagerThread, UnknownClientMessageKindFails)
{
    StartedManager manager("UnknownKind");
    RecordingClient client("odd");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    kyMessageCapture capture(kThreadTestAll);
    // Kind 14 is one the manager does not handle. The request must still be answered, with a
    // failure, so that the client waiting for it gets a result.
    kyRefPointer<kyDistClientMessage> record(new kyDistClientMessage(14, true));
    client.queueMessage(record.get(), false);
    EXPECT_FALSE(client.waitForMessage(record.get(), -1));
    ASSERT_TRUE(waitUntil([&] { return !capture.linesWith("Unhandled client message.").empty(); }));
    for (const kyMessageCapture::Line& line : capture.lines()) {
        if (line.text == "Unhandled client message.") {
            EXPECT_EQ(line.level, KY_MESSAGE_FATAL);
        }
    }
}

// Another object with a taken name is refused with a warning, while the registered object itself
// succeeds and the repetition is only reported.
TEST(kyDistManagerThread, ClientsWithTheSameName)
{
    StartedManager manager("SameName");
    RecordingClient first("twin");
    RecordingClient second("twin");
    ASSERT_TRUE(first.initialize(0.0, 5, false, manager.get()));
    kyMessageCapture capture(kThreadTestAll);
    EXPECT_FALSE(second.initialize(0.0, 5, false, manager.get()));
    EXPECT_FALSE(second.isInitialized());
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= 1; }));
    EXPECT_EQ(capture.lines()[0].text, "Client already exists. (Clients with same name (twin))");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

    // The same client object again: success, with the error reported.
    capture.clear();
    kyDistThreadInterface* thread = nullptr;
    EXPECT_TRUE(manager->initializeClient(&first, 5, thread));
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= 1; }));
    EXPECT_EQ(capture.lines()[0].text, "Client already exists.");

    // A copy has the same identity and is refused too.
    RecordingClient& original = first;
    kyDistClientInterface copy(original);
    EXPECT_FALSE(copy.initialize(0.0, 5, false, manager.get()));
}

TEST(kyDistManagerThread, SessionSubscriptionWithoutWaitRunsInTheNextRound)
{
    StartedManager manager("SubscribeLater");
    RecordingClient client("watcher");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    // Returns true once the request is queued; the manager thread carries out the subscription
    // later.
    ASSERT_TRUE(client.subscribeSessions(false, 0));
    ASSERT_TRUE(manager->getSession(kyString("fresh"), true).valid());
    ASSERT_TRUE(waitUntil([&] { return client.received() == 1; }));
    EXPECT_EQ(client.kinds()[0], KY_DIST_NOTIFY_NEW_SESSION);
    EXPECT_FALSE(client.subscribeSessions(false, -1)); // already a subscriber
    EXPECT_TRUE(client.unsubscribeSessions(-1));
}

// The hold fixes the order: the hasPendingData request comes first, the subscription second. When
// the manager thread answers, the subscription still waits behind, so the answer is true; asked
// again after both are done, it is false.
TEST(kyDistManagerThread, PendingDataWhileARequestWaitsBehind)
{
    StartedManager manager("PendingBehind");
    RecordingClient client("behind");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    std::atomic<bool> pending{false};
    std::thread asker;
    {
        ManagerHold hold(manager.get());
        asker = std::thread([&] { pending = manager->hasPendingData(); });
        // The question must be queued before the subscription is sent, or nothing would wait
        // behind it.
        ASSERT_TRUE(waitUntil([&] { return manager->getRequestCount() == 1; }));
        ASSERT_TRUE(client.subscribeSessions(false, 0));
        EXPECT_EQ(manager->getRequestCount(), 2u);
        hold.release();
        asker.join();
    }
    EXPECT_TRUE(pending.load());
    EXPECT_FALSE(manager->hasPendingData());
}

// Both clients use pool 7 and so share one dispatch thread, which the busy callback blocks. The
// request to join is put off, queue info is still answered meanwhile, and the initialization
// completes once the thread is free.
TEST(kyDistManagerThread, InitializeIntoABusyClientThreadIsDeferred)
{
    StartedManager manager("Deferred");
    RecordingClient busy("busy");
    RecordingClient joiner("joiner");
    ASSERT_TRUE(busy.initialize(0.0, 7, false, manager.get()));
    Latch entered;
    Latch release;
    busy.invokeHook = [&](const kyDistInvokeMessage&) {
        entered.open();
        release.wait();
        return kyDynamicType(0.0);
    };
    busy.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), false);
    entered.wait();
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    // Read before the initializer starts, so a higher count afterwards means that its request was
    // taken.
    const unsigned long long taken = manager->getTakenRequestCount();
    std::thread initializer([&] {
        result = joiner.initialize(0.0, 7, false, manager.get());
        done = true;
    });
    // Taken, tried for about 60 ms and deferred; a later round completes it.
    ASSERT_TRUE(waitUntil([&] { return manager->getTakenRequestCount() > taken; }));
    kyRefList<kyDistQueueInfo> rows;
    EXPECT_TRUE(manager->getQueueInfo(rows));
    EXPECT_FALSE(done.load());
    release.open();
    initializer.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(joiner.getDispatchThread(), busy.getDispatchThread());
}

TEST(kyDistManagerThread, ShutDownEndsAfterEveryClientLeft)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("Ending"));
    ASSERT_TRUE(manager->start());
    RecordingClient a("a");
    RecordingClient b("b");
    RecordingClient c("c");
    // Counts the clients that still saw a running manager in their shutdown callback. All three
    // must, so isRunning may turn false only after the last of them.
    std::atomic<int> runningSeen{0};
    for (RecordingClient* client : {&a, &b, &c})
        client->onShutdownHook = [&] {
            if (manager->isRunning())
                ++runningSeen;
        };
    ASSERT_TRUE(a.initialize(0.0, 5, false, manager.get()));
    ASSERT_TRUE(b.initialize(0.0, 5, false, manager.get()));
    ASSERT_TRUE(c.initialize(0.0, 6, false, manager.get()));
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("kept"), true);
    // The session still has a member at shutdown and must be closed all the same.
    ASSERT_TRUE(a.joinSession(session, -1));
    manager->shutDown(false);
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(runningSeen.load(), 3);
    for (RecordingClient* client : {&a, &b, &c}) {
        EXPECT_EQ(client->shutdowns.load(), 1);
        EXPECT_FALSE(client->isInitialized());
    }
    EXPECT_TRUE(session->isClosed());
}

TEST(kyDistManagerThread, JoinAndResignRemoveTheEmptySession)
{
    StartedManager manager("JoinResign");
    RecordingClient watcher("watcher");
    RecordingClient member("member");
    ASSERT_TRUE(watcher.initialize(0.0, 5, false, manager.get()));
    ASSERT_TRUE(member.initialize(0.0, 5, false, manager.get()));
    // Waits for the outcome, so the watcher is subscribed before the session exists and sees both
    // its creation and its removal.
    ASSERT_TRUE(watcher.subscribeSessions(false, -1));
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("room"), true);
    ASSERT_TRUE(member.joinSession(session, -1));
    EXPECT_FALSE(member.joinSession(session, -1)); // joined already
    // member was the only one in the session, so leaving closes it and takes it out of the
    // manager.
    EXPECT_TRUE(member.resignSession(session, -1));
    EXPECT_TRUE(session->isClosed());
    EXPECT_FALSE(manager->getSession(kyString("room")).valid());
    ASSERT_TRUE(waitUntil([&] { return watcher.received() == 2; }));
    EXPECT_EQ(watcher.kinds(), (std::vector<int>{KY_DIST_NOTIFY_NEW_SESSION, KY_DIST_NOTIFY_REMOVE_SESSION}));
    // A session no longer registered cannot be joined.
    EXPECT_FALSE(member.joinSession(session, -1));
}

} // namespace
