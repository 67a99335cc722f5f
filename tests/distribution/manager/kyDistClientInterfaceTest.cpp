/*
 * Checks what a client's requests give back to the caller and which thread is left holding the
 * error. A request may be refused on the calling thread before it is queued, or be queued and fail
 * later on the manager thread, which leaves the caller's last error untouched. The time-out
 * decides how much the caller sees: 0 returns after queuing, a positive number waits at most that
 * many seconds, and -1 sets no limit. Tests that need a queue to stand still stop the manager or
 * hold its thread.
 */
#include "kyDistManagerTestSupport.h"

#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistObject.h"
#include "kyDistTransaction.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace kyDistManagerTestSupport;

/// The calling thread's last error as code, level and text; cleared.
struct ClientErrorSeen
{
    int code;
    int level;
    std::string text;
    // All three parts must match, so the right code with a wrong level or text still fails a
    // check.
    bool operator==(const ClientErrorSeen& other) const
    {
        return code == other.code && level == other.level && text == other.text;
    }
};

// gtest picks this up when a comparison fails, so {60, 2, "checker"} prints as 60/2/'checker'
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ClientErrorSeen& error)
{
    return out << error.code << "/" << error.level << "/'" << error.text << "'";
}

ClientErrorSeen clientLastError()
{
    // Errors are kept per thread, so this has to run on the thread that made the request. Because
    // the read also clears, a second call with no new failure in between does not see the same
    // error again.
    const kyDistError error = kyDistGetLastError(true);
    return {error.getErrorCode(), error.getErrorLevel(), error.getAdditionalString().getString()};
}

