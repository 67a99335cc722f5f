/*
 * Tests kyDistManager through its public calls: the registry of named managers, start and shutdown
 * across threads and from inside callbacks, the event and object factories, the fast-memory pools
 * and the session and queue queries. The registry is shared by the whole process, so the tests
 * shut down the managers they create, directly, from a hook or through StartedManager; a leftover
 * would upset the exact counts checked here and make enableFastMemory refuse. Outcomes are read
 * from return values, from kyDistGetLastError and from the lines that kyMessageCapture collects.
 */
#include "kyDistManagerTestSupport.h"

#include "kyDistClientMessage.h"
#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistNotification.h"
#include "kyDistObject.h"
#include "kyDistQueueInfo.h"
#include "kyDistRemoteChannelInterface.h"
#include "kyDistTransaction.h"
#include "kyDistUnknownObjectType.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace kyDistManagerTestSupport;

// A channel that is not null and does nothing, enough to call start with one channel and without
// the other.
class IdleChannel : public kyDistRemoteChannelInterface
{
public:
    bool setTransport(kyDistTransportInterface*, kyDistEncoderInterface*) override { return true; }
    bool open() override { return true; }
    void close() override {}
    bool isOpen() override { return false; }
    int send(kyDistRemoteMessage*) override { return 0; }
    bool receive(kyRefPointer<kyDistRemoteMessage>&) override { return false; }
    unsigned int getProtocolHeaderSize() override { return 29; }
};

// Compares addresses, not names, so a different manager created later under the same name does not
// count as this one.
bool managerRegistered(const kyDistManager* manager)
{
    const kyArray<kyRefPointer<kyDistManager>> all = kyDistManager::getManagers();
    for (unsigned int i = 0; i < all.getSize(); ++i)
        if (all.get(i).get() == manager)
            return true;
    return false;
}

TEST(kyDistManager, RegistryFindsCreatesListsAndForgets)
{
    EXPECT_FALSE(kyDistManager::getManager(false, kyString("RegistryNone")).valid());
    kyRefPointer<kyDistManager> first = kyDistManager::getManager(true, kyString("RegistryA"));
    kyRefPointer<kyDistManager> second = kyDistManager::getManager(true, kyString("RegistryB"));
    EXPECT_EQ(kyDistManager::getManager(true, kyString("RegistryA")).get(), first.get());
    EXPECT_STREQ(first->getName().getString(), "RegistryA");
    EXPECT_FALSE(first->isRunning());

    const kyArray<kyRefPointer<kyDistManager>> all = kyDistManager::getManagers();
    // Exactly two, in order of creation; this holds only if earlier tests left no manager
    // registered.
    ASSERT_EQ(all.getSize(), 2u);
    EXPECT_EQ(all.get(0).get(), first.get());
    EXPECT_EQ(all.get(1).get(), second.get());

    first->shutDown(false);
    EXPECT_FALSE(kyDistManager::getManager(false, kyString("RegistryA")).valid());
    // A repeated shutDown on a manager that already left the registry must change nothing:
    // RegistryB stays as the one entry.
    first->shutDown(false);
    EXPECT_EQ(kyDistManager::getManagers().getSize(), 1u);
    kyRefPointer<kyDistManager> again = kyDistManager::getManager(true, kyString("RegistryA"));
    // first still holds the old object, so its address cannot have been reused and a different
    // pointer proves that a new manager was made.
    EXPECT_NE(again.get(), first.get());
    again->shutDown(false);
    second->shutDown(false);
    EXPECT_EQ(kyDistManager::getManagers().getSize(), 0u);
}