// Nearly all rows that take a time-out pass 0. A request that reaches the queue with 0 answers
// true even if it fails later, so a false here proves that the refusal came before queuing, on
// this thread.
TEST(kyDistClientInterface, RequestsRefusedOnTheCallingThread)
{
    StartedManager manager("Refusals");
    // A second running manager supplies a session that is valid in itself but does not belong to
    // the manager that client is attached to.
    StartedManager otherManager("RefusalsOther");
    RecordingClient client("checker");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    const kyRefPointer<kyDistSession> none;
    const kyRefPointer<kyDistSession> own = manager->getSession(kyString("own"), true);
    const kyRefPointer<kyDistSession> foreign = otherManager->getSession(kyString("foreign"), true);
    const kyRefPointer<kyDistObject> nothing;
    const kyRefPointer<kyDistObject> orphan(new kyDistObject(kyString("orphan")));
    const kyRefPointer<kyDistObject> nameless(new kyDistObject(kyString()));
    const kyRefPointer<kyDistObject> abroad(new kyDistObject(kyString("abroad")));
    // Set by hand instead of through addObject, which gives an object that counts as being in a
    // session of the other manager without any request having run.
    abroad->setSession(foreign.get());
    const kyRefPointer<kyDistTransaction> change(new kyDistTransaction(kyString("x"), kyDynamicType(1.0)));
    kyRefPointer<kyDistEvent> sent(new kyDistEvent());
    // An event that already has a session cannot be sent again, which is what the row expecting
    // code 49 relies on; fresh stays without one.
    sent->setSession(own.get());
    kyRefPointer<kyDistEvent> fresh(new kyDistEvent());

    struct Row
    {
        const char* name;
        // The lambdas capture by reference, so the sessions, objects and events above must outlive
        // the table.
        std::function<bool()> call;
        ClientErrorSeen expected;
    };
    // The expected code follows the reason: 60 for null, nameless or foreign arguments, 42 for
    // adding an object that is already in a session, 44 for several requests on an object in none,
    // 37 for lookups without a session. Ownership requests on the orphan answer 60, not 44. The
    // text is part of the contract too: joining a null session names the method, while many other
    // rows name the client.
    const Row rows[] = {
        {"join null", [&] { return client.joinSession(none, 0); }, {60, 2, "To 'joinSession'"}},
        {"join foreign", [&] { return client.joinSession(foreign, 0); }, {60, 2, "checker"}},
        {"resign null", [&] { return client.resignSession(none, 0); }, {60, 2, "checker"}},
        {"event null", [&] { return client.sendEvent(nullptr, own); }, {60, 2, "checker"}},
        {"event in a session", [&] { return client.sendEvent(sent.get(), own); }, {49, 2, "checker"}},
        {"event foreign", [&] { return client.sendEvent(fresh.get(), foreign); }, {60, 2, "checker"}},
        {"add null", [&] { return client.addObject(nothing, own, 0); }, {60, 0, ""}},
        {"add nameless", [&] { return client.addObject(nameless, own, 0); }, {60, 0, ""}},
        {"add in a session", [&] { return client.addObject(abroad, own, 0); }, {42, 0, ""}},
        {"add foreign", [&] { return client.addObject(orphan, foreign, 0); }, {60, 2, "checker"}},
        {"remove null", [&] { return client.removeObject(nothing, 0); }, {60, 2, ""}},
        {"remove orphan", [&] { return client.removeObject(orphan, 0); }, {44, 0, ""}},
        {"remove foreign", [&] { return client.removeObject(abroad, 0); }, {60, 2, "checker"}},
        {"subscribe objects null", [&] { return client.subscribeObjects(nullptr, own, false, 0); },
         {60, 2, "checker"}},
        {"subscribe events foreign",
         [&] { return client.subscribeEvents(kyDistEvent::getClassType(), foreign, 0); }, {60, 2, "checker"}},
        {"unsubscribe events null", [&] { return client.unsubscribeEvents(nullptr, own, 0); }, {60, 2, "checker"}},
        {"subscribe attributes null", [&] { return client.subscribeAttributes(nothing, false, 0); },
         {60, 2, "checker"}},
        {"subscribe attributes orphan", [&] { return client.subscribeAttributes(orphan, false, 0); },
         {44, 0, "orphan"}},
        {"unsubscribe attributes null", [&] { return client.unsubscribeAttributes(nothing, 0); },
         {60, 2, "checker"}},
        {"value null", [&] { return client.subscribeAttributeValue(kyString("x"), nothing, false, 0); },
         {60, 2, ""}},
        {"value orphan", [&] { return client.subscribeAttributeValue(kyString("x"), orphan, false, 0); },
         {44, 0, ""}},
        {"value transaction null",
         [&] { return client.unsubscribeAttributeValue(kyRefPointer<kyDistTransaction>(), abroad, 0); },
         {60, 2, ""}},
        {"update null", [&] { return client.updateObject(kyRefPointer<kyDistTransaction>(), orphan, 0); },
         {60, 2, ""}},
        {"update foreign", [&] { return client.updateObject(change, abroad, 0); }, {60, 2, "checker"}},
        {"remove attributes orphan", [&] { return client.removeAttribute(kyString("x"), orphan, 0); }, {44, 0, ""}},
        {"request orphan", [&] { return client.requestOwnership(kyString("x"), orphan, 0); }, {60, 2, ""}},
        {"drop orphan", [&] { return client.dropOwnership(kyString("x"), orphan, 0); }, {60, 2, ""}},
        {"pull foreign", [&] { return client.pullOwnership(kyString("x"), abroad, 0); }, {60, 2, "checker"}},
        {"find null", [&] { return client.findObject(kyString("x"), none).valid(); }, {37, 2, ""}},
        {"wait null", [&] { return client.waitForObject(kyString("x"), none, 0).valid(); }, {37, 2, ""}},
    };
    for (const Row& row : rows) {
        // Without this, an error left by an earlier call could be mistaken for the result of this
        // row.
        kyDistClearLastError();
        EXPECT_FALSE(row.call()) << row.name;
        EXPECT_EQ(clientLastError(), row.expected) << row.name;
    }
    // Queued despite a foreign session: only the manager thread can tell.
    EXPECT_TRUE(client.subscribeObjects(kyDistObject::getClassType(), foreign, false, 0));
    // Undoes the setSession made by hand above, so abroad no longer refers to the other manager's
    // session when the locals are destroyed.
    abroad->setSession(nullptr);
}