TEST(kyDistManager, StartChecksChannelsAndRunsOnce)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("StartChecks"));
    kyRefPointer<kyDistRemoteChannelInterface> channel(new IdleChannel);
    // Drops any error left by earlier code, so the one read below comes from this start.
    kyDistClearLastError();
    EXPECT_FALSE(manager->start(channel.get(), nullptr));
    kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_FATAL);
    EXPECT_STREQ(error.getAdditionalString().getString(), "No server channel.");
    EXPECT_FALSE(manager->start(nullptr, channel.get()));
    error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_CHANNEL_MISSING);
    EXPECT_STREQ(error.getAdditionalString().getString(), "No session channel.");
    EXPECT_FALSE(manager->isRunning());

    EXPECT_TRUE(manager->start());
    EXPECT_TRUE(manager->isRunning());
    // Starting a running manager returns false but sets no error, so only the return value tells
    // the caller.
    EXPECT_FALSE(manager->start());
    EXPECT_FALSE(kyDistGetLastError().hasError());
    manager->shutDown(false);
    EXPECT_FALSE(manager->isRunning());
}

// Two latches force the order: shutDown runs on stopper and reaches the client's shutdown
// callback, which launches start on a third thread and then blocks. start may return only after
// release lets the shutdown finish, and must then bring the same manager up again.
TEST(kyDistManager, StartDuringAnotherThreadsShutDownWaitsThenStarts)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("StartDuringShutDown"));
    ASSERT_TRUE(manager->start());
    RecordingClient client("holder");
    ASSERT_TRUE(client.initialize(0.0, 5, false, manager.get()));
    Latch inShutdown;
    Latch release;
    std::atomic<bool> startReturned{false};
    std::atomic<bool> startResult{false};
    std::thread starter;
    // starter is assigned before inShutdown opens and is joined only after stopper ended, so the
    // main thread does not touch it while the callback writes it.
    client.onShutdownHook = [&] {
        starter = std::thread([&] {
            startResult = manager->start();
            startReturned = true;
        });
        inShutdown.open();
        release.wait();
    };
    std::thread stopper([&] { manager->shutDown(false); });
    inShutdown.wait();
    // The manager thread waits for the client thread, which waits here.
    EXPECT_FALSE(startReturned.load());
    release.open();
    stopper.join();
    starter.join();
    EXPECT_TRUE(startResult.load());
    EXPECT_TRUE(manager->isRunning());
    manager->shutDown(false);
}

// The callback runs on a thread that shutdown has to deal with itself, so a shutDown that simply
// waited for that thread would wait for its own caller and hang. Both passes can use the same name
// because the first manager has left the registry by then.
TEST(kyDistManager, ShutDownFromInsideACallbackCompletes)
{
    // On a client thread and on the custom thread.
    for (unsigned int pool : {5u, kyDistClientThreadPool::CUSTOM_THREAD}) {
        kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("ShutDownInside"));
        ASSERT_TRUE(manager->start());
        RecordingClient client("inside");
        ASSERT_TRUE(client.initialize(0.0, pool, false, manager.get()));
        std::atomic<bool> shutDownReturned{false};
        client.invokeHook = [&](const kyDistInvokeMessage&) {
            manager->shutDown(false);
            shutDownReturned = true;
            return kyDynamicType(0.0);
        };
        client.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), false);
        // Clients on the custom thread get their callbacks while some thread calls
        // processCustomThreadClients, so here the test thread itself runs the hook and the
        // shutdown inside it.
        if (pool == kyDistClientThreadPool::CUSTOM_THREAD)
            manager->processCustomThreadClients(false);
        ASSERT_TRUE(waitUntil([&] { return shutDownReturned.load(); }));
        EXPECT_FALSE(manager->isRunning());
        EXPECT_FALSE(client.isInitialized());
        EXPECT_EQ(client.shutdowns.load(), 1);
        EXPECT_FALSE(managerRegistered(manager.get()));
    }
}

/// An event class whose type name is "kyDistEvent" but whose type is its own.
class SameNameEvent : public kyDistEvent
{
    KY_DECLARE_TYPE()

public:
    kyReference* clone() const override { return new SameNameEvent(); }
};
// Written out instead of using KY_DEFINE_TYPE, so that the type name can differ from the class
// name and collide with that of the parent type.
kyType SameNameEvent::s_type(&kyDistEvent::s_type, "kyDistEvent");