// Takes one client through the states in order: no manager (38), a manager that is not running
// (39), then a running one. The order matters, since the same initialize call gives a different
// answer at each stage.
TEST(kyDistClientInterface, InitializeAndItsErrors)
{
    RecordingClient nameless("");
    EXPECT_FALSE(nameless.initialize(0.0, 5));
    EXPECT_EQ(clientLastError(), (ClientErrorSeen{29, 2, "No name"}));

    RecordingClient client("starter");
    // No manager is passed, so initialize looks for a default one. The check needs none to exist
    // yet in this process.
    EXPECT_FALSE(client.initialize(0.0, 5));
    EXPECT_EQ(clientLastError(), (ClientErrorSeen{38, 3, "During initialize"}));
    EXPECT_FALSE(client.getSession(kyString("s"), true).valid());
    EXPECT_EQ(clientLastError(), (ClientErrorSeen{34, 2, ""}));
    // The session is null as well, yet the code is 34 and not 60: being initialized is checked
    // before the arguments are.
    EXPECT_FALSE(client.joinSession(kyRefPointer<kyDistSession>(), 0));
    EXPECT_EQ(clientLastError(), (ClientErrorSeen{34, 2, "starter"}));
    EXPECT_FALSE(client.subscribeSessions(false, 0));
    EXPECT_EQ(clientLastError(), (ClientErrorSeen{34, 2, "starter"}));

    // Created but not started, which is the difference between code 38 above and 39 below.
    kyRefPointer<kyDistManager> def = kyDistManager::getManager(true, kyString("Def"));
    EXPECT_FALSE(client.initialize(0.0, 5));
    EXPECT_EQ(clientLastError(), (ClientErrorSeen{39, 3, "During initialize"}));
    ASSERT_TRUE(def->start());
    EXPECT_TRUE(client.initialize(0.5, 5, true));
    EXPECT_EQ(client.getManager(), def.get());
    // Initialized already: nothing changes.
    EXPECT_TRUE(client.initialize(2.0, 6, false));
    // Still the values of the first call; 2.0 and 6 from the second were ignored although it
    // answered true.
    EXPECT_EQ(client.getTickInterval(), 0.5);
    EXPECT_EQ(client.getPoolIdentifier(), 5u);
    EXPECT_TRUE(client.uninitialize(false));
    EXPECT_EQ(client.getManager(), nullptr);
    // Leaving twice is allowed and answers true again.
    EXPECT_TRUE(client.uninitialize(false));
    // The manager was started by hand, so the test has to stop it as well.
    def->shutDown(false);
}

TEST(kyDistClientInterface, TimeOutZeroAnswersTrueEvenWhenExecutionFails)
{
    StartedManager manager("ZeroTimeout");
    RecordingClient client("quick");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    kyRefPointer<kyDistObject> orphan(new kyDistObject(kyString("orphan")));
    // The orphan is in no session, so execution fails in all three calls. With 0 the caller has
    // gone before that is known and gets true; with -1 and 5 it waits for the result and gets
    // false.
    EXPECT_TRUE(client.unsubscribeAttributes(orphan, 0));
    EXPECT_FALSE(client.unsubscribeAttributes(orphan, -1));
    EXPECT_FALSE(client.unsubscribeAttributes(orphan, 5));
    EXPECT_FALSE(kyDistGetLastError().hasError()); // the manager thread's error, not ours
}

TEST(kyDistClientInterface, UpdateOfAnObjectInNoSessionAppliesAtOnce)
{
    StartedManager manager("LocalUpdate");
    RecordingClient client("writer");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    kyRefPointer<kyDistObject> orphan(new kyDistObject(kyString("orphan")));
    EXPECT_TRUE(client.updateObject(kyString("speed"), kyDynamicType(3.5), orphan, -1));
    kyDynamicType value;
    ASSERT_TRUE(orphan->getAttributeValue(kyString("speed"), value));
    EXPECT_EQ(value.getNumber(), 3.5);
    // With no session involved the value is written directly, so no record is left in the queue.
    EXPECT_EQ(client.getPendingData(true), 0u);
}

TEST(kyDistClientInterface, WaitsOnAStoppedManager)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("Stopped"));
    ASSERT_TRUE(manager->start());
    // A custom-thread client nobody pumps never answers the shut-down.
    RecordingClient client("stranded");
    ASSERT_TRUE(client.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, manager.get()));
    // Bounds how long shutDown waits for the stranded client; it then goes on with the client
    // still attached.
    manager->setClientExitLimit(0.2);
    {
        kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
        manager->shutDown(false);
        EXPECT_EQ(capture.linesWith("Shutting down with clients still attached: stranded").size(), 1u);
    }
    // Both conditions are needed for what follows: an initialized client still accepts requests,
    // but no manager thread is left to execute them.
    ASSERT_FALSE(manager->isRunning());
    ASSERT_TRUE(client.isInitialized());
    kyRefPointer<kyDistObject> orphan(new kyDistObject(kyString("orphan")));

    const double start = kyTime::systemSeconds();
    EXPECT_FALSE(client.unsubscribeAttributes(orphan, 2));
    const double waited = kyTime::systemSeconds() - start;
    // The full 2 seconds must pass before error 46. The lower bound leaves room for timer
    // rounding, the upper one for a loaded machine.
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 4.0);
    EXPECT_EQ(clientLastError(), (ClientErrorSeen{46, 2, ""}));
    // Giving up the wait does not withdraw the record; it stays queued.
    EXPECT_EQ(client.getPendingData(true), 1u);

    // Waiting for ever ends at once: the record can no longer run.
    EXPECT_FALSE(client.unsubscribeAttributes(orphan, -1));
    EXPECT_EQ(clientLastError().code, 39);
    client.uninitialize(false);
}

TEST(kyDistClientInterface, UninitializeDrainsOrDrops)
{
    StartedManager manager("Drain");
    kyRefPointer<kyDistObject> orphan(new kyDistObject(kyString("orphan")));
    for (bool drain : {true, false}) {
        SCOPED_TRACE(drain ? "drain" : "drop");
        RecordingClient client("drained");
        ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
        // Stops the manager thread from taking records, so the waiter's request stays queued until
        // release.
        ManagerHold hold(manager.get());
        std::atomic<bool> waiterDone{false};
        kyDistError waiterError;
        std::thread waiter([&] {
            client.unsubscribeAttributes(orphan, -1);
            // Read inside the waiter, because the error belongs to that thread. It is stored
            // before waiterDone is set, so whoever sees the flag may read it.
            waiterError = kyDistGetLastError(true);
            waiterDone = true;
        });
        // The record must be queued before the client leaves; otherwise uninitialize could win the
        // race and there would be nothing to drain or drop.
        ASSERT_TRUE(waitUntil([&] { return client.getPendingData(true) == 1; }));
        // A draining uninitialize has to wait for the held manager, so it gets its own thread and
        // leaves this one free to release the hold.
        std::thread leaver([&] { client.uninitialize(drain); });
        if (!drain) {
            // Dropped at once: the waiter is released while the manager is held.
            ASSERT_TRUE(waitUntil([&] { return waiterDone.load(); }));
            EXPECT_EQ(waiterError.getErrorCode(), KY_DIST_ERROR_CLIENT_NOT_INITIALIZED);
        } else
            EXPECT_FALSE(waiterDone.load());
        // Must come before the joins: while the manager is held, the drained request cannot finish
        // and the joins would never return.
        hold.release();
        leaver.join();
        waiter.join();
        // Drained: executed by the manager thread, no error on the waiter.
        if (drain) {
            EXPECT_FALSE(waiterError.hasError());
        }
        EXPECT_FALSE(client.isInitialized());
    }
}

TEST(kyDistClientInterface, FloodedQueueStillDrains)
{
    StartedManager manager("Flood");
    RecordingClient client("flood");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    kyRefPointer<kyDistObject> orphan(new kyDistObject(kyString("orphan")));
    // Time-out 0 lets the requests pile up faster than they are waited for. They fail on
    // execution, the orphan being in no session, but must still leave the queue.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(client.unsubscribeAttributes(orphan, 0));
    ASSERT_TRUE(waitUntil([&] { return client.getPendingData(true) == 0; }));
}

} // namespace