/// An event class that forgets to override clone.
class NoCloneEvent : public kyDistEvent
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(NoCloneEvent, kyDistEvent);

/// A proper event class.
class GoodEvent : public kyDistEvent
{
    KY_DECLARE_TYPE()

public:
    kyReference* clone() const override { return new GoodEvent(); }
};
KY_DEFINE_TYPE(GoodEvent, kyDistEvent);

// registerFactory refuses a null factory, a type registered before, a different type under a taken
// name, and a class whose clone does not yield its own type. The first two are refused silently,
// the last two with a message.
TEST(kyDistManager, FactoriesWarnOnConflictsAndCloneFaults)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("Factories"));
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    EXPECT_FALSE(manager->registerFactory(kyRefPointer<kyDistEvent>()));
    EXPECT_TRUE(manager->registerFactory(kyRefPointer<kyDistEvent>(new GoodEvent())));
    EXPECT_FALSE(manager->registerFactory(kyRefPointer<kyDistEvent>(new GoodEvent())));
    EXPECT_EQ(capture.size(), 0u);
    EXPECT_EQ(manager->getEventType(kyString("GoodEvent")), GoodEvent::getClassType());

    // true as second argument silences the name conflict, but the registration fails all the same.
    EXPECT_FALSE(manager->registerFactory(kyRefPointer<kyDistEvent>(new SameNameEvent()), true));
    EXPECT_EQ(capture.size(), 0u);
    EXPECT_FALSE(manager->registerFactory(kyRefPointer<kyDistEvent>(new SameNameEvent()), false));
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Two different event classes with same type name 'kyDistEvent'");
    EXPECT_EQ(capture.lines()[0].sender, "TolvaneDistribution");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

    capture.clear();
    EXPECT_FALSE(manager->registerFactory(kyRefPointer<kyDistEvent>(new NoCloneEvent())));
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Clone operator has no proper implementation in class 'NoCloneEvent'");
    EXPECT_EQ(manager->getEventType(kyString("NoCloneEvent")), nullptr);

    manager->unregisterFactory(GoodEvent::getClassType());
    EXPECT_EQ(manager->getEventType(kyString("GoodEvent")), nullptr);
    manager->shutDown(false);
}

// An unregistered class is reported on the first request for its name and not on the second. For
// an unknown object class getObject still returns an object, a kyDistUnknownObjectType that
// carries the requested class name as its type name.
TEST(kyDistManager, UnknownClassesAreReportedOncePerName)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("Unknown"));
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyDistEvent* builtIn = manager->getEvent(kyString("kyDistEvent"));
    EXPECT_EQ(capture.size(), 0u);
    delete builtIn;
    // Removes the built-in kyDistEvent factory as well, so a name that worked above is now
    // unknown.
    manager->clearEventFactories();
    for (int i = 0; i < 2; ++i)
        delete manager->getEvent(kyString("kyDistEvent"));
    EXPECT_EQ(capture.linesWith("No factory registered for event class: kyDistEvent").size(), 1u);

    for (int i = 0; i < 2; ++i) {
        kyDistObject* object = manager->getObject(kyString("Vehicle"), kyString("car7"));
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->getType()->getName(), "Vehicle");
        EXPECT_STREQ(object->getName().getString(), "car7");
        EXPECT_NE(dynamic_cast<kyDistUnknownObjectType*>(object), nullptr);
        delete object;
    }
    EXPECT_EQ(capture.linesWith("No factory registered for object class: Vehicle").size(), 1u);
    kyDistObject* named = manager->getObject(kyString("kyDistObject"), kyString("plain"));
    EXPECT_STREQ(named->getName().getString(), "plain");
    delete named;
    manager->shutDown(false);
}

// enableFastMemory works only while no manager exists, so the test first reports leftovers by
// name, then enables the pools, and at last creates a manager and expects a refusal.
TEST(kyDistManager, FastMemorySizesThePoolsUntilAManagerExists)
{
    // 64 MiB over 3,304 / 24 bytes a record share.
    const unsigned long long n = 64ull * 1048576ull * 24ull / 3304ull;
    // For 64 MiB, n is 67,108,864 * 24 / 3,304 = 487,473, rounded down.
    const std::vector<unsigned int> counts = kyDistManager::fastMemoryBlockCounts(64);
    // The seven pools share n in the ratio 10:1:1:5:1:1:5, which adds up to 24. The products are
    // divided one by one and rounded down: 203,113 blocks for ten shares, 101,556 for five and
    // 20,311 for one.
    const std::vector<unsigned int> expected = {
        static_cast<unsigned int>(n * 10 / 24), static_cast<unsigned int>(n / 24),
        static_cast<unsigned int>(n / 24),      static_cast<unsigned int>(n * 5 / 24),
        static_cast<unsigned int>(n / 24),      static_cast<unsigned int>(n / 24),
        static_cast<unsigned int>(n * 5 / 24)};
    EXPECT_EQ(counts, expected);
    // Computed in 64 bits: 4,096 MiB does not wrap to nothing.
    EXPECT_GT(kyDistManager::fastMemoryBlockCounts(4096)[0], 10u * counts[0]);

    kyMemOptimizer& messages = kyMemBaseAlloc_kyDistClientMessage::s_allocator_kyDistClientMessage;
    const kyArray<kyRefPointer<kyDistManager>> left = kyDistManager::getManagers();
    for (unsigned int i = 0; i < left.getSize(); ++i)
        ADD_FAILURE() << "manager left registered: " << left.get(i)->getName().getString();
    ASSERT_TRUE(kyDistManager::enableFastMemory(64));
    EXPECT_EQ(messages.getBlockCount(), expected[1]);
    EXPECT_TRUE(messages.isEnabled());
    // The allocator is static and outlives the test, so it is disabled and asked to shrink to
    // nothing before other code meets it at this size.
    messages.disable(true);
    messages.tryResize(0);

    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("FastMemory"));
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    EXPECT_FALSE(kyDistManager::enableFastMemory(64));
    EXPECT_EQ(kyDistGetLastError().getErrorCode(), KY_DIST_ERROR_NONE); // reported and cleared
    EXPECT_EQ(capture.linesWith("Unable to allocate memory.").size(), 1u);
    manager->shutDown(false);
}

// A freshly started manager without clients shows one queue row, its own, with nothing pending.
// getSession creates a session only when given true, and both forms return the same object once it
// exists.
TEST(kyDistManager, QueueInfoAndPendingData)
{
    StartedManager manager("QueueInfo");
    kyRefList<kyDistQueueInfo> rows;
    ASSERT_TRUE(manager->getQueueInfo(rows));
    ASSERT_EQ(rows.getSize(), 1u);
    EXPECT_STREQ(rows.getFirst()->getName().getString(), "Tolvane Distribution Manager");
    EXPECT_EQ(rows.getFirst()->getSecondCount(), 0u);
    EXPECT_FALSE(manager->hasPendingData());
    EXPECT_TRUE(manager->getSession(kyString("s1"), true).valid());
    EXPECT_EQ(manager->getSession(kyString("s1")).get(), manager->getSession(kyString("s1"), true).get());
    EXPECT_FALSE(manager->getSession(kyString("none")).valid());
}

TEST(kyDistManager, GetSessionNeedsARunningManager)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("NotRunning"));
    EXPECT_FALSE(manager->getSession(kyString("s"), true).valid());
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_MANAGER_NOT_RUNNING);
    EXPECT_STREQ(error.getAdditionalString().getString(), "Cannot 'getSession'");
    EXPECT_FALSE(manager->hasPendingData());
    // The manager never ran, but getManager registered it, so shutDown is still needed to take it
    // out of the registry.
    manager->shutDown(false);
}

} // namespace
